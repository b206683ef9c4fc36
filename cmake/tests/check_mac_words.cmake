# SPDX-License-Identifier: GPL-3.0-or-later
# The product speaks Linux in its sources: no source of the product's folders (the platform
# layers, the records and support, the engine, the C interface, the tools and the application)
# names a class or property of the Mac's hardware registry or disk descriptions, the call the mount
# table once imitated, the Mac's settings links, its own apps and services, its backup and disk
# tools or where its system mounts its own volumes; nor is the tray called by the Mac's name for
# it. Only the recorded demo's adapter and data, which read and hold what a Mac recorded, may.
# Inputs: ZV_SOURCE_DIR.
cmake_minimum_required(VERSION 3.25)

# The words, each a regular expression: those of the one list (mac_words.txt, which the
# rendered-text tests read too) that may not stand in a source.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/mac_words.txt listed ENCODING UTF-8)
set(words)
foreach(line IN LISTS listed)
  if(line MATCHES "^(source|both) (.+)$")
    list(APPEND words "${CMAKE_MATCH_2}")
  endif()
endforeach()
if(NOT words)
  message(FATAL_ERROR "No words read from ${CMAKE_CURRENT_LIST_DIR}/mac_words.txt")
endif()
# The recorded demo's adapter and data.
set(recorded
    "^core/src/drives/(fixture/recorded\\.cpp|include/drives/recorded\\.hpp|(include/drives/)?fixture/demo\\.|fixture/desktop\\.)"
    "^core/src/storage/(recorded\\.|include/storage/recorded_reports\\.|demo\\.)")

file(GLOB_RECURSE sources
     ${ZV_SOURCE_DIR}/platform/*.cpp ${ZV_SOURCE_DIR}/platform/*.hpp ${ZV_SOURCE_DIR}/platform/*.h
     ${ZV_SOURCE_DIR}/records/*.cpp ${ZV_SOURCE_DIR}/records/*.hpp
     ${ZV_SOURCE_DIR}/support/*.cpp ${ZV_SOURCE_DIR}/support/*.hpp
     ${ZV_SOURCE_DIR}/core/*.cpp ${ZV_SOURCE_DIR}/core/*.hpp
     ${ZV_SOURCE_DIR}/ffi/*.cpp ${ZV_SOURCE_DIR}/ffi/*.hpp ${ZV_SOURCE_DIR}/ffi/*.h
     ${ZV_SOURCE_DIR}/tools/*.cpp ${ZV_SOURCE_DIR}/tools/*.hpp
     ${ZV_SOURCE_DIR}/app/*.cpp ${ZV_SOURCE_DIR}/app/*.hpp ${ZV_SOURCE_DIR}/app/*.h)
# Filtered by their place in the tree, which may itself lie in a build folder (the package's does).
set(relative)
foreach(source IN LISTS sources)
  file(RELATIVE_PATH rel ${ZV_SOURCE_DIR} ${source})
  list(APPEND relative "${rel}")
endforeach()
set(sources ${relative})
foreach(place IN LISTS recorded)
  list(FILTER sources EXCLUDE REGEX "${place}")
endforeach()
list(FILTER sources EXCLUDE REGEX "(^|/)(tests|build[^/]*)/")

list(JOIN words "|" any)
set(found)
set(folders)
foreach(rel IN LISTS sources)
  string(REGEX MATCH "^[^/]+" folder "${rel}")
  list(APPEND folders ${folder})
  # The whole text first: most sources hold none, and only a source that does is read line by line.
  file(READ ${ZV_SOURCE_DIR}/${rel} text)
  if(NOT text MATCHES "${any}")
    continue()
  endif()
  file(STRINGS ${ZV_SOURCE_DIR}/${rel} lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    foreach(word IN LISTS words)
      if(line MATCHES "${word}")
        list(APPEND found "${rel}:${number}: ${CMAKE_MATCH_0}")
      endif()
    endforeach()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES folders)
foreach(folder platform records support core ffi app)
  if(NOT folder IN_LIST folders)
    message(FATAL_ERROR "No sources found in ${ZV_SOURCE_DIR}/${folder}: the check looks in the wrong place")
  endif()
endforeach()
if(found)
  list(JOIN found "\n  " lines)
  message(FATAL_ERROR "Mac words in the product's sources:\n  ${lines}")
endif()
