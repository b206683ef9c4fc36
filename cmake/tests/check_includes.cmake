# SPDX-License-Identifier: GPL-3.0-or-later
# Each library's flags (and each program's named) find the headers of the libraries it links, and
# of what those hand on publicly, and no other header of ours: one that belongs to a library it
# doesn't link is "not found". One preprocessor run a library, which asks `__has_include` of every
# header that lies in an include folder a library of ours hands out (the search #include makes).
# Nor may its flags hold a folder above an include folder, where every header below is found by
# its path in the tree; nor may a file of its own reach past its own folders by a quoted path
# relative to itself ("../Launch/include/…"), which the compiler tries before any flag.
# The check is first proven on a tiny tree of two include folders.
# Inputs: WORK_DIR, CXX_COMPILER, TARGETS_FILE: a line "roots=<folder>|…" (every include folder a
# library hands out), then one "<target>=<its include folders>=<the folders of what it links>=
# <its own folders>=<its sources>" a line, folders and files joined by "|".
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Cases.cmake)

# `problems`: what the flags of `target` (`folders`) find that they shouldn't, or miss that they
# should, given the include folders of everything it links (`allowed`) among all of them (`roots`).
function(check_target target folders allowed roots)
  set(source "")
  foreach(root IN LISTS roots)
    file(GLOB_RECURSE headers RELATIVE "${root}" "${root}/*.hpp" "${root}/*.h")
    if(root IN_LIST allowed)
      set(test "!__has_include")
      set(says "don't find")
      set(whose "it links")
    else()
      set(test "__has_include")
      set(says "find")
      set(whose "it doesn't link")
    endif()
    foreach(header IN LISTS headers)
      string(APPEND source "#if ${test}(\"${header}\")\n#error \"${says} ${header} (in ${root}), a header of a library ${whose}\"\n#endif\n")
    endforeach()
  endforeach()
  string(MAKE_C_IDENTIFIER "${target}" name)
  file(WRITE "${WORK_DIR}/${name}.cpp" "${source}")
  set(flags)
  foreach(folder IN LISTS folders)
    list(APPEND flags "-I${folder}")
  endforeach()
  execute_process(COMMAND ${CXX_COMPILER} -std=c++20 -E -o /dev/null ${flags} ${name}.cpp WORKING_DIRECTORY "${WORK_DIR}"
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  # GCC says each #error twice, in its message and in the source line it quotes.
  string(REGEX MATCHALL "#error \"[^\n]*\"" errors "${output}")
  list(REMOVE_DUPLICATES errors)
  list(TRANSFORM errors REPLACE "^#error \"(.*)\"$" "${target}: its flags \\1")
  if(NOT status EQUAL 0 AND NOT errors)
    set(errors "${target}: the preprocessor failed:\n${output}")
  endif()
  # Each folder as the compiler reaches it: links followed and ".." taken from where they lead.
  foreach(folder IN LISTS folders)
    if(NOT IS_DIRECTORY "${folder}")
      continue()
    endif()
    file(REAL_PATH "${folder}" reached)
    set(named "${folder}")
    if(NOT reached STREQUAL folder)
      set(named "${folder} (${reached})")
    endif()
    foreach(root IN LISTS roots)
      file(REAL_PATH "${root}" root)
      string(FIND "${root}/" "${reached}/" at)
      if(at EQUAL 0 AND NOT root STREQUAL reached)
        list(APPEND errors "${target}: its flags hold ${named}, above the include folder ${root}, whose \
headers it finds by their paths in the tree")
        break()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES errors)
  list(JOIN errors "\n" errors)
  set(problems "${errors}" PARENT_SCOPE)
endfunction()

