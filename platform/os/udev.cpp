// SPDX-License-Identifier: GPL-3.0-or-later
// udev's facts about a block device, asked of udev's own library where udev runs.
#include "os/udev.hpp"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>

#include "os/sysfs.hpp"

namespace zelvar::platform::os {

namespace {

// "<major>:<minor>" as a device number; none when it isn't one.
std::optional<dev_t> device_number(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    unsigned major = 0, minor = 0;
    const char* end = text.data() + text.size();
    const auto a = std::from_chars(text.data(), text.data() + colon, major);
    const auto b = std::from_chars(text.data() + colon + 1, end, minor);
    if (a.ec != std::errc{} || a.ptr != text.data() + colon || b.ec != std::errc{} || b.ptr != end)
        return std::nullopt;
    return ::makedev(major, minor);
}

// The properties udev keeps for the device; none when udev can't be asked.
std::optional<UdevProps> read_udev_library(std::string_view dev_numbers) {
    const auto number = device_number(dev_numbers);
    if (!number) return UdevProps{};
    const UdevPtr<udev> context(udev_new());
    if (!context) return std::nullopt;
    const UdevPtr<udev_device> device(udev_device_new_from_devnum(context.get(), 'b', *number));
    UdevProps out;
    // A device udev hasn't finished with has only the kernel's own properties so far: no record yet.
    if (!device || !udev_device_get_is_initialized(device.get())) return out;
    for (auto* e = udev_device_get_properties_list_entry(device.get()); e; e = udev_list_entry_get_next(e)) {
        const char* value = udev_list_entry_get_value(e);
        out.emplace(udev_list_entry_get_name(e), value ? value : "");
    }
    return out;
}

}  // namespace

bool udev_runs(const std::string& run_dir) { return ::access((run_dir + "/control").c_str(), F_OK) == 0; }

UdevSource udev_source(const Roots& roots, bool udev_running) {
    const Roots system = Roots::system();
    return udev_running && roots.udev == system.udev && roots.sys == system.sys ? UdevSource::Library
                                                                                : UdevSource::Files;
}

UdevProps read_udev(const Roots& roots, std::string_view dev_numbers) {
    if (dev_numbers.empty()) return {};
    if (udev_source(roots, udev_runs()) == UdevSource::Library)
        if (auto props = read_udev_library(dev_numbers)) return std::move(*props);
    return read_udev_file(roots, dev_numbers);
}

}  // namespace zelvar::platform::os
