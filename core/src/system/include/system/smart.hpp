// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a drive's self-monitoring pages through the SMART interfaces: the
// NVMe health log with its identify data (directly, or through the tunnel of
// the USB bridge it sits behind), or the ATA SMART data, thresholds, return
// status and IDENTIFY data, sent in the one order the health helper sends them
// too (platform/root/include/root/helper_text.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string_view>

#include "devices/disks.hpp"
#include "devices/smart_transport.hpp"
#include "support/error.hpp"
#include "health/health.hpp"
#include "os/sysfs.hpp"

namespace zelvar::system::smart {

// Where the machine is read and how devices are reached.
struct Access {
    platform::os::Roots roots = platform::os::Roots::system();
    std::shared_ptr<zelvar::platform::devices::Transport> transport = zelvar::platform::devices::system_transport();
    // The person started the check: reaching the drive may ask them to authenticate.
    bool person_started = false;
    // The devices (by id) no read may ask, not even in another drive's round: drives
    // behind a USB bridge whose tunnel failed.
    std::set<std::uint64_t> not_asked{};
    // The scan kept from the drive list the read's drive came from; none: the machine is read
    // again.
    std::shared_ptr<const platform::devices::DiskScan> scan{};
};

// The error of a read that ended with `status`, worded for `context`, with `reason` (the health
// helper's own words) where there is one. Its message never shows the status's code.
error::Error read_error(platform::root::ReadStatus status, std::string_view context, std::string_view reason = {});

// What kept a read that failed with `e` from the drive's health, from the read status it carries:
// a refusal of this user, a time-out, a drive gone or not answering, a helper of another version,
// or any other failure of the read.
health::Cause cause_of(const error::Error& e);

// One open SMART interface of one drive, for the length of one read.
class OpenDrive {
public:
    enum class Kind { Nvme, Ata };
    // Finds the disk whose device has the id `device_id` and opens that device.
    // The transport hears of the machine's other drives too, which the same check round reads.
    static Result<OpenDrive> open(const Access& access, std::uint64_t device_id, Kind kind, std::string_view context);
    platform::root::Device& device() { return *device_; }
    // The disk's NVMe namespace, as the scan found it.
    std::uint32_t nsid() const { return nsid_; }

private:
    OpenDrive(std::unique_ptr<platform::root::Device> d, std::uint32_t nsid) : device_(std::move(d)), nsid_(nsid) {}
    std::unique_ptr<platform::root::Device> device_;
    std::uint32_t nsid_ = 0;
};

// The self-monitoring path of the device with id `device_id`, as our own scan found it.
Result<platform::devices::SmartPath> smart_path_of(const platform::os::Roots& roots, std::uint64_t device_id);

Result<health::RawHealth::Nvme> read_nvme(const Access& access, std::uint64_t device_id);
// As read_nvme, for an NVMe drive behind a USB bridge of family `bridge`: when the read
// failed in the bridge's tunnel, the pages are Unavailable with a sentence naming the bridge and
// what failed, and the cause "bridge"; a failure of any other kind (refused, gone) is an error.
Result<health::RawHealth> read_nvme_through_bridge(const Access& access, std::uint64_t device_id,
                                                   platform::root::usb_bridge::Family bridge);
// Why a drive behind a USB bridge of family `bridge` gives no health data when its tunnel failed
// for `why`.
std::string tunnel_failed_reason(platform::root::usb_bridge::Family bridge, platform::root::usb_bridge::Failure why);
// A drive with SMART switched off has it switched on, where the route to it may change the
// drive's settings; else it fails with a sentence saying so.
Result<health::RawHealth::Ata> read_ata(const Access& access, std::uint64_t device_id);
// As read_ata, for a disk that may have spun down: its power mode is asked
// first, and a drive in standby is left asleep (pages Standby, nothing else
// sent). When the drive can't tell its power mode it is read as by read_ata.
Result<health::RawHealth> read_ata_unless_asleep(const Access& access, std::uint64_t device_id);

}  // namespace zelvar::system::smart
