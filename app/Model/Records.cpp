// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/Records.hpp"

#include <QFileInfo>
#include <QHashFunctions>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <variant>

#include "Model/AppPaths.hpp"
#include "Model/FileIO.hpp"

namespace halvora {

namespace {

using coding::Path;

// A value of a record that cannot be written; encoding then gives none.
struct Unwritable {};

// ---- Writing

std::string dateText(const QDateTime& date) {
    if (!date.isValid()) throw Unwritable{};
    // Whole seconds, rounded down, so a date read back has lost only its fraction.
    const qint64 ms = date.toMSecsSinceEpoch();
    const qint64 seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    const QDateTime whole = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    if (whole.date().year() < 1 || whole.date().year() > 9999) throw Unwritable{};
    return whole.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toStdString();
}

std::string uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper().toStdString(); }

// ---- A test's result as the file keeps it: the findings of its kind the application has always
// kept, under the names of its own records.

// Visits the kept members of a result's findings as `v(name, member)`, for writing and reading.
template <class R, class V>
void keptMembers(R& r, V&& v) {
    using T = std::remove_const_t<R>;
    if constexpr (std::is_same_v<T, SpeedResult>) {
        v("folder", r.folder);
        v("fileSize", r.file_size);
        v("seqWriteMbS", r.seq_write_mb_s);
        v("seqReadMbS", r.seq_read_mb_s);
        v("randomWriteIops", r.random_write_iops);
        v("randomReadIops", r.random_read_iops);
        v("randomWriteMbS", r.random_write_mb_s);
        v("randomReadMbS", r.random_read_mb_s);
        v("seconds", r.seconds);
    } else if constexpr (std::is_same_v<T, FreeSpaceResult>) {
        v("folder", r.folder);
        v("bytesTested", r.bytes_tested);
        v("badBlocks", r.bad_blocks);
        v("badOffsets", r.bad_offsets);
        v("writeMbS", r.write_mb_s);
        v("readMbS", r.read_mb_s);
        v("stoppedWhenFull", r.stopped_when_full);
        v("ok", r.ok);
        v("message", r.message);
        v("seconds", r.seconds);
    } else if constexpr (std::is_same_v<T, ReadFilesResult>) {
        v("root", r.root);
        v("filesRead", r.files_read);
        v("bytesRead", r.bytes_read);
        v("unreadableCount", r.unreadable_count);
        v("unreadable", r.unreadable);
        v("noPermission", r.no_permission);
        v("skippedCloud", r.skipped_cloud);
        v("ok", r.ok);
        v("message", r.message);
        v("seconds", r.seconds);
        v("readMbS", r.read_mb_s);
    } else {
        static_assert(std::is_same_v<T, FsCheckResult>);
        v("target", r.target);
        v("ok", r.ok);
        v("outcome", r.outcome);
        v("message", r.message);
        v("problems", r.problems);
        v("warnings", r.warnings);
        v("output", r.output);
        v("seconds", r.seconds);
    }
}

template <class T>
void keep(Json& j, const T& v) {
    if constexpr (std::is_same_v<T, CheckOutcome>)
        j = std::string(zelvar::checks::fs_check::to_string(v));
    else if constexpr (std::is_same_v<T, UnreadableFile>) {
        j = Json::object();
        j["path"] = v.path;
        j["error"] = v.error;
        if (v.offset) j["offset"] = *v.offset;
    } else if constexpr (requires { v.begin(); } && !std::is_same_v<T, std::string>) {
        j = Json::array();
        for (const auto& e : v) keep(j.emplace_back(), e);
    } else
        coding::write(j, v);
}

Json keptResult(const JobResult& result) {
    Json j = Json::object();
    j["kind"] = std::string(zelvar::checks::to_string(zelvar::checks::kind_of(result)));
    std::visit(
        [&](const auto& findings) {
            keptMembers(findings, [&](const char* name, const auto& m) { keep(j[name], m); });
        },
        result);
    return j;
}

Json toJson(const DriveRecord& r) {
    Json j = Json::object();
    j["key"] = r.key;
    j["model"] = r.model;
    if (r.serial) j["serial"] = *r.serial;
    j["interfaceLabel"] = r.interfaceLabel;
    j["capacity"] = r.capacity;
    j["isInternal"] = r.isInternal;
    if (r.customName) j["customName"] = *r.customName;
    j["autoName"] = r.autoName;
    j["firstSeen"] = dateText(r.firstSeen);
    j["lastSeen"] = dateText(r.lastSeen);
    j["notifications"] = r.notifications;
    if (r.shownLevel) j["shownLevel"] = std::string(rawValue(*r.shownLevel));
    if (r.shownSentence) j["shownSentence"] = *r.shownSentence;
    if (r.lastRawLevel) j["lastRawLevel"] = std::string(rawValue(*r.lastRawLevel));
    if (r.lastCheck) j["lastCheck"] = dateText(*r.lastCheck);
    j["notified"] = Json::object();
    for (const auto& [cause, day] : r.notified) j["notified"][cause] = day;
    j["wearNotified"] = r.wearNotified;
    if (r.toldLevel) j["toldLevel"] = std::string(rawValue(*r.toldLevel));
    return j;
}

Json toJson(const TestRecord& r) {
    Json j = Json::object();
    j["id"] = uuidText(r.id);
    j["kind"] = std::string(rawValue(r.kind));
    j["volume"] = r.volume;
    j["date"] = dateText(r.date);
    j["state"] = std::string(zelvar::checks::state_name(r.state));
    if (r.result) j["result"] = keptResult(*r.result);
    if (r.errorMessage) j["errorMessage"] = *r.errorMessage;
    if (r.stoppedAt) j["stoppedAt"] = *r.stoppedAt;
    return j;
}

void checkFinite(const Json& j) {
    if (j.is_number_float() && !std::isfinite(j.get<double>())) throw Unwritable{};
    if (j.is_structured())
        for (const auto& e : j) checkFinite(e);
}

// Pretty-printed with sorted member names (the JSON object keeps its members sorted). Every
// slash is escaped, as the files have always been written; it can only occur inside a text.
std::optional<std::string> prettyText(const Json& j) {
    try {
        checkFinite(j);
        const std::string plain = j.dump(2, ' ', false, Json::error_handler_t::strict);
        std::string out;
        out.reserve(plain.size() + 16);
        for (const char c : plain) {
            if (c == '/') out.push_back('\\');
            out.push_back(c);
        }
        return out;
    } catch (const Unwritable&) {
        return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

// ---- Reading

const Json& member(const Json& object, const char* name, Path& path) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) coding::fail(path, std::string("the member \"") + name + "\" is missing");
    return *it;
}

const Json* optionalMember(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

template <class T>
T required(const Json& object, const char* name, Path& path) {
    T value{};
    coding::readAny(member(object, name, path), value, path, KeyStyle::camel);
    return value;
}

template <class T>
std::optional<T> optional(const Json& object, const char* name, Path& path) {
    const Json* j = optionalMember(object, name);
    if (!j) return std::nullopt;
    T value{};
    coding::readAny(*j, value, path, KeyStyle::camel);
    return value;
}

QDateTime parseDate(const Json& j, Path& path) {
    // An internet date-time to the whole second: "2026-03-14T09:26:53Z" (or with an offset).
    static const QRegularExpression form(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));
    std::string text;
    coding::read(j, text, path);
    const QString q = QString::fromStdString(text);
    QDateTime date;
    if (form.match(q).hasMatch()) date = QDateTime::fromString(q, Qt::ISODate);
    if (!date.isValid()) coding::fail(path, "\"" + text + "\" isn't a date");
    return date.toUTC();
}

VerdictLevel parseLevel(const Json& j, Path& path) {
    std::string text;
    coding::read(j, text, path);
    const auto level = verdictLevel(text);
    if (!level) coding::fail(path, "\"" + text + "\" isn't a level");
    return *level;
}

QUuid parseUuid(const Json& j, Path& path) {
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    std::string text;
    coding::read(j, text, path);
    const QString q = QString::fromStdString(text);
    if (!form.match(q).hasMatch()) coding::fail(path, "\"" + text + "\" isn't a UUID");
    return QUuid::fromString(q);
}

void expectObject(const Json& j, Path& path) {
    if (!j.is_object()) coding::fail(path, "expected an object, found " + coding::kindName(j));
}

// The index of `j`'s text in `names`.
std::size_t named(const Json& j, const std::vector<std::string_view>& names, const char* what, Path& path) {
    std::string text;
    coding::read(j, text, path);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return i;
    coding::fail(path, "\"" + text + "\" isn't " + what);
}

template <class T>
void take(const Json& j, T& out, Path& path) {
    if constexpr (std::is_same_v<T, CheckOutcome>) {
        // An outcome a later copy wrote is nothing this one can vouch for.
        std::string text;
        coding::read(j, text, path);
        const auto& names = zelvar::checks::fs_check::kOutcomeNames;
        const auto it = std::find(names.begin(), names.end(), text);
        out = it == names.end() ? CheckOutcome::NotRun : static_cast<CheckOutcome>(it - names.begin());
    } else if constexpr (std::is_same_v<T, UnreadableFile>) {
        expectObject(j, path);
        out.path = required<std::string>(j, "path", path);
        out.error = required<std::string>(j, "error", path);
        out.offset = optional<std::uint64_t>(j, "offset", path);
    } else if constexpr (requires { out.begin(); } && !std::is_same_v<T, std::string>) {
        if (!j.is_array()) coding::fail(path, "expected a list, found " + coding::kindName(j));
        out.clear();
        for (const auto& e : j) take(e, out.emplace_back(), path);
    } else
        coding::read(j, out, path);
}

// A member the file lacks keeps the record's default; a check kept before checks said how they
// went has its outcome from its pass mark.
JobResult resultFromJson(const Json& j, Path& path) {
    expectObject(j, path);
    const auto kind = named(member(j, "kind", path), zelvar::checks::kJobKindNames, "a kind of test", path);
    JobResult result;
    switch (static_cast<JobKind>(kind)) {
        case JobKind::Speed:
            result = SpeedResult{};
            break;
        case JobKind::FreeSpace:
            result = FreeSpaceResult{};
            break;
        case JobKind::ReadFiles:
            result = ReadFilesResult{};
            break;
        case JobKind::FsCheck:
            result = FsCheckResult{};
            break;
    }
    std::visit(
        [&](auto& findings) {
            keptMembers(findings, [&](const char* name, auto& m) {
                if (const Json* v = optionalMember(j, name)) take(*v, m, path);
            });
        },
        result);
    if (auto* check = std::get_if<FsCheckResult>(&result); check && !optionalMember(j, "outcome"))
        check->outcome = check->ok ? CheckOutcome::NoErrors : CheckOutcome::ErrorsLeft;
    return result;
}

DriveRecord driveFromJson(const Json& j, Path& path) {
    expectObject(j, path);
    DriveRecord r;
    r.key = required<std::string>(j, "key", path);
    r.model = required<std::string>(j, "model", path);
    r.serial = optional<std::string>(j, "serial", path);
    r.interfaceLabel = required<std::string>(j, "interfaceLabel", path);
    r.capacity = required<std::int64_t>(j, "capacity", path);
    r.isInternal = required<bool>(j, "isInternal", path);
    r.customName = optional<std::string>(j, "customName", path);
    r.autoName = required<std::string>(j, "autoName", path);
    r.firstSeen = parseDate(member(j, "firstSeen", path), path);
    r.lastSeen = parseDate(member(j, "lastSeen", path), path);
    r.notifications = required<bool>(j, "notifications", path);
    if (const Json* v = optionalMember(j, "shownLevel")) r.shownLevel = parseLevel(*v, path);
    r.shownSentence = optional<std::string>(j, "shownSentence", path);
    if (const Json* v = optionalMember(j, "lastRawLevel")) r.lastRawLevel = parseLevel(*v, path);
    if (const Json* v = optionalMember(j, "lastCheck")) r.lastCheck = parseDate(*v, path);
    const Json& notified = member(j, "notified", path);
    expectObject(notified, path);
    for (auto it = notified.begin(); it != notified.end(); ++it) {
        std::string day;
        coding::read(it.value(), day, path);
        r.notified.emplace(it.key(), std::move(day));
    }
    r.wearNotified = required<std::int64_t>(j, "wearNotified", path);
    if (const Json* v = optionalMember(j, "toldLevel")) r.toldLevel = parseLevel(*v, path);
    return r;
}

TestRecord testFromJson(const Json& j, Path& path) {
    expectObject(j, path);
    TestRecord r;
    r.id = parseUuid(member(j, "id", path), path);
    const auto kind = testKind(required<std::string>(j, "kind", path));
    if (!kind) coding::fail(path, "\"" + required<std::string>(j, "kind", path) + "\" isn't a kind of test");
    r.kind = *kind;
    r.volume = required<std::string>(j, "volume", path);
    r.date = parseDate(member(j, "date", path), path);
    r.state = static_cast<JobState>(named(member(j, "state", path), zelvar::checks::kJobStateNames, "a state", path));
    if (const Json* result = optionalMember(j, "result")) r.result = resultFromJson(*result, path);
    r.errorMessage = optional<std::string>(j, "errorMessage", path);
    r.stoppedAt = optional<double>(j, "stoppedAt", path);
    return r;
}

template <class Map, class Decode>
std::optional<Map> decodeMap(std::string_view text, Decode decode) {
    try {
        const Json doc = EngineJSON::parse(text);
        Path path;
        expectObject(doc, path);
        Map out;
        for (auto it = doc.begin(); it != doc.end(); ++it) out.emplace(it.key(), decode(it.value(), path));
        return out;
    } catch (const DecodeError&) {
        return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

template <class Map>
bool save(const QString& file, const std::optional<std::string>& text, std::optional<Map> (*decode)(std::string_view)) {
    if (!text) return false;
    const QString path = AppPaths::dataFile(file);
    // Another copy of the application may save it too: the check and the write go together.
    const FileIO::Lock lock(path);
    // A file we cannot read back would be lost by writing over it: keep it under another name.
    if (QFileInfo::exists(path)) {
        const auto old = FileIO::read(path);
        if ((!old || !decode(*old)) && !FileIO::setAside(path)) return false;
    }
    return FileIO::writeAtomically(path, *text);
}

template <class Map>
Map load(const QString& file, std::optional<Map> (*decode)(std::string_view)) {
    const auto text = FileIO::read(AppPaths::dataFile(file));
    if (!text) return {};
    return decode(*text).value_or(Map{});
}

const QString kDrivesFile = QStringLiteral("drives.json");
const QString kTestsFile = QStringLiteral("tests.json");

}  // namespace

JobResult keptFindings(const JobResult& result) {
    Path path;
    return resultFromJson(keptResult(result), path);
}

namespace RecordStore {

std::optional<std::string> encodeDrives(const DriveRecords& records) {
    try {
        Json j = Json::object();
        for (const auto& [key, record] : records) j[key] = toJson(record);
        return prettyText(j);
    } catch (const Unwritable&) {
        return std::nullopt;
    }
}

std::optional<std::string> encodeTests(const TestRecords& tests) {
    try {
        Json j = Json::object();
        for (const auto& [key, list] : tests) {
            Json array = Json::array();
            for (const auto& record : list) array.push_back(toJson(record));
            j[key] = std::move(array);
        }
        return prettyText(j);
    } catch (const Unwritable&) {
        return std::nullopt;
    }
}

std::optional<DriveRecords> decodeDrives(std::string_view text) { return decodeMap<DriveRecords>(text, driveFromJson); }

std::optional<TestRecords> decodeTests(std::string_view text) {
    return decodeMap<TestRecords>(text, [](const Json& j, Path& path) {
        if (!j.is_array()) coding::fail(path, "expected a list, found " + coding::kindName(j));
        std::vector<TestRecord> list;
        list.reserve(j.size());
        for (const auto& e : j) list.push_back(testFromJson(e, path));
        return list;
    });
}

bool saveDrives(const DriveRecords& records) { return save(kDrivesFile, encodeDrives(records), decodeDrives); }
bool saveTests(const TestRecords& tests) { return save(kTestsFile, encodeTests(tests), decodeTests); }

AddedTest addTest(const std::string& key, TestRecord record, const TestRecords& fallback) {
    const QString path = testsFile();
    const FileIO::Lock lock(path);
    std::optional<TestRecords> fromFile;
    if (const auto text = FileIO::read(path)) fromFile = decodeTests(*text);
    AddedTest added{fromFile ? std::move(*fromFile) : fallback, false};
    added.all[key].push_back(std::move(record));
    added.saved = saveTests(added.all);
    return added;
}

DriveRecords loadDrives() { return load(kDrivesFile, decodeDrives); }
TestRecords loadTests() { return load(kTestsFile, decodeTests); }

QString drivesFile() { return AppPaths::dataFile(kDrivesFile); }
QString testsFile() { return AppPaths::dataFile(kTestsFile); }

}  // namespace RecordStore

}  // namespace halvora

namespace {
template <class T>
void mix(std::size_t& seed, const T& v) {
    halvora::coding::hashAny(seed, v);
}
void mix(std::size_t& seed, const QDateTime& v) { halvora::coding::combine(seed, qHash(v)); }
void mix(std::size_t& seed, const std::optional<QDateTime>& v) {
    halvora::coding::combine(seed, v ? 1 : 0);
    if (v) mix(seed, *v);
}
}  // namespace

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
    for (const auto& [cause, day] : r.notified) {
        mix(seed, cause);
        mix(seed, day);
    }
    mix(seed, r.wearNotified);
    mix(seed, r.toldLevel);
    return seed;
}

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
