# SPDX-License-Identifier: GPL-3.0-or-later
# The house's layers, bottom up, as `<layer>:<targets>`, the targets a regular expression matched
# against whole library names. A library links only libraries of its own layer or below; one whose
# name starts with zelvar_ or halvora_ belongs to a layer. Within a layer, the order is HACKING.md's
# map (zv_check_layers).
#
# A layer below the engine goes by one name: its folder (platform/<name>, or support/), its library
# zelvar_<name>, its test program zelvar_<name>_tests and its namespace (HACKING.md's Layout lists
# each). The root programs' stack is the bottom two layers, posix and root, below all else,
# support included: standing there it links nothing of ours but itself, only the standard library
# and the system's, and no other rule is needed to keep it so.
set(ZV_LAYERS
    "posix:zelvar_posix"
    "root:zelvar_root"
    "support:zelvar_support"
    "os:zelvar_os"
    "devices:zelvar_devices"
    "records:zelvar_records"
    "engine:zelvar_(decoding|health|drives|system|jobs|storage|core)"
    "ffi:zelvar_ffi(_header)?"
    "application:halvora_.*")

# The layers' libraries whose code has a namespace of its own, as `<library>=<namespace>`. support's
# is the house's own, zelvar, which holds all the others; records and the engine's libraries keep
# their code in namespaces by subject (a health report's records and the rules that judge it are
# both zelvar::health), so they have none of their own here.
set(ZV_LAYER_NAMESPACES
    "zelvar_posix=zelvar::platform::posix"
    "zelvar_root=zelvar::platform::root"
    "zelvar_os=zelvar::platform::os"
    "zelvar_devices=zelvar::platform::devices")

# The index of the layer `target` belongs to in ZV_LAYERS, or -1.
function(_zv_layer_of target out)
  set(index 0)
  foreach(layer IN LISTS ZV_LAYERS)
    string(REGEX REPLACE "^[^:]*:" "" pattern "${layer}")
    if(target MATCHES "^(${pattern})$")
      set(${out} ${index} PARENT_SCOPE)
      return()
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()

