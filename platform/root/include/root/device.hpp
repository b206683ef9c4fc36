// SPDX-License-Identifier: GPL-3.0-or-later
// The bottom of the root helper's stack (platform/root: bridge_family, device, sat, health_read,
// usb_bridge, helper_text, and the self-test's table self_test beside them, each including only
// those before it): one open disk for self-monitoring commands, raw NVMe admin commands and ATA commands, behind
// an interface that tests replace with recorded pages and injected failures; the one way a SCSI
// command goes to a disk, which ATA PASS-THROUGH (sat.hpp) and the USB bridges' tunnels
// (usb_bridge.hpp) share; and the one reading of the sense data that comes back. Results are read
// statuses (`ReadStatus`); operating-system errors are mapped onto them. The health helper links
// this stack alone, so it holds nothing but the device access.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "root/bridge_family.hpp"

namespace zelvar::platform::root {

// How a command to a drive ended. The values are the codes the health helper writes in its text
// and its recorded pages keep, so they never change.
enum class ReadStatus : std::uint32_t {
    Success = 0,
    Error = 0xE00002BC,
    NoMemory = 0xE00002BD,
    NoDevice = 0xE00002C0,
    NotPrivileged = 0xE00002C1,
    BadArgument = 0xE00002C2,
    ExclusiveAccess = 0xE00002C5,
    Unsupported = 0xE00002C7,
    IoError = 0xE00002CA,
    Timeout = 0xE00002D6,
    NotReady = 0xE00002D8,
    NotPermitted = 0xE00002E2,
    Underrun = 0xE00002E7,
};

// The code of a status, as the helper's text carries it.
constexpr std::uint32_t code_of(ReadStatus status) { return static_cast<std::uint32_t>(status); }

ReadStatus from_errno(int err);
// What a failure of `rc` was, in words; empty for a code that says no more than that it failed.
std::string_view failure_words(ReadStatus rc);

// ATA registers of one command, or as the device left them.
struct AtaRegs {
    std::uint8_t features = 0, count = 0, lba_low = 0, lba_mid = 0, lba_high = 0, device = 0, command = 0;
    std::uint8_t error = 0, status = 0;  // on return
    // A 48-bit command (READ LOG EXT), with the high-order bytes of its fields: the count's bits 15:8,
    // and LBA bits 31:24 (low), 39:32 (mid) and 47:40 (high).
    bool extend = false;
    std::uint8_t features_ext = 0, count_ext = 0, lba_low_ext = 0, lba_mid_ext = 0, lba_high_ext = 0;
};

namespace usb_bridge {
// Why a command through a USB bridge's tunnel failed (usb_bridge.hpp says more).
enum class Failure {
    None,
    Refused,    // the bridge answered ILLEGAL REQUEST
    TimedOut,   // no answer within the limit
    Transport,  // the command failed on its way: the ioctl, the host adapter, another sense
    Signature,  // a JMicron reply without the bridge's signature: not the bridge's answer
    Status,     // the NVMe command's own status was not success (JMicron)
    Short,      // fewer bytes came than were asked for
    Empty,      // a page of nothing but zeros from a bridge that returns no status
    // A bridge that carries SATA or NVMe drives, asked before its tunnel: the drive answered ATA
    // IDENTIFY (it is SATA), or the bridge neither answered nor refused it (nothing shows NVMe).
    Sata,
    Unproven,
};
}  // namespace usb_bridge

class Device {
public:
    virtual ~Device() = default;
    // An NVMe admin command that reads `data.size()` bytes.
    virtual ReadStatus nvme_admin(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10,
                                  std::span<std::uint8_t> data) = 0;
    // An ATA command: PIO data-in of `data.size()` bytes, or no data when empty.
    // `transferred` receives the bytes that came; `out` the returned registers
    // when `want_regs` is set.
    virtual ReadStatus ata(const AtaRegs& in, std::span<std::uint8_t> data, std::size_t& transferred, bool want_regs,
                           AtaRegs& out) = 0;
    // Why the last command failed on its way through a USB bridge's tunnel: None for a device
    // that is no tunnel, and after a command that succeeded.
    virtual usb_bridge::Failure tunnel_failure() const { return usb_bridge::Failure::None; }
    // Whether the drive's self-test commands and its self-test log get through to it: a USB
    // bridge's tunnel may carry the health read alone.
    virtual bool carries_self_test() const { return true; }
    // Why the last command failed, in one line of the words of whoever failed it (the health
    // helper's, for a drive read through it), when there is more to say than its return code: empty
    // otherwise.
    virtual std::string failure_reason() const { return {}; }
};

// An NVMe controller on an open descriptor of its character device, which it closes. It answers no
// ATA command.
std::unique_ptr<Device> nvme_controller(int fd);

// ------------------------------------------------------------------ one SCSI command

enum class Direction { None, In, Out };

constexpr std::uint8_t kCheckCondition = 0x02;  // the SCSI status that comes with sense data
constexpr std::uint8_t kIllegalRequest = 0x05;  // the sense key of a command the device doesn't take

struct ScsiResult {
    // The command's way there and back: the ioctl's error, a host adapter failure, a time-out.
    ReadStatus rc = ReadStatus::Success;
    std::uint8_t status = 0;      // the SCSI status
    std::uint8_t sense_key = 0;   // with CHECK CONDITION
    std::size_t transferred = 0;  // bytes of data that came in or went out
    // With CHECK CONDITION, the sense data the device returned.
    std::array<std::uint8_t, 64> sense{};
    std::size_t sense_length = 0;
};

// Sends one command block through SG_IO on an open descriptor of a SCSI disk, with `data` going
// the way `dir` says. A command that runs past `limit` has timed out.
ScsiResult scsi_command(int fd, std::span<const std::uint8_t> cdb, Direction dir, std::span<std::uint8_t> data,
                        std::chrono::milliseconds limit);

// Sends one command block with its data; ATA PASS-THROUGH's and the tunnels' only way to the disk,
// so tests record and answer here.
using ScsiExecutor =
    std::function<ScsiResult(std::span<const std::uint8_t> cdb, Direction dir, std::span<std::uint8_t> data)>;

// The time limit of a tunnel's command: that of the engine's direct NVMe read.
constexpr std::chrono::milliseconds kNvmeCommandLimit{10000};

// SG_IO on an open descriptor of a whole SCSI disk, which the executor shares and closes when its
// last copy goes. A command that runs past `limit` has timed out. Root's read-only descriptor is
// enough: the kernel lets CAP_SYS_RAWIO send any command.
ScsiExecutor sg_io(int fd, std::chrono::milliseconds limit);

// ------------------------------------------------------------------ sense data

// The sense data of a CHECK CONDITION, fixed format (70h, 71h) or descriptor format (72h, 73h).
struct Sense {
    std::uint8_t key = 0;
    bool descriptor_format = false;
    std::span<const std::uint8_t> bytes;  // as much as came, and the format's length allows

    // The descriptor of `type` (descriptor format only): its bytes from its type on, when whole and
    // at least `least` long.
    std::optional<std::span<const std::uint8_t>> descriptor(std::uint8_t type, std::size_t least) const;
};

// The sense in `bytes`; none when it is in neither format.
std::optional<Sense> decode_sense(std::span<const std::uint8_t> bytes);

}  // namespace zelvar::platform::root
