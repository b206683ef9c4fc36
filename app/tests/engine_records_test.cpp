// SPDX-License-Identifier: GPL-3.0-or-later
// Every kind of record the engine's demo hands out, taken through the C interface into the
// application's reader and written back as JSON. The records defined once for both sides
// (zelvar_records) must come back unchanged; each other record is declared on both sides of the
// interface, so a member added on one side and missed on the other shows up here: a member the
// engine writes that doesn't come back, comes back changed or isn't declared by the application
// (`kSkipped` lists those it leaves out on purpose), and a member the application declares that
// the engine never writes (`kUnwritten` lists those the demo can't show). Each entry gives its
// reason.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "Bridge/DriveBridge.hpp"
#include "Bridge/StorageBridge.hpp"
#include "engine_support.hpp"
#include "zelvar_ffi.h"
#include "engine_json.hpp"

namespace engine_records_test {

using namespace halvora;
namespace fs = std::filesystem;

namespace {

// A member named by the kind of record and its path from the record's top; "[]" stands for every
// element of a list.
struct Listed {
    const char* kind;
    const char* path;
    const char* reason;
};

// Members of the engine's JSON that the application's records don't read.
const std::vector<Listed> kSkipped = {};

// Members of the application's records that the demo never writes, though the engine can.
const std::vector<Listed> kUnwritten = {};

// ---------------------------------------------------------------- what the engine wrote

// Texts the engine delivers to a callback, on whichever thread it calls.
struct Delivered {
    std::mutex mutex;
    std::vector<std::string> texts;

