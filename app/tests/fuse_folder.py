#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# A FUSE file system of the smallest kind, for the install test: mounted (as root) at MOUNT_POINT
# with the type fuse.halvora-test, it serves one folder of root's holding one empty folder, "sub",
# where the test mounts a file system of its own, and answers nothing else. It serves until it is
# unmounted or stopped, and prints "ready" once the mount is there.
#   fuse_folder.py MOUNT_POINT
import ctypes
import errno
import os
import struct
import sys

LOOKUP, FORGET, GETATTR, STATFS, INIT = 1, 2, 3, 17, 26
OPENDIR, READDIR, RELEASEDIR, ACCESS, DESTROY, BATCH_FORGET = 27, 28, 29, 34, 38, 42
ROOT, SUB = 1, 2
IN_HEADER = struct.Struct("<IIQQIIIHH")
OUT_HEADER = struct.Struct("<IiQ")


def attr(node):
    # ino, size, blocks, atime, mtime, ctime, their nanoseconds, mode, nlink, uid, gid, rdev,
    # blksize, flags: a folder of root's that only root may change.
    return struct.pack("<QQQQQQIIIIIIIIII", node, 0, 0, 0, 0, 0, 0, 0, 0, 0o40755, 2, 0, 0, 0, 4096, 0)


def reply(fd, unique, error=0, body=b""):
    os.write(fd, OUT_HEADER.pack(OUT_HEADER.size + len(body), -error, unique) + body)


def main():
    target = sys.argv[1].encode()
    fd = os.open("/dev/fuse", os.O_RDWR)
    libc = ctypes.CDLL(None, use_errno=True)
    options = b"fd=%d,rootmode=40000,user_id=0,group_id=0" % fd
    if libc.mount(b"halvora-test", target, b"fuse.halvora-test", 0, options) != 0:
        sys.exit("fuse_folder.py: mount: " + os.strerror(ctypes.get_errno()))
    while True:
        try:
            request = os.read(fd, 1 << 17)
        except OSError as e:
            if e.errno == errno.EINTR:
                continue
            break  # unmounted: the connection is gone
        length, opcode, unique, node = IN_HEADER.unpack_from(request)[:4]
        data = request[IN_HEADER.size:length]
        if opcode in (FORGET, BATCH_FORGET):
            continue
        if opcode == INIT:
            # Version 7.31, no features; the rest of the answer's 64 bytes zero.
            reply(fd, unique, body=struct.pack("<IIIIHHII", 7, 31, 0, 0, 16, 12, 65536, 1).ljust(64, b"\0"))
            print("ready", flush=True)
        elif opcode == GETATTR and node in (ROOT, SUB):
            reply(fd, unique, body=struct.pack("<QII", 3600, 0, 0) + attr(node))
        elif opcode == LOOKUP and node == ROOT and data.rstrip(b"\0") == b"sub":
            reply(fd, unique, body=struct.pack("<QQQQII", SUB, 0, 3600, 3600, 0, 0) + attr(SUB))
        elif opcode == LOOKUP:
            reply(fd, unique, errno.ENOENT)
        elif opcode == STATFS:
            reply(fd, unique, body=struct.pack("<QQQQQIIII", 0, 0, 0, 0, 0, 4096, 255, 4096, 0).ljust(80, b"\0"))
        elif opcode == OPENDIR:
            reply(fd, unique, body=struct.pack("<QII", 0, 0, 0))
        elif opcode in (READDIR, RELEASEDIR, ACCESS):
            reply(fd, unique)
        elif opcode == DESTROY:
            reply(fd, unique)
            break
        else:
            reply(fd, unique, errno.ENOSYS)


if __name__ == "__main__":
    main()
