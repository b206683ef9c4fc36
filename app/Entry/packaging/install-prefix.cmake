# SPDX-License-Identifier: GPL-3.0-or-later
# Run by cmake --install before anything is installed. The metrics service names the installed
# program by its path, and systemd takes no program path holding "$", a quote, a backslash or a
# control character, whatever the escaping: such a prefix is refused here rather than leaving a
# unit systemd rejects.
set(unsayable "")
foreach(pair "$=a dollar sign ($)" "\"=a double quote (\")" "'=a single quote (')" "\\=a backslash (\\)")
  string(SUBSTRING "${pair}" 0 1 character)
  string(SUBSTRING "${pair}" 2 -1 name)
  string(FIND "${CMAKE_INSTALL_PREFIX}" "${character}" at)
  if(at GREATER -1 AND unsayable STREQUAL "")
    set(unsayable "${name}")
  endif()
endforeach()
foreach(code RANGE 1 31)
  string(ASCII ${code} character)
  string(FIND "${CMAKE_INSTALL_PREFIX}" "${character}" at)
  if(at GREATER -1 AND unsayable STREQUAL "")
    set(unsayable "a control character")
  endif()
endforeach()
if(NOT unsayable STREQUAL "")
  message(FATAL_ERROR "Halvora can't be installed under the prefix \"${CMAKE_INSTALL_PREFIX}\": it holds "
                      "${unsayable}, which the metrics service's systemd unit can't name in the program's path. "
                      "Choose a prefix without $, quotes, backslashes or control characters.")
endif()

if(DEFINED ENV{HALVORA_POLKIT_ACTIONS_DIR})
  set(HALVORA_POLKIT_ACTIONS_DIR "$ENV{HALVORA_POLKIT_ACTIONS_DIR}")
endif()

# One owner for each file: an install writes no file that a Debian package owns, such as Halvora's
# own package's, nor one dpkg has diverted. It stops before anything is written, and says which
# package holds what and how to keep to one route. The question is asked of where the files will
# really be written, DESTDIR and the prefix joined, whatever names them: dpkg knows each file by
# one name, so each path is asked for by the machine's name of its folder, with links, "." and ".."
# resolved and a folder the machine's packages fill reached by another name (a bind mount of /usr,
# of / or of one of their folders, the same device and inode) taken by the machine's own name, and
# beside it its twin across the merged /usr (each /X the system makes a link to usr/X, such as
# /bin, /lib64 or /lib32, is one folder with /usr/X). A package's staging folder holds no file dpkg
# knows, so nothing there is refused.
include("${CMAKE_CURRENT_LIST_DIR}/machine.cmake")
merged_usr_folders(merged)

# Sets `out` to each of `folders`' device and inode ("device:inode"), or to nothing where one of
# them can't be told.
function(folder_ids folders out)
  set(ids "")
  execute_process(COMMAND stat -L --printf "%d:%i\\n" -- ${folders} OUTPUT_VARIABLE ids RESULT_VARIABLE rc ERROR_QUIET)
  string(REGEX REPLACE "\n$" "" ids "${ids}")
  string(REPLACE "\n" ";" ids "${ids}")
  list(LENGTH ids count)
  list(LENGTH folders wanted)
  if(NOT rc EQUAL 0 OR NOT count EQUAL wanted)
    set(ids "")
  endif()
  set(${out} "${ids}" PARENT_SCOPE)
endfunction()

# Sets `out` to the machine's name of the folder `path` as it will be written: the deepest folder
# of it that exists, with its links resolved and, where it or a folder above it is one of the
# machine's folders (`machine_folders`, their ids in `machine_ids`) by another name, named by that;
# then the rest, which doesn't exist yet and so holds no link.
function(machine_path path out)
  set(dir "${path}")
  set(rest "")
  while(NOT EXISTS "${dir}")
    cmake_path(GET dir PARENT_PATH parent)
    if(parent STREQUAL dir)
      break()
    endif()
    cmake_path(GET dir FILENAME name)
    set(rest "${name}/${rest}")
    set(dir "${parent}")
  endwhile()
  file(REAL_PATH "${dir}" real)
  set(above "${real}")
  set(ways "${real}")
  while(NOT above STREQUAL "/")
    cmake_path(GET above PARENT_PATH above)
    list(APPEND ways "${above}")
  endwhile()
  folder_ids("${ways}" ids)
  set(named "${real}")
  foreach(way id IN ZIP_LISTS ways ids)
    list(FIND machine_ids "${id}" at)
    if(NOT at EQUAL -1)
      list(GET machine_folders ${at} machines)
      string(LENGTH "${way}" length)
      string(SUBSTRING "${real}" ${length} -1 below)
      set(named "${machines}/${below}")
      break()
    endif()
  endforeach()
  set(full "${named}/${rest}")
  cmake_path(NORMAL_PATH full)
  string(REGEX REPLACE "^//+" "/" full "${full}")
  string(REGEX REPLACE "(.)/+$" "\\1" full "${full}")
  set(${out} "${full}" PARENT_SCOPE)
