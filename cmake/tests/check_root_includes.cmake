# SPDX-License-Identifier: GPL-3.0-or-later
# Compiles a one-line source with each root program's own include folders: the root stack's
# headers compile, and no header of the layers above it (devices, os, support) is found at all.
# Inputs: ZV_SOURCE_DIR, WORK_DIR, CXX_COMPILER, PROGRAMS ("<program>=<folder>|<folder>…" joined
# by commas).
cmake_minimum_required(VERSION 3.25)

# Every header a layer above the root stack hands out, spelled as its users include it.
set(above)
foreach(folder platform/devices/include platform/os/include support/include)
  file(GLOB_RECURSE headers RELATIVE ${ZV_SOURCE_DIR}/${folder} ${ZV_SOURCE_DIR}/${folder}/*.hpp)
  list(APPEND above ${headers})
endforeach()
if(NOT above)
  message(FATAL_ERROR "No header found above the root stack in ${ZV_SOURCE_DIR}: is it the source tree?")
endif()

# `status` 0 where a source of the one line including `header` compiles with `flags`, and the
# compiler's words in `output`.
function(compile header)
  string(MAKE_C_IDENTIFIER "${program}_${header}" name)
  file(WRITE ${WORK_DIR}/${name}.cpp "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX_COMPILER} -std=c++20 -fsyntax-only ${flags} ${name}.cpp WORKING_DIRECTORY ${WORK_DIR}
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  set(output "${output}" PARENT_SCOPE)
  set(status "${status}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
string(REPLACE "," ";" programs "${PROGRAMS}")
set(failures)
foreach(entry IN LISTS programs)
  string(REGEX MATCH "^([^=]+)=(.*)$" matched "${entry}")
  set(program ${CMAKE_MATCH_1})
  string(REPLACE "|" ";" folders "${CMAKE_MATCH_2}")
  set(flags)
  foreach(folder IN LISTS folders)
    list(APPEND flags "-I${folder}")
  endforeach()
  list(JOIN flags " " shown)

  # The program's own stack compiles with these flags, so a failure below is the header's absence.
  compile(root/health_read.hpp)
  if(NOT status EQUAL 0)
    string(APPEND failures "${program}: root/health_read.hpp doesn't compile with its flags (${shown}):\n${output}\n")
    continue()
  endif()
  foreach(header IN LISTS above)
    compile(${header})
    string(REPLACE "." "\\." pattern "${header}")
    if(status EQUAL 0)
      string(APPEND failures "${program}: its flags (${shown}) compile ${header}, a header above the root stack\n")
    elseif(NOT output MATCHES "(${pattern}: No such file|'${pattern}' file not found)")
      string(APPEND failures "${program}: ${header} fails otherwise than by not being found:\n${output}\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH programs count)
list(LENGTH above headers)
message(STATUS "${count} root programs, none of whose flags finds any of ${headers} headers above the root stack")
