# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the commit the build is made from into the header OUTPUT, run at every build: what
# `git describe --always --dirty --tags` says in SOURCE_DIR, or "unknown" outside a checkout (or
# without git). The header is rewritten only when the text changes, so a build of the same commit
# compiles nothing again.
execute_process(COMMAND git describe --always --dirty --tags
                WORKING_DIRECTORY "${SOURCE_DIR}"
                RESULT_VARIABLE status
                OUTPUT_VARIABLE commit
                ERROR_QUIET
                OUTPUT_STRIP_TRAILING_WHITESPACE)
# Only the characters a tag and a hash are made of reach the C string.
string(REGEX REPLACE "[^A-Za-z0-9._+-]" "" commit "${commit}")
if(NOT status STREQUAL "0" OR commit STREQUAL "")
  set(commit "unknown")
endif()
file(WRITE "${OUTPUT}.new"
     "// Made by cmake/BuildCommit.cmake at build time.\n#pragma once\n\n"
     "namespace halvora::BuildInfo {\ninline constexpr const char* kCommit = \"${commit}\";\n}\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${OUTPUT}.new" "${OUTPUT}")
file(REMOVE "${OUTPUT}.new")