# `problems`: the quoted includes of `target`'s files (its `sources`, and the headers in its `own`
# folders) that reach, by a path relative to the file, a file outside its `own` folders.
function(check_relative target own sources)
  set(files ${sources})
  foreach(folder IN LISTS own)
    file(GLOB_RECURSE headers "${folder}/*.hpp" "${folder}/*.h")
    list(APPEND files ${headers})
  endforeach()
  list(REMOVE_DUPLICATES files)
  set(errors)
  foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\\.\\.[^\"]*\"" ENCODING UTF-8)
    cmake_path(GET file PARENT_PATH dir)
    foreach(include IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" path "${include}")
      cmake_path(APPEND dir "${path}" OUTPUT_VARIABLE reached)
      cmake_path(NORMAL_PATH reached)
      if(NOT EXISTS "${reached}")
        continue()
      endif()
      set(inside FALSE)
      foreach(folder IN LISTS own)
        string(FIND "${reached}" "${folder}/" at)
        if(at EQUAL 0)
          set(inside TRUE)
        endif()
      endforeach()
      if(NOT inside)
        list(APPEND errors
             "${target}: ${file} includes \"${path}\", outside its own folders, by a path relative to itself")
      endif()
    endforeach()
  endforeach()
  list(JOIN errors "\n" errors)
  set(problems "${errors}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# The proof: "<flags' folders>><linked folders>", folders of the tiny tree joined by "+".
file(WRITE "${WORK_DIR}/tree/a/include/a/a.hpp" "")
file(WRITE "${WORK_DIR}/tree/b/include/b/b.hpp" "")
# A link the compiler follows before "..": up/a/.. is the tree itself.
file(CREATE_LINK "${WORK_DIR}/tree" "${WORK_DIR}/tree/up" SYMBOLIC)
function(tiny input)
  string(REGEX MATCH "^([^>]*)>(.*)$" matched "${input}")
  string(REPLACE "+" ";" folders "${CMAKE_MATCH_1}")
  string(REPLACE "+" ";" allowed "${CMAKE_MATCH_2}")
  list(TRANSFORM folders PREPEND "${WORK_DIR}/tree/")
  list(TRANSFORM allowed PREPEND "${WORK_DIR}/tree/")
  check_target(tiny "${folders}" "${allowed}" "${WORK_DIR}/tree/a/include;${WORK_DIR}/tree/b/include")
  outcome()
endfunction()
# A tiny case's outcome, set where zv_run_cases reads it (the caller of the function that runs it).
macro(outcome)
  set(output "${problems}" PARENT_SCOPE)
  if(problems)
    set(status 1 PARENT_SCOPE)
  else()
    set(status 0 PARENT_SCOPE)
  endif()
endmacro()
zv_run_cases(tiny
  "a/include>a/include|"
  "a/include+b/include>a/include+b/include|"
  "a/include+b/include>a/include|tiny: its flags find b/b.hpp"
  "b/include>a/include+b/include|tiny: its flags don't find a/a.hpp"
  "a+a/include>a/include|tiny: its flags hold"
  "a+a/include>a/include|above the include folder"
  "a/include/../..+a/include>a/include|tree/a/include/../.. ("
  "a/include+up/a/..>a/include|above the include folder")

# The relative includes: "<a source of b's, in the tiny tree>><what it includes>".
function(tiny_relative input)
  string(REGEX MATCH "^([^>]*)>(.*)$" matched "${input}")
  set(source "${WORK_DIR}/tree/b/${CMAKE_MATCH_1}")
  file(WRITE "${source}" "#include \"${CMAKE_MATCH_2}\"\n")
  check_relative(tiny "${WORK_DIR}/tree/b;${WORK_DIR}/tree/b/include" "${source}")
  outcome()
endfunction()
zv_run_cases(tiny_relative
  "src/b.cpp>../include/b/b.hpp|"
  "src/b.cpp>b/b.hpp|"
  "src/b.cpp>../../a/include/a/a.hpp|includes \"../../a/include/a/a.hpp\", outside its own folders"
  "include/b/c.hpp>../../../a/include/a/a.hpp|outside its own folders, by a path relative to itself")

file(STRINGS "${TARGETS_FILE}" lines ENCODING UTF-8)
list(POP_FRONT lines first)
string(REGEX REPLACE "^roots=" "" roots "${first}")
string(REPLACE "|" ";" roots "${roots}")
if(NOT roots)
  message(FATAL_ERROR "${TARGETS_FILE} names no include folder")
endif()
set(failures)
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([^=]+)=([^=]*)=([^=]*)=([^=]*)=(.*)$" matched "${line}")
  set(target ${CMAKE_MATCH_1})
  string(REPLACE "|" ";" folders "${CMAKE_MATCH_2}")
  string(REPLACE "|" ";" allowed "${CMAKE_MATCH_3}")
  string(REPLACE "|" ";" own "${CMAKE_MATCH_4}")
  string(REPLACE "|" ";" sources "${CMAKE_MATCH_5}")
  check_target(${target} "${folders}" "${allowed}" "${roots}")
  if(problems)
    string(APPEND failures "${problems}\n")
  endif()
  check_relative(${target} "${own}" "${sources}")
  if(problems)
    string(APPEND failures "${problems}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH lines count)
list(LENGTH roots folders)
message(STATUS "The flags of ${count} libraries and programs find the headers of what they link among ${folders} include folders, and no others")
