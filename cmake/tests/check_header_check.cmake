# SPDX-License-Identifier: GPL-3.0-or-later
# Builds a tiny project in a folder whose name has a space, a quote and a letter beyond ASCII (ninja
# splits its record of such a folder's files at the quote), and checks that check-headers.py finds
# its headers there: those that include what they use pass, three of them after the one system
# header they all include first, precompiled once; the one that leans on its source's include fails,
# by name, and so does the one that uses a system header's name before its own line includes it
# (the precompiled header put before it would have hidden that); none is called unincluded.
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
foreach(name whole other third)
  file(WRITE "${tree}/include/${name}.hpp" "#pragma once\n#include <string>\ninline std::string ${name}() { return \"w\"; }\n")
endforeach()
file(WRITE "${tree}/include/leaning.hpp" "#pragma once\ninline std::string leaning() { return \"l\"; }\n")
file(WRITE "${tree}/include/late.hpp" "#pragma once\n#include <vector>\ninline std::string late();\n#include <string>\n")
file(WRITE "${tree}/tiny.cpp" "#include <string>\n#include \"leaning.hpp\"\n#include \"late.hpp\"\n#include \"whole.hpp\"\n"
           "#include \"other.hpp\"\n#include \"third.hpp\"\nstd::string all() { return whole() + other() + third() + leaning(); }\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${tree}/build -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${tree}/build OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND python3 ${ZV_SOURCE_DIR}/scripts/check-headers.py -j 2 ${tree}/build
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(status EQUAL 0 OR NOT output MATCHES "FAIL: include/leaning.hpp doesn't compile on its own"
   OR NOT output MATCHES "FAIL: include/late.hpp doesn't compile on its own"
   OR output MATCHES "(whole|other|third).hpp" OR output MATCHES "includes it" OR NOT output MATCHES "2 of 5 headers fail")
  message(FATAL_ERROR "check-headers.py under \"${tree}\" should fail include/leaning.hpp and include/late.hpp alone (status ${status}):\n${output}")
endif()
# Without those two, all pass, the three that include <string> first after it, precompiled once.
file(REMOVE "${tree}/include/leaning.hpp" "${tree}/include/late.hpp")
file(WRITE "${tree}/tiny.cpp" "#include \"whole.hpp\"\n#include \"other.hpp\"\n#include \"third.hpp\"\n"
           "std::string all() { return whole() + other() + third(); }\n")
execute_process(COMMAND ${CMAKE_COMMAND} --build ${tree}/build OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND python3 ${ZV_SOURCE_DIR}/scripts/check-headers.py -j 2 ${tree}/build
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT output MATCHES "each of 3 headers compiles on its own \\(3 of them after one of 1 precompiled")
  message(FATAL_ERROR "check-headers.py under \"${tree}\" should pass the three, after one precompiled <string> (status ${status}):\n${output}")
endif()
