# SPDX-License-Identifier: GPL-3.0-or-later
# One CTest test per GoogleTest suite: the suite's tests run together in one process.
#
#   zv_test_suites(<target> [CASE_TIMEOUT <s>] [ENVIRONMENT <VAR=value>…]
#                  [OWN_TEMPORARY_FOLDERS <suite>…])
#
# After each link the executable lists its tests (as JSON, so no name or parameter can change what
# is read), and each suite found becomes a CTest test named <target>.<suite>, labelled <target>,
# running `--gtest_filter=<suite>.*` in the given environment. A process start costs far more than
# most tests (above all under the sanitizers), and a suite's tests share their fixture, so they run
# as a suite; a failing test still fails its suite and names itself in the output.
#
# A suite's time limit is CASE_TIMEOUT (default 120 s) for each of its cases, at most
# ZV_SUITE_TIMEOUT_CAP or one case's limit where that is more: a hung case costs minutes, never a
# whole suite's worth of limits.
#
# A suite whose tests all skipped, or were all disabled, with no failure, shows as skipped: the
# executable's main ends with 77 then (tests/main/include/test_main/test_outcome.hpp), which each suite's test takes
# as CTest's skip; a suite whose filter picks no test fails there (its program changed since its
# tests were listed). The executable must use that main: link zv_gtest_main, or end its own with
# zv::testmain::run(). Each suite runs through RunSuite.sh, which fails it when the program ends
# before its tests do (a test calling exit() would otherwise pass, or skip, the suite).
#
# A suite named in OWN_TEMPORARY_FOLDERS (one that measures /tmp and /var/tmp as the system's
# places) runs with temporary folders of its own (tests/helpers/own_temporary_folders.sh) that hold
# only the checkout and the build: it sees no other test's files there, and opens no other test's
# folder. A suite so named that the program doesn't have fails the listing.
set(ZV_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TestSuitesList.cmake)
set(ZV_TEST_SUITE_RUNNER ${CMAKE_CURRENT_LIST_DIR}/RunSuite.sh)
cmake_path(SET ZV_OWN_TEMPORARY_FOLDERS NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/../tests/helpers/own_temporary_folders.sh)
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH ZV_TEST_SUITES_CHECKOUT)
cmake_path(SET ZV_TEST_MAIN_DIR NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/../tests/main)
# A change to the lister lists every program again: it configures the build anew, and the lister's
# hash in each program's listing command makes that command new.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZV_TEST_SUITES_SCRIPT})
file(SHA256 ${ZV_TEST_SUITES_SCRIPT} ZV_TEST_SUITES_SCRIPT_HASH)
# Apart from the update tests that start the application (whose one case's limit of 400 s is
# their floor), the slowest suites take under 10 s in the normal build, about 15 s on a busy
# machine; five minutes leaves twenty times that for the sanitizers and a slow machine, and keeps
# what a hung case costs to minutes.
set(ZV_SUITE_TIMEOUT_CAP 300 CACHE STRING "Most seconds one GoogleTest suite may take")

# A test that takes turns with something of the whole machine's (dpkg, the package's install), run
# under a time limit of its own, SECONDS, out of which its waits for a turn are left; it releases
# the loop and mapped devices the test leaves attached (tests/helpers/test_limit.py):
#   zv_limited_test(<name> <seconds> COMMAND <command>…)
# CTest's own TIMEOUT, a backstop, holds the limit, the hour the waits may take together and the
# two minutes a test stopped at its limit has to clean up.
find_program(ZV_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
cmake_path(SET ZV_TEST_LIMIT NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/../tests/helpers/test_limit.py)
function(zv_limited_test name seconds)
  cmake_parse_arguments(arg "" "" "COMMAND" ${ARGN})
  add_test(NAME ${name} COMMAND ${ZV_SYSTEM_PYTHON} ${ZV_TEST_LIMIT} ${seconds} ${arg_COMMAND})
  math(EXPR timeout "${seconds} + 3600 + 120 + 60")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout})
endfunction()

function(zv_test_suites target)
  cmake_parse_arguments(arg "" "CASE_TIMEOUT" "ENVIRONMENT;OWN_TEMPORARY_FOLDERS" ${ARGN})
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zv_test_suites(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_CASE_TIMEOUT)
    set(arg_CASE_TIMEOUT 120)
  endif()
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  list(JOIN arg_ENVIRONMENT "$<SEMICOLON>" environment)
  list(JOIN arg_OWN_TEMPORARY_FOLDERS "$<SEMICOLON>" own_temporary)
  # What such a suite runs from: the checkout these scripts are part of, the project's and its build.
  set(keep ${ZV_TEST_SUITES_CHECKOUT} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  list(REMOVE_DUPLICATES keep)
  list(JOIN keep "$<SEMICOLON>" keep)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}> -D TEST_PROGRAM=${target}
                             -D CTEST_FILE=${ctest_file} -D CASE_TIMEOUT=${arg_CASE_TIMEOUT}
                             -D SUITE_TIMEOUT_CAP=${ZV_SUITE_TIMEOUT_CAP} -D LISTER=${ZV_TEST_SUITES_SCRIPT_HASH}
                             -D RUNNER=${ZV_TEST_SUITE_RUNNER}
                             "-D TEST_ENVIRONMENT=${environment}" "-D OWN_TEMPORARY_SUITES=${own_temporary}"
                             -D OWN_TEMPORARY=${ZV_OWN_TEMPORARY_FOLDERS} "-D KEEP=${keep}"
                             -P ${ZV_TEST_SUITES_SCRIPT}
                     BYPRODUCTS ${ctest_file}
                     VERBATIM)
  # Until the executable is built, a test that fails in its place says so.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(WRITE ${include_file}
       "if(EXISTS [==[${ctest_file}]==])\n"
       "  include([==[${ctest_file}]==])\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT [==[${CMAKE_COMMAND}]==] -E echo [==[${target} is not built: build it before running its tests]==])\n"
       "  set_tests_properties(${target}_NOT_BUILT PROPERTIES WILL_FAIL TRUE LABELS ${target})\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  # GoogleTest's own main reports a suite that only skipped as passed.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL zv_test_suites_check_main [==[${target}]==])")
endfunction()

function(zv_test_suites_check_main target)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  if(GTest::gtest_main IN_LIST libraries OR GTest::Main IN_LIST libraries)
    message(FATAL_ERROR "${target} links GoogleTest's main, which reports a suite that only skipped as "
                        "passed: link zv_gtest_main instead")
  endif()
endfunction()

# The outcome every test program's main reports, and the main of those that set nothing up first.
add_library(zv_test_outcome INTERFACE)
target_include_directories(zv_test_outcome INTERFACE ${ZV_TEST_MAIN_DIR}/include)
target_link_libraries(zv_test_outcome INTERFACE GTest::gtest)
add_library(zv_gtest_main STATIC ${ZV_TEST_MAIN_DIR}/gtest_main.cpp)
target_link_libraries(zv_gtest_main PUBLIC zv_test_outcome)
