// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/Records.hpp"

#include <QHashFunctions>
#include <algorithm>
#include <cerrno>
#include <variant>

#include "Model/AppPaths.hpp"
#include "Model/FileIO.hpp"
#include "Model/RecordFields.hpp"

namespace halvora {

namespace {

namespace json = zelvar::json;
using FileJSON::kDate;
using FileJSON::kFinite;
using FileJSON::kText;

// Keeps the records of drives and of their tests in two JSON files, and hashes those records.
// Constant tables pair the members with their names in the file, and the same table serves reading
// and writing; a test's findings go through KeptResult, since their shape depends on the kind of
// test. Saving encodes the map first, then, under a lock on the file, looks at what is there, sets
// aside what it can't read and replaces the rest. Loading is lenient and gives an empty map where
// there is nothing readable. Adding tests merges them into the file's current contents, while the
// plain saves write the caller's map as it stands.
constexpr FileJSON::Spelled<VerdictLevel> kLevel{rawValue, verdictLevel};
constexpr FileJSON::Spelled<TestKind> kTestKind{rawValue, testKind};

// The quoted names are the file format: changing one cuts the application off from records already
// written. A new member that is marked required would likewise make older files unreadable, so it
// needs to be optional. std::hash<DriveRecord> below mixes these same members and has to be kept
// in step.
constexpr json::Record kDriveRecord{
    "a drive's record",
    json::field<&DriveRecord::key>("key", kText).required(),
    json::field<&DriveRecord::model>("model", kText).required(),
    json::field<&DriveRecord::serial>("serial", kText).omit_empty(),
    json::field<&DriveRecord::interfaceLabel>("interfaceLabel", kText).required(),
    json::field<&DriveRecord::capacity>("capacity").required(),
    json::field<&DriveRecord::isInternal>("isInternal").required(),
    json::field<&DriveRecord::customName>("customName", kText).omit_empty(),
    json::field<&DriveRecord::autoName>("autoName", kText).required(),
    json::field<&DriveRecord::firstSeen>("firstSeen", kDate).required(),
    json::field<&DriveRecord::lastSeen>("lastSeen", kDate).required(),
    json::field<&DriveRecord::notifications>("notifications").required(),
    json::field<&DriveRecord::shownLevel>("shownLevel", kLevel).omit_empty(),
    json::field<&DriveRecord::shownSentence>("shownSentence", kText).omit_empty(),
    json::field<&DriveRecord::lastRawLevel>("lastRawLevel", kLevel).omit_empty(),
    json::field<&DriveRecord::lastCheck>("lastCheck", kDate).omit_empty(),
    json::field<&DriveRecord::lastCheckLevel>("lastCheckLevel", kLevel).omit_empty(),
    json::field<&DriveRecord::notified>("notified", FileJSON::keyedBy(json::Natural{})).required(),
    json::field<&DriveRecord::wearNotified>("wearNotified").required(),
    json::field<&DriveRecord::toldLevel>("toldLevel", kLevel).omit_empty(),
};

// ---- A test's result as the file keeps it: the findings of its kind the application has always
// kept, under its own names for the engine's members.

constexpr auto kKeptSpeed = json::renamed(zelvar::checks::kSpeedResult, {
                                                                             {"folder", "folder"},
                                                                             {"file_size", "fileSize"},
                                                                             {"seq_write_mb_s", "seqWriteMbS"},
                                                                             {"seq_read_mb_s", "seqReadMbS"},
                                                                             {"random_write_iops", "randomWriteIops"},
                                                                             {"random_read_iops", "randomReadIops"},
                                                                             {"random_write_mb_s", "randomWriteMbS"},
                                                                             {"random_read_mb_s", "randomReadMbS"},
                                                                             {"seconds", "seconds"},
                                                                         });
// In these tables the left name is the engine's and the right one the file's. The left side
// follows the engine when it renames a member; the right side has to stay, or findings in existing
// files are no longer recognised.
constexpr auto kKeptFreeSpace = json::renamed(zelvar::checks::kFreeSpaceResult, {
                                                                                    {"folder", "folder"},
                                                                                    {"bytes_tested", "bytesTested"},
                                                                                    {"bad_blocks", "badBlocks"},
                                                                                    {"bad_offsets", "badOffsets"},
                                                                                    {"write_mb_s", "writeMbS"},
                                                                                    {"read_mb_s", "readMbS"},
                                                                                    {"stopped_when_full", "stoppedWhenFull"},
                                                                                    {"ok", "ok"},
                                                                                    {"message", "message"},
                                                                                    {"seconds", "seconds"},
                                                                                });
constexpr auto kKeptReadFiles = json::renamed(zelvar::checks::kReadFilesResult, {
                                                                                    {"root", "root"},
                                                                                    {"files_read", "filesRead"},
                                                                                    {"bytes_read", "bytesRead"},
                                                                                    {"unreadable_count", "unreadableCount"},
                                                                                    {"unreadable", "unreadable"},
                                                                                    {"no_permission", "noPermission"},
                                                                                    {"skipped_cloud", "skippedCloud"},
                                                                                    {"ok", "ok"},
                                                                                    {"message", "message"},
                                                                                    {"seconds", "seconds"},
                                                                                    {"read_mb_s", "readMbS"},
                                                                                });
// KeptResult::read takes "outcome" itself before this table is asked, so the entry here matters
// for writing.
constexpr auto kKeptFsCheck = json::renamed(zelvar::checks::kFsCheckResult, {
                                                                                {"target", "target"},
                                                                                {"ok", "ok"},
                                                                                {"outcome", "outcome"},
                                                                                {"message", "message"},
                                                                                {"problems", "problems"},
                                                                                {"warnings", "warnings"},
                                                                                {"output", "output"},
                                                                                {"seconds", "seconds"},
                                                                            });

// Picks the table at compile time from the findings' type. The last branch serves FsCheckResult
// without naming it, so a further type in JobResult needs a branch of its own here.
template <class R>
constexpr const auto& keptView() {
    if constexpr (std::is_same_v<R, SpeedResult>)
        return kKeptSpeed;
    else if constexpr (std::is_same_v<R, FreeSpaceResult>)
        return kKeptFreeSpace;
    else if constexpr (std::is_same_v<R, ReadFilesResult>)
        return kKeptReadFiles;
    else
        return kKeptFsCheck;
}

// The result as one object: its kind, then the kept findings. A member the file lacks keeps the
// record's default; a check kept before checks said how they went has its outcome from its pass
// mark, and an outcome a later copy wrote is nothing this one can vouch for.
struct KeptResult {
    using is_codec = void;

