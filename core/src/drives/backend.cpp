// SPDX-License-Identifier: GPL-3.0-or-later
#include "drives/backend.hpp"

#include "support/text.hpp"

namespace zelvar::backend {

// Finds the drive that a query means among those a backend lists, and decides whether a self-test
// may be asked of it. drive() lists the drives and leaves the matching to resolve(); self_test()
// starts from drive(), takes a health reading, and passes a chain of refusals before
// send_self_test() gets the request. A refusal is a successful result whose answer holds false and
// a sentence for the user, while a failed lookup is an error. Watch separately holds one stop
// callback, which it calls when released or assigned over.
Watch& Watch::operator=(Watch&& o) noexcept {
    if (this != &o) {
        // The old callback runs before the new one is taken; overwriting stop_ alone would drop it
        // uncalled.
        release();
        stop_ = std::exchange(o.stop_, nullptr);
    }
    return *this;
}

void Watch::release() {
    // Emptied before the call, so a second release, even one made from inside the callback, finds
    // nothing to stop.
    auto stop = std::exchange(stop_, nullptr);
    if (stop) stop();
}

Result<model::Drive> Backend::drive(std::string_view query) {
    ZV_TRY_ASSIGN(auto list, drives());
    ZV_TRY_ASSIGN(const model::Drive* found, resolve(list, query));
    // Returned as a copy, since found points into list, which ends with this call.
    return *found;
}

Result<Backend::Listed> Backend::listed_with(std::string_view, std::string_view) {
    ZV_TRY_ASSIGN(std::vector<model::Drive> listed, drives());
    return std::make_shared<const std::vector<model::Drive>>(std::move(listed));
}

Result<health::HealthReport> with_history(Backend& backend, health::HealthReport report, const std::string& path,
                                          bool record) {
    // Where the drive is among those listed: its entry (two drives listed under one key keep one
    // each), what a recording check keeps there, and its former key (a drive without a serial
    // number once went by its kernel name, and what was kept under that name moves).
    health::Whereabouts where;
    // The key must match as well as the id, because an id can pass to another drive. If the
    // listing or the match fails, where stays at its defaults and the history step still runs.
    if (auto listed = backend.listed_with(report.drive_id, report.drive_key))
        if (auto drive = resolve(**listed, report.drive_id); drive && (*drive)->key == report.drive_key)
            where = health::whereabouts(**drive, **listed);
    return health::with_history(std::move(report), path, record, where);
}

namespace {

// Read in both directions, by to_string() and self_test_action(): an action left out here gets an
// empty word and can't be parsed.
constexpr std::pair<SelfTestAction, std::string_view> kSelfTestWords[] = {
    {SelfTestAction::Short, "short"},
    {SelfTestAction::Extended, "extended"},
    {SelfTestAction::Conveyance, "conveyance"},
    {SelfTestAction::Abort, "abort"},
};

SelfTestAnswer refused(std::string sentence) { return {false, std::move(sentence)}; }

}  // namespace

std::string_view to_string(SelfTestAction action) {
    for (const auto& [a, word] : kSelfTestWords)
        if (a == action) return word;
    return {};
}

std::optional<SelfTestAction> self_test_action(std::string_view word) {
    for (const auto& [a, w] : kSelfTestWords)
        if (w == word) return a;
    return std::nullopt;
}

Result<SelfTestAnswer> Backend::self_test(std::string_view query, SelfTestAction action, Wake wake, Origin origin) {
    ZV_TRY_ASSIGN(const model::Drive d, drive(query));
    // Asked by the resolved id, not the query, so the reading and the later request concern the
    // same drive.
    ZV_TRY_ASSIGN(const health::HealthReport reading, health(d.id, wake, origin));
    const std::string name = "\u201c" + (d.model.empty() ? d.id : d.model) + "\u201d";
    const bool abort = action == SelfTestAction::Abort;
    if (reading.standby)
        return abort ? refused(name + " is asleep, so it isn't running a self-test.")
                     : refused(name + " is asleep: wake it to start a self-test.");
    if (!reading.drive_self_test) {
        std::string why = name + "'s health couldn't be read, so Halvora can't ask it for a self-test";
        if (reading.unavailable) why += ": " + reading.unavailable->reason;
        if (!why.ends_with('.')) why += '.';
        return refused(std::move(why));
    }
    const health::DriveSelfTest& test = *reading.drive_self_test;
    // Stopping a test is always allowed, also on a drive whose file system went read-only.
    if (test.offered.kinds.empty() && !(abort && test.read_only_mount))
        return refused(test.why_not.value_or(health::no_self_test(d.model.empty() ? d.id : d.model)));
    if (abort) {
        // NVMe says what runs in its log alone; without the log, the drive is asked anyway.
        const bool known = reading.ata || test.log;
        if (known && !test.running) return refused(name + " isn't running a self-test.");
    } else {
        // Abort never gets here, so the last branch means Conveyance; a new action would fall into
        // it too unless given its own case.
        const selftest::Kind kind = action == SelfTestAction::Short      ? selftest::Kind::Short
                                    : action == SelfTestAction::Extended ? selftest::Kind::Extended
                                                                         : selftest::Kind::Conveyance;
        if (!test.offered.offers(kind))
            return refused(name + " doesn't offer the " + std::string(to_string(action)) + " self-test.");
        if (test.running) return refused(name + " is already running a self-test: stop it, or wait until it ends.");
    }
    return send_self_test(d, reading, action, origin);
}

// The default for a backend that doesn't override it: every request that passed the checks is
// still refused.
Result<SelfTestAnswer> Backend::send_self_test(const model::Drive& d, const health::HealthReport&, SelfTestAction,
                                               Origin) {
    return refused(health::no_self_test(d.model.empty() ? d.id : d.model));
}

namespace {

// Trailing "/" removed; nothing left means the root.
std::string_view without_trailing_slashes(std::string_view p) {
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    return p.empty() ? std::string_view("/") : p;
}

}  // namespace

// Each pass covers all drives before the next begins: id or key, then volume device name, then
// mount point. An id match on the last drive thus beats a volume match on the first. The result
// points into drives, which must outlive it unchanged.
Result<const model::Drive*> resolve(const std::vector<model::Drive>& drives, std::string_view query) {
    const std::string_view q = trim(query);
    std::string_view name = q;
    if (name.size() >= 5 && name.starts_with("/dev/")) name.remove_prefix(5);
    // "/dev/rdisk4" loses "/dev/" above and the "r" here, leaving "disk4".
    if (name.size() > 4 && name.starts_with("rdisk")) name.remove_prefix(1);

    for (const auto& d : drives)
        if (d.id == name || d.key == q) return &d;
    for (const auto& d : drives)
        for (const auto& v : d.volumes)
            if (v.device_name == name) return &d;
    // Built from q, as name may have lost its prefix. Both sides are stripped, so "/mnt/usb/"
    // finds a volume mounted at "/mnt/usb".
    const std::string_view path = without_trailing_slashes(q);
    for (const auto& d : drives)
        for (const auto& v : d.volumes)
            if (v.mount_point && without_trailing_slashes(*v.mount_point) == path) return &d;

    return fail(error::Error::not_found("There's no drive called \u201c" + std::string(query) + "\u201d."));
}

}  // namespace zelvar::backend
