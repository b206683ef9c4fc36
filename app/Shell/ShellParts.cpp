// SPDX-License-Identifier: GPL-3.0-or-later
#include "Shell/ShellParts.hpp"

namespace halvora {

ShellParts& shellParts() {
    static ShellParts* const parts = new ShellParts();  // kept for the life of the process
    return *parts;
}

}  // namespace halvora
