// SPDX-License-Identifier: GPL-3.0-or-later
// udev's library's objects held as owned pointers, each let go with its own unref.
#pragma once

#include <libudev.h>

#include <memory>

namespace zelvar::platform::os {

struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_queue* q) const { udev_queue_unref(q); }
};

template <class T>
using UdevPtr = std::unique_ptr<T, UdevUnref>;

}  // namespace zelvar::platform::os
