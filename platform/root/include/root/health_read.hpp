// SPDX-License-Identifier: GPL-3.0-or-later
// The health read: the fixed set of commands a health read sends (one table, which is also all that
// `halvora-read-health` may send), the kinds of drive the helper reads and the arguments that ask
// for them, and the one order in which the engine and the helper send the commands (`record`).
//
// The read of one drive (`record`):
// - NVMe: smart-log (Get Log Page 02h, 512 bytes); when it came, identify-controller (CNS 01h,
//   4096 bytes) and identify-namespace (CNS 00h of the disk's namespace, 4096 bytes).
// - ATA: with "if-awake", check-power-mode first (CHECK POWER MODE, no data, registers returned);
//   when its count register says standby (00h, 01h, 40h or 41h) that is the only command, so a
//   disk that is spun down stays so. Then smart-read-data (512 bytes). When it failed, a route that
//   may change the drive's settings switches SMART on and reads once more; the helper never does.
//   When the data came, smart-read-thresholds (512 bytes) and smart-return-status (no data,
//   registers returned); then identify-device (512 bytes), which also tells whether SMART is
//   switched off. Last, when the SMART data came and says the drive runs self-tests, its self-test
//   log: where IDENTIFY says the drive has the General Purpose Log feature set, log-directory
//   (READ LOG EXT of log 00h, 512 bytes), and where that names pages of log 07h,
//   extended-self-test-log (READ LOG EXT of log 07h) a page at a time: the first, whose index names
//   the newest result, then from that result's page back round the log's circle, newest first,
//   as many as the directory names, at most kMaxExtendedSelfTestPages (`extended_log_order`);
//   where one didn't come, or they came but aren't a log that can be read (a page's checksum
//   fails, or the index lies past the log's results), smart-self-test-log (SMART READ LOG 06h,
//   512 bytes). Which of the two logs a read ends with is the one its reading holds.
// - NVMe, last: device-self-test-log (Get Log Page 06h, 564 bytes) when Identify Controller says
//   the controller takes the Device Self-test command and the route carries it
//   (`Device::carries_self_test`: not every USB bridge's tunnel does).
// The two self-test logs only follow a test: nothing in this table starts one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "root/device.hpp"

