// NVMe health reads through the USB bridges that carry an NVMe drive: the bridge families, known
// only by the USB IDs in one table, and per family a device that sends the health read's three
// NVMe admin commands (Identify Controller, Identify Namespace, Get Log Page 02h) as that family's
// vendor SCSI commands to the whole disk the bridge presents. The health helper sends them too, so
// this is part of its small library.
//
// Promises:
// - A bridge whose ID is not in the table gets no tunnel, so it is never sent a vendor command
//   (some firmware hangs on a command it doesn't know). A new ID is one line in the table.
// - A tunnel sends nothing but the three commands of the health read, each exactly as the engine's
//   direct read asks for it, and where the family carries the drive's self-test
//   (`carries_self_test`), the self-test table's Device Self-test commands and self-test log;
//   any other command is unsupported without a word to the bridge.
// - Whatever comes back is checked before it is handed on: the JMicron reply's signature and the
//   NVMe status in it, the bytes that came, and, for the families that return no status (ASMedia,
//   Realtek), a page that is shorter than asked or all zero is a failed read, never a drive that
//   reports zero wear. `Tunnel::tunnel_failure` says which check failed.
// - Realtek bridges return stale data for a transfer above 512 bytes, so a Realtek tunnel reads
//   the first 512 bytes of a 4096-byte Identify page and leaves the rest zero. Everything the
//   engine decodes from Identify Namespace lies in its first 384 bytes; of Identify Controller,
//   everything but the Number of Namespaces (bytes 519:516), which reads as 0 through Realtek.
// - ASMedia and Realtek bridges take no namespace and no dword above CDW10: they use their own
//   namespace, whatever the caller names.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "health_read.hpp"

namespace zelvar::platform::smart::usb_bridge {

// The chip maker's name, as people know the family: "JMicron", "ASMedia", "Realtek".
std::string_view name(Family f);
// The family whose `name` is `text`, exactly.
std::optional<Family> family_named(std::string_view text);

struct UsbId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
};

struct KnownBridge {
    UsbId id;
    Family family;
    // The bridge carries a SATA drive as readily as an NVMe one (JMicron's JMS581 family).
    bool sata_or_nvme = false;
};

// Every bridge Halvora tunnels through.
std::span<const KnownBridge> known_bridges();

// Whether the family's tunnel carries the drive's self-test: Device Self-test, which has no data,
// and its 564-byte log. JMicron's carries any admin command with its namespace and every dword.
// ASMedia's and Realtek's carry a data-in command alone, with no namespace (they use their own),
// and a log of at most 512 bytes: neither a command without data nor the log goes through them.
bool carries_self_test(Family f);

// What udev's ATA probe saw of the bridge above a disk: it answered ATA PASS-THROUGH, it didn't, or
// there is no record of the disk yet (udev hasn't probed it, or isn't running).
enum class SatProbe { Answered, Silent, Unknown };

// The tunnel for the USB device above a disk: its family when the table knows the ID, except for a
// bridge that carries either kind of drive: that one holds a SATA drive, read as ATA like any SATA
// bridge, when it was seen answering ATA PASS-THROUGH, and is sent no tunnel on a guess while
// nobody knows whether it did.
std::optional<Family> tunnel_for(UsbId id, SatProbe sat);

// ------------------------------------------------------------------ the bridge above a disk

// The key udev's ATA probe leaves in a disk's record when the bridge answered ATA PASS-THROUGH
// (it found the SMART feature set, on or off).
inline constexpr std::string_view kSatProbeKey = "ID_ATA_FEATURE_SET_SMART";

// The USB IDs of the USB device a disk hangs below: the nearest folder above `dir` (the disk's
// folder in sysfs, links resolved) that holds idVendor and idProduct, no higher than inside `top`
// (sysfs's devices folder). None for a disk on no USB device.
std::optional<UsbId> usb_ids_above(std::string_view dir, std::string_view top);

// What sysfs and udev's records say of the bridge above a whole disk: the tunnel to read it
// through, or why there is none.
struct DiskBridge {
    std::optional<Family> family;
    std::string why;  // without a family: "isn't on USB", …
};

// The bridge above the whole disk of device number `major`:`minor`, as the health helper finds
// it for itself: the disk's folder from `sys`/dev/block, the USB IDs above it, and whether udev saw
// the bridge answer ATA PASS-THROUGH (`udev`/b<major>:<minor>, unknown when there is none).
DiskBridge bridge_of_disk(unsigned major, unsigned minor, std::string_view sys = "/sys",
                          std::string_view udev = "/run/udev/data");

// ------------------------------------------------------------------ the tunnels

// The word of a failure in the helper's pages: "refused", "timed-out", "transport", "signature",
// "status", "short" or "empty"; "-" for None.
std::string_view failure_word(Failure f);
// The failure a word names, None for "-"; nothing for a word that names none.
std::optional<Failure> failure_named(std::string_view word);

// The time limit of each command: that of the engine's direct NVMe read.
constexpr std::chrono::milliseconds kCommandLimit = kNvmeCommandLimit;

// An NVMe drive behind one bridge. It answers no ATA command.
class Tunnel : public Device {
public:
    Family family() const { return family_; }
    // Why the last command failed; None after one that succeeded.
    Failure tunnel_failure() const final { return failure_; }
    bool carries_self_test() const final { return usb_bridge::carries_self_test(family_); }

    IOReturn nvme_admin(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10,
                        std::span<std::uint8_t> data) final;
    IOReturn ata(const AtaRegs&, std::span<std::uint8_t>, std::size_t& transferred, bool, AtaRegs&) final;

protected:
    Tunnel(Family family, ScsiExecutor exec) : family_(family), exec_(std::move(exec)) {}
    // The family's way of sending one of the commands it carries: the health read's, and where it
    // carries them, the self-test's (which has no data: `data` empty).
    virtual IOReturn send(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10,
                          std::span<std::uint8_t> data) = 0;

    ScsiResult run(std::span<const std::uint8_t> cdb, Direction dir, std::span<std::uint8_t> data) const {
        return exec_(cdb, dir, data);
    }
    // Records why the command failed and gives its return code.
    IOReturn fail(Failure why, IOReturn rc = kIOReturnSuccess);
    // The outcome of a command whose data came in: failed on its way, refused, or short.
    IOReturn arrived(const ScsiResult& r, std::size_t asked);
    // The outcome of a page from a bridge that returns no status: `arrived`, and never all zero.
    IOReturn page_arrived(const ScsiResult& r, std::span<const std::uint8_t> page);

private:
    Family family_;
    ScsiExecutor exec_;
    Failure failure_ = Failure::None;
};

// The tunnel of `family` over `exec`.
std::unique_ptr<Tunnel> tunnel(Family family, ScsiExecutor exec);

}  // namespace zelvar::platform::smart::usb_bridge
