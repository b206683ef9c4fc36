// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/self_test_records.hpp"

#include <algorithm>

#include "support/json_record.hpp"

namespace zelvar::selftest {

// Holds the JSON form of self-test logs, capabilities and answers, and judges what a log says
// about a drive. Outcomes fall into passed, failed and undecided; standing_failure relies on that
// split to find a failure that no earlier entry of the same kind overrides. Most records go
// through one table for both directions, while an answer is handled member by member because its
// second member depends on the first. The name lists are indexed by enumeration value and have to
// keep its order.
const std::vector<std::string_view> kKindNames = {"offline",   "short",           "extended", "conveyance",
                                                  "selective", "vendor_specific", "unknown"};
// The position is the value of Outcome, from 0 for "passed" to 15 for "unknown". A word put in the
// middle would shift the text of all later outcomes.
const std::vector<std::string_view> kOutcomeNames = {"passed",
                                                     "aborted_by_host",
                                                     "interrupted_by_reset",
                                                     "fatal_error",
                                                     "failed",
                                                     "failed_electrical",
                                                     "failed_servo",
                                                     "failed_read",
                                                     "failed_handling_damage",
                                                     "failed_segment",
                                                     "aborted_namespace_removed",
                                                     "aborted_format",
                                                     "aborted_sanitize",
                                                     "aborted_unknown",
                                                     "in_progress",
                                                     "unknown"};

namespace {

template <class E>
std::string_view name_in(const std::vector<std::string_view>& names, E v) {
    // Checked against the length of the list, so a value without a name gives empty text.
    const auto i = static_cast<std::size_t>(v);
    return i < names.size() ? names[i] : std::string_view();
}

constexpr json::Names kKinds{&kKindNames};

// No member is required, so an entry with some of them missing still reads.
constexpr json::Record kEntry{
    "struct Entry",
    json::field<&Entry::kind>("kind", kKinds),
    json::field<&Entry::captive>("captive").omit_empty(),
    json::field<&Entry::result>("result", json::Names{&kOutcomeNames}),
    json::field<&Entry::code>("code"),
    json::field<&Entry::power_on_hours>("power_on_hours"),
    json::field<&Entry::percent_remaining>("percent_remaining").omit_empty(),
    json::field<&Entry::failing_lba>("failing_lba").omit_empty(),
    json::field<&Entry::segment>("segment").omit_empty(),
    json::field<&Entry::namespace_id>("namespace_id").omit_empty(),
    json::field<&Entry::status_code_type>("status_code_type").omit_empty(),
    json::field<&Entry::status_code>("status_code").omit_empty(),
};

constexpr json::Record kProgress{
    "struct Progress",
    json::field<&Progress::kind>("kind", kKinds),
    json::field<&Progress::percent_remaining>("percent_remaining"),
};

// The order of `entries` carries meaning: standing_failure lets the first decisive entry of a kind
// settle it. `running` is left out when it holds nothing.
constexpr json::Record kLog{
    "struct Log",
    json::field<&Log::running>("running", kProgress).omit_empty(),
    json::field<&Log::entries>("entries", kEntry),
};

constexpr json::Record kCapability{
    "struct Capability",
    json::field<&Capability::kinds>("kinds", kKinds),
    json::field<&Capability::short_minutes>("short_minutes").omit_empty(),
    json::field<&Capability::extended_minutes>("extended_minutes").omit_empty(),
    json::field<&Capability::conveyance_minutes>("conveyance_minutes").omit_empty(),
};

// Kept as separate constants because the writer puts them out one at a time and read_answer needs
// the name of the second; the table below joins them for reading.
constexpr auto kDone = json::field<&Answer::done>("done").required();
constexpr auto kRefused = json::field<&Answer::refused>("refused");
constexpr json::Record kAnswer{"struct Answer", kDone, kRefused};

}  // namespace

std::string_view to_string(Kind kind) { return name_in(kKindNames, kind); }
std::string_view to_string(Outcome result) { return name_in(kOutcomeNames, result); }

// Counts only the outcomes listed as failures. Aborted and interrupted tests, and FatalError too,
// fall to the default, as will a new outcome until it gets a case here.
bool failed(Outcome result) {
    switch (result) {
        case Outcome::Failed:
        case Outcome::FailedElectrical:
        case Outcome::FailedServo:
        case Outcome::FailedRead:
        case Outcome::FailedHandlingDamage:
        case Outcome::FailedSegment:
            return true;
        default:
            return false;
    }
}

// The other outcomes, such as an aborted or running test, leave the question open, so an older
// result can still count.
bool decisive(Outcome result) { return result == Outcome::Passed || failed(result); }

// Walks the log from the front and lets the first decisive entry of each kind speak for it. With
// short aborted, short passed, extended failed_read, short failed, the first is skipped, the
// second settles short, and the third is returned. An empty log gives null. The pointer leads into
// the caller's log and is good only as long as that is.
const Entry* standing_failure(std::span<const Entry> log) {
    std::vector<Kind> settled;
    for (const Entry& e : log) {
        if (!decisive(e.result) || std::find(settled.begin(), settled.end(), e.kind) != settled.end()) continue;
        if (failed(e.result)) return &e;
        // Only a pass gets this far, since a failure has returned already; later failures of this
        // kind are then ignored.
        settled.push_back(e.kind);
    }
    return nullptr;
}

bool Capability::offers(Kind kind) const { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); }