namespace zelvar::platform::root {

// The commands of the health reads: the ATA commands and SMART features, and the NVMe admin
// opcodes with the log and CNS values, named once for the table and the engine.
constexpr std::uint8_t kSmartCommand = 0xB0;
constexpr std::uint8_t kSmartReadData = 0xD0;
constexpr std::uint8_t kSmartReadThresholds = 0xD1;
constexpr std::uint8_t kSmartEnable = 0xD8;
constexpr std::uint8_t kSmartReturnStatus = 0xDA;
constexpr std::uint8_t kIdentifyDevice = 0xEC;
constexpr std::uint8_t kCheckPowerMode = 0xE5;
constexpr std::uint8_t kNvmeGetLogPage = 0x02;
constexpr std::uint8_t kNvmeIdentify = 0x06;
constexpr std::uint8_t kNvmeLogSmartHealth = 0x02;
constexpr std::uint8_t kNvmeLogSelfTest = 0x06;
constexpr std::size_t kNvmeSelfTestLogBytes = 564;
// Device Self-test and its Self-test Codes in CDW10: short, extended, abort.
constexpr std::uint8_t kNvmeDeviceSelfTest = 0x14;
constexpr std::uint32_t kNvmeSelfTestShort = 0x1;
constexpr std::uint32_t kNvmeSelfTestExtended = 0x2;
constexpr std::uint32_t kNvmeSelfTestAbort = 0xF;
constexpr std::uint8_t kSmartReadLog = 0xD5;
constexpr std::uint8_t kAtaLogSelfTest = 0x06;
constexpr std::uint8_t kReadLogExt = 0x2F;
constexpr std::uint8_t kAtaLogDirectory = 0x00;
constexpr std::uint8_t kAtaLogExtendedSelfTest = 0x07;
// The most pages of the extended self-test log a read asks for, one command each: 608 results,
// more than drives keep, within the helper's time and its pages' size. Of a longer log the read
// takes the newest.
constexpr std::size_t kMaxExtendedSelfTestPages = 32;
// The results a page of the extended self-test log holds.
constexpr std::size_t kExtendedSelfTestPerPage = 19;
constexpr std::size_t kAtaPageBytes = 512;
constexpr std::uint8_t kNvmeCnsNamespace = 0x00;
constexpr std::uint8_t kNvmeCnsController = 0x01;
constexpr std::uint32_t kNvmeAllNamespaces = 0xFFFFFFFFu;

// Get Log Page's CDW10 for `bytes` of log `log`: the dword count is zero-based.
constexpr std::uint32_t nvme_log_cdw10(std::uint8_t log, std::size_t bytes) {
    return static_cast<std::uint32_t>(bytes / 4 - 1) << 16 | log;
}

// The registers of the SMART command with `feature`, its signature in LBA mid and high.
constexpr AtaRegs smart_regs(std::uint8_t feature) {
    AtaRegs r;
    r.features = feature;
    r.lba_mid = 0x4F;
    r.lba_high = 0xC2;
    r.command = kSmartCommand;
    return r;
}

// Whether CHECK POWER MODE's count register says the disk has spun down (standby, or a power
// mode with the spindle stopped).
constexpr bool is_standby(std::uint8_t count) {
    return count == 0x00 || count == 0x01 || count == 0x40 || count == 0x41;
}

namespace pages {

// No run reads more drives than this.
inline constexpr std::size_t kMaxDrives = 32;

enum class Protocol { Nvme, Ata };

enum class Command {
    SmartLog,
    IdentifyController,
    IdentifyNamespace,
    CheckPowerMode,
    SmartReadData,
    SmartReadThresholds,
    SmartReturnStatus,
    IdentifyDevice,
    SelfTestLogNvme,
    SelfTestLogAta,
    LogDirectory,
    ExtendedSelfTestLogAta,
};

// Which namespace an NVMe command names.
enum class Namespace { None, All, Disk };

struct CommandInfo {
    Command command;
    std::string_view name;
    Protocol protocol;
    std::size_t bytes = 0;     // data-in length; 0 for a command without data
    bool registers = false;    // returns the ATA registers
    std::uint8_t opcode = 0;   // the NVMe admin opcode, or the ATA command register
    std::uint8_t feature = 0;  // ATA: the SMART feature
    std::uint32_t cdw10 = 0;   // NVMe
    Namespace nsid = Namespace::None;
    std::uint8_t lba_low = 0;  // ATA: the log's address
    bool extended = false;     // ATA: a 48-bit command
    // ATA: reads one page of a log of many, any of them: its number in LBA bits 15:8 and 39:32.
    bool paged = false;
};

inline constexpr CommandInfo kCommands[] = {
    {.command = Command::SmartLog,
     .name = "smart-log",
     .protocol = Protocol::Nvme,
     .bytes = 512,
     .opcode = kNvmeGetLogPage,
     .cdw10 = nvme_log_cdw10(kNvmeLogSmartHealth, 512),
     .nsid = Namespace::All},
    {.command = Command::IdentifyController,
     .name = "identify-controller",
     .protocol = Protocol::Nvme,
     .bytes = 4096,
     .opcode = kNvmeIdentify,
     .cdw10 = kNvmeCnsController},
    {.command = Command::IdentifyNamespace,
     .name = "identify-namespace",
     .protocol = Protocol::Nvme,
     .bytes = 4096,
     .opcode = kNvmeIdentify,
     .cdw10 = kNvmeCnsNamespace,
     .nsid = Namespace::Disk},
    {.command = Command::CheckPowerMode,
     .name = "check-power-mode",
     .protocol = Protocol::Ata,
     .registers = true,
     .opcode = kCheckPowerMode},
    {.command = Command::SmartReadData,
     .name = "smart-read-data",
     .protocol = Protocol::Ata,
     .bytes = 512,
     .opcode = kSmartCommand,
     .feature = kSmartReadData},
    {.command = Command::SmartReadThresholds,
     .name = "smart-read-thresholds",
     .protocol = Protocol::Ata,
     .bytes = 512,
     .opcode = kSmartCommand,
     .feature = kSmartReadThresholds},
    {.command = Command::SmartReturnStatus,
     .name = "smart-return-status",
     .protocol = Protocol::Ata,
     .registers = true,
     .opcode = kSmartCommand,
     .feature = kSmartReturnStatus},
    {.command = Command::IdentifyDevice,
     .name = "identify-device",
     .protocol = Protocol::Ata,
     .bytes = 512,
     .opcode = kIdentifyDevice},
    {.command = Command::SelfTestLogNvme,
     .name = "device-self-test-log",
     .protocol = Protocol::Nvme,
     .bytes = kNvmeSelfTestLogBytes,
     .opcode = kNvmeGetLogPage,
     .cdw10 = nvme_log_cdw10(kNvmeLogSelfTest, kNvmeSelfTestLogBytes),
     .nsid = Namespace::All},
    {.command = Command::SelfTestLogAta,
     .name = "smart-self-test-log",
     .protocol = Protocol::Ata,
     .bytes = 512,
     .opcode = kSmartCommand,
     .feature = kSmartReadLog,
     .lba_low = kAtaLogSelfTest},
    {.command = Command::LogDirectory,
     .name = "log-directory",
     .protocol = Protocol::Ata,
     .bytes = kAtaPageBytes,
     .opcode = kReadLogExt,
     .lba_low = kAtaLogDirectory,
     .extended = true},
    {.command = Command::ExtendedSelfTestLogAta,
     .name = "extended-self-test-log",
     .protocol = Protocol::Ata,
     .bytes = kAtaPageBytes,
     .opcode = kReadLogExt,
     .lba_low = kAtaLogExtendedSelfTest,
     .extended = true,
     .paged = true},
};

const CommandInfo& info(Command c);
// The registers an ATA command of the table is sent with, of a paged command for page `page`.
AtaRegs ata_regs(const CommandInfo& c, std::uint16_t page = 0);
// The page of a log an ATA command's registers name.
std::uint16_t page_of(const AtaRegs& regs);
// Whether `bytes` of data is the length command `c` reads.
bool reads_length(const CommandInfo& c, std::size_t bytes);
// The namespace command `c` names for a disk of namespace `disk`.
std::uint32_t nsid_of(const CommandInfo& c, std::uint32_t disk);
// The table's command that an NVMe admin command is, for a disk of namespace `disk`; none for a
// command outside the table.
const CommandInfo* nvme_command(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10, std::size_t bytes,
                                std::uint32_t disk);
// The table's command that an ATA command is; none for a command outside the table.
const CommandInfo* ata_command(const AtaRegs& in, std::size_t bytes);

// The kinds of drive the helper reads: what the request names, and the node it must be.
enum class Kind { Nvme, Ata, UsbNvme };
enum class Node { NvmeController, ScsiDisk };

struct KindInfo {
    Kind kind;
    std::string_view word;           // the request's first word
    std::string_view device_prefix;  // the device's path, before its number or letters
    Node node;
    Protocol protocol;
    bool namespace_word = false;  // a namespace follows the device
    bool if_awake_word = false;   // "if-awake" may follow the device
    bool bridged = false;         // read through the tunnel of the USB bridge above the disk
};

inline constexpr KindInfo kKinds[] = {
    {.kind = Kind::Nvme,
     .word = "nvme",
     .device_prefix = "/dev/nvme",
     .node = Node::NvmeController,
     .protocol = Protocol::Nvme,
     .namespace_word = true},
    {.kind = Kind::Ata,
     .word = "ata",
     .device_prefix = "/dev/sd",
     .node = Node::ScsiDisk,
     .protocol = Protocol::Ata,
     .if_awake_word = true},
    {.kind = Kind::UsbNvme,
     .word = "usb-nvme",
     .device_prefix = "/dev/sd",
     .node = Node::ScsiDisk,
     .protocol = Protocol::Nvme,
     .bridged = true},
};

// The namespace a read through a USB bridge asks for: the bridge can't say which the drive has.
inline constexpr std::uint32_t kBridgedNamespace = 1;

const KindInfo& info(Kind k);
// The kind whose request word is `word`; none for another word.
const KindInfo* kind_named(std::string_view word);
// Whether `device` is a path of the kind's shape: its prefix, then a controller's number of at
// most four digits or a disk's one to four lower-case letters.
bool device_shaped(const KindInfo& k, std::string_view device);

// What the helper reads of one drive.
struct Request {
    Kind kind = Kind::Ata;
    std::string device;      // /dev/nvme<N> or /dev/sd<letters>
    std::uint32_t nsid = 0;  // NVMe: the disk's namespace; behind a USB bridge kBridgedNamespace
    bool if_awake = false;   // ATA: ask the power mode first, read nothing more in standby

