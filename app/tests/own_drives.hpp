// SPDX-License-Identifier: GPL-3.0-or-later
// A checker with a drive list and a report store of its own, for a test that needs no more of the
// application's objects (AppState makes the same three, wired to the rest).
#pragma once

#include "Model/DriveList.hpp"
#include "Model/DriveStore.hpp"
#include "Model/ReportStore.hpp"

namespace halvora::testing {

struct OwnDrives {
    ReportStore kept;
    DriveList list{kept};
    DriveStore checker{kept, list};
};

}  // namespace halvora::testing
