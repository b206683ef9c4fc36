# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the project in wiring/ and checks that CTest sees every suite under its program's name,
# with its limit and label, and reports each outcome as it was: a listing that prints an
# unbalanced "[", a suite that only skipped, a skip beside a failure, a suite all disabled, a test
# that ends the program early (with status 0, 77 after a failure, or 0 after the program ran again
# as a process of its own), a suite listed that the program no longer has, a program that cannot
# list its tests and one not built; a suite run with temporary folders of its own (as root, it
# sees none of the files in /tmp and leaves none there), and a program that lacks the suite so named.
# Inputs: ZV_SOURCE_DIR, WORK_DIR, GENERATOR, CXX_COMPILER.
cmake_minimum_required(VERSION 3.25)

# Fails the check with the message when the condition, as if() reads it, does not hold.
function(check condition message)
  set(check_message "${message}")
  cmake_language(EVAL CODE "if(NOT (${condition}))\n  message(FATAL_ERROR \"\${check_message}\")\nendif()")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
# A file in /tmp, of this check's own, that the suite with temporary folders of its own must not see.
string(SHA256 outside_name "${WORK_DIR}")
string(SUBSTRING "${outside_name}" 0 16 outside_name)
set(outside /tmp/zv-wiring-outside-${outside_name})
file(TOUCH ${outside})
file(REMOVE ${outside}-left)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${ZV_SOURCE_DIR}/cmake/tests/wiring -B ${WORK_DIR} -G ${GENERATOR}
                        -D CMAKE_CXX_COMPILER=${CXX_COMPILER} -D ZV_SOURCE_DIR=${ZV_SOURCE_DIR}
                        -D ZV_SUITE_TIMEOUT_CAP=25 -D WIRING_OUTSIDE=${outside}
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
check("status EQUAL 0" "Configuring the wiring project failed:\n${output}")
# Listed with the suite Gone, which the program has only while WIRING_GONE is set.
set(ENV{WIRING_GONE} 1)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} --target wiring_tests
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
unset(ENV{WIRING_GONE})
check("status EQUAL 0" "Building wiring_tests failed:\n${output}")
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} --target unlistable
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
check("NOT status EQUAL 0" "A program that cannot list its tests built:\n${output}")
string(FIND "${output}" "unlistable could not list its tests" at)
check("at GREATER -1" "The failed listing does not name its program:\n${output}")
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} --target renamed
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
check("NOT status EQUAL 0" "A program without the suite named for temporary folders of its own built:\n${output}")
string(FIND "${output}" "renamed could not list its tests: its suite Missing" at)
check("at GREATER -1" "The failed listing does not name the missing suite:\n${output}")

# What is registered: every suite once under its program's name, labelled with the program, taking
# 77 as skipped, with 10 s for each case and at most 25.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR} --show-only=json-v1
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
check("status EQUAL 0" "ctest could not list the wiring project's tests")
set(expected "wiring_tests.Malformed/Inputs 20.0 77 wiring_tests" "wiring_tests.AfterBracket/Listed 10.0 77 wiring_tests"
             "wiring_tests.AllSkip 20.0 77 wiring_tests" "wiring_tests.SkipAndFail 20.0 77 wiring_tests"
             "wiring_tests.SomeSkip 25.0 77 wiring_tests" "wiring_tests.AllDisabled 20.0 77 wiring_tests"
             "wiring_tests.ExitZero 25.0 77 wiring_tests" "wiring_tests.FailThenExit 20.0 77 wiring_tests"
             "wiring_tests.RunAgainThenExit 20.0 77 wiring_tests" "wiring_tests.Gone 10.0 77 wiring_tests"
             "wiring_tests.OwnTemporary 10.0 77 wiring_tests"
             "unlistable_NOT_LISTED - - unlistable" "renamed_NOT_LISTED - - renamed"
             "never_built_NOT_BUILT - - never_built")
set(registered)
string(JSON count LENGTH "${listing}" tests)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON name GET "${listing}" tests ${index} name)
  set(found TIMEOUT - SKIP_RETURN_CODE - LABELS -)
  string(JSON property_count LENGTH "${listing}" tests ${index} properties)
  math(EXPR property_last "${property_count} - 1")
  foreach(property RANGE ${property_last})
    string(JSON key GET "${listing}" tests ${index} properties ${property} name)
    string(JSON value GET "${listing}" tests ${index} properties ${property} value)
    if(key STREQUAL "LABELS")
      string(JSON value GET "${value}" 0)
    endif()
    list(FIND found ${key} at)
    if(at GREATER -1)
      math(EXPR at "${at} + 1")
      list(REMOVE_AT found ${at})
      list(INSERT found ${at} "${value}")
    endif()
  endforeach()
  list(GET found 1 timeout)
  list(GET found 3 skip)
  list(GET found 5 label)
  list(APPEND registered "${name} ${timeout} ${skip} ${label}")
endforeach()
list(SORT expected)
list(SORT registered)
string(REPLACE ";" "\n  " shown_registered "${registered}")
string(REPLACE ";" "\n  " shown_expected "${expected}")
check("expected STREQUAL registered"
      "Registered (name, time limit, skip code, label):\n  ${shown_registered}\nexpected:\n  ${shown_expected}")

# What each reports: the suite with temporary folders of its own runs only as root.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR} -V
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
  set(own_temporary Passed)
else()
  set(own_temporary Skipped)
endif()
file(REMOVE ${outside})
check("NOT EXISTS ${outside}-left" "The suite with temporary folders of its own left a file in /tmp")
foreach(outcome "wiring_tests.Malformed/Inputs|Passed" "wiring_tests.AfterBracket/Listed|Failed"
                "wiring_tests.AllSkip|Skipped" "wiring_tests.SkipAndFail|Failed" "wiring_tests.SomeSkip|Passed"
                "wiring_tests.AllDisabled|Skipped" "wiring_tests.ExitZero|Failed" "wiring_tests.FailThenExit|Failed"
                "wiring_tests.RunAgainThenExit|Failed" "wiring_tests.Gone|Failed"
                "wiring_tests.OwnTemporary|${own_temporary}" "unlistable_NOT_LISTED|Failed"
                "renamed_NOT_LISTED|Failed" "never_built_NOT_BUILT|Failed")
  string(REPLACE "|" ";" outcome "${outcome}")
  list(GET outcome 0 name)
  list(GET outcome 1 status)
  string(REPLACE "." "\\." pattern "${name}")
  if(status STREQUAL "Passed")
    set(shown " Passed")
  else()
    set(shown "\\*\\*\\*${status}")
  endif()
  if(NOT output MATCHES "Test +#[0-9]+: ${pattern} \\.* *${shown} ")
    message(FATAL_ERROR "${name} did not report ${status}:\n${output}")
  endif()
endforeach()
string(FIND "${output}" "[  SKIPPED ] SomeSkip.Skips" at)
check("at GREATER -1" "The passing suite does not name its skipped case:\n${output}")
string(REGEX MATCH "wiring_tests ended before its tests did \\(status 0\\)" said "${output}")
check("said" "The suite a test ended does not say so:\n${output}")
string(FIND "${output}" "No test of this program matches --gtest_filter=Gone.*" at)
check("at GREATER -1" "The suite the program no longer has does not say so:\n${output}")
