# SPDX-License-Identifier: GPL-3.0-or-later
# A System Data category's behaviour is its row's: what decides how a category is measured,
# guarded, counted or worded is a field of its row in the catalog's table (or the recorded Mac's),
# carried in the report. A category's id and group are types (`CategoryId`, `CategoryGroup` in the
# records' storage_report.hpp) that compare only with their own kind, so the compiler refuses
# `c.id == "trash"` and `id.starts_with("trash")`. What it can't see is the way around them: a
# literal word made into an id (`CategoryId::from_word("trash")`) or an id's word taken out and
# compared as text (`c.id.word() == "trash"`). This backstop looks for those two in the product's
# sources, in the engine and in the application; only the recorded demo's adapter and data, which
# read what a Mac recorded, may name its words.
# Inputs: ZV_SOURCE_DIR.
cmake_minimum_required(VERSION 3.25)

# Two variables, not a list: the brackets of a regular expression keep a list from splitting.
set(literal_made "from_word\\([ ]*(u8)?\"")
set(word_compared "[.>]word\\(\\)[^;]*([!=]=|<=>|[.](starts_with|ends_with|find|rfind|compare|contains)\\()")
set(literal_first "\"[)]?[ ]*[!=]=[^;]*[.>]word\\(\\)")
# The records define the words; the recorded demo's adapter and data keep the Mac's.
set(exempt "^(records/|core/src/storage/(recorded\\.|include/storage/recorded_reports\\.|demo\\.))")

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
  if(rel MATCHES "(^|/)(tests|build[^/]*)/")
    continue()
  endif()
  string(REGEX MATCH "^[^/]+" folder "${rel}")
  list(APPEND folders ${folder})
  if(rel MATCHES "${exempt}")
    continue()
  endif()
  file(STRINGS ${source} lines REGEX "word")
  foreach(line IN LISTS lines)
    foreach(pattern literal_made word_compared literal_first)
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
  message(FATAL_ERROR "A category's id or group compared as text; compare the types, or give the category's row "
                      "a field for it instead:\n  ${lines}")
endif()
