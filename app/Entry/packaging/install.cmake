# SPDX-License-Identifier: GPL-3.0-or-later
# Run by cmake --install after the program, its libraries and helpers are in place: the launcher
# entry and the metrics service. Takes HALVORA_DESKTOP_TEMPLATE and HALVORA_SERVICE_TEMPLATE. Each
# file made here is added to the install's manifest (install_manifest.txt), the list of what to
# remove to uninstall.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

# The launcher starts the installed program. A desktop entry wants its path in double quotes with
# the characters the quotes reserve escaped, then every backslash doubled as in any text value,
# and "%" doubled.
set(program "${CMAKE_INSTALL_PREFIX}/bin/halvora")
string(REPLACE "\\" "\\\\" program "${program}")
string(REPLACE "\"" "\\\"" program "${program}")
string(REPLACE "`" "\\`" program "${program}")
string(REPLACE "$" "\\$" program "${program}")
string(REPLACE "\\" "\\\\" program "${program}")
string(REPLACE "%" "%%" program "${program}")
set(HALVORA_DESKTOP_EXEC "\"${program}\"")
configure_file("${HALVORA_DESKTOP_TEMPLATE}" "${prefix}/share/applications/halvora.desktop" @ONLY)
message(STATUS "Installing: ${prefix}/share/applications/halvora.desktop")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${prefix}/share/applications/halvora.desktop")

# The metrics service runs the installed program too. A unit file wants the path in double quotes
# with "%" (its specifiers) doubled; install-prefix.cmake refused what it can't hold at all.
set(program "${CMAKE_INSTALL_PREFIX}/bin/halvora")
string(REPLACE "%" "%%" program "${program}")
set(HALVORA_SERVICE_EXEC "\"${program}\"")
configure_file("${HALVORA_SERVICE_TEMPLATE}" "${prefix}/lib/systemd/system/halvora-metrics.service" @ONLY)
message(STATUS "Installing: ${prefix}/lib/systemd/system/halvora-metrics.service")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${prefix}/lib/systemd/system/halvora-metrics.service")

# polkit's actions, which let the health helper and the file-system check run as root through
# pkexec, are written only for an install for every user, or into a package's staging folder
# (DESTDIR). Takes HALVORA_POLICY_TEMPLATE and HALVORA_POLKIT_ACTIONS_DIR, which the environment
# variable of that name overrides (for tests, which must leave the machine's own actions alone).
#
# An action lets any active user run its program as root, so the program must stay the one
# installed here: the actions name the helpers by their real path (a link on the way could be
# pointed elsewhere later), and only when the install runs as root and that path can't be changed
# by anyone else:
# - every folder on it, from / down to the helpers' own, and the helpers themselves are root's and
#   writable by no group or other user (a sticky folder is no exception: a folder in it that is
#   removed can be made again by anyone);
# - none of them is on a mount that is nosuid (where the system itself runs no program as root) or
#   that a user mounted or owns: mount's user, users, owner, group, user=… or uhelper=… options
#   (the desktop's disk service and mount by a user leave these), or a uid=… or user_id=… other
#   than 0 (a file system all of whose files are that user's, or one a user's FUSE program serves),
#   nor an idmapped one (whose files' owners are shown through another account's map);
# - each of them is on a file system that can be followed to root: one in memory, which holds only
#   what the machine's own programs put there (tmpfs, ramfs); one on block devices (a file system
#   type the kernel reads from a device), every device it uses (all of a btrfs's, XFS's log and
#   realtime devices, an ext3 or ext4 external journal; a type whose devices the install can't all
#   list is refused) followed down to what that stands on (a partition to
#   its disk, a mapped or RAID device to every device it is made of), none of which may be a
#   removable or hot-plugged drive (taken away, changed elsewhere and put back), and where one is a
#   loop device, the image file it reads, which with every folder above it passes these same
#   checks (a user who can change the image changes every file in it); or an overlay, each of
#   whose layers (every lowerdir, the upperdir and the workdir) passes them as a prefix would.
#   Anything else, a FUSE file system (a program serves it, whoever mounted it), a network or
#   shared one (NFS, SMB, 9p, virtiofs) or one whose source can't be followed (a ZFS dataset), is
#   refused, naming its type.
# A package's staging folder (DESTDIR) is none of this: the actions go into its own polkit folder,
# naming the helpers where the package puts them, and nothing outside it is touched. DESTDIR=/ is
# no staging folder but the machine itself, and is checked as such; so is any other name of /
# (the same folder, as a bind mount of / is) and a staging folder whose polkit folder is the
# machine's.
if(DEFINED ENV{HALVORA_POLKIT_ACTIONS_DIR})
  set(HALVORA_POLKIT_ACTIONS_DIR "$ENV{HALVORA_POLKIT_ACTIONS_DIR}")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/machine.cmake")

