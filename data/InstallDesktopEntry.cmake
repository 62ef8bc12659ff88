# Runs at install time: writes the desktop entry with the program's place under
# the prefix the install really uses, then installs it (DESTDIR is honoured by
# file(INSTALL), and stays out of the entry, which names the final place).
if(IS_ABSOLUTE "${DRAVELYN_BINDIR}")
  set(_program "${DRAVELYN_BINDIR}/dravelyn-clean")
else()
  set(_program "${CMAKE_INSTALL_PREFIX}/${DRAVELYN_BINDIR}/dravelyn-clean")
endif()
if(IS_ABSOLUTE "${DRAVELYN_DATADIR}")
  set(_applications "${DRAVELYN_DATADIR}/applications")
else()
  set(_applications "${CMAKE_INSTALL_PREFIX}/${DRAVELYN_DATADIR}/applications")
endif()

# Exec is a command line: a path with a reserved character is quoted, with
# the four characters that stay special inside quotes escaped; the key's value
# is then a string, whose backslashes are escaped once more. A percent sign
# is a field code unless doubled.
set(_exec "${_program}")
if(_exec MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
  string(REPLACE "\\" "\\\\" _exec "${_exec}")
  string(REPLACE "\"" "\\\"" _exec "${_exec}")
  string(REPLACE "`" "\\`" _exec "${_exec}")
  string(REPLACE "$" "\\$" _exec "${_exec}")
  set(_exec "\"${_exec}\"")
endif()
string(REPLACE "\\" "\\\\" _exec "${_exec}")
string(REPLACE "%" "%%" _exec "${_exec}")
set(DRAVELYN_EXEC "${_exec}")

configure_file("${DRAVELYN_DESKTOP_TEMPLATE}" "${DRAVELYN_DESKTOP_STAGING}" @ONLY)
file(INSTALL DESTINATION "${_applications}" TYPE FILE FILES "${DRAVELYN_DESKTOP_STAGING}")
