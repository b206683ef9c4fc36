# SPDX-License-Identifier: GPL-3.0-or-later
# What the install scripts ask of the running machine, included by install-prefix.cmake and
# install.cmake: whether a staging folder (DESTDIR) is the machine's own root.

# Whether the folders `a` and `b` are the same one (its device and inode), whatever their names.
function(same_folder a b out)
  execute_process(COMMAND stat -L -c "%d %i" -- "${a}" "${b}" OUTPUT_VARIABLE ids OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc ERROR_QUIET)
  string(REPLACE "\n" ";" ids "${ids}")
  list(LENGTH ids count)
  set(same FALSE)
  if(rc EQUAL 0 AND count EQUAL 2)
    list(GET ids 0 first)
    list(GET ids 1 second)
    if(first STREQUAL second)
      set(same TRUE)
    endif()
  endif()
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
