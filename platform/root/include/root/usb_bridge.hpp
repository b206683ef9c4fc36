// SPDX-License-Identifier: GPL-3.0-or-later
// NVMe health reads through the USB bridges that carry an NVMe drive: the bridge families, known
// only by the USB IDs in one table, and per family a device that sends the health read's three
// NVMe admin commands (Identify Controller, Identify Namespace, Get Log Page 02h) as that family's
// vendor SCSI commands to the whole disk the bridge presents. The health helper sends them too, so
// this is part of its small library.
//
// Promises:
// - A bridge whose ID is not in the table gets no tunnel, so it is never sent a vendor command
//   (some firmware hangs on a command it doesn't know). A new ID is one line in the table.
// - A bridge the table knows to carry SATA drives as well (JMicron's JMS581) gets its tunnel only
//   where the drive is shown not to be SATA: udev's ATA probe ran and found no ATA drive, and the
//   bridge refuses the ATA IDENTIFY that probe sends. Its tunnel's first block is a hardware reset
//   to a SATA drive in ATA PASS-THROUGH(12).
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

#include "root/health_read.hpp"

namespace zelvar::platform::root::usb_bridge {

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

// What udev's ATA probe (which sends ATA IDENTIFY DEVICE through ATA PASS-THROUGH to every disk on
// USB that isn't removable) found behind the bridge above a disk: an ATA drive answered, the probe
// ran and no ATA drive answered, or nobody knows (udev has no record of the disk yet, or the disk
// is removable, which udev never probes).
enum class SatProbe { Answered, Silent, Unknown };

// The keys of a disk's udev record that udev's ATA probe leaves there: ID_ATA, ID_BUS, and whether
// it found the SMART feature set (on or off).
struct AtaProbeKeys {
    std::string ata, bus;
    bool smart = false;
};

// The keys of the udev record `text` ("E:KEY=value" lines).
AtaProbeKeys ata_probe_keys(std::string_view text);

// What the probe found: an ATA drive where ID_ATA=1, ID_BUS=ata or the SMART key says so; silence
// only from a record of a disk the probe ran on (`record` none: udev has no record of the disk).
SatProbe sat_probe(const std::optional<AtaProbeKeys>& record, bool removable);

// The tunnel for the USB device above a disk: its family when the table knows the ID, except for a
// bridge that carries either kind of drive, whose tunnel is a hardware reset to a SATA drive (its
// first block is ATA PASS-THROUGH(12) with protocol 0): that one gets its tunnel only where udev's
// probe ran and no ATA drive answered, and the tunnel then asks the bridge itself before its first
// command (`tunnel`'s `prove_nvme`). A drive that answered ATA is read as ATA like any SATA
// bridge's, and no evidence means no tunnel.
std::optional<Family> tunnel_for(UsbId id, SatProbe sat);

// Whether the table knows `id` as a bridge that carries a SATA drive as readily as an NVMe one.
bool carries_sata_or_nvme(UsbId id);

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
    // The bridge may carry a SATA drive: its tunnel proves the drive isn't one before it sends
    // anything of its own.
    bool prove_nvme = false;
    std::string why;  // without a family: "isn't on USB", …
};

// The bridge above the whole disk of device number `major`:`minor`, as the health helper finds
// it for itself: the disk's folder from `sys`/dev/block, the USB IDs above it, and whether udev saw
// the bridge answer ATA PASS-THROUGH (`udev`/b<major>:<minor>, unknown when there is none).
DiskBridge bridge_of_disk(unsigned major, unsigned minor, std::string_view sys = "/sys",
                          std::string_view udev = "/run/udev/data");

// Why ATA PASS-THROUGH isn't sent to the whole disk `major`:`minor`, as the scan decides it: a disk
// on USB is asked only where udev's probe saw an ATA drive answer (a bridge that doesn't know the
// command may hang on it). Empty for a disk on no USB device, or one whose bridge answered.
std::string sat_refusal_of_disk(unsigned major, unsigned minor, std::string_view sys = "/sys",
                                std::string_view udev = "/run/udev/data");

// ------------------------------------------------------------------ the tunnels

// The word of a failure in the helper's pages: "refused", "timed-out", "transport", "signature",
// "status", "short", "empty", "sata" or "unproven"; "-" for None.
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

    ReadStatus nvme_admin(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10,
                          std::span<std::uint8_t> data) final;
    ReadStatus ata(const AtaRegs&, std::span<std::uint8_t>, std::size_t& transferred, bool, AtaRegs&) final;

protected:
    Tunnel(Family family, ScsiExecutor exec) : family_(family), exec_(std::move(exec)) {}
    // The family's way of sending one of the commands it carries: the health read's, and where it
    // carries them, the self-test's (which has no data: `data` empty).
    virtual ReadStatus send(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10,
                            std::span<std::uint8_t> data) = 0;

    ScsiResult run(std::span<const std::uint8_t> cdb, Direction dir, std::span<std::uint8_t> data) const {
        return exec_(cdb, dir, data);
    }
    // Records why the command failed and gives its return code.
    ReadStatus fail(Failure why, ReadStatus rc = ReadStatus::Success);
    // The outcome of a command whose data came in: failed on its way, refused, or short.
    ReadStatus arrived(const ScsiResult& r, std::size_t asked);
    // The outcome of a page from a bridge that returns no status: `arrived`, and never all zero.
    ReadStatus page_arrived(const ScsiResult& r, std::span<const std::uint8_t> page);

private:
    friend std::unique_ptr<Tunnel> tunnel(Family family, ScsiExecutor exec, bool prove_nvme);
    // Whether the drive behind a bridge that may carry SATA has been shown not to be: none before
    // the bridge was asked.
    std::optional<Failure> nvme_shown();

    Family family_;
    ScsiExecutor exec_;
    Failure failure_ = Failure::None;
    bool prove_nvme_ = false;
    std::optional<Failure> shown_;  // the bridge's answer, once asked: None when it showed NVMe
};

// The tunnel of `family` over `exec`. With `prove_nvme` (a bridge that may carry a SATA drive) it
// first sends ATA IDENTIFY DEVICE as ATA PASS-THROUGH(12), the very block udev's ATA probe sends
// every fixed USB disk, and sends its own commands only when the bridge refused it as ILLEGAL
// REQUEST: such a bridge passes no ATA command, so its tunnel's blocks can't reach a SATA drive as
// a reset. A drive that answered is SATA (`Failure::Sata`); any other end shows nothing
// (`Failure::Unproven`); either way the tunnel sends nothing more, and says so on every command.
std::unique_ptr<Tunnel> tunnel(Family family, ScsiExecutor exec, bool prove_nvme = false);

}  // namespace zelvar::platform::root::usb_bridge
