# Run by cmake --install after the bundle is in place: the link to its program, the launcher
# entry and the metrics service. Takes HALVORA_INSTALL_BUNDLE (the bundle, relative to the prefix),
# HALVORA_DESKTOP_TEMPLATE and HALVORA_SERVICE_TEMPLATE. Each file made here is added to the
# install's manifest (install_manifest.txt), the list of what to remove to uninstall.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

file(MAKE_DIRECTORY "${prefix}/bin")
file(CREATE_LINK "../${HALVORA_INSTALL_BUNDLE}/Contents/MacOS/Halvora" "${prefix}/bin/halvora" SYMBOLIC)
message(STATUS "Installing: ${prefix}/bin/halvora")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${prefix}/bin/halvora")

# The launcher starts the installed program. A desktop entry wants its path in double quotes with
# the characters the quotes reserve escaped, then every backslash doubled as in any text value,
# and "%" doubled.
set(program "${CMAKE_INSTALL_PREFIX}/bin/halvora")
string(REPLACE "\\" "\\\\" program "${program}")
string(REPLACE "\"" "\\\"" program "${program}")
string(REPLACE "`" "\\`" program "${program}")
string(REPLACE "$" "\\$" program "${program}")
string(REPLACE "\\" "\\\\" program "${program}")
string(REPLACE "%" "%%" program "${program}")
set(HALVORA_DESKTOP_EXEC "\"${program}\"")
configure_file("${HALVORA_DESKTOP_TEMPLATE}" "${prefix}/share/applications/halvora.desktop" @ONLY)
message(STATUS "Installing: ${prefix}/share/applications/halvora.desktop")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${prefix}/share/applications/halvora.desktop")

# The metrics service runs the installed program too. A unit file wants the path in double quotes
# with "%" (its specifiers) doubled; install-prefix.cmake refused what it can't hold at all.
set(program "${CMAKE_INSTALL_PREFIX}/bin/halvora")
string(REPLACE "%" "%%" program "${program}")
set(HALVORA_SERVICE_EXEC "\"${program}\"")
configure_file("${HALVORA_SERVICE_TEMPLATE}" "${prefix}/lib/systemd/system/halvora-metrics.service" @ONLY)
message(STATUS "Installing: ${prefix}/lib/systemd/system/halvora-metrics.service")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${prefix}/lib/systemd/system/halvora-metrics.service")

# polkit's actions, which let the health helper and the file-system check run as root through
# pkexec, are written only for an install for every user: run as root, with every folder above
# the helpers root's and changeable by nobody else (a helper its user could replace would then
# run as root), or into a package's staging folder (DESTDIR). Takes HALVORA_POLICY_TEMPLATE and
# HALVORA_POLKIT_ACTIONS_DIR, which the environment variable of that name overrides (for a package's
# staging, and for tests, which must leave the machine's own actions alone).
if(DEFINED ENV{HALVORA_POLKIT_ACTIONS_DIR})
  set(HALVORA_POLKIT_ACTIONS_DIR "$ENV{HALVORA_POLKIT_ACTIONS_DIR}")
endif()
set(helpers "${CMAKE_INSTALL_PREFIX}/${HALVORA_INSTALL_BUNDLE}/Contents/lib")
set(why "")
if(NOT HALVORA_POLKIT_ACTIONS_DIR)
  set(why "no folder for them was configured")
elseif("$ENV{DESTDIR}" STREQUAL "")
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT uid STREQUAL "0")
    set(why "this install is only for you")
  else()
    set(dir "${helpers}")
    while(why STREQUAL "" AND NOT dir STREQUAL "/" AND NOT dir STREQUAL "")
      execute_process(COMMAND stat -L -c "%u %a" "${dir}" OUTPUT_VARIABLE st OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0 OR NOT st MATCHES "^([0-9]+) ([0-7]*)([0-7])([0-7])([0-7])$")
        set(why "${dir} can't be looked at")
      else()
        math(EXPR sticky "0${CMAKE_MATCH_2} & 1")
        math(EXPR others "(${CMAKE_MATCH_4} | ${CMAKE_MATCH_5}) & 2")
        if(NOT CMAKE_MATCH_1 STREQUAL "0" OR (others AND NOT sticky))
          set(why "${dir} can be changed by users other than root")
        endif()
      endif()
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
  endif()
endif()
if(why STREQUAL "")
  # The helpers' paths as XML text.
  foreach(helper READ_HEALTH:halvora-read-health FSCK:zv-fsck)
    string(REPLACE ":" ";" helper "${helper}")
    list(GET helper 0 var)
    list(GET helper 1 file)
    set(program "${helpers}/${file}")
    string(REPLACE "&" "&amp;" program "${program}")
    string(REPLACE "<" "&lt;" program "${program}")
    string(REPLACE ">" "&gt;" program "${program}")
    set(HALVORA_${var}_XML "${program}")
  endforeach()
  set(policy "$ENV{DESTDIR}${HALVORA_POLKIT_ACTIONS_DIR}/com.kestrune.halvora.policy")
  configure_file("${HALVORA_POLICY_TEMPLATE}" "${policy}" @ONLY)
  message(STATUS "Installing: ${policy}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${policy}")
else()
  message(STATUS "Not installing polkit's actions for reading drive health: ${why}. Without them this "
                 "copy reads drives' health only when run as root; \"sudo cmake --install build\" installs "
                 "Halvora for every user.")
endif()
