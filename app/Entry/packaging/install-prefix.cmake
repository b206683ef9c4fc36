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
# package holds what and how to keep to one route. The question is asked of what each path will
# really reach, DESTDIR and the prefix joined, under every name the same file has on this machine
# (HALVORA_DPKG_HOLDERS, scripts/dpkg-holders.sh, says how: links, "." and ".." resolved, each mount
# of the same file system that shows the same folder, its device and inode, and the twin across the
# merged /usr), since dpkg knows each file by one name. A package's staging folder holds nothing
# dpkg knows: where any folder on the way to a file the install writes is, by its device and inode,
# one dpkg lists (the machine's own, reached by a bind mount, a link or ".."), the install is
# refused as well. Where dpkg's database is there but can't be asked, nothing is written either.
include("${CMAKE_CURRENT_LIST_DIR}/machine.cmake")
# Every file the install writes: the engine's library under both its names (an older package shipped
# it unversioned), and each file of the icon theme and of the service's drop-ins as the build has them.
set(written bin/halvora lib/halvora/libzelvar_ffi.so.0 lib/halvora/libzelvar_ffi.so lib/halvora/libhalvora_gui.so
    libexec/halvora/halvora-fsck libexec/halvora/halvora-read-health libexec/halvora/halvora-run-self-test
    share/applications/halvora.desktop share/man/man1/halvora.1 share/metainfo/com.kestrune.Halvora.metainfo.xml
    lib/systemd/system/halvora-metrics.service lib/systemd/system/halvora-metrics.timer)
foreach(tree "${HALVORA_ICON_THEME}=share/icons/hicolor"
             "${HALVORA_METRICS_DROPINS}=lib/systemd/system/halvora-metrics.service.d")
  string(REGEX MATCH "^(.*)=([^=]*)$" pair "${tree}")
  file(GLOB_RECURSE files RELATIVE "${CMAKE_MATCH_1}" "${CMAKE_MATCH_1}/*")
  list(TRANSFORM files PREPEND "${CMAKE_MATCH_2}/")
  list(APPEND written ${files})
endforeach()
# The folders it fills are those of the files it writes.
set(filled "")
foreach(file IN LISTS written)
  cmake_path(GET file PARENT_PATH parent)
  list(APPEND filled "${parent}")
endforeach()
list(REMOVE_DUPLICATES filled)
list(TRANSFORM written PREPEND "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/")
if(HALVORA_POLKIT_ACTIONS_DIR MATCHES "^/")
  list(APPEND written "$ENV{DESTDIR}${HALVORA_POLKIT_ACTIONS_DIR}/com.kestrune.halvora${HALVORA_POLKIT_SUFFIX}.policy")
endif()
# For the install's test, which checks that every file the install writes was among them.
if(DEFINED ENV{HALVORA_INSTALL_JUDGED})
  list(JOIN written "\n" text)
  file(WRITE "$ENV{HALVORA_INSTALL_JUDGED}" "${text}\n")
