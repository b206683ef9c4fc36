// SPDX-License-Identifier: GPL-3.0-or-later
#include "root/self_test.hpp"

#include "root/usb_bridge.hpp"

namespace zelvar::platform::root::self_test {

// Finds the row by a linear search. A value with no row gets the first row, not an error, so a new
// Command needs its row in kCommands before send() is given it.
const CommandInfo& info(Command c) {
    for (const auto& ci : kCommands)
        if (ci.command == c) return ci;
    return kCommands[0];
}

// For a test command LBA low picks the test (1 short, 2 extended, 3 conveyance, 7Fh abort); for
// the log it is the log's address, 6.
AtaRegs ata_regs(const CommandInfo& c) {
    AtaRegs r = smart_regs(c.feature);
    r.lba_low = c.lba_low;
    // The log's 512 bytes give 1, and a test's 0 bytes give 0.
    r.count = static_cast<std::uint8_t>(c.bytes / 512);  // data-in is counted in sectors
    return r;
}

namespace {

// The command of each action a protocol has: NVMe has no conveyance test.
constexpr struct {
    pages::Protocol protocol;
    Action action;
    Command command;
} kActions[] = {
    {pages::Protocol::Nvme, Action::Short, Command::NvmeShort},
    {pages::Protocol::Nvme, Action::Extended, Command::NvmeExtended},
    {pages::Protocol::Nvme, Action::Abort, Command::NvmeAbort},
    {pages::Protocol::Ata, Action::Short, Command::AtaShort},
    {pages::Protocol::Ata, Action::Extended, Command::AtaExtended},
    {pages::Protocol::Ata, Action::Conveyance, Command::AtaConveyance},
    {pages::Protocol::Ata, Action::Abort, Command::AtaAbort},
};

constexpr std::pair<Action, std::string_view> kWords[] = {
    {Action::Short, "short"},
    {Action::Extended, "extended"},
    {Action::Conveyance, "conveyance"},
    {Action::Abort, "abort"},
};

}  // namespace

// No command means the protocol lacks the action; parse_arguments relies on this to turn down a
// conveyance test for NVMe.
std::optional<Command> command_for(pages::Protocol p, Action a) {
    for (const auto& c : kActions)
        if (c.protocol == p && c.action == a) return c.command;
    return std::nullopt;
}

Command log_for(pages::Protocol p) { return p == pages::Protocol::Nvme ? Command::NvmeLog : Command::AtaLog; }

std::string_view word(Action a) {
    for (const auto& [action, w] : kWords)
        if (action == a) return w;
    return {};
}

// The match is exact, so "Short" names no action.
std::optional<Action> action_of(std::string_view w) {
    for (const auto& [action, word] : kWords)
        if (word == w) return action;
    return std::nullopt;
}

// The count is checked before any argument is indexed. The kind comes next, since it decides both
// which device paths fit and which actions exist: "usb-nvme /dev/sdb conveyance" passes the shape
// check and fails at command_for.
std::optional<Request> parse_arguments(const std::vector<std::string>& args) {
    if (args.size() != 3) return std::nullopt;
    const pages::KindInfo* k = pages::kind_named(args[0]);
    if (!k || !pages::device_shaped(*k, args[1])) return std::nullopt;
    const auto action = action_of(args[2]);
    if (!action || !command_for(k->protocol, *action)) return std::nullopt;
    return Request{.kind = k->kind, .device = args[1], .action = *action};
}

// The inverse of parse_arguments: the same three words in the same order, so the two must change
// together.
std::vector<std::string> arguments(const Request& r) {
    return {std::string(pages::info(r.kind).word), r.device, std::string(word(r.action))};
}

// An empty string means the bridge can carry the test.
std::string bridge_refusal(usb_bridge::Family family) {
    if (usb_bridge::carries_self_test(family)) return {};
    return "can't be sent a self-test: its " + std::string(usb_bridge::name(family)) + " bridge can't pass one";
}

// Fills only the fields of the command's own protocol. A log cut short still hands back what came:
// 256 of 512 bytes is an Underrun with 256 bytes of data.
Outcome send(Device& device, Command c) {
    const CommandInfo& ci = info(c);
    pages::Sent sent;
    sent.protocol = ci.protocol;
    sent.bytes = ci.bytes;
    if (ci.protocol == pages::Protocol::Nvme) {
        sent.opcode = ci.opcode;
        sent.nsid = kNsid;
        sent.cdw10 = ci.cdw10;
    } else {
        sent.regs = ata_regs(ci);
    }
    pages::Entry e = pages::send_command(device, sent);
    return {.result = e.result, .data = std::move(e.data), .failure = e.failure};
}

}  // namespace zelvar::platform::root::self_test