    static void take(void* user, const char* text) {
        auto* self = static_cast<Delivered*>(user);
        std::lock_guard lock(self->mutex);
        self->texts.emplace_back(text);
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return texts;
    }
};

// The error text of an export that fails.
std::string refusal(const std::function<std::int32_t(char**)>& call) {
    char* err = nullptr;
    EXPECT_NE(call(&err), 0);
    std::string text = err ? err : "null";
    zv_string_free(err);
    return text;
}

// Every snapshot of one job, the final one last.
std::vector<std::string> jobTexts(const Json& request) {
    Delivered delivered;
    ZVJob* job = nullptr;
    char* err = nullptr;
    const std::string text = request.dump();
    EXPECT_EQ(zv_job_start(text.c_str(), &Delivered::take, &delivered, &job, &err), 0) << (err ? err : "");
    zv_string_free(err);
    if (!job) return {};
    const std::string final = answer([&](char** json, char** e) { return zv_job_wait(job, json, e); });
    zv_job_free(job);  // joins the job's thread, so every snapshot has been delivered
    auto texts = delivered.all();
    texts.push_back(final);
    return texts;
}

// ---------------------------------------------------------------- comparing

// The members each record type of the application declares, and whether the engine ever wrote
// them (null counts: the engine knows the member).
struct Declared {
    std::string kind, path;  // where the record was first declared
    std::map<std::string, bool> written;
    bool met = false;  // the engine wrote the record at all
};
using Survey = std::map<std::type_index, Declared>;

std::string member(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Enters record type T and every record type inside it in the survey.
template <class T>
void declare(Survey& survey, const std::string& kind, const std::string& path) {
    if constexpr (coding::IsOptional<T>::value) {
        declare<typename T::value_type>(survey, kind, path);
    } else if constexpr (IsVector<T>::value) {
        declare<typename T::value_type>(survey, kind, path + "[]");
    } else if constexpr (coding::Record<T>) {
        auto [it, fresh] = survey.try_emplace(typeid(T), Declared{kind, path, {}});
        if (!fresh) return;
        T record{};
        T::members(record, [&](const char* name, auto& field, const char* key = nullptr) {
            const std::string k = coding::keyFor(name, key, KeyStyle::snake);
            survey.at(typeid(T)).written.emplace(k, false);
            declare<std::remove_cvref_t<decltype(field)>>(survey, kind, member(path, k));
        });
    }
}

// What went wrong for one kind of record.
struct Findings {
    Findings(std::string k, Survey& s) : kind(std::move(k)), survey(s) {}

    std::string kind;
    Survey& survey;
    std::set<std::string> problems;
    std::set<std::string> seenSkips;

    bool skipped(const std::string& path) { return skipped(kind, path); }

    bool skipped(const std::string& in, const std::string& path) {
        for (const auto& s : kSkipped)
            if (in == s.kind && path == s.path) {
                seenSkips.insert(in + " " + path);
                return true;
            }
        return false;
    }
};

// Walks what the engine wrote beside what the application wrote back. A member the engine wrote
// as null has no value to come back; `undeclared` checks that the record knows it.
void compare(const Json& engine, const Json& ours, const std::string& path, Findings& f) {
    if (engine.is_object() && ours.is_object()) {
        for (const auto& [key, value] : engine.items()) {
            const std::string p = member(path, key);
            if (f.skipped(p) || value.is_null()) continue;
            if (!ours.contains(key))
                f.problems.insert(p + ": not read back by the application");
            else
                compare(value, ours[key], p, f);
        }
        for (const auto& [key, value] : ours.items())
            if (!engine.contains(key) || engine[key].is_null())
                f.problems.insert(member(path, key) + ": written back, but the engine wrote no value");
        return;
    }
    if (engine.is_array() && ours.is_array() && engine.size() == ours.size()) {
        for (std::size_t i = 0; i < engine.size(); ++i) compare(engine[i], ours[i], path + "[]", f);
        return;
    }
    if (engine != ours)
        f.problems.insert((path.empty() ? "the top" : path) + ": the engine wrote " + engine.dump() +
                          ", the application wrote back " + ours.dump());
}

// Marks in the survey what the engine wrote for record type T, and finds the members it wrote as
// null that T doesn't declare: `compare` can't see those.
template <class T>
void undeclared(const Json& engine, const std::string& path, Findings& f) {
    if constexpr (coding::IsOptional<T>::value) {
        undeclared<typename T::value_type>(engine, path, f);
    } else if constexpr (IsVector<T>::value) {
        if (engine.is_array())
            for (const auto& element : engine) undeclared<typename T::value_type>(element, path + "[]", f);
    } else if constexpr (coding::Record<T>) {
        if (!engine.is_object()) return;
        auto& declared = f.survey.at(typeid(T));
        declared.met = true;
        auto& written = declared.written;
        for (const auto& [key, value] : engine.items()) {
            const auto known = written.find(key);
            if (known != written.end()) known->second = true;
            const std::string p = member(path, key);
            if (value.is_null() && known == written.end() && !f.skipped(p))
                f.problems.insert(p + ": written as null, and not a member of the application's record");
        }
        T record{};
        T::members(record, [&](const char* name, auto& field, const char* key = nullptr) {
            const std::string k = coding::keyFor(name, key, KeyStyle::snake);
            if (auto it = engine.find(k); it != engine.end())
                undeclared<std::remove_cvref_t<decltype(field)>>(*it, member(path, k), f);
        });
    }
}

// One kind of record: the engine's texts, and the application's reader of them.
struct Kind {
    std::string name;
    std::vector<std::string> texts;
    // The application's reader of one text, written back as JSON.
    std::function<Json(const std::string&)> readBack;
    std::function<void(const Json&, Findings&)> check;
    std::function<void(Survey&)> declare;
};

// A kind the bridge reads with EngineJSON::decode, as its wrappers and callbacks do.
template <class T>
Kind decoded(std::string name, std::vector<std::string> texts) {
    return {name, std::move(texts),
            [](const std::string& text) { return EngineJSON::toJson(EngineJSON::decode<T>(text)); },
            [](const Json& engine, Findings& f) { undeclared<T>(engine, "", f); },
            [name](Survey& survey) { declare<T>(survey, name, ""); }};
}

// Drive events are built by the watch's event reader; written back in the engine's envelope.
Kind driveEvents(std::vector<std::string> texts) {
    return {"drive events", std::move(texts),
            [](const std::string& text) {
                Json out;
                DriveWatch::readEvent(text, [&](DriveEvent e) {
                    if (e.type == DriveEvent::Type::Removed) {
                        out = Json{{"type", "removed"}, {"id", e.id}};
                    } else {
                        out = Json{{"type", e.type == DriveEvent::Type::Added ? "added" : "changed"},
                                   {"drive", EngineJSON::toJson(e.drive)}};
                    }
                });
                return out;
            },
            [](const Json& engine, Findings& f) {
                if (auto drive = engine.find("drive"); drive != engine.end()) undeclared<Drive>(*drive, "drive", f);
            },
            [](Survey& survey) { declare<Drive>(survey, "drive events", "drive"); }};
}

// ---------------------------------------------------------------- the demo's records

std::vector<Kind> demoRecords(const fs::path& dir) {
    std::vector<Kind> kinds;
    ZVBackend* demo = nullptr;
    char* err = nullptr;
    EXPECT_EQ(zv_backend_new_fixture("demo", &demo, &err), 0);
    zv_string_free(err);
    if (!demo) return kinds;

    const std::string drives = answer([&](char** json, char** e) { return zv_drives(demo, json, e); });
    kinds.push_back(decoded<std::vector<Drive>>("drives", {drives}));
    const Json listed = Json::parse(drives);

    // Drive events: the drives present when the watch starts, then a USB drive that leaves, comes
    // back with its serial number and stops answering.
    Delivered events;
    ZVWatch* watch = nullptr;
    EXPECT_EQ(zv_watch_start(demo, &Delivered::take, &events, &watch, &err), 0);
    zv_string_free(err);
    const auto usb = std::find_if(listed.begin(), listed.end(), [](const Json& d) { return d.contains("usb"); });
    if (usb == listed.end()) return kinds;
    const std::string usbId = (*usb)["id"];
    Json back = *usb;
    back["usb"]["serial"] = "4C530001230512115453";
    for (const Json& command : {Json{{"cmd", "unplug"}, {"id", usbId}}, Json{{"cmd", "plug"}, {"drive", back}},
                                Json{{"cmd", "set_health"},
                                     {"id", usbId},
                                     {"health", {{"unavailable", "The drive didn't answer."}, {"detail", "gone"}}}}}) {
        const std::string text = command.dump();
        err = nullptr;
        EXPECT_EQ(zv_backend_fixture_command(demo, text.c_str(), &err), 0) << (err ? err : "");
        zv_string_free(err);
    }
    zv_watch_free(watch);
    kinds.push_back(driveEvents(events.all()));

    // Health with history: an older sample of each drive first, so that the trends have values.
    const fs::path history = dir / "history.json";
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::vector<std::string> reports, samples, trends, selfTests;
    for (const auto& drive : listed) {
        const std::string id = drive["id"], key = drive["key"];
        reports.push_back(
            answer([&](char** json, char** e) { return zv_health(demo, id.c_str(), nullptr, false, json, e); }));
        const Json plain = Json::parse(reports.back());
        if (plain["source"] == "none") continue;
        Json older = plain["values"];
        older["time"] = now - 40 * 86400;
        for (const char* counter : {"bytes_written", "bytes_read", "power_on_hours", "media_errors"})
            if (older.contains(counter)) older[counter] = older[counter].get<std::uint64_t>() / 2;
        if (older.contains("percentage_used") && older["percentage_used"] > 0)
            older["percentage_used"] = older["percentage_used"].get<std::int64_t>() - 1;
        const std::string sample = older.dump();
        err = nullptr;
        EXPECT_EQ(zv_history_record(history.c_str(), key.c_str(), "", sample.c_str(), &err), 0);
        zv_string_free(err);
        reports.push_back(
            answer([&](char** json, char** e) { return zv_health(demo, id.c_str(), history.c_str(), true, json, e); }));
        samples.push_back(
            answer([&](char** json, char** e) { return zv_history_samples(history.c_str(), key.c_str(), json, e); }));
        trends.push_back(
            answer([&](char** json, char** e) { return zv_history_trends(history.c_str(), key.c_str(), json, e); }));
        selfTests.push_back(answer(
            [&](char** json, char** e) { return zv_history_self_tests(history.c_str(), key.c_str(), json, e); }));
    }
    // A hard disk that has spun down, checked in the background: left asleep, its report says so.
    const std::string asleep =
        Json{{"cmd", "set_health"}, {"id", "disk8"}, {"health", {{"standby", true}, {"ata", Json::object()}}}}.dump();
    err = nullptr;
    EXPECT_EQ(zv_backend_fixture_command(demo, asleep.c_str(), &err), 0) << (err ? err : "");
    zv_string_free(err);
    reports.push_back(answer(
        [&](char** json, char** e) { return zv_health_unless_asleep(demo, "disk8", history.c_str(), true, json, e); }));
    kinds.push_back(decoded<std::vector<Sample>>("samples", samples));
    // The reports, their trends and the self-test results are the engine's own records: each comes
    // back byte for byte.
    for (const auto& text : reports) EXPECT_EQ(EngineJSON::encode(EngineJSON::decode<HealthReport>(text)), text);
    for (const auto& text : trends) {
        if (const auto t = EngineJSON::decode<std::optional<Trends>>(text)) {
            EXPECT_EQ(EngineJSON::encode(*t), text);
        }
    }
    for (const auto& text : selfTests)
        EXPECT_EQ(EngineJSON::encode(EngineJSON::decode<std::vector<SelfTestLine>>(text)), text);
    EXPECT_TRUE(std::any_of(selfTests.begin(), selfTests.end(), [](const auto& t) { return t != "[]"; }));

    kinds.push_back(decoded<zelvar::error::Error>(
        "errors", {refusal([&](char** e) {
                       char* json = nullptr;
                       const auto status = zv_health(demo, "disk99", nullptr, false, &json, e);
                       zv_string_free(json);
                       return status;
                   }),
                   refusal([&](char** e) { return zv_backend_fixture_command(demo, R"({"cmd":"eject"})", e); })}));
    zv_backend_free(demo);

    kinds.push_back(decoded<VolumeInfo>(
        "volume info", {answer([&](char** json, char** e) { return zv_volume_info(dir.c_str(), json, e); })}));

    // A job of each kind, and one that fails.
    const fs::path files = dir / "files";
    fs::create_directory(files);
    for (int i = 0; i < 3; ++i) std::ofstream(files / ("f" + std::to_string(i))) << std::string(4096, 'x');
    const fs::path checker = dir / "checker";
    std::ofstream(checker) << "#!/bin/sh\necho '** Checking volume'\necho 'The volume appears to be OK'\n"
                              "echo 'File System Check Exit Code is 0.'\n";
    fs::permissions(checker, fs::perms::owner_all);
    setenv("HALVORA_FSCK", checker.c_str(), 1);
    std::vector<std::string> snapshots;
    for (const Json& request :
         {Json{{"type", "speed"}, {"path", dir.string()}, {"options", {{"size", 4 << 20}, {"random_seconds", 0.2}}}},
          Json{{"type", "free_space"}, {"path", dir.string()}, {"options", {{"size", 4 << 20}, {"keep_free", 0}}}},
          Json{{"type", "read_files"}, {"path", files.string()}}, Json{{"type", "fs_check"}, {"target", dir.string()}},
          Json{{"type", "read_files"}, {"path", (dir / "missing").string()}}}) {
        const auto texts = jobTexts(request);
        snapshots.insert(snapshots.end(), texts.begin(), texts.end());
    }
    unsetenv("HALVORA_FSCK");
    kinds.push_back(decoded<JobSnapshot>("job snapshots", snapshots));

    // The storage demo: a scan with its progress, a clean of a whole category and one of items.
    ZVStorage* storage = nullptr;
    EXPECT_EQ(zv_storage_new(R"({"fixture":"demo"})", &storage, &err), 0);
    zv_string_free(err);
    if (!storage) return kinds;
    Delivered progress;
    const std::string report =
        answer([&](char** json, char** e) { return zv_storage_scan(storage, &Delivered::take, &progress, json, e); });
    kinds.push_back(decoded<StorageReport>("storage reports", {report}));
    kinds.push_back(decoded<StorageProgress>("storage progress", progress.all()));
    std::vector<std::string> cleans;
    const Json scanned = Json::parse(report);
    for (const auto& category : scanned["categories"]) {
        if (!category.contains("clean") || category["clean"].is_null()) continue;
        Json request{{"category", category["id"]}, {"items", Json::array()}};
        if (category["clean"]["per_item"] && !category["items"].empty())
            request["items"].push_back(category["items"][0]["id"]);
        const std::string text = request.dump();
        cleans.push_back(
            answer([&](char** json, char** e) { return zv_storage_clean(storage, text.c_str(), json, e); }));
    }
    kinds.push_back(decoded<StorageCleanResult>("storage clean results", cleans));
    zv_storage_free(storage);
    return kinds;
}

}  // namespace

TEST(EngineRecordsTest, EveryMemberCrossesTheInterfaceBothWaysOrIsListedWithItsReason) {
    TempDir dir;
    Survey survey;
    std::set<std::string> seenSkips;
    for (const auto& kind : demoRecords(dir.path())) {
        SCOPED_TRACE(kind.name);
        if (kind.texts.empty()) ADD_FAILURE() << "the demo gave no " << kind.name;
        kind.declare(survey);
        Findings f(kind.name, survey);
        for (const auto& text : kind.texts) {
            const Json engine = Json::parse(text);
            compare(engine, kind.readBack(text), "", f);
            kind.check(engine, f);
        }
        for (const auto& p : f.problems) ADD_FAILURE() << kind.name << ": " << p;
        seenSkips.insert(f.seenSkips.begin(), f.seenSkips.end());
    }
    // A record the engine never wrote counts once, not once for each of its members.
    std::set<std::string> unwritten;
    for (const auto& [type, d] : survey) {
        if (!d.met) unwritten.insert(d.kind + ": " + d.path);
        for (const auto& [key, written] : d.written)
            if (d.met && !written) unwritten.insert(d.kind + ": " + member(d.path, key));
    }
    std::set<std::string> listed;
    for (const auto& u : kUnwritten) listed.insert(std::string(u.kind) + ": " + u.path);
    for (const auto& where : unwritten)
        if (!listed.count(where))
            ADD_FAILURE() << where << ": declared by the application, never written by the engine";
    // Both lists name only what the demo shows, so neither can go stale.
    for (const auto& s : kSkipped)
        EXPECT_TRUE(seenSkips.count(std::string(s.kind) + " " + s.path)) << s.kind << ": " << s.path;
    for (const auto& where : listed) EXPECT_TRUE(unwritten.count(where)) << where;
}

}  // namespace engine_records_test
