// SPDX-License-Identifier: GPL-3.0-or-later
// Every kind of record the engine's demo hands out, taken through the C interface into the
// application's reader and written back as the engine's text. The application reads the engine's
// records with the engine's own tables, so no list of members is kept on its side to go stale;
// what this checks is that each text survives the crossing: every member the engine wrote, null
// ones too, comes back with the same value, and nothing comes back that the engine didn't write
// (`kSkipped` lists members the application leaves out on purpose, each with its reason). The
// drive events go through the watch's own event reader, which builds them apart from the tables.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Bridge/DriveBridge.hpp"
#include "Bridge/StorageBridge.hpp"
#include "app_tests/engine_support.hpp"
#include "zelvar_ffi.h"
#include "app_tests/test_json.hpp"

namespace engine_records_test {

using namespace halvora;
namespace fs = std::filesystem;
using TestJSON::Array;
using TestJSON::Object;
using TestJSON::Value;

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
std::vector<std::string> jobTexts(const Value& request) {
    Delivered delivered;
    ZVJob* job = nullptr;
    char* err = nullptr;
    const std::string text = TestJSON::text(request);
    EXPECT_EQ(zv_job_start(text.c_str(), &Delivered::take, &delivered, nullptr, &job, &err), ZV_OK) << (err ? err : "");
    zv_string_free(err);
    if (!job) return {};
    const std::string final = answer([&](char** json, char** e) { return zv_job_wait(job, json, e); });
    zv_job_free(job);  // joins the job's thread, so every snapshot has been delivered
    auto texts = delivered.all();
    texts.push_back(final);
    return texts;
}

// ---------------------------------------------------------------- comparing

std::string member(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }

// What went wrong for one kind of record.
struct Findings {
    std::string kind;
    std::set<std::string> problems;
    std::set<std::string> seenSkips;

