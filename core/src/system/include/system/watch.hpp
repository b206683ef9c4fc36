// SPDX-License-Identifier: GPL-3.0-or-later
// The drive watch: device events (udev's where it runs) wake a dispatcher,
// which waits for a burst to end and for udev to finish, rescans and reports
// the difference to its previous drive list; a periodic rescan reports changes
// that came without an event.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "drives/backend.hpp"
#include "devices/uevent.hpp"
#include "records/model.hpp"
#include "os/sysfs.hpp"

namespace zelvar::system::watch {

// What wakes the watch and what it scans.
struct Source {
    platform::devices::NotifierOpener open = platform::devices::open_device_notifier;
    std::function<std::vector<model::Drive>()> scan;  // empty: the drive scan of `roots`
    // Whether the devices' facts are all written (udev has finished its events); a rescan waits
    // for it, `settle_limit` at most. Empty: always.
    std::function<bool()> settled;
    // Past this, udev is taken never to finish some device here (it started after the device came,
    // without asking for its event): the rescan reports devices without udev's facts rather than
    // late, and the next one waits for udev again.
    std::chrono::milliseconds settle_limit = std::chrono::seconds(30);
    platform::os::Roots roots = platform::os::Roots::system();
};

// Starts the two watch threads; events arrive on "zv-watch".
Result<backend::Watch> start(backend::EventSink callback, Source source = {});

}  // namespace zelvar::system::watch