# The file system types the kernel reads from a block device: those /proc/filesystems doesn't mark
# "nodev".
file(STRINGS /proc/filesystems kernel_types)
set(block_types "")
foreach(line IN LISTS kernel_types)
  if(line MATCHES "^[ \t]+([^ \t]+)$")
    list(APPEND block_types "${CMAKE_MATCH_1}")
  endif()
endforeach()

# Sets `out` to the kernel names of the block devices the device `name` stands on: itself, the disk
# a partition is on, and every device a mapped or RAID device is made of, all the way down.
function(devices_under name out)
  set(found "")
  set(queue "${name}")
  while(queue)
    list(POP_FRONT queue name)
    list(FIND found "${name}" seen)
    if(NOT seen EQUAL -1)
      continue()
    endif()
    list(APPEND found "${name}")
    if(EXISTS "/sys/class/block/${name}/partition")
      # The partition's folder lies in its disk's.
      file(REAL_PATH "/sys/class/block/${name}" disk)
      cmake_path(GET disk PARENT_PATH disk)
      cmake_path(GET disk FILENAME disk)
      list(APPEND queue "${disk}")
    endif()
    file(GLOB parts LIST_DIRECTORIES true "/sys/class/block/${name}/slaves/*")
    foreach(part IN LISTS parts)
      cmake_path(GET part FILENAME part)
      list(APPEND queue "${part}")
    endforeach()
  endwhile()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Sets `out` to the kernel name of the block device `device` (a path in /dev, its links
# followed), or to nothing where it is none.
function(kernel_name device out)
  set(name "")
  if(device MATCHES "^/dev/" AND EXISTS "${device}")
    file(REAL_PATH "${device}" name)
    cmake_path(GET name FILENAME name)
    if(NOT EXISTS "/sys/class/block/${name}")
      set(name "")
    endif()
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# The file systems on a block device whose every device the install can list, beside the one the
# mount names: ext3's and ext4's external journal (in the superblock), XFS's log and realtime
# devices (in the mount's options) and all of a btrfs's devices (in /sys/fs/btrfs). The others
# here use the one device the mount names. Any other file system may use devices the install
# can't list (an external log, more devices of its own), and is refused naming its type.
set(one_device_types ext2 vfat msdos exfat ntfs3 iso9660 udf squashfs)

# Sets `used` to every block device the file system of type `fstype` mounted from `source` (the
# kernel name `name`) with `options` uses, each as "<kernel name>|<how the sentence names it>";
# or `why` to why they can't all be listed.
function(file_system_devices path fstype source name options used why)
  set(found "${name}|${source}")
  set(reason "")
  if(fstype STREQUAL "btrfs")
    file(GLOB listed LIST_DIRECTORIES true "/sys/fs/btrfs/*/devices/${name}")
    list(LENGTH listed count)
    if(NOT count EQUAL 1)
      set(reason "${path} is on a btrfs file system (${source}) whose devices can't all be listed")
    else()
      cmake_path(GET listed PARENT_PATH folder)
      file(GLOB devices LIST_DIRECTORIES true "${folder}/*")
      foreach(device IN LISTS devices)
        cmake_path(GET device FILENAME device)
        if(NOT device STREQUAL name)
          list(APPEND found "${device}|${source}, with its btrfs device /dev/${device}")
        endif()
      endforeach()
    endif()
  elseif(fstype STREQUAL "xfs")
    foreach(option IN LISTS options)
      if(option MATCHES "^(logdev|rtdev)=(.*)$")
        set(role "log")
        if(CMAKE_MATCH_1 STREQUAL "rtdev")
          set(role "realtime")
        endif()
        set(named "${CMAKE_MATCH_2}")
        kernel_name("${named}" device)
        if(device STREQUAL "")
          set(reason "${path} is on an xfs file system (${source}) whose ${role} device ${named} can't be followed")
        else()
          list(APPEND found "${device}|${source}, with its ${role} device ${named}")
        endif()
      endif()
    endforeach()
  elseif(fstype STREQUAL "ext3" OR fstype STREQUAL "ext4")
    # The kernel says when the file system has no journal at all. Otherwise its superblock, 1024
    # bytes in, names an external journal (the journal inode 0 in a file system that has one) by
    # its device number, as the kernel encodes it.
    set(task "")
    if(EXISTS "/sys/fs/ext4/${name}/journal_task")
      file(STRINGS "/sys/fs/ext4/${name}/journal_task" task LIMIT_COUNT 1)
    endif()
    set(sb "")
    if(NOT task STREQUAL "<none>")
      execute_process(COMMAND od -An -v -tx1 -j1024 -N256 -- "/dev/${name}" OUTPUT_VARIABLE sb RESULT_VARIABLE rc
                      ERROR_QUIET)
      string(REGEX REPLACE "[ \t\n]" "" sb "${sb}")
    endif()
    string(LENGTH "${sb}" length)
    set(fields "")
    if(task STREQUAL "<none>")
      set(fields 61267 0 0 0)
    elseif(length EQUAL 512)
      foreach(at 112 184 448 456)  # the magic, the compatible features, the journal's inode and device
        string(SUBSTRING "${sb}" ${at} 8 le)
        string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" be "${le}")
        math(EXPR value "0x${be}")
        list(APPEND fields ${value})
      endforeach()
    endif()
    if(fields STREQUAL "")
      set(reason "${path} is on an ${fstype} file system (${source}) whose superblock can't be read")
    else()
      list(GET fields 0 magic)
      list(GET fields 1 compat)
      list(GET fields 2 inode)
      list(GET fields 3 number)
      math(EXPR magic "${magic} & 0xffff")
      math(EXPR journal "${compat} & 4")
      if(NOT magic EQUAL 61267)  # 0xEF53
        set(reason "${path} is on an ${fstype} file system (${source}) whose superblock can't be read")
      elseif(journal AND inode EQUAL 0)
        math(EXPR major "(${number} & 0xfff00) >> 8")
        math(EXPR minor "(${number} & 0xff) | ((${number} >> 12) & 0xfff00)")
        set(device "")
        if(EXISTS "/sys/dev/block/${major}:${minor}")
          file(REAL_PATH "/sys/dev/block/${major}:${minor}" device)
          cmake_path(GET device FILENAME device)
        endif()
        if(device STREQUAL "")
          set(reason "${path} is on an ${fstype} file system (${source}) whose external journal's device "
                     "(${major}:${minor}) can't be found")
          string(REPLACE ";" "" reason "${reason}")
        else()
          list(APPEND found "${device}|${source}, with its journal on /dev/${device}")
        endif()
      endif()
    endif()
  else()
    list(FIND one_device_types "${fstype}" known)
    if(known EQUAL -1)
      set(reason "${path} is on a ${fstype} file system (${source}), whose devices the install can't all list")
    endif()
  endif()
  set(${used} "${found}" PARENT_SCOPE)
  set(${why} "${reason}" PARENT_SCOPE)
endfunction()

# Sets `out` to why someone other than root could change what the block device `name` (a kernel
# name) holds, or to nothing: the device and all it stands on, none removable, and the image file
# of any loop device among them. `on` is how the sentence names the device, `source` the mount's.
function(device_changeable_by_others path name on source depth out)
  devices_under("${name}" devices)
  foreach(device IN LISTS devices)
    # How the sentence names the device: as the mount reaches it, or the one it stands on.
    if(device STREQUAL name)
      set(at "${on}")
    else()
      set(at "${on}, over /dev/${device}")
    endif()
    if(device MATCHES "^loop[0-9]+$")
      set(backing "")
      if(EXISTS "/sys/block/${device}/loop/backing_file")
        file(STRINGS "/sys/block/${device}/loop/backing_file" backing LIMIT_COUNT 1)
      endif()
      if(NOT backing MATCHES "^/" OR backing MATCHES " \\(deleted\\)$" OR NOT depth LESS 4)
        set(${out} "${path} is on ${at}, whose image file can't be looked at" PARENT_SCOPE)
        return()
      endif()
      math(EXPR inner "${depth} + 1")
      chain_changeable_by_others("${backing}" why ${inner})
      if(NOT why STREQUAL "")
        if(at STREQUAL source)
          set(${out} "${path} is on the image file ${backing}, and ${why}" PARENT_SCOPE)
        else()
          set(${out} "${path} is on ${at}, the image file ${backing}, and ${why}" PARENT_SCOPE)
        endif()
        return()
      endif()
    else()
      execute_process(COMMAND lsblk --nodeps --noheadings --raw --output RM,HOTPLUG "/dev/${device}"
                      OUTPUT_VARIABLE drive OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0 OR NOT drive MATCHES "^[01] [01]$")
        set(${out} "the drive of ${path} (${at}) can't be looked at" PARENT_SCOPE)
        return()
      elseif(NOT drive STREQUAL "0 0")
        set(${out} "${path} is on a removable drive (${at})" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Sets `out` to why someone other than root could change `path`, or to nothing. `depth` counts the
# image files passed through on the way.
function(changeable_by_others path out depth)
  # Every mount findmnt sees there, with mount's own options, which the kernel doesn't keep.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=LIBMOUNT_MTAB
                          findmnt --mtab --noheadings --raw --output TARGET,SOURCE,FSTYPE,OPTIONS --target "${path}"
                  OUTPUT_VARIABLE mounts OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(${out} "the file system of ${path} can't be looked at" PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "\n" ";" mounts "${mounts}")
  foreach(mount IN LISTS mounts)
    if(NOT mount MATCHES "^([^ ]*) ([^ ]*) ([^ ]*) ([^ ]*)$")
      set(${out} "the file system of ${path} can't be looked at" PARENT_SCOPE)
      return()
    endif()
    set(source "${CMAKE_MATCH_2}")
    set(fstype "${CMAKE_MATCH_3}")
    string(REPLACE "," ";" options "${CMAKE_MATCH_4}")
    # A bind mount or a btrfs subvolume names, after its device, the folder of the file system it
    # shows, in brackets: the drive is the device's.
    string(REGEX REPLACE "\\[.*\\]$" "" source "${source}")
    foreach(option IN LISTS options)
      if(option STREQUAL "idmapped")
        # Its files' owners are shown through another account's map: who owns them isn't what they say.
        set(${out} "${path} is on an idmapped mount, whose files' owners are mapped from other accounts'" PARENT_SCOPE)
        return()
      elseif(option STREQUAL "nosuid")
        set(${out} "${path} is on a file system mounted nosuid, where the system runs no program as root" PARENT_SCOPE)
        return()
      elseif(option MATCHES "^(user|users|owner|group|user=.*|uhelper=.*)$" OR
             (option MATCHES "^(uid|user_id)=(.*)$" AND NOT CMAKE_MATCH_2 STREQUAL "0"))
        set(${out} "${path} is on a file system mounted for a user (${option})" PARENT_SCOPE)
        return()
      endif()
    endforeach()
    list(FIND block_types "${fstype}" block)
    if(fstype MATCHES "^fuse")
      set(${out} "${path} is on a FUSE file system (${fstype}), which a program serves" PARENT_SCOPE)
      return()
    elseif(fstype STREQUAL "tmpfs" OR fstype STREQUAL "ramfs")
      # In memory: only what the machine's own programs put there.
    elseif(fstype STREQUAL "overlay")
      # Each layer, as the overlay's options name it, must pass as a prefix would. A name the
      # options escape (a backslash) or give relative to wherever it was mounted can't be followed.
      set(layers "")
      foreach(option IN LISTS options)
        if(option MATCHES "^(lowerdir|upperdir|workdir|lowerdir\\+|datadir\\+)=(.*)$")
          set(value "${CMAKE_MATCH_2}")
          if(CMAKE_MATCH_1 STREQUAL "lowerdir")
            string(REPLACE ":" ";" value "${value}")
          endif()
          list(APPEND layers ${value})
        endif()
      endforeach()
      if(layers STREQUAL "")
        set(${out} "${path} is on an overlay whose layers can't be looked at" PARENT_SCOPE)
        return()
      endif()
      foreach(layer IN LISTS layers)
        if(NOT layer MATCHES "^/" OR layer MATCHES "\\\\" OR NOT IS_DIRECTORY "${layer}" OR NOT depth LESS 4)
          set(${out} "${path} is on an overlay whose layer ${layer} can't be followed" PARENT_SCOPE)
          return()
        endif()
        file(REAL_PATH "${layer}" real)
        math(EXPR inner "${depth} + 1")
        chain_changeable_by_others("${real}" why ${inner})
        if(NOT why STREQUAL "")
          set(${out} "${path} is on an overlay of ${layer}, and ${why}" PARENT_SCOPE)
          return()
        endif()
      endforeach()
    elseif(source MATCHES "^/dev/" AND NOT block EQUAL -1)
      # Every device the file system uses, by its kernel name (a link such as /dev/mapper/<name>
      # leads to it): the mount's own, and those it names elsewhere.
      kernel_name("${source}" name)
      if(name STREQUAL "")
        set(${out} "the drive of ${path} (${source}) can't be looked at" PARENT_SCOPE)
        return()
      endif()
      file_system_devices("${path}" "${fstype}" "${source}" "${name}" "${options}" used why)
      if(NOT why STREQUAL "")
        set(${out} "${why}" PARENT_SCOPE)
        return()
      endif()
      foreach(entry IN LISTS used)
        string(REPLACE "|" ";" entry "${entry}")
        list(GET entry 0 device)
        list(GET entry 1 on)
        device_changeable_by_others("${path}" "${device}" "${on}" "${source}" ${depth} why)
        if(NOT why STREQUAL "")
          set(${out} "${why}" PARENT_SCOPE)
          return()
        endif()
      endforeach()
    else()
      string(CONCAT why "${path} is on a ${fstype} file system (${source}), which can't be followed to a drive "
                        "of this machine or to its memory")
      set(${out} "${why}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  # Then the folder itself, on a file system that passed. Not following links: the path is
  # resolved, so a link found on it now was put there since.
  execute_process(COMMAND stat -c "%u %a" -- "${path}" OUTPUT_VARIABLE st OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT st MATCHES "^([0-9]+) [0-7]*([0-7])([0-7])$")
    set(${out} "${path} can't be looked at" PARENT_SCOPE)
    return()
  endif()
  math(EXPR others "(${CMAKE_MATCH_2} | ${CMAKE_MATCH_3}) & 2")
  if(NOT CMAKE_MATCH_1 STREQUAL "0" OR others)
    set(${out} "${path} can be changed by users other than root" PARENT_SCOPE)
    return()
  endif()
  set(${out} "" PARENT_SCOPE)
endfunction()

# The same for `path` and every folder above it, from / down, so that the first one found names
# the cause. `path` is resolved.
function(chain_changeable_by_others path out depth)
  changeable_by_others("/" why ${depth})
  set(dir "")
  set(rest "${path}")
  while(why STREQUAL "" AND rest MATCHES "^(/[^/]+)(.*)$")
    set(dir "${dir}${CMAKE_MATCH_1}")
    set(rest "${CMAKE_MATCH_2}")
    changeable_by_others("${dir}" why ${depth})
  endwhile()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

set(helpers "${CMAKE_INSTALL_PREFIX}/libexec/halvora")
staging_folder(staging)
if(NOT staging STREQUAL "" AND HALVORA_POLKIT_ACTIONS_DIR MATCHES "^/" AND
   EXISTS "${staging}${HALVORA_POLKIT_ACTIONS_DIR}")
  same_folder("${staging}${HALVORA_POLKIT_ACTIONS_DIR}" "${HALVORA_POLKIT_ACTIONS_DIR}" machines_actions)
  if(machines_actions)
    set(staging "")
  endif()
endif()
set(why "")
if(NOT HALVORA_POLKIT_ACTIONS_DIR)
  set(why "no folder for them was configured")
elseif(NOT HALVORA_POLKIT_ACTIONS_DIR MATCHES "^/")
  set(why "their folder ${HALVORA_POLKIT_ACTIONS_DIR} is not a full path")
elseif(NOT staging STREQUAL "")
  # The package's own folders, named as they will be once it is installed; no link on the way to
  # the actions' folder, which could lead out of the staging folder.
  cmake_path(NORMAL_PATH helpers)
  set(actions "${staging}")
  string(REGEX MATCHALL "[^/]+" parts "${HALVORA_POLKIT_ACTIONS_DIR}")
  foreach(part IN LISTS parts)
    set(actions "${actions}/${part}")
    if(why STREQUAL "" AND (IS_SYMLINK "${actions}" OR part STREQUAL ".."))
      set(why "${actions} leads out of the staging folder $ENV{DESTDIR}")
    endif()
  endforeach()
else()
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT uid STREQUAL "0")
    set(why "this install is only for you")
  else()
    file(REAL_PATH "${helpers}" helpers)
    set(actions "${HALVORA_POLKIT_ACTIONS_DIR}")
    chain_changeable_by_others("${helpers}" why 0)
    foreach(helper halvora-read-health halvora-run-self-test halvora-fsck)
      if(why STREQUAL "")
        changeable_by_others("${helpers}/${helper}" why 0)
      endif()
    endforeach()
  endif()
endif()
if(why STREQUAL "")
  # The helpers' paths as XML text.
  foreach(helper READ_HEALTH:halvora-read-health RUN_SELF_TEST:halvora-run-self-test FSCK:halvora-fsck)
    string(REPLACE ":" ";" helper "${helper}")
    list(GET helper 0 var)
    list(GET helper 1 file)
    set(program "${helpers}/${file}")
    string(REPLACE "&" "&amp;" program "${program}")
    string(REPLACE "<" "&lt;" program "${program}")
    string(REPLACE ">" "&gt;" program "${program}")
    set(HALVORA_${var}_XML "${program}")
  endforeach()
  set(policy "${actions}/com.kestrune.halvora${HALVORA_POLKIT_SUFFIX}.policy")
  configure_file("${HALVORA_POLICY_TEMPLATE}" "${policy}" @ONLY)
  message(STATUS "Installing: ${policy}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${policy}")
else()
  # The install that would get them, said only where it would: for every user, under /usr/local,
  # where only root can change the helpers, as this install asks that of the machine (a user can't
  # look at all root can: to them it is the usual place). A folder of no use, or a staging folder,
  # no install elsewhere mends, and none is advised.
  set(advice "")
  set(usual /usr/local)
  if(HALVORA_POLKIT_ACTIONS_DIR MATCHES "^/" AND staging STREQUAL "")
    shell_word("${HALVORA_BUILD_FOLDER}" build)
    same_place("$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}" "${usual}" here)
    if(NOT uid STREQUAL "0")
      set(advice "sudo cmake --install ${build} --prefix ${usual}")
    elseif(NOT here)
      # The place of the helpers there, as far as it exists.
      set(place "${usual}/libexec/halvora")
      while(NOT IS_DIRECTORY "${place}")
        cmake_path(GET place PARENT_PATH place)
      endwhile()
      file(REAL_PATH "${place}" place)
      chain_changeable_by_others("${place}" there 0)
      if(there STREQUAL "")
        set(advice "cmake --install ${build} --prefix ${usual}")
      endif()
    endif()
  endif()
  if(NOT advice STREQUAL "")
    set(advice "; installed for every user under ${usual}, it would have them: ${advice}")
  else()
    set(advice ".")
  endif()
  message(STATUS "Not installing polkit's actions for reading drive health: ${why}. Without them this "
                 "copy reads drives' health only when run as root${advice}")
endif()
