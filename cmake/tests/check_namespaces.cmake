# SPDX-License-Identifier: GPL-3.0-or-later
# Builds tiny libraries with names in the namespaces each case says, and checks that
# layer_namespaces.sh lets the right ones through and names each name in a wrong namespace.
# Inputs: ZV_SOURCE_DIR, WORK_DIR, CXX_COMPILER.
cmake_minimum_required(VERSION 3.25)
find_program(AR ar REQUIRED)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# A library of one source.
function(library name source)
  file(WRITE ${WORK_DIR}/${name}.cpp "${source}\n")
  execute_process(COMMAND ${CXX_COMPILER} -std=c++20 -O0 -c ${name}.cpp -o ${name}.o WORKING_DIRECTORY ${WORK_DIR}
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${AR} qc lib${name}.a ${name}.o WORKING_DIRECTORY ${WORK_DIR} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
# posix's code, with an inline function another layer instantiates.
library(posix "namespace zelvar::platform::posix { inline int twice(int x) { return 2 * x; } int one() { return 1; } }")
# os's code, calling posix's inline function: that copy is posix's, not os's.
library(os "namespace zelvar::platform::posix { inline int twice(int x) { return 2 * x; } }
namespace zelvar::platform::os { struct Lock { virtual ~Lock(); }; Lock::~Lock() {} int two() { return posix::twice(1); } }")
# os's code declared in posix's namespace.
library(os_in_posix "namespace zelvar::platform::posix { int three() { return 3; } }")
library(devices "namespace zelvar::platform::devices { int seven() { return 7; } }")
# The engine's code declared in a layer's namespace.
library(engine_in_devices "namespace zelvar::platform::devices { int four = 4; }")
# support's code in the house's namespace, and some in records'.
library(support "namespace zelvar { int five() { return 5; } } namespace zelvar::model { int six() { return 6; } }")
file(COPY_FILE ${WORK_DIR}/libsupport.a ${WORK_DIR}/libmodel.a)

set(posix "libposix.a=zelvar::platform::posix")
set(os "libos.a=zelvar::platform::os")
set(devices "libdevices.a=zelvar::platform::devices")
# "<arguments>|<what the failure says>", nothing after the bar where the check must pass.
set(cases
    "${posix} ${os} ${devices}|"
    "${posix} ${os} libos_in_posix.a=zelvar::platform::os|libos_in_posix.a defines names outside its namespace zelvar::platform::os: zelvar::platform::posix::three() (in zelvar::platform::posix)"
    "${posix} ${devices} libengine_in_devices.a=|libengine_in_devices.a defines names in a layer's namespace: zelvar::platform::devices::four (in zelvar::platform::devices)"
    "${posix} libos.a=zelvar::platform::devices|zelvar::platform::os::two() (outside it)"
    "libsupport.a=zelvar libos.a=zelvar::platform::os|"
    "libsupport.a=zelvar libos.a=zelvar::platform::os libmodel.a=zelvar::model|libsupport.a defines names outside its namespace zelvar: zelvar::model::six() (in zelvar::model)")
function(check arguments)
  separate_arguments(arguments UNIX_COMMAND "${arguments}")
  execute_process(COMMAND bash ${ZV_SOURCE_DIR}/cmake/layer_namespaces.sh ${arguments} WORKING_DIRECTORY ${WORK_DIR}
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  set(output "${output}" PARENT_SCOPE)
  set(status "${status}" PARENT_SCOPE)
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/Cases.cmake)
zv_run_cases(check ${cases})
