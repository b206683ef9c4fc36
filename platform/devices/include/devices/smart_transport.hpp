// SPDX-License-Identifier: GPL-3.0-or-later
// How the engine reaches a disk's self-monitoring commands, behind a transport that tests replace.
//
// The system transport opens the device directly. When the kernel refuses this user (EACCES or
// EPERM on the open or on the first command), it reads the drive through the installed health
// helper, run as root through pkexec, and answers the read's commands from the pages the helper
// printed (see root/helper_text.hpp):
// - A check round costs one run of the helper: the run reads every drive the kernel refuses among
//   those the read names as its round (the machine's other drives), and their own reads are then
//   answered from those pages, each once and only while fresh (a minute old at most).
// - A check the person didn't start never prompts: the helper is run then only when polkit allows
//   it as things stand, asked without interaction. A check the person started may prompt, once
//   for every drive the run reads.
// - A refusal (polkit said no or would have to ask, the prompt was dismissed, no authentication
//   agent, the helper not started as root, polkit couldn't answer) is remembered for ten minutes,
//   and forgotten when the person starts a check. When polkit couldn't answer, the read says so in
//   Halvora's words, and what pkcheck or pkexec said goes to the log.
// - A run that outlives its limit fails the read as timed out, never as a refused one: the helper,
//   root's by then, can't be stopped, and is left to end on its own. A drive whose read hung is
//   left out of other drives' runs for ten minutes.
// - Each drive it didn't read keeps the helper's own reason, which its failed read carries
//   (`root::Device::failure_reason`); a helper of another version than the engine's says so.
// A helper that polkit doesn't know as ours (a build tree that isn't installed) is never run.
//
// Inside, `HelperBroker` holds the policy (refusals, hung drives, the round) and the page cache on
// the route's clock, and each run of the helper is a `HelperRun`: its arguments in, its pages and
// its reasons out.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/disk_facts.hpp"
#include "os/polkit.hpp"
#include "root/health_read.hpp"
#include "posix/process.hpp"

namespace zelvar::platform::devices {

// What the transport is told about a read.
struct ReadContext {
    // The person started the check: the route may prompt them, and a remembered refusal is
    // forgotten.
    bool person_started = false;
    // The machine's other drives, which a check round may read next.
    std::vector<SmartPath> round;
};

class Transport {
public:
    virtual ~Transport() = default;
    virtual root::ReadStatus open(const SmartPath& path, const ReadContext& context, std::unique_ptr<root::Device>& out) = 0;
};

// The namespace whose identify data a read of `path` asks for: the disk's own, 1 where the system
// names none.
inline std::uint32_t namespace_of(const SmartPath& path) { return path.nsid ? path.nsid : 1; }

// The real devices of this machine.
std::shared_ptr<Transport> system_transport();

// The way to a drive the kernel won't open for this user.
struct HelperRoute {
    std::string helper;      // the installed health helper; empty for none
    os::polkit::Elevation root;  // how it is run as root
    std::string pkcheck = os::polkit::kPkcheck;
    // pkexec's authentication and the helper's run together; the helper itself ends sooner.
    std::chrono::milliseconds limit{120000};
    // The clock refusals and pages are kept by (tests move it on).
    std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
};

// The route of this copy: the helper beside the library that holds this code, and the actions
// file polkit reads.
HelperRoute installed_route();

// The sentence of a helper of another version than the engine's.
inline constexpr std::string_view kHelperOfAnotherVersion =
    "Halvora's helper is from another version: install Halvora again";

// Why a read that needs the helper has no answer from polkit: it can't be reached at all (no
// system bus, or no polkit on it), or it failed to answer otherwise.
inline constexpr std::string_view kPolkitUnreachable = "polkit, which asks for that permission, can't be reached";
inline constexpr std::string_view kPolkitNoAnswer = "polkit didn't answer whether Halvora may read the drive";

// What one run of the helper brought.
struct HelperRun {
    enum class End {
        Read,          // a block for every drive asked for
        Cut,           // stopped at its time limit or ours: the blocks it finished
        NotAllowed,    // pkexec ran nothing, or the helper wasn't root
        OtherVersion,  // the helper didn't take the arguments, or printed another format
        Failed,        // anything else: no pages
    };
    End end = End::Failed;
    // The blocks of the drives asked for, in the order asked; all of them when Read.
    std::vector<root::pages::Recording> pages;
    // The helper's one line of why for each drive it didn't read, by device.
    std::map<std::string, std::string> drive_reasons;
    // Why the run brought no pages, or fewer than asked: empty when Read.
    std::string reason;
    // "pkexec: " and its own words, when `reason` says them in ours: for the log.
    std::string pkexec_said;

    // What the finished process `res` (none: polkit doesn't name the helper) brought for `asked`.
    static HelperRun of(const std::optional<RunResult>& res, const std::vector<root::pages::Request>& asked);
};

using DirectOpen = std::function<root::ReadStatus(const SmartPath&, std::unique_ptr<root::Device>&)>;

// Whether the kernel refused this user a device or a command, which the helpers' routes are for.
inline bool kernel_refused(root::ReadStatus rc) { return rc == root::ReadStatus::NotPrivileged || rc == root::ReadStatus::NotPermitted; }

// The kind of drive the root helpers take `path` for; none for a path without self-monitoring.
std::optional<root::pages::Kind> helper_kind(const SmartPath& path);

// Opens the drive at `path` as this process may: the NVMe controller, the SCSI disk through ATA
// PASS-THROUGH, or the USB bridge's tunnel.
root::ReadStatus open_directly(const SmartPath& path, std::unique_ptr<root::Device>& out);

// The system transport with its route and direct opener given (tests refuse the direct open).
std::shared_ptr<Transport> linux_transport(HelperRoute route, DirectOpen direct = {});

}  // namespace zelvar::platform::devices