    bool operator==(const Request&) const = default;
};

// The requests of the helper's arguments, one or more (at most kMaxDrives) of
// "nvme /dev/nvme<N> <namespace>", "ata /dev/sd<letters> [if-awake]" and "usb-nvme /dev/sd<letters>"
// one after another, or nothing when they are not in exactly those shapes. Only the text is
// looked at.
std::optional<std::vector<Request>> parse_arguments(const std::vector<std::string>& args);
// The arguments that ask for `r`.
std::vector<std::string> arguments(const Request& r);

struct Entry {
    Command command = Command::SmartLog;
    ReadStatus result = ReadStatus::Success;
    std::vector<std::uint8_t> data;
    std::optional<AtaRegs> registers;
    usb_bridge::Failure failure = usb_bridge::Failure::None;  // what failed in a USB bridge's tunnel
};

// How the read of a drive ended: read; not there; not a device the helper reads; the helper's time
// ran out; there, and the helper's own open of it failed (busy, an I/O error).
enum class Ending { Read, Gone, Refused, OutOfTime, OpenFailed };

struct Recording {
    Request request;
    // The bridge whose tunnel the drive was read through, as the helper found it.
    std::optional<usb_bridge::Family> bridge;
    std::vector<Entry> entries;
    Ending ending = Ending::Read;