function(_zv_layer_name index out)
  list(GET ZV_LAYERS ${index} layer)
  string(REGEX REPLACE ":.*" "" name "${layer}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()

function(_zv_targets_in dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _zv_targets_in(${subdir} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The libraries of ours that `map` lists, bottom up: the backquoted zelvar_… and halvora_… names of
# the library column (the second) of the table under its "## The map", in the order they stand.
function(_zv_map_order map out)
  file(READ ${map} text)
  # A semicolon would split the text as a list; no name holds one.
  string(REPLACE ";" "," text "\n${text}")
  string(FIND "${text}" "\n## The map\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${map} has no section \"## The map\", whose table gives the libraries' order.")
  endif()
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${text}" ${at} -1 text)
  string(FIND "${text}" "\n## " end)
  string(SUBSTRING "${text}" 0 ${end} text)
  string(REGEX MATCHALL "\n\\|[^|\n]*\\|[^|\n]*\\|" rows "${text}")
  set(order)
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\n\\|[^|]*\\|" "" library "${row}")
    string(REGEX MATCHALL "`(zelvar|halvora)_[a-z0-9_]+`" names "${library}")
    string(REPLACE "`" "" names "${names}")
    list(APPEND order ${names})
  endforeach()
  set(${out} ${order} PARENT_SCOPE)
endfunction()

# Whether `from` reaches `to` through the links of its targets, public, private or handed on.
function(_zv_reaches from to out)
  set(queue ${from})
  set(seen)
  while(queue)
    list(POP_FRONT queue target)
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface_links)
      _zv_link_targets("${link}" ${target} words)
      foreach(word IN LISTS words)
        if(word STREQUAL to)
          set(${out} TRUE PARENT_SCOPE)
          return()
        endif()
        if(NOT word IN_LIST seen)
          list(APPEND seen ${word})
          list(APPEND queue ${word})
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Fails the configure, naming both libraries, where a library of the project links one above its
# layer, or one of its own layer that `map` (HACKING.md) lists above it: so no two libraries make a
# cycle. Every library of ours has its place on the map. Called once, after every folder is added.
function(zv_check_layers map)
  set(order)
  foreach(layer IN LISTS ZV_LAYERS)
    string(REGEX REPLACE ":.*" "" name "${layer}")
    list(APPEND order ${name})
  endforeach()
  list(JOIN order ", " order)
  _zv_map_order(${map} places)
  cmake_path(GET map FILENAME map_name)
  _zv_targets_in(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "_LIBRARY$")
      continue()
    endif()
    _zv_layer_of(${target} level)
    if(level EQUAL -1)
      if(target MATCHES "^(zelvar|halvora)_")
        message(FATAL_ERROR "The library ${target} has no layer: give it one in cmake/Layers.cmake "
                            "(bottom up: ${order}).")
      endif()
      continue()
    endif()
    list(FIND places ${target} place)
    if(place EQUAL -1)
      message(FATAL_ERROR "The library ${target} is not on the map in ${map_name}: give it a row there after every "
                          "library it links (the map lists the libraries bottom up).")
    endif()
    _zv_layer_name(${level} layer)
    # Every target a link names that lies in a layer counts.
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface_links)
      _zv_link_targets("${link}" ${target} words)
      foreach(word IN LISTS words)
        _zv_layer_of(${word} other)
        if(other EQUAL -1)
          continue()
        endif()
        _zv_layer_name(${other} other_layer)
        if(other GREATER level)
          message(FATAL_ERROR "${target} links ${word}: the ${layer} layer may not link the ${other_layer} layer "
                              "above it; libraries link only downward (bottom up: ${order}; cmake/Layers.cmake).")
        endif()
        list(FIND places ${word} other_place)
        if(other EQUAL level AND other_place GREATER place)
          _zv_reaches(${word} ${target} cycle)
          if(cycle)
            set(cycle ", and ${word} links ${target} already: the two would make a cycle")
          else()
            set(cycle "")
          endif()
          message(FATAL_ERROR "${target} links ${word}, which lies above it in the ${layer} layer on the map in "
                              "${map_name}${cycle}. Libraries link only downward, in the map's order.")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# Adds the test layer_namespaces: over the built static libraries of ours, each library in
# ZV_LAYER_NAMESPACES defines names in its namespace alone, and no other defines one there
# (cmake/layer_namespaces.sh).
function(zv_check_namespaces)
  _zv_targets_in(${CMAKE_SOURCE_DIR} targets)
  set(arguments)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY" OR NOT target MATCHES "^(zelvar|halvora)_")
      continue()
    endif()
    set(namespace "")
    foreach(entry IN LISTS ZV_LAYER_NAMESPACES)
      if(entry MATCHES "^${target}=(.*)$")
        set(namespace ${CMAKE_MATCH_1})
      endif()
    endforeach()
    list(APPEND arguments "$<TARGET_FILE:${target}>=${namespace}")
  endforeach()
  add_test(NAME layer_namespaces COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/layer_namespaces.sh ${arguments})
  set_tests_properties(layer_namespaces PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

# The targets of ours or of a package that one link names, other than `target` itself, aliases
# resolved: a link is a name or a generator expression around one ($<LINK_ONLY:…>), and a link
# made from another folder comes between ::@ markers.
function(_zv_link_targets link target out)
  set(found)
  string(REGEX MATCHALL "[A-Za-z0-9_.+-]+(::[A-Za-z0-9_.+-]+)*" words "${link}")
  foreach(word IN LISTS words)
    if(NOT TARGET ${word} OR word STREQUAL target)
      continue()
    endif()
    get_target_property(aliased ${word} ALIASED_TARGET)
    if(aliased)
      set(word ${aliased})
    endif()
    list(APPEND found ${word})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The targets `target` links (directly, privately or publicly) and those they hand on publicly, on
# and on: the libraries whose include folders its flags hold. A private link of a static library
# ($<LINK_ONLY:…>) hands on nothing.
function(_zv_linked target out)
  set(found)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(queue ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(queue ${target} LINK_LIBRARIES)
  endif()
  while(queue)
    list(POP_FRONT queue link)
    string(REGEX REPLACE "\\$<LINK_ONLY:[^>]*>" "" link "${link}")
    _zv_link_targets("${link}" ${target} words)
    foreach(word IN LISTS words)
      if(word IN_LIST found)
        continue()
      endif()
      list(APPEND found ${word})
      get_target_property(more ${word} INTERFACE_LINK_LIBRARIES)
      if(more)
        list(APPEND queue ${more})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The include folders of ours `target` holds as its own: those of its include folders (private or
# handed out) whose folder (the include folder, or the folder holding an `include`) holds the
# target's CMakeLists.txt or one of its sources. A folder it lists of another's is not its own.
function(_zv_own_folders target out)
  get_target_property(folders ${target} INCLUDE_DIRECTORIES)
  get_target_property(handed ${target} INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(dir ${target} SOURCE_DIR)
  _zv_sources(${target} places)
  list(PREPEND places ${dir})
  set(own)
  foreach(folder IN LISTS folders handed)
    string(REGEX REPLACE "/include$" "" base "${folder}")
    foreach(place IN LISTS places)
      string(FIND "${place}/" "${base}/" at)
      if(at EQUAL 0)
        list(APPEND own ${folder})
        break()
      endif()
    endforeach()
  endforeach()
  _zv_in_source_tree(own)
  set(${out} ${own} PARENT_SCOPE)
endfunction()

# The sources of `target` that are files (no generator expression), as absolute paths.
function(_zv_sources target out)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(files)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "^\\$<")
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} OUTPUT_VARIABLE source)
      list(APPEND files ${source})
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Keeps in the list `folders` the source tree's own folders, once each (a plain prefix: the tree's
# path may hold any character).
function(_zv_in_source_tree folders)
  set(kept)
  foreach(folder IN LISTS ${folders})
    string(FIND "${folder}" "${CMAKE_SOURCE_DIR}/" at)
    if(at EQUAL 0 AND NOT folder IN_LIST kept)
      list(APPEND kept ${folder})
    endif()
  endforeach()
  set(${folders} ${kept} PARENT_SCOPE)
endfunction()

# Adds the test library_includes: the flags of each library of ours, and of each program named,
# find the headers of what it links (its own include folders and those the libraries it links
# hand out as their own, directly or handed on) and none of another library's
# (cmake/tests/check_includes.cmake). So a library that lists another's folder, or a folder too
# wide, fails as surely as one that links what it shouldn't; and so does a source or header of its
# own that reaches another library's by a path relative to itself, which no flag decides.
function(zv_check_includes)
  _zv_targets_in(${CMAKE_SOURCE_DIR} targets)
  set(roots)
  set(checked)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(handed ${target} INTERFACE_INCLUDE_DIRECTORIES)
    if(handed)
      list(APPEND roots ${handed})
    endif()
    if((target MATCHES "^(zelvar|halvora)_" AND type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
       OR target IN_LIST ARGN)
      list(APPEND checked ${target})
    endif()
  endforeach()
  # Only the source tree's folders: a generated header is the build's.
  _zv_in_source_tree(roots)
  list(JOIN roots "|" all)
  set(lines "roots=${all}")
  foreach(target IN LISTS checked)
    _zv_own_folders(${target} allowed)
    # What it may reach by a relative path: its own folder and include folders; and the files that
    # might, its sources and its own headers (the check finds those in its include folders).
    get_target_property(dir ${target} SOURCE_DIR)
    set(own ${dir} ${allowed})
    _zv_sources(${target} files)
    _zv_in_source_tree(files)
    list(JOIN own "|" own)
    list(JOIN files "|" files)
    _zv_linked(${target} linked)
    foreach(link IN LISTS linked)
      get_target_property(handed ${link} INTERFACE_INCLUDE_DIRECTORIES)
      _zv_own_folders(${link} theirs)
      foreach(folder IN LISTS theirs)
        if(folder IN_LIST handed)
          list(APPEND allowed ${folder})
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES allowed)
    list(JOIN allowed "|" allowed)
    list(APPEND lines "${target}=$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,|>=${allowed}=${own}=${files}")
  endforeach()
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/library_includes.txt CONTENT "${content}\n")
  zv_build_check(library_includes check_includes.cmake 120 -D CXX_COMPILER=${CMAKE_CXX_COMPILER}
                 -D TARGETS_FILE=${CMAKE_BINARY_DIR}/library_includes.txt)
endfunction()
