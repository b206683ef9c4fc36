# SPDX-License-Identifier: GPL-3.0-or-later
# The live Linux path describes disks in the kernel's and udev's words: no product source of the
# device layer, the root stack, the OS kit, the system backend, classification or the C interface
# names a class or property of the Mac's hardware registry or disk descriptions, nor the call the
# mount table once imitated. Only the one adapter that reads a fixture's recorded snapshots may.
# Inputs: ZV_SOURCE_DIR.
cmake_minimum_required(VERSION 3.25)

set(names
    "IORegistryEntry" "IOService" "IOMedia" "IOBlockStorage" "IOPlatformExpertDevice" "IONVMe" "IOAHCI"
    "IOUSBHostDevice" "IOUSBAttachedSCSI" "IOUSBMassStorage" "IOSCSI" "IOPartitionScheme" "IOGUIDPartitionScheme"
    "Product Name" "Vendor Name" "Product Revision Level" "Device Characteristics" "Protocol Characteristics"
    "Physical Interconnect" "SMART Capable" "BSD Name" "Model Number" "kUSB" "USB Product Name"
    "DAMedia" "DADevice" "DAVolume" "PropertyValue" "PropertyDict" "conforms_to" "getfsstat" "FsStat"
    "mntfromname" "mntonname" "fstypename")
file(GLOB_RECURSE sources
     ${ZV_SOURCE_DIR}/platform/*.cpp ${ZV_SOURCE_DIR}/platform/*.hpp
     ${ZV_SOURCE_DIR}/core/src/system/*.cpp ${ZV_SOURCE_DIR}/core/src/system/*.hpp
     ${ZV_SOURCE_DIR}/core/src/drives/*.cpp ${ZV_SOURCE_DIR}/core/src/drives/*.hpp
     ${ZV_SOURCE_DIR}/ffi/*.cpp ${ZV_SOURCE_DIR}/ffi/*.hpp ${ZV_SOURCE_DIR}/ffi/*.h
     ${ZV_SOURCE_DIR}/tools/*.cpp ${ZV_SOURCE_DIR}/tools/*.hpp)
# Filtered by their place in the tree, which may itself lie in a build folder (the package's does).
set(relative)
foreach(source IN LISTS sources)
  file(RELATIVE_PATH rel ${ZV_SOURCE_DIR} ${source})
  list(APPEND relative "${rel}")
endforeach()
set(sources ${relative})
# The edge that reads recorded snapshots, and the recorded demos' data.
list(FILTER sources EXCLUDE REGEX "^core/src/drives/(fixture/recorded\\.cpp|include/recorded\\.hpp|fixture/demo\\.|fixture/desktop\\.)")
list(FILTER sources EXCLUDE REGEX "(^|/)(tests|build[^/]*)/")

set(found)
foreach(rel IN LISTS sources)
  file(READ ${ZV_SOURCE_DIR}/${rel} text)
  foreach(name IN LISTS names)
    string(FIND "${text}" "${name}" at)
    if(at GREATER -1)
      list(APPEND found "${rel}: ${name}")
    endif()
  endforeach()
endforeach()
list(LENGTH sources count)
if(count LESS 50)
  message(FATAL_ERROR "Only ${count} sources found under ${ZV_SOURCE_DIR}: the check looks in the wrong place")
endif()
if(found)
  list(JOIN found "\n  " lines)
  message(FATAL_ERROR "Mac names in the live Linux path:\n  ${lines}")
endif()