endfunction()

find_program(HALVORA_DPKG_QUERY dpkg-query)
if(HALVORA_DPKG_QUERY)
  # The machine's folders the packages' files lie in, by their own names: / itself, /usr and each
  # folder in it, and each folder in /.
  set(machine_folders / /usr)
  file(GLOB usr_entries LIST_DIRECTORIES true /usr/*)
  file(GLOB root_entries LIST_DIRECTORIES true /*)
  foreach(entry IN LISTS usr_entries root_entries)
    if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
      list(APPEND machine_folders "${entry}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES machine_folders)
  folder_ids("${machine_folders}" machine_ids)
  # The engine's library under both its names: an older package shipped it unversioned.
  set(written bin/halvora lib/halvora/libzelvar_ffi.so.0 lib/halvora/libzelvar_ffi.so lib/halvora/libhalvora_gui.so
      libexec/halvora/halvora-fsck libexec/halvora/halvora-read-health libexec/halvora/halvora-run-self-test
      share/applications/halvora.desktop share/man/man1/halvora.1 share/metainfo/com.kestrune.Halvora.metainfo.xml
      share/icons/hicolor/48x48/apps/halvora.png lib/systemd/system/halvora-metrics.service
      lib/systemd/system/halvora-metrics.timer)
  list(TRANSFORM written PREPEND "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/")
  if(HALVORA_POLKIT_ACTIONS_DIR MATCHES "^/")
    list(APPEND written "$ENV{DESTDIR}${HALVORA_POLKIT_ACTIONS_DIR}/com.kestrune.halvora${HALVORA_POLKIT_SUFFIX}.policy")
  endif()
  # Each path as written (`spelled`, for the sentence) by the names dpkg is asked about.
  set(asked "")
  foreach(path IN LISTS written)
    cmake_path(GET path PARENT_PATH folder)
    cmake_path(GET path FILENAME name)
    machine_path("${folder}" folder)
    set(real "${folder}/${name}")
    string(REGEX REPLACE "^//+" "/" real "${real}")
    set(names "${real}")
    foreach(linked IN LISTS merged)
      string(FIND "${real}" "/usr/${linked}/" at_usr)
      string(FIND "${real}" "/${linked}/" at_root)
      if(at_usr EQUAL 0)
        string(SUBSTRING "${real}" 4 -1 twin)
        list(APPEND names "${twin}")
      elseif(at_root EQUAL 0)
        list(APPEND names "/usr${real}")
      endif()
    endforeach()
    foreach(name IN LISTS names)
      list(APPEND asked "${name}")
      set("spelled_${name}" "${path}")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES asked)
  # dpkg-query reads its arguments as shell patterns: the characters that would match others stand
  # for themselves.
  set(patterns "")
  foreach(name IN LISTS asked)
    string(REGEX REPLACE "([][*?\\])" "\\\\\\1" pattern "${name}")
    list(APPEND patterns "${pattern}")
  endforeach()
  # One question for all of them: dpkg-query names the owner of each path a package holds, and the
  # diversions of each path dpkg has diverted (asked of the machine's own database, whatever the
  # environment says).
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=DPKG_ADMINDIR --unset=DPKG_ROOT
                          "${HALVORA_DPKG_QUERY}" -S ${patterns}
                  OUTPUT_VARIABLE owners ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" owners "${owners}")
  foreach(owner IN LISTS owners)
    set(path "")
    if(owner MATCHES "^local diversion (from|to): (.*)$")
      set(path "${CMAKE_MATCH_2}")
      set(holder "is diverted by dpkg (a local diversion, dpkg-divert --local)")
      set(way "remove that diversion first (sudo dpkg-divert --local --rename --remove ${path})")
    elseif(owner MATCHES "^diversion by ([^ ]+) (from|to): (.*)$")
      set(path "${CMAKE_MATCH_3}")
      set(holder "is diverted by dpkg for the Debian package ${CMAKE_MATCH_1}")
      set(way "remove that package first (sudo apt remove ${CMAKE_MATCH_1})")
    elseif(owner MATCHES "^([^:]+): (.*)$")
      set(path "${CMAKE_MATCH_2}")
      set(holder "belongs to the Debian package ${CMAKE_MATCH_1}")
      set(way "use the package (sudo apt install halvora), or remove it first (sudo apt remove ${CMAKE_MATCH_1}) to "
              "install from the source")
    endif()
    list(FIND asked "${path}" at)
    if(NOT path STREQUAL "" AND NOT at EQUAL -1)
      # The path as the prefix spells it, and as dpkg knows it where that differs.
      set(named "${spelled_${path}}")
      if(NOT named STREQUAL path)
        set(named "${named} (${path})")
      endif()
      string(REPLACE ";" "" way "${way}")
      set(under "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
      if(under STREQUAL "")
        set(under "/")
      endif()
      message(FATAL_ERROR "Halvora isn't installed under ${under}: ${named} ${holder}, which this "
                          "install would overwrite. Keep to one route: ${way}, or install under another prefix "
                          "(--prefix /usr/local).")
    endif()
  endforeach()
endif()

# The folders this install makes, so that scripts/uninstall.sh removes them again, and only them:
# on the way to each folder it fills, the first that doesn't exist yet (all below it are made here
# too). Kept in HALVORA_INSTALL_FOLDERS_FILE beside the install's manifest, with the folders an
# earlier install from the same build folder made.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(filled bin lib/halvora libexec/halvora lib/systemd/system share/applications share/man/man1 share/metainfo)
foreach(size 16 24 32 48 64 128 256 512)
  list(APPEND filled share/icons/hicolor/${size}x${size}/apps)
endforeach()
list(TRANSFORM filled PREPEND "${prefix}/")
if(HALVORA_POLKIT_ACTIONS_DIR MATCHES "^/")
  list(APPEND filled "$ENV{DESTDIR}${HALVORA_POLKIT_ACTIONS_DIR}")
endif()
set(made "")
if(EXISTS "${HALVORA_INSTALL_FOLDERS_FILE}")
  file(STRINGS "${HALVORA_INSTALL_FOLDERS_FILE}" made)
endif()
foreach(folder IN LISTS filled)
  cmake_path(NORMAL_PATH folder)
  set(dir "")
  string(REGEX MATCHALL "[^/]+" parts "${folder}")
  foreach(part IN LISTS parts)
    set(dir "${dir}/${part}")
    if(NOT EXISTS "${dir}" AND NOT IS_SYMLINK "${dir}")
      list(APPEND made "${dir}")
      break()
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES made)
list(JOIN made "\n" text)
file(WRITE "${HALVORA_INSTALL_FOLDERS_FILE}" "${text}\n")

# An older install under this prefix kept the program in a folder bundle,
# lib/halvora/Halvora.app, with bin/halvora a link into it: both go, so that nothing is installed
# through the link into the old bundle and no stale helper is left for an old action to name.
if(IS_SYMLINK "${prefix}/bin/halvora")
  file(READ_SYMLINK "${prefix}/bin/halvora" link)
  if(link MATCHES "/Halvora\\.app/Contents/MacOS/Halvora$")
    file(REMOVE "${prefix}/bin/halvora")
    message(STATUS "Removed the older install's link: ${prefix}/bin/halvora")
  endif()
endif()
if(IS_DIRECTORY "${prefix}/lib/halvora/Halvora.app" AND NOT IS_SYMLINK "${prefix}/lib/halvora/Halvora.app")
  file(REMOVE_RECURSE "${prefix}/lib/halvora/Halvora.app")
  message(STATUS "Removed the older install's bundle: ${prefix}/lib/halvora/Halvora.app")
endif()

# An older install's engine library had no version in its name: nothing loads it any more, and this
# install's list, which uninstall.sh reads, doesn't name it, so it goes.
set(unversioned "${prefix}/lib/halvora/libzelvar_ffi.so")
if(IS_SYMLINK "${unversioned}" OR (EXISTS "${unversioned}" AND NOT IS_DIRECTORY "${unversioned}"))
  file(REMOVE "${unversioned}")
  message(STATUS "Removed the older install's engine library: ${unversioned}")
endif()
