# CPack runs this on the staged tree of the Debian package, after the
# install and before the archive is made. The copyright file and the Debian
# changelog belong to the package alone, not to every `cmake --install`.
cmake_policy(VERSION 3.19)

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(doc "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME}")
set(debian "${CPACK_PINKNOISE_DEBIAN_DIR}")

# The changelog's newest entry is the package's version, or the two disagree
# about what was released.
set(version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
file(STRINGS "${debian}/changelog" newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^${CPACK_PACKAGE_NAME} \\(([^)]+)\\) ")
  message(FATAL_ERROR "data/debian/changelog does not begin with an entry for ${CPACK_PACKAGE_NAME}: ${newest}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL version)
  message(FATAL_ERROR "data/debian/changelog's newest entry is ${CMAKE_MATCH_1}, the package is ${version}: add an entry")
endif()

file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${debian}/copyright" "${doc}/copyright")
# -9n: as Debian wants it, and without a name or time, so the same changelog
# always gives the same bytes.
execute_process(COMMAND gzip -9nc "${debian}/changelog"
                OUTPUT_FILE "${doc}/changelog.Debian.gz" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip could not compress the changelog: ${failed}")
endif()

# CPACK_STRIP_FILES runs strip with no options, which keeps the compiler's
# .comment and .note sections; Debian's own packages go without them.
file(GLOB programs "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*")
foreach(program ${programs})
  execute_process(COMMAND "${CPACK_PINKNOISE_STRIP}" --remove-section=.comment --remove-section=.note "${program}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip failed on ${program}: ${failed}")
  endif()
endforeach()

# The modes Debian wants whatever the umask the build ran under: directories
# and programs 0755, everything else 0644.
set(dir_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${root}/*")
foreach(path ${staged})
  file(RELATIVE_PATH relative "${root}" "${path}")
  if(IS_SYMLINK "${path}")
    continue()
  elseif(IS_DIRECTORY "${path}")
    file(CHMOD "${path}" PERMISSIONS ${dir_mode})
  elseif(relative MATCHES "^usr/s?bin/|^usr/games/")
    file(CHMOD "${path}" PERMISSIONS ${dir_mode})
  else()
    file(CHMOD "${path}" PERMISSIONS ${file_mode})
  endif()
endforeach()

# The schema folder is compiled on the target system, by glib's dpkg trigger
# on it; a compiled copy in the package would stand in for every other
# package's schemas.
file(REMOVE "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/glib-2.0/schemas/gschemas.compiled")
