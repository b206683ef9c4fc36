// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for pkexec that the tests install setuid root: it becomes root through and through
// (real, effective and saved user and group), so that the user who started it can no longer
// signal it, as with pkexec once it has authenticated, and runs the program it is given as root.
// It runs only a program in its own folder, which the tests make root's alone, so that nobody can
// use it for anything but the tests' own scripts while it is installed.
//
//     root_stand_in [--disable-internal-agent] PROGRAM [ARG]...
#include <grp.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    int first = 1;
    if (first < argc && std::string_view(argv[first]) == "--disable-internal-agent") ++first;
    if (first >= argc) return 127;
    char self[PATH_MAX], program[PATH_MAX];
    if (!::realpath("/proc/self/exe", self) || !::realpath(argv[first], program)) return 127;
    const std::string folder(self, std::string_view(self).rfind('/') + 1);
    if (std::string_view(program).substr(0, folder.size()) != folder) {
        std::fprintf(stderr, "root_stand_in: runs only programs beside it\n");
        return 127;
    }
    if (::setgroups(0, nullptr) != 0 || ::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) {
        std::fprintf(stderr, "root_stand_in: not installed setuid root\n");
        return 127;
    }
    ::execv(program, argv + first);
    return 127;
}
