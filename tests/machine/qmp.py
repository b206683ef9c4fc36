# SPDX-License-Identifier: GPL-3.0-or-later
"""Carries out one command on a running QEMU through its monitor socket (QMP) and prints the answer.

    qmp.py SOCKET COMMAND_JSON
Exits 1 when QEMU answers with an error or can't be reached.
"""

import json
import socket
import sys


def main():
    path, command = sys.argv[1], json.loads(sys.argv[2])
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(10)
        s.connect(path)
        stream = s.makefile("rw", encoding="utf-8")

        def ask(request):
            stream.write(json.dumps(request) + "\n")
            stream.flush()
            for line in stream:
                answer = json.loads(line)
                if "return" in answer or "error" in answer:  # events come between, unasked
                    return answer
            raise ConnectionError("QEMU closed the monitor")

        json.loads(stream.readline())  # the greeting
        ask({"execute": "qmp_capabilities"})
        answer = ask(command)
    print(json.dumps(answer))
    return 1 if "error" in answer else 0


if __name__ == "__main__":
    sys.exit(main())
