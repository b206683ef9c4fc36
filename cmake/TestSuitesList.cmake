# SPDX-License-Identifier: GPL-3.0-or-later
# Lists a GoogleTest executable's suites and writes the CTest file that runs each as one test.
# Inputs: TEST_EXECUTABLE, TEST_PROGRAM (its target's name), CTEST_FILE, CASE_TIMEOUT, SUITE_TIMEOUT_CAP,
# RUNNER (RunSuite.sh, which runs each suite), TEST_ENVIRONMENT (a list, may be empty),
# OWN_TEMPORARY_SUITES (the suites run through OWN_TEMPORARY with temporary folders of their own,
# keeping the folders listed in KEEP; a list, may be empty).
#
# The listing is read from GoogleTest's JSON, never from its printed list: a test's name or
# parameter is printed there as it is, and text like an unbalanced "[" would change what a CMake
# list made of those lines holds.
cmake_minimum_required(VERSION 3.25)

# Text as a bracket argument that no text inside it can close: no "]" in the text is followed by
# as many "=" as the brackets hold.
function(zv_bracket out text)
  set(level "=")
  while(text MATCHES "]${level}")
    string(APPEND level "=")
  endwhile()
  set(${out} "[${level}[${text}]${level}]" PARENT_SCOPE)
endfunction()

# A program that could not list its tests shows as a failing test of that name, and the build fails.
function(zv_not_listed why)
  string(STRIP "${why}" why)
  zv_bracket(program "${TEST_PROGRAM}_NOT_LISTED")
  zv_bracket(reason "${TEST_PROGRAM} could not list its tests: ${why}")
  zv_bracket(label "${TEST_PROGRAM}")
  file(WRITE ${CTEST_FILE} "add_test(${program} ${CMAKE_COMMAND} -E echo ${reason})\n"
                           "set_tests_properties(${program} PROPERTIES WILL_FAIL TRUE LABELS ${label})\n")
  message(FATAL_ERROR "${TEST_PROGRAM} could not list its tests: ${why}")
endfunction()

cmake_path(GET CTEST_FILE PARENT_PATH folder)
set(listing_file ${folder}/${TEST_PROGRAM}_listing.json)
file(REMOVE ${listing_file})
execute_process(COMMAND ${TEST_EXECUTABLE} --gtest_list_tests --gtest_output=json:${listing_file}
                TIMEOUT 60
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  zv_not_listed("${TEST_EXECUTABLE} --gtest_list_tests ended with ${status}\n${output}\n${errors}")
endif()
if(NOT EXISTS ${listing_file})
  zv_not_listed("${TEST_EXECUTABLE} wrote no listing to ${listing_file}\n${output}\n${errors}")
endif()
file(READ ${listing_file} listing)
string(JSON suite_count ERROR_VARIABLE error LENGTH "${listing}" testsuites)
if(error)
  zv_not_listed("${listing_file} is no GoogleTest listing: ${error}")
endif()
if(suite_count EQUAL 0)
  zv_not_listed("${listing_file} lists no tests")
endif()

set(script "")
set(suites)
math(EXPR last "${suite_count} - 1")
foreach(index RANGE ${last})
  string(JSON suite ERROR_VARIABLE error GET "${listing}" testsuites ${index} name)
  if(NOT error)
    string(JSON cases ERROR_VARIABLE error LENGTH "${listing}" testsuites ${index} testsuite)
  endif()
  if(error)
    zv_not_listed("${listing_file}, suite ${index}: ${error}")
  endif()
  if(suite STREQUAL "" OR suite MATCHES "[:*?;-]")
    # Such a name could not be a suite's filter of its own.
    zv_not_listed("${listing_file} names a suite \"${suite}\" that no filter can pick out")
  endif()
  if("${suite}" IN_LIST suites)
    continue()
  endif()
  list(APPEND suites "${suite}")

  # One case's limit for each case, at most the cap (or one case's limit where that is more): a
  # hung case is found in minutes, never after the whole suite's worth of limits.
  math(EXPR timeout "${cases} * ${CASE_TIMEOUT}")
  if(timeout GREATER SUITE_TIMEOUT_CAP)
    set(timeout ${SUITE_TIMEOUT_CAP})
    if(CASE_TIMEOUT GREATER SUITE_TIMEOUT_CAP)
      set(timeout ${CASE_TIMEOUT})
    endif()
  endif()
  zv_bracket(name "${TEST_PROGRAM}.${suite}")
  zv_bracket(runner "${RUNNER}")
  zv_bracket(executable "${TEST_EXECUTABLE}")
  zv_bracket(filter "--gtest_filter=${suite}.*")
  zv_bracket(label "${TEST_PROGRAM}")
  set(properties "TIMEOUT ${timeout} SKIP_RETURN_CODE 77 LABELS ${label}")
  if(TEST_ENVIRONMENT)
    zv_bracket(environment "${TEST_ENVIRONMENT}")
    string(APPEND properties " ENVIRONMENT ${environment}")
  endif()
  set(command "/bin/sh ${runner} ${executable} ${filter}")
  if("${suite}" IN_LIST OWN_TEMPORARY_SUITES)
    zv_bracket(own "${OWN_TEMPORARY}")
    set(kept "")
    foreach(folder IN LISTS KEEP)
      zv_bracket(folder "${folder}")
      string(APPEND kept " --keep ${folder}")
    endforeach()
    set(command "/bin/bash ${own}${kept} -- ${command}")
  endif()
  string(APPEND script "add_test(${name} ${command})\n"
                       "set_tests_properties(${name} PROPERTIES ${properties})\n")
endforeach()
foreach(suite IN LISTS OWN_TEMPORARY_SUITES)
  if(NOT "${suite}" IN_LIST suites)
    zv_not_listed("its suite ${suite}, to run with temporary folders of its own, isn't among its tests")
  endif()
endforeach()
file(WRITE ${CTEST_FILE} "${script}")
