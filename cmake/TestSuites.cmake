# One CTest test per GoogleTest suite: the suite's tests run together in one process.
#
#   zv_test_suites(<target> [TIMEOUT <s>] [ENVIRONMENT <VAR=value>…])
#
# After each link the executable lists its tests, and the suites found become CTest tests named
# after the suite, each running `--gtest_filter=<suite>.*` with the given time limit (for the whole
# suite) and environment. A process start costs far more than most tests (above all under the
# sanitizers), and a suite's tests share their fixture, so they run as a suite; a failing test
# still fails its suite and names itself in the output.
set(ZV_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TestSuitesList.cmake)

function(zv_test_suites target)
  cmake_parse_arguments(arg "" "TIMEOUT" "ENVIRONMENT" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  list(JOIN arg_ENVIRONMENT "$<SEMICOLON>" environment)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}>
                             -D CTEST_FILE=${ctest_file} -D TEST_TIMEOUT=${arg_TIMEOUT}
                             "-D TEST_ENVIRONMENT=${environment}" -P ${ZV_TEST_SUITES_SCRIPT}
                     BYPRODUCTS ${ctest_file}
                     VERBATIM)
  # Until the executable is built, a test that fails in its place says so.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(WRITE ${include_file}
       "if(EXISTS [==[${ctest_file}]==])\n"
       "  include([==[${ctest_file}]==])\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
