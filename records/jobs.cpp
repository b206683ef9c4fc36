// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/jobs.hpp"

#include <algorithm>

#include "support/json_record.hpp"

namespace zelvar {

namespace {

// Converts job progress, results and whole snapshots to JSON and back, using constant tables that
// pair members with their JSON names. Plain records go straight through their table in both
// directions. A result is harder, since its `kind` decides which table applies but may stand
// anywhere in the object: read_result notes where each member's value lies, and read_findings
// reads those spans once the kind is known. Enumerations are turned into text by position, so the
// order of a name list has to follow the values of its enumeration.
template <class E>
std::string_view name_in(const std::vector<std::string_view>& names, E v) {
    // A negative value turns into a huge index here, so one range check covers both ends and such
    // a value gives empty text.
    const auto i = static_cast<std::size_t>(v);
    return i < names.size() ? names[i] : std::string_view();
}

}  // namespace

namespace control {

namespace {

// Indexed by the value of Phase: 0 gives the empty text, 1 gives "write". The tables keep this
// list's address, not its contents, which lets them be constexpr although the list is built at
// start-up.
const std::vector<std::string_view> kPhaseNames = {
    "", "write", "verify", "seq_write", "seq_read", "random_write", "random_read", "read", "check", "done"};

constexpr json::Record kProgress{
    "struct Progress",
    json::field<&Progress::phase>("phase", json::Names{&kPhaseNames}).required(),
    json::field<&Progress::bytes_done>("bytes_done").required(),
    json::field<&Progress::bytes_total>("bytes_total").required(),
    json::field<&Progress::total_is_estimate>("total_is_estimate"),
    json::field<&Progress::files_done>("files_done").required(),
    json::field<&Progress::rate>("rate").omit_empty(),
    json::field<&Progress::current>("current").omit_empty(),
    json::field<&Progress::fraction>("fraction").omit_empty(),
};

}  // namespace

std::string_view to_string(Phase phase) { return name_in(kPhaseNames, phase); }

// The rate is the average over the whole of `secs`, not a momentary speed: 300 bytes in 2 seconds
// give 150. `secs` is the divisor and has to be above zero.
Progress Progress::transfer(Phase phase, std::uint64_t bytes_done, std::uint64_t bytes_total, double secs,
                            double fraction) {
    Progress p;
    p.phase = phase;
    p.bytes_done = bytes_done;
    p.bytes_total = bytes_total;
    p.rate = static_cast<double>(bytes_done) / secs;
    // An overshoot is cut off, so 1.03 is stored as 1.0.
    p.fraction = std::min(fraction, 1.0);
    return p;
}

// Sets the fraction outright rather than deriving it from the bytes, since bytes_total keeps its
// default here.
Progress Progress::done(std::uint64_t bytes_done, std::uint64_t files_done) {
    Progress p;
    p.phase = Phase::Done;
    p.bytes_done = bytes_done;
    p.files_done = files_done;
    p.fraction = 1.0;
    return p;
}

void write_json(json::Writer& w, const Progress& progress) { kProgress.write(w, progress); }
json::Read<Progress> read_progress(json::Parser& p) { return kProgress.read(p); }

}  // namespace control

namespace checks {

namespace fs_check {

const std::vector<std::string_view> kOutcomeNames = {"no_errors", "errors_fixed", "errors_left", "not_run"};
std::string_view to_string(Outcome outcome) { return name_in(kOutcomeNames, outcome); }

}  // namespace fs_check

// The position is also the index into kFindingsReaders: "free_space" reads as 1, which picks the
// FreeSpaceResult reader. A new kind needs the same place in both, or its results are read with
// another kind's table.
const std::vector<std::string_view> kJobKindNames = {"speed", "free_space", "read_files", "fs_check"};
const std::vector<std::string_view> kJobStateNames = {"running", "paused", "completed", "failed", "cancelled"};

std::string_view to_string(JobKind kind) { return name_in(kJobKindNames, kind); }
std::string_view state_name(JobState s) { return name_in(kJobStateNames, s); }

namespace {

using speed::SpeedResult;
using free_space::FreeSpaceResult;
using read_files::ReadFilesResult;
using fs_check::FsCheckResult;

// A member of a result set aside until its kind, which may come after it, is known.
struct Member {
    // A copy, because read_result reuses one string for the keys it meets.
    std::string key;
    // Where the parser stood after the key; kept because it has moved on by the time the member is
    // read.
    std::size_t key_end;
    // Counted from the start of the whole document, as is `end`, which lies just past the value.
    std::size_t begin;
    std::size_t end;
};

// Gives each saved value a parser of its own over the same document, so offsets stay those of the
// full text. `seen` is carried through the loop because the check for required members needs all
// of them together.
template <class R, const auto& Table>
json::Read<JobResult> read_findings(const json::Parser& p, const std::vector<Member>& members) {
    R out{};
    std::uint64_t seen = 0;
    for (const Member& m : members) {
        json::Parser q(p.document(), m.begin, m.end);
        auto st = json::read_member_named(Table, q, m.key, m.key_end, out, seen);
        if (!st) return fail(std::move(st).error());
    }
    auto st = json::check_required(p, Table.names(), Table.required(), seen);
    if (!st) return fail(std::move(st).error());
    return JobResult(std::move(out));
}

// By JobKind, in the order of JobResult's alternatives.
constexpr json::Read<JobResult> (*kFindingsReaders[])(const json::Parser&, const std::vector<Member>&) = {
    read_findings<SpeedResult, kSpeedResult>,
    read_findings<FreeSpaceResult, kFreeSpaceResult>,
    read_findings<ReadFilesResult, kReadFilesResult>,
    read_findings<FsCheckResult, kFsCheckResult>,
};

// The result as a member of a snapshot.
struct ResultCodec {
    using is_codec = void;
    json::Status read(json::Parser& p, JobResult& out) const { return json::assign(read_result(p), out); }
    void write(json::Writer& w, const JobResult& r) const { write_json(w, r); }
};

// An error's JSON text, kept and written back as it is.
struct RawText {
    using is_codec = void;
    // Steps over the value without interpreting it and copies its exact characters: a span of 10
    // to 25 gives the 15 characters from offset 10.
    json::Status read(json::Parser& p, std::string& out) const {
        auto span = p.skip();
        if (!span) return fail(std::move(span).error());
        out = std::string(p.document().substr(span->first, span->second - span->first));
        return {};
    }
    // Goes out unescaped, so `text` must itself be one valid JSON value or the surrounding object
    // breaks.
    void write(json::Writer& w, const std::string& text) const { w.raw(text); }
};

// Nothing here ties `result` or `error` to `state`; whoever fills the snapshot has to keep them in
// agreement.
constexpr json::Record kSnapshot{
    "struct JobSnapshot",
    json::field<&JobSnapshot::kind>("kind", json::Names{&kJobKindNames}).required(),
    json::field<&JobSnapshot::state>("state", json::Names{&kJobStateNames}).required(),
    json::field<&JobSnapshot::pausable>("pausable").required(),
    json::field<&JobSnapshot::progress>("progress", control::kProgress).required(),
    json::field<&JobSnapshot::result>("result", ResultCodec{}).omit_empty(),
    json::field<&JobSnapshot::error>("error", RawText{}).omit_empty(),
};

}  // namespace

// Puts the findings beside `kind` in the same object, hence write_members, which opens no object
// of its own.
void write_json(json::Writer& w, const JobResult& result) {
    w.begin_object();
    w.member("kind", to_string(kind_of(result)));
    std::visit(
        [&](const auto& findings) {
            using R = std::decay_t<decltype(findings)>;
            // A new alternative of JobResult needs its own line here; without one it still
            // compiles but writes nothing except `kind`.
            if constexpr (std::is_same_v<R, SpeedResult>) kSpeedResult.write_members(w, findings);
            if constexpr (std::is_same_v<R, FreeSpaceResult>) kFreeSpaceResult.write_members(w, findings);
            if constexpr (std::is_same_v<R, ReadFilesResult>) kReadFilesResult.write_members(w, findings);
            if constexpr (std::is_same_v<R, FsCheckResult>) kFsCheckResult.write_members(w, findings);
        },
        result);
    w.end_object();
}

void write_json(json::Writer& w, const JobSnapshot& snapshot) { kSnapshot.write(w, snapshot); }

std::string JobSnapshot::to_json() const { return json::to_text(*this, kSnapshot); }

// `kind` is kept out of `members`, so the findings tables never meet it, and a second `kind` is
// refused.
json::Read<JobResult> read_result(json::Parser& p) {
    ZV_TRY(p.begin_object("internally tagged enum JobResult"));
    std::optional<std::size_t> kind;
    std::vector<Member> members;
    std::string key;
    for (;;) {
        ZV_TRY_ASSIGN(bool more, p.next_key(key));
        if (!more) break;
        if (key == "kind") {
            if (kind) return fail(json::duplicate_field(p, key, p.key_end()));
            ZV_TRY_ASSIGN(kind, p.read_enum(kJobKindNames));
        } else {
            // Taken before skip() moves the parser past the value.
            const std::size_t key_end = p.key_end();
            ZV_TRY_ASSIGN(auto span, p.skip());
            members.push_back({key, key_end, span.first, span.second});
        }
    }
    // Can only be decided at the end of the object, since `kind` may be its last member.
    if (!kind) return fail(p.error("missing field `kind`"));
    return kFindingsReaders[*kind](p, members);
}

json::Read<JobSnapshot> read_snapshot(json::Parser& p) { return kSnapshot.read(p); }

}  // namespace checks

}  // namespace zelvar
