// SPDX-License-Identifier: GPL-3.0-or-later
// A checker with a drive list and a report store of its own, over the services it is handed, for a
// test that needs no more of the application's objects (AppState makes the same three, wired to the
// rest).
#pragma once

#include "Model/DriveList.hpp"
#include "Model/DriveStore.hpp"
#include "Model/Platform.hpp"
#include "Model/ReportStore.hpp"

namespace halvora::testing {

struct OwnDrives {
    explicit OwnDrives(Platform::Services& services) : kept(services), list(services, kept), checker(services, kept, list) {}

    ReportStore kept;
    DriveList list;
    DriveStore checker;
};

}  // namespace halvora::testing
