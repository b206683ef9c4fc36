# SPDX-License-Identifier: GPL-3.0-or-later
# Builds a tiny project in a folder whose name has a space, a quote and a letter beyond ASCII (ninja
# splits its record of such a folder's files at the quote), and checks that check-headers.py finds
# its headers there: the one that includes what it uses passes, the one that leans on its source's
# include fails, by name, and none is called unincluded.
# Inputs: ZV_SOURCE_DIR, WORK_DIR, GENERATOR, CXX_COMPILER.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
set(tree "${WORK_DIR}/tree 'q' Zürich")
file(WRITE "${tree}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(tiny CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
add_library(tiny STATIC tiny.cpp)
target_include_directories(tiny PUBLIC include)
")
file(WRITE "${tree}/include/whole.hpp" "#pragma once\n#include <string>\ninline std::string whole() { return \"w\"; }\n")
file(WRITE "${tree}/include/leaning.hpp" "#pragma once\ninline std::string leaning() { return \"l\"; }\n")
file(WRITE "${tree}/tiny.cpp" "#include <string>\n#include \"leaning.hpp\"\n#include \"whole.hpp\"\nstd::string both() { return whole() + leaning(); }\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${tree}/build -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${tree}/build OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND python3 ${ZV_SOURCE_DIR}/scripts/check-headers.py -j 1 ${tree}/build
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(status EQUAL 0 OR NOT output MATCHES "FAIL: include/leaning.hpp doesn't compile on its own"
   OR output MATCHES "whole.hpp" OR output MATCHES "includes it" OR NOT output MATCHES "1 of 2 headers fail")
  message(FATAL_ERROR "check-headers.py under \"${tree}\" should fail include/leaning.hpp alone (status ${status}):\n${output}")
endif()
