# Run by cmake --install before anything is installed. The metrics service names the installed
# program by its path, and systemd takes no program path holding "$", a quote, a backslash or a
# control character, whatever the escaping: such a prefix is refused here rather than leaving a
# unit systemd rejects.
set(unsayable "")
foreach(pair "$=a dollar sign ($)" "\"=a double quote (\")" "'=a single quote (')" "\\=a backslash (\\)")
  string(SUBSTRING "${pair}" 0 1 character)
  string(SUBSTRING "${pair}" 2 -1 name)
  string(FIND "${CMAKE_INSTALL_PREFIX}" "${character}" at)
  if(at GREATER -1 AND unsayable STREQUAL "")
    set(unsayable "${name}")
  endif()
endforeach()
foreach(code RANGE 1 31)
  string(ASCII ${code} character)
  string(FIND "${CMAKE_INSTALL_PREFIX}" "${character}" at)
  if(at GREATER -1 AND unsayable STREQUAL "")
    set(unsayable "a control character")
  endif()
endforeach()
if(NOT unsayable STREQUAL "")
  message(FATAL_ERROR "Halvora can't be installed under the prefix \"${CMAKE_INSTALL_PREFIX}\": it holds "
                      "${unsayable}, which the metrics service's systemd unit can't name in the program's path. "
                      "Choose a prefix without $, quotes, backslashes or control characters.")
endif()
