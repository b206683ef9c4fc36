// SPDX-License-Identifier: GPL-3.0-or-later
// What the opaque handles of the C interface hold.
#pragma once

#include <memory>

#include "drives/backend.hpp"
#include "support/call_gate.hpp"
#include "drives/fixture.hpp"

struct ZVBackend {
    std::shared_ptr<zelvar::backend::Backend> backend;
    // Set only for fixture backends: the way fixture commands reach them.
    std::shared_ptr<zelvar::fixture::FixtureBackend> fixture;
};

struct ZVWatch {
    zelvar::backend::Watch watch;
    // Every event passes it: closed by the free, it runs the caller's destroy-notify.
    std::shared_ptr<zelvar::CallGate> gate;
};
