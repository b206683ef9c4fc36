// SPDX-License-Identifier: GPL-3.0-or-later
// How the engine starts or stops a drive's own self-test (root/self_test.hpp holds the commands):
// directly while this process may send the command (root), else through the self-test helper
// `halvora-run-self-test`, run as root through pkexec under its own polkit action, which may ask
// for an administrator. A request the person didn't make never asks: the helper is run then only
// when polkit allows it as things stand. Following a test is a health read, never this route.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "os/polkit.hpp"
#include "root/self_test.hpp"
#include "devices/smart_transport.hpp"

namespace zelvar::platform::devices {

struct SelfTestRoute {
    std::string helper;  // the installed self-test helper; empty for none
    os::polkit::Elevation root;
    std::string pkcheck = os::polkit::kPkcheck;
    // pkexec's authentication (a person typing a password) and the helper's run together.
    std::chrono::milliseconds limit{120000};
    DirectOpen direct;  // the direct open; open_directly when empty
};

// The route of this copy: the helper beside the library that holds this code.
SelfTestRoute installed_self_test_route();

// What came of it: the drive took the command, or a sentence naming the drive (`name`, as the
// person knows it) that says why not.
struct SelfTestSent {
    bool done = false;
    std::string refused;
};

// Sends `action` to the drive at `path`. `person`: the person at the machine asked, so polkit may
// prompt them.
SelfTestSent send_self_test(const SelfTestRoute& route, const SmartPath& path, root::self_test::Action action, bool person,
                            std::string_view name);

}  // namespace zelvar::platform::devices
