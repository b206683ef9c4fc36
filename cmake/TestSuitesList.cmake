# Lists a GoogleTest executable's suites and writes the CTest file that runs each as one test.
# Inputs: TEST_EXECUTABLE, CTEST_FILE, TEST_TIMEOUT, TEST_ENVIRONMENT (a list, may be empty).
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${TEST_EXECUTABLE} --gtest_list_tests
                TIMEOUT 60
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${CTEST_FILE})
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${status}):\n${listing}\n${errors}")
endif()

set(properties "TIMEOUT ${TEST_TIMEOUT}")
if(TEST_ENVIRONMENT)
  string(APPEND properties " ENVIRONMENT [==[${TEST_ENVIRONMENT}]==]")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(script "")
foreach(line IN LISTS lines)
  # A suite's line starts in the first column and ends its name with a point; typed and
  # parameterised suites add a comment after it.
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( +#.*)?$")
    set(suite ${CMAKE_MATCH_1})
    if(suite IN_LIST suites)
      continue()
    endif()
    list(APPEND suites ${suite})
    string(APPEND script "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
                         "set_tests_properties([==[${suite}]==] PROPERTIES ${properties})\n")
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no tests")
endif()
file(WRITE ${CTEST_FILE} "${script}")
