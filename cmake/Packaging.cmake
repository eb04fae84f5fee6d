# The Debian package, made by `cpack` in a build configured with
# CMAKE_INSTALL_PREFIX=/usr (scripts/package.sh does all of it). It holds
# what `cmake --install` installs and, for Debian alone, the copyright file
# and the Debian changelog under /usr/share/doc/pinknoise.

if(CMAKE_VERSION VERSION_LESS 3.19)
  message(STATUS "No Debian package: its staging script needs CMake 3.19 or later")
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pinknoise)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The package is built here, not by Debian, but it carries a Debian
# changelog, which belongs to a version with a Debian revision.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# pinknoise_<version>_<arch>.deb, the architecture as dpkg names it.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

set(CPACK_PACKAGE_VENDOR "The Pink Noise developers")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Pink Noise developers <maintainers@pinknoisegen.net>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://pinknoisegen.net/")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "generator and player of exact pink noise")
set(CPACK_PACKAGE_DESCRIPTION [=[
Pink Noise Generator is a small desktop program. Its GenNoise button
computes 100 seconds of pink noise (44,100 samples a second, one channel,
32-bit float) and saves it as Real_pink_noise.wav; the same seed always
gives the same samples, bit for bit. PLAY plays the file on the default
sound output and STOP ends playback at once.

Use it to fall asleep, to mask distracting sounds, or to calibrate
speakers with noise at -20 dBFS RMS. Playback can repeat without a gap,
pause, and end after a sleep timer with a fade; the media keys control it.
]=])

# Depends: as dpkg-shlibdeps finds it from the libraries the program links,
# and the two it loads when first needed, which no link names.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libportaudio2 (>= 19.6.0), libsndfile1 (>= 1.0.31)")
set(CPACK_STRIP_FILES ON)
set(CPACK_PINKNOISE_STRIP ${CMAKE_STRIP})

# Root-owned files (the generator writes the archive so), with the modes
# Debian wants whatever the umask of the build: directories the install
# makes on the way, and the control files.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Run on the staged tree before it is packed: adds the copyright file and
# the changelog, strips what plain strip leaves, and sets every mode to 0644
# or 0755.
set(CPACK_PINKNOISE_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/data/debian)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianStaging.cmake)

include(CPack)
