# SPDX-License-Identifier: GPL-3.0-or-later
# Writes what the build is made from into the header OUTPUT, run at every build: "commit " and what
# `git describe --always --dirty --tags` says in SOURCE_DIR, or "commit unknown" outside a checkout
# (or without git). A package's build gives SOURCE_PACKAGE, the source package's name and version
# from debian/changelog ("halvora 0.1.0"), and says "source package halvora 0.1.0", asking git nothing: its copy of the tree may lie inside some other checkout,
# whose commit isn't the package's, and a build from the .dsc has none. The header is rewritten
# only when the text changes, so a build of the same commit compiles nothing again.
if(SOURCE_PACKAGE)
  set(built_from "source package ${SOURCE_PACKAGE}")
else()
  execute_process(COMMAND git describe --always --dirty --tags
                  WORKING_DIRECTORY "${SOURCE_DIR}"
                  RESULT_VARIABLE status
                  OUTPUT_VARIABLE commit
                  ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "[^A-Za-z0-9._+-]" "" commit "${commit}")
  if(NOT status STREQUAL "0" OR commit STREQUAL "")
    set(commit "unknown")
  endif()
  set(built_from "commit ${commit}")
endif()
# Only the characters a package's name, its version, a tag and a hash are made of reach the C string.
string(REGEX REPLACE "[^A-Za-z0-9 ._+~:-]" "" built_from "${built_from}")
file(WRITE "${OUTPUT}.new"
     "// Made by cmake/BuildCommit.cmake at build time.\n#pragma once\n\n"
     "namespace halvora::BuildInfo {\ninline constexpr const char* kBuiltFrom = \"${built_from}\";\n}\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${OUTPUT}.new" "${OUTPUT}")
file(REMOVE "${OUTPUT}.new")