    bool skipped(const std::string& path) {
        for (const auto& s : kSkipped)
            if (kind == s.kind && path == s.path) {
                seenSkips.insert(kind + " " + path);
                return true;
            }
        return false;
    }
};

// Walks what the engine wrote beside what the application wrote back: every member, null ones
// too, must come back with the same value, and nothing may come back that the engine didn't write.
void compare(const Value& engine, const Value& ours, const std::string& path, Findings& f) {
    if (engine.is_object() && ours.is_object()) {
        for (const auto& [key, value] : engine.as_object()) {
            const std::string p = member(path, key);
            if (f.skipped(p)) continue;
            if (const Value* back = ours.find(key))
                compare(value, *back, p, f);
            else
                f.problems.insert(p + ": not read back by the application");
        }
        for (const auto& [key, value] : ours.as_object())
            if (!engine.find(key)) f.problems.insert(member(path, key) + ": written back, but the engine wrote none");
        return;
    }
    if (engine.is_array() && ours.is_array() && engine.as_array().size() == ours.as_array().size()) {
        for (std::size_t i = 0; i < engine.as_array().size(); ++i)
            compare(engine.as_array()[i], ours.as_array()[i], path + "[]", f);
        return;
    }
    if (engine != ours)
        f.problems.insert((path.empty() ? "the top" : path) + ": the engine wrote " + TestJSON::text(engine) +
                          ", the application wrote back " + TestJSON::text(ours));
}

// One kind of record: the engine's texts, and the application's reader of them.
struct Kind {
    std::string name;
    std::vector<std::string> texts;
    // The application's reader of one text, written back as JSON.
    std::function<Value(const std::string&)> readBack;
};

// A kind the bridge reads with EngineJSON::decode, as its wrappers and callbacks do.
template <class T>
Kind decoded(std::string name, std::vector<std::string> texts) {
    return {std::move(name), std::move(texts),
            [](const std::string& text) { return TestJSON::of(EngineJSON::decode<T>(text)); }};
}

// Drive events are built by the watch's event reader; written back in the engine's envelope.
Kind driveEvents(std::vector<std::string> texts) {
    return {"drive events", std::move(texts), [](const std::string& text) {
                Value out;
                DriveWatch::readEvent(text, [&](DriveEvent e) {
                    if (e.type == DriveEvent::Type::Removed) {
                        out = Object{{"type", "removed"}, {"id", e.id}};
                    } else {
                        out = Object{{"type", e.type == DriveEvent::Type::Added ? "added" : "changed"},
                                     {"drive", TestJSON::of(e.drive)}};
                    }
                });
                return out;
            }};
}

// ---------------------------------------------------------------- the demo's records

std::vector<Kind> demoRecords(const fs::path& dir) {
    std::vector<Kind> kinds;
    ZVBackend* demo = nullptr;
    char* err = nullptr;
    EXPECT_EQ(zv_backend_new_fixture("demo", &demo, &err), ZV_OK);
    zv_string_free(err);
    if (!demo) return kinds;

    const std::string drives = answer([&](char** json, char** e) { return zv_drives(demo, json, e); });
    kinds.push_back(decoded<std::vector<Drive>>("drives", {drives}));
    const Value listedValue = TestJSON::parse(drives);
    const Array& listed = listedValue.as_array();

    // Drive events: the drives present when the watch starts, then a USB drive that leaves, comes
    // back with its serial number and stops answering.
    Delivered events;
    ZVWatch* watch = nullptr;
    EXPECT_EQ(zv_watch_start(demo, &Delivered::take, &events, nullptr, &watch, &err), ZV_OK);
    zv_string_free(err);
    const auto usb = std::find_if(listed.begin(), listed.end(), [](const Value& d) { return d.find("usb") != nullptr; });
    if (usb == listed.end()) return kinds;
    const std::string usbId = usb->find("id")->as_string();
    Value back = *usb;
    TestJSON::at(back, "/usb/serial") = "4C530001230512115453";
    for (const Value& command : {Value(Object{{"cmd", "unplug"}, {"id", usbId}}),
                                 Value(Object{{"cmd", "plug"}, {"drive", back}}),
                                 Value(Object{{"cmd", "set_health"},
                                              {"id", usbId},
                                              {"health", Object{{"unavailable", "The drive didn't answer."},
                                                                {"detail", "gone"}}}})}) {
        const std::string text = TestJSON::text(command);
        err = nullptr;
        EXPECT_EQ(zv_backend_fixture_command(demo, text.c_str(), &err), ZV_OK) << (err ? err : "");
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
        const std::string id = drive.find("id")->as_string(), key = drive.find("key")->as_string();
        reports.push_back(
            answer([&](char** json, char** e) { return zv_health(demo, id.c_str(), nullptr, false, json, e); }));
        const Value plain = TestJSON::parse(reports.back());
        if (*plain.find("source") == Value("none")) continue;
        Value older = *plain.find("values");
        TestJSON::member(older, "time") = now - 40 * 86400;
        for (const char* counter : {"bytes_written", "bytes_read", "power_on_hours", "media_errors"})
            if (const Value* v = older.find(counter)) TestJSON::member(older, counter) = v->as_uint() / 2;
        if (const Value* used = older.find("percentage_used"); used && used->as_uint() > 0)
            TestJSON::member(older, "percentage_used") = used->as_uint() - 1;
        const std::string sample = TestJSON::text(older);
        err = nullptr;
        EXPECT_EQ(zv_history_record(history.c_str(), key.c_str(), "", sample.c_str(), &err), ZV_OK);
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
        TestJSON::text(Object{{"cmd", "set_health"},
                              {"id", "disk8"},
                              {"health", Object{{"standby", true}, {"ata", Object{}}}}});
    err = nullptr;
    EXPECT_EQ(zv_backend_fixture_command(demo, asleep.c_str(), &err), ZV_OK) << (err ? err : "");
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
        EXPECT_EQ(EngineJSON::encode(EngineJSON::decode<std::vector<DriveSelfTestLine>>(text)), text);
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
    for (const Value& request :
         {Value(Object{{"type", "speed"},
                       {"path", dir.string()},
                       {"options", Object{{"size", 4 << 20}, {"random_seconds", 0.2}}}}),
          Value(Object{{"type", "free_space"},
                       {"path", dir.string()},
                       {"options", Object{{"size", 4 << 20}, {"keep_free", 0}}}}),
          Value(Object{{"type", "read_files"}, {"path", files.string()}}),
          Value(Object{{"type", "fs_check"}, {"target", dir.string()}}),
          Value(Object{{"type", "read_files"}, {"path", (dir / "missing").string()}})}) {
        const auto texts = jobTexts(request);
        snapshots.insert(snapshots.end(), texts.begin(), texts.end());
    }
    unsetenv("HALVORA_FSCK");
    kinds.push_back(decoded<JobSnapshot>("job snapshots", snapshots));

    // The storage demo: a scan with its progress, a clean of a whole category and one of items.
    ZVStorage* storage = nullptr;
    EXPECT_EQ(zv_storage_new(R"({"fixture":"demo"})", &storage, &err), ZV_OK);
    zv_string_free(err);
    if (!storage) return kinds;
    Delivered progress;
    const std::string report =
        answer([&](char** json, char** e) { return zv_storage_scan(storage, &Delivered::take, &progress, json, e); });
    kinds.push_back(decoded<StorageReport>("storage reports", {report}));
    kinds.push_back(decoded<StorageProgress>("storage progress", progress.all()));
    std::vector<std::string> cleans;
    const Value scanned = TestJSON::parse(report);
    for (const auto& category : scanned.find("categories")->as_array()) {
        const Value* clean = category.find("clean");
        if (!clean || clean->is_null()) continue;
        Array items;
        if (clean->find("per_item")->as_bool() && !category.find("items")->as_array().empty())
            items.push_back(*category.find("items")->as_array().front().find("id"));
        const std::string text = TestJSON::text(Object{{"category", *category.find("id")}, {"items", items}});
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
    std::set<std::string> seenSkips;
    for (const auto& kind : demoRecords(dir.path())) {
        SCOPED_TRACE(kind.name);
        if (kind.texts.empty()) ADD_FAILURE() << "the demo gave no " << kind.name;
        Findings f{kind.name, {}, {}};
        for (const auto& text : kind.texts) compare(TestJSON::parse(text), kind.readBack(text), "", f);
        for (const auto& p : f.problems) ADD_FAILURE() << kind.name << ": " << p;
        seenSkips.insert(f.seenSkips.begin(), f.seenSkips.end());
    }
    // The list names only what the demo shows, so it can't go stale.
    for (const auto& s : kSkipped)
        EXPECT_TRUE(seenSkips.count(std::string(s.kind) + " " + s.path)) << s.kind << ": " << s.path;
}

}  // namespace engine_records_test
