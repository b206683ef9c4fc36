# SPDX-License-Identifier: GPL-3.0-or-later
# What the install scripts ask of the running machine, included by install-prefix.cmake and
# install.cmake: whether a staging folder (DESTDIR) is the machine's own root, and whether two
# paths are one place; and how their advice names a path in a command.

# Sets `out` to whether `command` (a program and its options, as a list) prints the same line for
# the path `a` as for `b`, both there to be told.
function(same_line_for a b command out)
  execute_process(COMMAND ${command} -- "${a}" "${b}" OUTPUT_VARIABLE lines OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc ERROR_QUIET)
  string(REPLACE "\n" ";" lines "${lines}")
  list(LENGTH lines count)
  set(same FALSE)
  if(rc EQUAL 0 AND count EQUAL 2)
    list(GET lines 0 first)
    list(GET lines 1 second)
    if(first STREQUAL second)
      set(same TRUE)
    endif()
  endif()
  set(${out} ${same} PARENT_SCOPE)
endfunction()

# Whether the folders `a` and `b` are the same one (its device and inode), whatever their names.
function(same_folder a b out)
  same_line_for("${a}" "${b}" "stat;-L;-c;%d %i" same)
  set(${out} ${same} PARENT_SCOPE)
endfunction()

# Sets `out` to the staging folder DESTDIR names, resolved, or to nothing where there is none or it
# is the machine itself: / by any name, such as a bind mount of it (the same device and inode).
function(staging_folder out)
  set(staged "")
  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    file(REAL_PATH "$ENV{DESTDIR}" staged)
    same_folder("${staged}" "/" is_root)
    if(staged STREQUAL "/" OR is_root)
      set(staged "")
    endif()
  endif()
  set(${out} "${staged}" PARENT_SCOPE)
endfunction()

# Sets `out` to whether the paths `a` and `b` are one place: the same folder where both exist,
# else the same once resolved as far as they exist.
function(same_place a b out)
  if(IS_DIRECTORY "${a}" AND IS_DIRECTORY "${b}")
    same_folder("${a}" "${b}" same)
  else()
    same_line_for("${a}" "${b}" "realpath;-m" same)
  endif()
  set(${out} ${same} PARENT_SCOPE)
endfunction()

# Sets `out` to `text` as one word of a shell command: as it is where no character of it means
# anything to the shell, else in single quotes.
function(shell_word text out)
  if(text MATCHES "^[A-Za-z0-9_./:=+,@%-]+$")
    set(${out} "${text}" PARENT_SCOPE)
  else()
    string(REPLACE "'" "'\\''" text "${text}")
    set(${out} "'${text}'" PARENT_SCOPE)
  endif()
endfunction()
