// SPDX-License-Identifier: GPL-3.0-or-later
// The drive watch: device events (udev's where it runs) wake a dispatcher,
// which waits for a burst to end and for udev to finish, rescans and reports
// the difference to its previous drive list; a periodic rescan reports changes
// that came without an event.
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
    platform::devices::NotifierOpener open = platform::devices::open_device_notifier;
    std::function<std::vector<model::Drive>()> scan;  // empty: the drive scan of `roots`
    // Whether the devices' facts are all written (udev has finished its events); a rescan waits
    // for it, a while at most. Empty: always.
    std::function<bool()> settled;
    platform::os::Roots roots = platform::os::Roots::system();
};

// Starts the two watch threads; events arrive on "zv-watch".
Result<backend::Watch> start(backend::EventSink callback, Source source = {});

}  // namespace zelvar::system::watch