// A time counts only if the kind is offered: with short_minutes at 2 but Short missing from
// `kinds`, the answer is empty. It is also empty for an offered kind whose time isn't given.
std::optional<std::uint32_t> Capability::minutes(Kind kind) const {
    if (!offers(kind)) return std::nullopt;
    switch (kind) {
        case Kind::Short:
            return short_minutes;
        case Kind::Extended:
            return extended_minutes;
        case Kind::Conveyance:
            return conveyance_minutes;
        // The remaining kinds have no member for a time, so they give none even when offered.
        default:
            return std::nullopt;
    }
}

void write_json(json::Writer& w, const Entry& e) { kEntry.write(w, e); }
void write_json(json::Writer& w, const Progress& p) { kProgress.write(w, p); }
void write_json(json::Writer& w, const Log& log) { kLog.write(w, log); }
void write_json(json::Writer& w, const Capability& c) { kCapability.write(w, c); }

std::string to_json(const Log& log) { return json::to_text(log); }
std::string to_json(const Capability& c) { return json::to_text(c); }

json::Read<Log> read_log(json::Parser& p) { return kLog.read(p); }
json::Read<Entry> read_entry(json::Parser& p) { return kEntry.read(p); }
json::Read<Progress> read_progress(json::Parser& p) { return kProgress.read(p); }
json::Read<Capability> read_capability(json::Parser& p) { return kCapability.read(p); }

// Whether `refused` is written follows from `done`, which the table alone can't say.
void write_json(json::Writer& w, const Answer& a) {
    w.begin_object();
    // Written first and in every case, as it tells a reader whether `refused` is to be expected.
    kDone.write(w, a);
    if (!a.done) kRefused.write(w, a);
    w.end_object();
}

std::string to_json(const Answer& a) { return json::to_text(a); }

// `done` decides what the other member means. {"done":false} fails for want of `refused`, while
// {"done":true,"refused":"busy"} reads with the reason dropped, so a finished answer never carries
// one.
json::Read<Answer> read_answer(json::Parser& p) {
    Answer a;
    std::uint64_t seen = 0;
    ZV_TRY(kAnswer.read_seen(p, a, seen));
    if (a.done)
        a.refused.clear();
    else
        ZV_TRY(kAnswer.require(p, seen, kRefused.name));
    return a;
}

}  // namespace zelvar::selftest
