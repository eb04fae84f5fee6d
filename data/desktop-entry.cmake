# Run at install time (included from the install script): writes the desktop
# entry with the program's absolute path in its Exec line, which only then is
# known (cmake --install --prefix, or the packaging prefix).
#
# Expects ENTRY_TEMPLATE, STAGING_DIR (a folder in the build tree), APP_ID,
# BINDIR and DATADIR (as GNUInstallDirs gives them).

# The install script sets no policies; without these, "@NAME@" in a quoted
# argument would be read as a variable.
cmake_policy(VERSION 3.16)

foreach(dir BINDIR DATADIR)
  set(${dir}_FULL "${${dir}}")
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir}_FULL "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
set(program "${BINDIR_FULL}/pinknoise")

# A line break or other control character cannot be carried through an Exec
# line that launchers agree on; better no entry than one that starts
# something else.
string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 127 control)
if(program MATCHES "[${control}]")
  message(FATAL_ERROR "The program's path holds a control character; no desktop entry can name it: ${program}")
endif()

# One argument of the Exec line, quoted: in double quotes, where ", `, $
# and \ take a backslash before them.
function(exec_argument out text)
  string(REPLACE [[\]] [[\\]] text "${text}")
  string(REPLACE [["]] [[\"]] text "${text}")
  string(REPLACE [[`]] [[\`]] text "${text}")
  string(REPLACE [[$]] [[\$]] text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

exec_argument(exec "${program}")
if(program MATCHES "%")
  # GLib's launchers look for the Exec line's program before they turn %%
  # into %, so they would look for a file that does not exist and refuse
  # the entry. A shell started by its own path runs the program instead; the
  # path reaches it as $0, a word no shell reads again.
  exec_argument(script [[exec "$0" "$@"]])
  set(exec "/bin/sh -c ${script} ${exec}")
endif()
# A literal % is written %%, since % leads a field code. Last, Exec is a
# string value, whose own escaping doubles every backslash (the launcher
# undoes that first).
string(REPLACE [[%]] [[%%]] exec "${exec}")
string(REPLACE [[\]] [[\\]] exec "${exec}")

file(READ "${ENTRY_TEMPLATE}" entry)
string(REPLACE [[@EXEC@]] "${exec}" entry "${entry}")
string(REPLACE [[@APP_ID@]] "${APP_ID}" entry "${entry}")
# Written first into a folder of the build tree that is this install's own:
# two installs from one build at once (the tests do that) must not take
# each other's entry.
string(RANDOM LENGTH 12 nonce)
string(SHA256 destination "$ENV{DESTDIR}${DATADIR_FULL}")
string(SUBSTRING "${destination}" 0 12 destination)
set(staging "${STAGING_DIR}/${destination}-${nonce}")
file(WRITE "${staging}/${APP_ID}.desktop" "${entry}")

# file(INSTALL) rather than a write in place: it honours DESTDIR, sets the
# mode whatever the umask, says what it installs and records it in the
# install manifest, as every other installed file is.
file(INSTALL DESTINATION "${DATADIR_FULL}/applications" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES "${staging}/${APP_ID}.desktop")
file(REMOVE_RECURSE "${staging}")
