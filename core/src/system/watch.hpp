// SPDX-License-Identifier: GPL-3.0-or-later
// The drive watch: kernel device events wake a dispatcher, which waits for a
// burst to end, rescans and reports the difference to its previous drive
// list; a periodic rescan reports changes that came without an event.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "backend.hpp"
#include "devices/uevent.hpp"
#include "model.hpp"
#include "os/sysfs.hpp"

namespace zelvar::system::watch {

// What wakes the watch and what it scans.
struct Source {
    std::function<std::unique_ptr<platform::DeviceNotifier>(platform::NotifierFailure&)> open =
        platform::open_kernel_notifier;
    std::function<std::vector<model::Drive>()> scan;  // empty: the drive scan of `roots`
    platform::Roots roots = platform::Roots::system();
};

// Starts the two watch threads; events arrive on "zv-watch".
Result<backend::Watch> start(backend::EventSink callback, Source source = {});

}  // namespace zelvar::system::watch
