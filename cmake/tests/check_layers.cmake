# SPDX-License-Identifier: GPL-3.0-or-later
# Configures the tiny project in layers/ once for each arrow below and checks that the layers' check
# lets the downward ones through and stops each upward one with a message naming both libraries:
# above its layer, or above its place on the map within it, a cycle said as one.
# Inputs: ZV_SOURCE_DIR, WORK_DIR, GENERATOR, C_COMPILER.
cmake_minimum_required(VERSION 3.25)

# "<arrow>|<what the failure says>", nothing after the bar where the configure must pass.
set(cases
    "|"
    "halvora_model PRIVATE zelvar_support|"
    "zelvar_health PRIVATE zelvar_root|"
    "zelvar_os PUBLIC zelvar_devices|zelvar_os links zelvar_devices: the os layer may not link the devices layer"
    "zelvar_support INTERFACE zelvar_os|zelvar_support links zelvar_os"
    "zelvar_health PRIVATE halvora_model|zelvar_health links halvora_model"
    "zelvar_ffi PRIVATE halvora_model|zelvar_ffi links halvora_model"
    "zelvar_devices PUBLIC zelvar_health|zelvar_devices links zelvar_health"
    "zelvar_root PRIVATE zelvar_support|zelvar_root links zelvar_support: the root layer may not link the support layer"
    "zelvar_posix PRIVATE zelvar_root|zelvar_posix links zelvar_root: the posix layer may not link the root layer"
    "zelvar_posix PRIVATE zelvar_support|zelvar_posix links zelvar_support"
    "zelvar_probe PUBLIC zelvar_support|The library zelvar_probe has no layer"
    "halvora_model PUBLIC halvora_views|halvora_model links halvora_views, which lies above it in the application layer on the map in map.md, and halvora_views links halvora_model already: the two would make a cycle"
    "zelvar_health PRIVATE zelvar_core|zelvar_health links zelvar_core, which lies above it in the engine layer"
    "halvora_probe PRIVATE halvora_model|The library halvora_probe is not on the map in map.md")

file(REMOVE_RECURSE ${WORK_DIR})
function(configure arrow)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${ZV_SOURCE_DIR}/cmake/tests/layers -B ${WORK_DIR} -G ${GENERATOR}
                          -D CMAKE_C_COMPILER=${C_COMPILER} -D ZV_SOURCE_DIR=${ZV_SOURCE_DIR} "-D ARROW=${arrow}"
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  set(output "${output}" PARENT_SCOPE)
  set(status "${status}" PARENT_SCOPE)
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/Cases.cmake)
zv_run_cases(configure ${cases})