endif()
set(under "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
if(under STREQUAL "")
  set(under "/")
endif()
# DESTDIR as the install takes it, from the folder it runs in.
staging_folder(staging)
set(within "")
if(NOT staging STREQUAL "")
  set(within --staging "$ENV{DESTDIR}")
endif()
execute_process(COMMAND bash "${HALVORA_DPKG_HOLDERS}" ${within} ${written}
                OUTPUT_VARIABLE holders ERROR_VARIABLE trouble RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  # Its own line says why; anything else it printed (a shell's error) is no reason.
  set(why "")
  string(REPLACE "\n" ";" said "${trouble}")
  foreach(line IN LISTS said)
    if(line MATCHES "^dpkg-holders.sh: (.*)$")
      set(why "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(why STREQUAL "")
    set(why "${HALVORA_DPKG_HOLDERS} ended with status ${rc}")
  endif()
  message(FATAL_ERROR "Halvora isn't installed under ${under}: whether a Debian package holds what it would write "
                      "can't be told: ${why}.")
endif()
string(REPLACE "\n" ";" holders "${holders}")
# Each refusal ends with the commands that lead past it, each on a line of its own, as they run
# here: as root, or through sudo for anyone else.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(sudo "sudo ")
if(uid STREQUAL "0")
  set(sudo "")
endif()
shell_word("${HALVORA_BUILD_FOLDER}" build)
shell_word("${CMAKE_INSTALL_PREFIX}" prefix_word)
# Another prefix: /usr/local, or where that is the one refused, /opt/halvora.
set(elsewhere /usr/local)
same_place("${under}" /usr/local refused_local)
if(refused_local)
  set(elsewhere /opt/halvora)
endif()
set(another "another prefix:\n  ${sudo}cmake --install ${build} --prefix ${elsewhere}")
set(own_staging "A staging folder (DESTDIR) holds none of the machine's folders or files: install into one of its own, \
reached by no bind mount or link:\n  DESTDIR=\"$(mktemp -d)\" cmake --install ${build} --prefix ${prefix_word}")
# A file of a package first; then a folder of the machine's in the staging folder.
foreach(kind path folder)
  foreach(line IN LISTS holders)
    if(NOT line MATCHES "^([0-9]+)\t${kind}\t([^\t]*)\t([^\t]*)\t(.*)$")
      continue()
    endif()
    math(EXPR at "${CMAKE_MATCH_1} - 1")
    list(GET written ${at} spelled)
    set(name "${CMAKE_MATCH_2}")
    set(path "${CMAKE_MATCH_3}")
    set(holder "${CMAKE_MATCH_4}")
    if(kind STREQUAL "folder")
      string(REGEX REPLACE "^package " "" holder "${holder}")
      message(FATAL_ERROR "Halvora isn't installed under ${under}: ${spelled} would be written into ${name}, this "
                          "machine's own folder, which dpkg lists for ${holder}. ${own_staging}")
    endif()
    # Whose it is: a diversion by name of the path it is of, which dpkg-divert takes; and whether it is
    # Halvora's own package's, which may be removed for this install.
    set(halvoras FALSE)
    set(way "Install under ${another}")
    if(holder MATCHES "^(local diversion|diversion by ([^ ]+)) of (.*)$")
      set(by "${CMAKE_MATCH_2}")
      set(diverted "${CMAKE_MATCH_3}")
      if(diverted STREQUAL path)
        set(holder "is diverted by dpkg")
      else()
        set(holder "is where dpkg diverts ${diverted}")
      endif()
      if(by STREQUAL "")
        shell_word("${diverted}" diverted)
        set(holder "${holder} (a local diversion)")
        set(way "Remove that diversion first:\n  ${sudo}dpkg-divert --local --remove ${diverted}\nor install under ${another}")
      else()
        set(holder "${holder} for the Debian package ${by}")
        if(by STREQUAL "halvora")
          set(halvoras TRUE)
        endif()
      endif()
    else()
      string(REGEX REPLACE "^package " "" holder "${holder}")
      string(REPLACE ", " ";" packages "${holder}")
      list(FIND packages halvora at)
      if(NOT at EQUAL -1)
        set(halvoras TRUE)
      endif()
      set(holder "belongs to the Debian package ${holder}")
    endif()
    if(NOT staging STREQUAL "")
      set(way "${own_staging}")
    elseif(halvoras)
      set(way "Keep to one route: use the package, or remove it first to install from the source:\n  ${sudo}apt remove halvora")
    endif()
    # The path as the prefix spells it, and as dpkg knows it where that differs.
    set(named "${spelled}")
    if(NOT named STREQUAL path)
      set(named "${named} (${path})")
    endif()
    message(FATAL_ERROR "Halvora isn't installed under ${under}: ${named} ${holder}, which this install would "
                        "overwrite. ${way}")
  endforeach()
endforeach()

# The folders this install makes, so that scripts/uninstall.sh removes them again, and only them:
# on the way to each folder it fills, the first that doesn't exist yet (all below it are made here
# too). Kept in HALVORA_INSTALL_FOLDERS_FILE beside the install's manifest, with the folders an
# earlier install from the same build folder made.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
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
