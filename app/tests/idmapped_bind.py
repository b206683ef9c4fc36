#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Binds FOLDER at MOUNT_POINT as an idmapped mount through the user namespace USERNS (a
# /proc/<pid>/ns/user), as the kernel's new mount calls make one: util-linux before 2.39 has no
# option for it. Exits 2 where the kernel or the file system takes no idmapped mount.
#   idmapped_bind.py FOLDER MOUNT_POINT USERNS
import ctypes
import os
import sys

SYS_OPEN_TREE, SYS_MOVE_MOUNT, SYS_MOUNT_SETATTR = 428, 429, 442
AT_FDCWD, AT_EMPTY_PATH = -100, 0x1000
OPEN_TREE_CLONE, OPEN_TREE_CLOEXEC = 1, os.O_CLOEXEC
MOUNT_ATTR_IDMAP = 0x00100000
MOVE_MOUNT_F_EMPTY_PATH = 0x4


class MountAttr(ctypes.Structure):
    _fields_ = [("attr_set", ctypes.c_uint64), ("attr_clr", ctypes.c_uint64),
                ("propagation", ctypes.c_uint64), ("userns_fd", ctypes.c_uint64)]


libc = ctypes.CDLL(None, use_errno=True)
libc.syscall.restype = ctypes.c_long
folder, point, userns = sys.argv[1:4]
tree = libc.syscall(ctypes.c_long(SYS_OPEN_TREE), ctypes.c_int(AT_FDCWD), folder.encode(),
                    ctypes.c_uint(OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC))
if tree < 0:
    sys.exit(f"open_tree {folder}: {os.strerror(ctypes.get_errno())}")
attr = MountAttr(MOUNT_ATTR_IDMAP, 0, 0, os.open(userns, os.O_RDONLY | os.O_CLOEXEC))
if libc.syscall(ctypes.c_long(SYS_MOUNT_SETATTR), ctypes.c_int(tree), b"", ctypes.c_uint(AT_EMPTY_PATH),
                ctypes.byref(attr), ctypes.c_size_t(ctypes.sizeof(attr))) < 0:
    print(f"no idmapped mount of {folder}: {os.strerror(ctypes.get_errno())}", file=sys.stderr)
    sys.exit(2)
if libc.syscall(ctypes.c_long(SYS_MOVE_MOUNT), ctypes.c_int(tree), b"", ctypes.c_int(AT_FDCWD), point.encode(),
                ctypes.c_uint(MOVE_MOUNT_F_EMPTY_PATH)) < 0:
    sys.exit(f"move_mount {point}: {os.strerror(ctypes.get_errno())}")