    // Works in two passes. The first walks the object, reads the kind and notes where the other
    // values lie; the second, with the kind known, reads those values into findings of the right
    // type. out is replaced before the second pass, so after a failure there it may hold partly
    // read findings.
    json::Status read(json::Parser& p, JobResult& out) const {
        auto begun = p.begin_object("a test's result");
        if (!begun) return begun;
        // The kind may come after the findings: they are set aside until it is known.
        struct Member {
            std::string key;
            // Offsets into the whole document: the end of the key, for errors about the member,
            // and the span of its value.
            std::size_t keyEnd, begin, end;
        };
        std::vector<Member> members;
        std::optional<std::size_t> kind;
        std::string key;
        for (;;) {
            auto more = p.next_key(key);
            if (!more) return zelvar::fail(std::move(more).error());
            if (!*more) break;
            if (key == "kind") {
                // A second "kind" is refused here because this key doesn't reach the table's
                // reader, which gets the other members.
                if (kind) return zelvar::fail(json::duplicate_field(p, key, p.key_end()));
                auto k = p.read_enum(zelvar::checks::kJobKindNames);
                if (!k) return zelvar::fail(std::move(k).error());
                kind = *k;
                continue;
            }
            // Taken before skip() moves the parser on past the value.
            const std::size_t keyEnd = p.key_end();
            auto span = p.skip();
            if (!span) return zelvar::fail(std::move(span).error());
            members.push_back({key, keyEnd, span->first, span->second});
        }
        // Without a kind there is no telling which table the findings belong to, so the result is
        // refused even if the rest is sound.
        if (!kind) return zelvar::fail(p.error("missing field `kind`"));
        // The number read is cast straight to JobKind, so kJobKindNames has to list its names in
        // the order of the enumerators.
        switch (static_cast<JobKind>(*kind)) {
            case JobKind::Speed:
                // Assigning a fresh value does two things: it selects the alternative that
                // std::visit dispatches on below, and it sets the defaults that stand for members
                // the file lacks.
                out = SpeedResult{};
                break;
            case JobKind::FreeSpace:
                out = FreeSpaceResult{};
                break;
            case JobKind::ReadFiles:
                out = ReadFilesResult{};
                break;
            case JobKind::FsCheck:
                out = FsCheckResult{};
                break;
        }
        return std::visit(
            [&](auto& findings) -> json::Status {
                using R = std::decay_t<decltype(findings)>;
                const auto& view = keptView<R>();
                // Carried through the calls below to gather which members were read, so that
                // check_required can name a missing one at the end.
                std::uint64_t seen = 0;
                bool outcomeKept = false;
                for (const Member& m : members) {
                    // A second parser over the same document, limited to this value's span. The
                    // offsets remain those of the document, not of a copied fragment.
                    json::Parser q(p.document(), m.begin, m.end);
                    if constexpr (std::is_same_v<R, FsCheckResult>) {
                        // Read by hand so that an unfamiliar spelling becomes NotRun instead of
                        // failing the whole file. A known name's index is its enumerator: the name
                        // at index 2 gives the CheckOutcome with value 2, so the order of
                        // kOutcomeNames must match the enum. The continue passes over the table,
                        // and seen doesn't record this member.
                        if (m.key == "outcome") {
                            auto text = q.read_string();
                            if (!text) return zelvar::fail(std::move(text).error());
                            const auto& names = zelvar::checks::fs_check::kOutcomeNames;
                            const auto it = std::find(names.begin(), names.end(), *text);
                            findings.outcome = it == names.end() ? CheckOutcome::NotRun
                                                                 : static_cast<CheckOutcome>(it - names.begin());
                            outcomeKept = true;
                            continue;
                        }
                    }
                    // Looks the key up by the name the file uses and reads the value into the
                    // matching member of findings.
                    auto st = json::read_member_named(view, q, m.key, m.keyEnd, findings, seen);
                    if (!st) return st;
                }
                // This has to wait until the loop ends, as "ok" may come anywhere among the
                // members. A file with "ok": false and no outcome gives ErrorsLeft; with "ok":
                // true it gives NoErrors.
                if constexpr (std::is_same_v<R, FsCheckResult>)
                    if (!outcomeKept) findings.outcome = findings.ok ? CheckOutcome::NoErrors : CheckOutcome::ErrorsLeft;
                return json::check_required(p, view.names(), view.required(), seen);
            },
            out);
    }

