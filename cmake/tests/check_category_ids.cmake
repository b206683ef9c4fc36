# SPDX-License-Identifier: GPL-3.0-or-later
# A System Data category's behaviour is its row's: what decides how a category is measured,
# guarded, counted or worded is a field of its row in the catalog's table (or the recorded Mac's),
# carried in the report. So no source of the product's folders compares a category's id with a
# literal id ("c.id == \"trash\""), in the engine or in the application; only the recorded demo's
# adapter and data, which read what a Mac recorded, may.
# Inputs: ZV_SOURCE_DIR.
cmake_minimum_required(VERSION 3.25)

# The ids, as the two row tables name them: each row opens a line with its id.
set(tables core/src/storage/catalog.cpp core/src/storage/recorded.cpp)
set(ids)
foreach(table IN LISTS tables)
  file(STRINGS ${ZV_SOURCE_DIR}/${table} lines REGEX "^    {\"[a-z_]+\",")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^    {\"([a-z_]+)\"," row "${line}")
    list(APPEND ids ${CMAKE_MATCH_1})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES ids)
list(LENGTH ids count)
if(count LESS 13)
  message(FATAL_ERROR "Found ${count} category ids in ${tables}: the check reads the rows in the wrong place")
endif()
list(JOIN ids "|" any_id)
# An id or a category on one side of == or !=, a literal id on the other (also as a Qt literal).
# Two variables, not a list: the brackets of a regular expression keep a list from splitting.
set(id_first "(id|category)[])]*[ ]*[!=]=[ ]*(QStringLiteral\\(|u8|u)?\"(${any_id})\"")
set(literal_first "\"(${any_id})\"[)]?[ ]*[!=]=[ ]*[A-Za-z_]")
# The recorded demo's adapter and data.
set(recorded "^core/src/storage/(recorded\\.|include/storage/recorded_reports\\.|demo\\.)")

file(GLOB_RECURSE sources
     ${ZV_SOURCE_DIR}/records/*.cpp ${ZV_SOURCE_DIR}/records/*.hpp
     ${ZV_SOURCE_DIR}/core/*.cpp ${ZV_SOURCE_DIR}/core/*.hpp
     ${ZV_SOURCE_DIR}/ffi/*.cpp ${ZV_SOURCE_DIR}/ffi/*.hpp
     ${ZV_SOURCE_DIR}/tools/*.cpp ${ZV_SOURCE_DIR}/tools/*.hpp
     ${ZV_SOURCE_DIR}/app/*.cpp ${ZV_SOURCE_DIR}/app/*.hpp)
set(found)
set(folders)
foreach(source IN LISTS sources)
  file(RELATIVE_PATH rel ${ZV_SOURCE_DIR} ${source})
  if(rel MATCHES "${recorded}" OR rel MATCHES "(^|/)(tests|build[^/]*)/")
    continue()
  endif()
  string(REGEX MATCH "^[^/]+" folder "${rel}")
  list(APPEND folders ${folder})
  file(STRINGS ${source} lines REGEX "[!=]=")
  foreach(line IN LISTS lines)
    foreach(pattern id_first literal_first)
      if(line MATCHES "${${pattern}}")
        string(STRIP "${line}" shown)
        list(APPEND found "${rel}: ${shown}")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES folders)
foreach(folder records core app)
  if(NOT folder IN_LIST folders)
    message(FATAL_ERROR "No sources found in ${ZV_SOURCE_DIR}/${folder}: the check looks in the wrong place")
  endif()
endforeach()
# A line's semicolons split it into list elements: the empty ones go.
list(REMOVE_ITEM found "")
if(found)
  list(JOIN found "\n  " lines)
  message(FATAL_ERROR "A category id compared as text; give the category's row a field for it instead:\n  ${lines}")
endif()