    // The entry of the last `c` sent, or none.
    const Entry* last(Command c) const;
    // Whether the read stopped at a power mode of standby.
    bool left_asleep() const;
    // What opening the device came to: success, ReadStatus::NoDevice (gone), ReadStatus::Unsupported
    // (refused) or ReadStatus::IoError (the open failed).
    ReadStatus opened() const;
};

// One command of a table as it is sent: an NVMe admin command, or an ATA command with its
// registers; `bytes` of data in (none for 0).
struct Sent {
    Protocol protocol = Protocol::Ata;
    std::size_t bytes = 0;
    bool registers = false;  // ATA: the registers come back
    std::uint8_t opcode = 0;
    std::uint32_t nsid = 0, cdw10 = 0;  // NVMe
    AtaRegs regs;                       // ATA
};

// Sends `c` to `device` and notes what came, and what failed in a tunnel (the entry's command is
// its caller's to set). A successful ATA command that brought fewer bytes than asked is an
// underrun.
Entry send_command(Device& device, const Sent& c);

// Sends the table's command `c` to `device` (`nsid`: the disk's namespace; `page`: the page of a
// paged command), and notes what came, and what failed in a tunnel. A successful ATA command that
// brought fewer bytes than asked is an underrun.
Entry send(Device& device, Command c, std::uint32_t nsid, std::uint16_t page = 0);

// The pages of an extended self-test log of `log_pages` pages a read asks for, in the order it
// asks: the first (its index, `index`, names the newest result, counted from 1 over the whole
// log), then from the newest result's page back round the circle, until the log's pages or
// kMaxExtendedSelfTestPages are asked for; only the first for an index of 0 (no result) or one
// past the log's results.
std::vector<std::uint16_t> extended_log_order(std::size_t log_pages, std::size_t index);

// The extended self-test log as a read got it: whole pages of kAtaPageBytes in `bytes`, each the
// log's page of the same place in `numbers`, of a log of `log_pages` pages.
struct ExtendedLogPages {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint16_t> numbers;
    std::size_t log_pages = 0;
};

// The extended self-test log's pages in `rec`, where each of those its read asked for came; none
// otherwise.
std::optional<ExtendedLogPages> extended_self_test_pages(const Recording& rec);

struct ReadOptions {
    // Switches SMART on after a failed SMART read, for a route that may change a drive's settings;
    // true when it did, and the data is read once more. The helper has none.
    std::function<bool(Device&)> switch_smart_on;
    // No command is sent after this; a read cut short ends OutOfTime.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// The health read of `r` on `device`, each command's result recorded.
Recording record(Device& device, const Request& r, const ReadOptions& options = {});

}  // namespace pages
}  // namespace zelvar::platform::root