    // The kind is derived from the alternative the variant holds, so the name written can't
    // disagree with the findings that follow it. Both stand side by side in one object, which is
    // why a finding can't be named "kind".
    void write(json::Writer& w, const JobResult& result) const {
        w.begin_object();
        w.member("kind", zelvar::checks::to_string(zelvar::checks::kind_of(result)));
        std::visit([&](const auto& findings) { keptView<std::decay_t<decltype(findings)>>().write_members(w, findings); },
                   result);
        w.end_object();
    }
};

// As with drives, these names are the file format. The id is what addMissing compares to tell
// whether two records are the same test, so it has to survive a save and a load unchanged.
constexpr json::Record kTestRecord{
    "a test's record",
    json::field<&TestRecord::id>("id", FileJSON::kUuid).required(),
    json::field<&TestRecord::kind>("kind", kTestKind).required(),
    json::field<&TestRecord::volume>("volume", kText).required(),
    json::field<&TestRecord::date>("date", kDate).required(),
    json::field<&TestRecord::state>("state", json::Names{&zelvar::checks::kJobStateNames}).required(),
    json::field<&TestRecord::result>("result", KeptResult{}).omit_empty(),
    json::field<&TestRecord::errorMessage>("errorMessage", kText).omit_empty(),
    json::field<&TestRecord::stoppedAt>("stoppedAt", kFinite).omit_empty(),
};

// Both files are one object with drive keys as member names. A drive has a single record in the
// first and a list of tests in the second.
constexpr auto kDrivesFile = FileJSON::keyedBy(kDriveRecord);
constexpr auto kTestsFile = FileJSON::keyedBy(kTestRecord);

// An empty result means that the map can't be written, for instance because Date::write refused
// one of its dates. save() then stops before it touches the file.
template <class Map, class Codec>
std::optional<std::string> encodeFile(const Map& map, const Codec& codec) {
    return FileJSON::text([&](json::Writer& w) { codec.write(w, map); }, FileJSON::kRecordFile);
}

// Turns a decoding error into an empty result for callers that need no reason; other exceptions
// pass through. save() calls FileJSON::decode itself because it wants the message.
template <class Map, class Codec>
std::optional<Map> decodeFile(std::string_view text, const Codec& codec) {
    try {
        return FileJSON::decode<Map>(text, codec);
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

// Returns a Saved that carries an error number on failure: EINVAL when there is no text to write,
// EIO when the old file couldn't be set aside, otherwise what replace() reports. codec has to be
// the one the text was encoded with, since it also judges whether the old file is readable.
template <class Map, class Codec>
RecordStore::Saved save(const QString& file, const std::optional<std::string>& text, const Codec& codec) {
    // Comes first, so a map that couldn't be encoded leaves the file as it was.
    if (!text) return {EINVAL};
    const QString path = AppPaths::dataFile(file);
    // Another copy of the application may save it too: the check and the write go together.
    const FileIO::Lock lock(path);
    // A file we cannot read back would be lost by writing over it, and a link is never written
    // through: either is kept under another name.
    const FileIO::Found old = FileIO::look(path);
    // Stays empty when the old file may be overwritten. It holds a reason if look() gave one, or
    // if the text is there but doesn't decode.
    QString why = old.why;
    if (old.text) {
        try {
            (void)FileJSON::decode<Map>(*old.text, codec);
        } catch (const DecodeError& e) {
            why = QString::fromUtf8(e.what());
        }
    }
    // If the old file can't be moved out of the way, nothing is written and it stays where it is.
    if (!why.isEmpty() && !FileIO::setAsideSaying(path, why)) return {EIO};
    return FileIO::replace(path, *text);
}

// A missing file and an undecodable one both give an empty map. The undecodable file isn't touched
// here; it is the next save that moves it aside before writing.
template <class Map>
Map load(const QString& file, std::optional<Map> (*decode)(std::string_view)) {
    const auto text = FileIO::read(AppPaths::dataFile(file));
    if (!text) return {};
    return decode(*text).value_or(Map{});
}

const QString kDrivesName = QStringLiteral("drives.json");
const QString kTestsName = QStringLiteral("tests.json");

}  // namespace

// Gives the findings as they would come back from the file, by writing them to memory and reading
// that text again. Members the tables don't keep are therefore back at their defaults. The status
// is dropped because the text read is the one just written.
JobResult keptFindings(const JobResult& result) {
    json::Writer w;
    KeptResult{}.write(w, result);
    json::Parser p(w.str());
    JobResult kept;
    (void)KeptResult{}.read(p, kept);
    return kept;
}

namespace RecordStore {

std::optional<std::string> encodeDrives(const DriveRecords& records) { return encodeFile(records, kDrivesFile); }
std::optional<std::string> encodeTests(const TestRecords& tests) { return encodeFile(tests, kTestsFile); }
std::optional<DriveRecords> decodeDrives(std::string_view text) { return decodeFile<DriveRecords>(text, kDrivesFile); }
std::optional<TestRecords> decodeTests(std::string_view text) { return decodeFile<TestRecords>(text, kTestsFile); }

// Writes the map whole: a record that is in the file but not in this map is gone afterwards.
Saved saveDrives(const DriveRecords& records) {
    return save<DriveRecords>(kDrivesName, encodeDrives(records), kDrivesFile);
}
Saved saveTests(const TestRecords& tests) { return save<TestRecords>(kTestsName, encodeTests(tests), kTestsFile); }

// Reads, merges and saves under one lock, so tests that another copy of the application added in
// the meantime are kept. saveTests() takes the lock on the same path again while this one is held,
// so FileIO::Lock has to allow that.
AddedTests addTests(const TestRecords& tests, const TestRecords& fallback) {
    const QString path = testsFile();
    const FileIO::Lock lock(path);
    std::optional<TestRecords> fromFile;
    if (const auto text = FileIO::read(path)) fromFile = decodeTests(*text);
    // The fallback stands in only if the file is missing or can't be decoded. When the file does
    // decode, tests known to the caller alone are not brought back from the fallback. The merged
    // map is returned even if the save fails.
    AddedTests added{fromFile ? std::move(*fromFile) : fallback, {}};
    addMissing(added.all, tests);
    added.saved = saveTests(added.all);
    return added;
}

// Matches by id and keeps the record already held. With A and B in the list, adding B and C gives
// A, B, C, with the B that was there first.
void addMissing(TestRecords& into, const TestRecords& tests) {
    for (const auto& [key, records] : tests) {
        // Without this, into[key] would create an empty list for a drive that has no tests.
        if (records.empty()) continue;
        std::vector<TestRecord>& list = into[key];
        for (const TestRecord& r : records)
            if (std::none_of(list.begin(), list.end(), [&](const TestRecord& held) { return held.id == r.id; }))
                list.push_back(r);
    }
}

DriveRecords loadDrives() { return load(kDrivesName, decodeDrives); }
TestRecords loadTests() { return load(kTestsName, decodeTests); }

QString drivesFile() { return AppPaths::dataFile(kDrivesName); }
QString testsFile() { return AppPaths::dataFile(kTestsName); }

}  // namespace RecordStore

}  // namespace halvora

namespace {
// The general case. The overloads below win for dates, which go through Qt's qHash instead.
template <class T>
void mix(std::size_t& seed, const T& v) {
    halvora::coding::hashAny(seed, v);
}
void mix(std::size_t& seed, const QDateTime& v) { halvora::coding::combine(seed, qHash(v)); }
void mix(std::size_t& seed, const std::optional<QDateTime>& v) {
    // Whether there is a date is mixed in first, so an empty optional still changes the seed: it
    // adds 0, while a date adds 1 and then its own hash.
    halvora::coding::combine(seed, v ? 1 : 0);
    if (v) mix(seed, *v);
}
}  // namespace

// Equal records have to give equal hashes, so nothing that equality ignores may be mixed in. The
// order of the calls is part of the result.
std::size_t std::hash<halvora::DriveRecord>::operator()(const halvora::DriveRecord& r) const {
    std::size_t seed = 0;
    mix(seed, r.key);
    mix(seed, r.model);
    mix(seed, r.serial);
    mix(seed, r.interfaceLabel);
    mix(seed, r.capacity);
    mix(seed, r.isInternal);
    mix(seed, r.customName);
    mix(seed, r.autoName);
    mix(seed, r.firstSeen);
    mix(seed, r.lastSeen);
    mix(seed, r.notifications);
    mix(seed, r.shownLevel);
    mix(seed, r.shownSentence);
    mix(seed, r.lastRawLevel);
    mix(seed, r.lastCheck);
    mix(seed, r.lastCheckLevel);
    // The pairs are mixed in the order the map gives them, so equal maps have to iterate alike, as
    // an ordered map does.
    for (const auto& [cause, day] : r.notified) {
        mix(seed, cause);
        mix(seed, day);
    }
    mix(seed, r.wearNotified);
    mix(seed, r.toldLevel);
    return seed;
}

// Covers the members in kTestRecord. The id goes through qHash, and the two enums are mixed as
// their integers.
std::size_t std::hash<halvora::TestRecord>::operator()(const halvora::TestRecord& r) const {
    std::size_t seed = 0;
    halvora::coding::combine(seed, qHash(r.id));
    mix(seed, static_cast<int>(r.kind));
    mix(seed, r.volume);
    mix(seed, r.date);
    mix(seed, static_cast<int>(r.state));
    mix(seed, r.result);
    mix(seed, r.errorMessage);
    mix(seed, r.stoppedAt);
    return seed;
}
