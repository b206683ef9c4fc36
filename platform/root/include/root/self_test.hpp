// SPDX-License-Identifier: GPL-3.0-or-later
// The drive's own self-test: the second command table of the root helper's stack, apart from the
// health read's, and all that the helper's self-test verb may send. It holds the commands that
// start and stop a drive's self-test (nothing else here changes a drive's state) and the read-only
// pages that follow one:
// - NVMe: Device Self-test (admin 14h, the whole controller: namespace FFFFFFFFh) with Self-test
//   Code 1h short, 2h extended, Fh abort, no data; the Device Self-test log (Get Log Page 06h,
//   564 bytes).
// - ATA, through ATA PASS-THROUGH: SMART EXECUTE OFF-LINE IMMEDIATE (B0h, feature D4h) with LBA low
//   1 short, 2 extended, 3 conveyance, 127 abort, no data; the SMART self-test log (SMART READ LOG,
//   feature D5h, log 06h, one sector).
// A disk that takes ATA PASS-THROUGH (a SAT bridge's too) runs its ATA self-test through this
// table; an NVMe drive behind a USB bridge its NVMe one only through a tunnel that carries it
// (usb_bridge::carries_self_test).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "root/health_read.hpp"

namespace zelvar::platform::root::self_test {

constexpr std::size_t kNvmeLogBytes = kNvmeSelfTestLogBytes;
constexpr std::uint8_t kSmartExecuteOffline = 0xD4;

// What a person asks of a drive's self-test.
enum class Action { Short, Extended, Conveyance, Abort };

enum class Command {
    NvmeShort,
    NvmeExtended,
    NvmeAbort,
    NvmeLog,
    AtaShort,
    AtaExtended,
    AtaConveyance,
    AtaAbort,
    AtaLog,
};

struct CommandInfo {
    Command command;
    std::string_view name;
    pages::Protocol protocol;
    std::size_t bytes = 0;     // data-in length; 0 for a command without data
    std::uint8_t opcode = 0;   // the NVMe admin opcode, or the ATA command register
    std::uint8_t feature = 0;  // ATA: the SMART feature
    std::uint8_t lba_low = 0;  // ATA: the self-test's code, or the log's address
    std::uint32_t cdw10 = 0;   // NVMe
};

inline constexpr CommandInfo kCommands[] = {
    {Command::NvmeShort, "nvme-short", pages::Protocol::Nvme, 0, kNvmeDeviceSelfTest, 0, 0, kNvmeSelfTestShort},
    {Command::NvmeExtended, "nvme-extended", pages::Protocol::Nvme, 0, kNvmeDeviceSelfTest, 0, 0,
     kNvmeSelfTestExtended},
    {Command::NvmeAbort, "nvme-abort", pages::Protocol::Nvme, 0, kNvmeDeviceSelfTest, 0, 0, kNvmeSelfTestAbort},
    {Command::NvmeLog, "nvme-self-test-log", pages::Protocol::Nvme, kNvmeLogBytes, kNvmeGetLogPage, 0, 0,
     nvme_log_cdw10(kNvmeLogSelfTest, kNvmeLogBytes)},
    {Command::AtaShort, "ata-short", pages::Protocol::Ata, 0, kSmartCommand, kSmartExecuteOffline, 1, 0},
    {Command::AtaExtended, "ata-extended", pages::Protocol::Ata, 0, kSmartCommand, kSmartExecuteOffline, 2, 0},
    {Command::AtaConveyance, "ata-conveyance", pages::Protocol::Ata, 0, kSmartCommand, kSmartExecuteOffline, 3, 0},
    {Command::AtaAbort, "ata-abort", pages::Protocol::Ata, 0, kSmartCommand, kSmartExecuteOffline, 127, 0},
    {Command::AtaLog, "ata-self-test-log", pages::Protocol::Ata, 512, kSmartCommand, kSmartReadLog, kAtaLogSelfTest, 0},
};

const CommandInfo& info(Command c);
// The registers an ATA command of the table is sent with.
AtaRegs ata_regs(const CommandInfo& c);
// Every NVMe command of the table names the whole controller.
inline constexpr std::uint32_t kNsid = kNvmeAllNamespaces;

// The command that does `a` on a drive spoken to in `p`; none where it has none (NVMe has no
// conveyance test).
std::optional<Command> command_for(pages::Protocol p, Action a);
// The command that reads the self-test log of a drive spoken to in `p`.
Command log_for(pages::Protocol p);

// The action's word in the helper's arguments ("short", "extended", "conveyance", "abort"), and back.
std::string_view word(Action a);
std::optional<Action> action_of(std::string_view word);

// What the helper's self-test verb is asked: one drive and what to do.
struct Request {
    pages::Kind kind = pages::Kind::Ata;
    std::string device;
    Action action = Action::Short;

    bool operator==(const Request&) const = default;
};

// The request of the self-test verb's arguments, exactly "<kind> <device> <action>" with the read's
// kinds and device shapes ("nvme /dev/nvme<N>", "ata /dev/sd<letters>", "usb-nvme /dev/sd<letters>")
// and an action the drive's protocol has; none otherwise. Only the text is looked at.
std::optional<Request> parse_arguments(const std::vector<std::string>& args);
std::vector<std::string> arguments(const Request& r);

// Why a drive behind the bridge of `family` can't be sent a self-test whatever the drive says, as
// the end of a sentence after the device's path; empty when it can.
std::string bridge_refusal(usb_bridge::Family family);

struct Outcome {
    ReadStatus result = ReadStatus::Success;
    std::vector<std::uint8_t> data;  // the page that came, for a log
    usb_bridge::Failure failure = usb_bridge::Failure::None;
};

// Sends the table's command `c` to `device`. A log that came shorter than asked is an underrun.
Outcome send(Device& device, Command c);

}  // namespace zelvar::platform::root::self_test
