// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's records are defined once, below both sides of the C interface: what the engine
// writes comes back through the application's reader and writer byte for byte, from the recorded
// drives of the classifier's fixture and from the lists, events, storage reports, self-test answers,
// volume facts and errors the C interface hands out.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Bridge/DriveBridge.hpp"
#include "Bridge/StorageBridge.hpp"
#include "app_tests/engine_support.hpp"
#include "zelvar_ffi.h"
#include "app_tests/test_json.hpp"
#include "test_helpers/paths.hpp"

namespace engine_round_trip_test {

using namespace halvora;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The engine's compact form of a recorded value, its members in the recorded order.
std::string compact(const TestJSON::Value& j) { return TestJSON::text(j); }

std::string drivesOf(const std::string& fixture) {
    ZVBackend* backend = nullptr;
    char* err = nullptr;
    EXPECT_EQ(zv_backend_new_fixture(fixture.c_str(), &backend, &err), ZV_OK) << (err ? err : "");
    zv_string_free(err);
    char* json = nullptr;
    EXPECT_EQ(zv_drives(backend, &json, &err), ZV_OK) << (err ? err : "");
    std::string text = json ? json : "";
    zv_string_free(json);
    zv_string_free(err);
    zv_backend_free(backend);
    return text;
}

// Texts the engine delivers to a callback.
void collect(void* user, const char* text) { static_cast<std::vector<std::string>*>(user)->emplace_back(text); }

template <class T>
void comesBack(const std::string& text) {
    EXPECT_EQ(EngineJSON::encode(EngineJSON::decode<T>(text)), text);
}

}  // namespace

TEST(EngineRoundTrip, RecordedDrivesComeBackByteForByte) {
    const auto cases = TestJSON::parse(readFile(std::string(zelvar::testing::fixtures_dir()) + "/classify/drives.json")).as_array();
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        ASSERT_TRUE(c.find("name") && c.find("drive"));
        SCOPED_TRACE(c.find("name")->as_string());
        const std::string text = compact(*c.find("drive"));
        EXPECT_EQ(EngineJSON::encode(EngineJSON::decode<Drive>(text)), text);
    }
}

TEST(EngineRoundTrip, TheInterfacesDriveListsComeBackByteForByte) {
    // The demo is a recorded Mac; the desktop has a drive behind a USB bridge and Linux's volumes.
    for (const std::string fixture : {"demo", "desktop"}) {
        SCOPED_TRACE(fixture);
        const std::string text = drivesOf(fixture);
        const auto drives = EngineJSON::decode<std::vector<Drive>>(text);
        ASSERT_FALSE(drives.empty());
        EXPECT_EQ(EngineJSON::encode(drives), text);
        // Through a JSON value of the application's, a drive keeps every member too.
        EXPECT_EQ(EngineJSON::decode<std::vector<Drive>>(TestJSON::text(TestJSON::parse(EngineJSON::encode(drives)))),
                  drives);
    }
}

TEST(EngineRoundTrip, DriveEventsComeBackAsTheyWereSent) {
    const Drive drive = EngineJSON::decode<std::vector<Drive>>(drivesOf("desktop")).front();
    for (const DriveEvent& sent : {DriveEvent::added(drive), DriveEvent::changed(drive), DriveEvent::removed("sdz")}) {
        std::vector<DriveEvent> heard;
        DriveWatch::readEvent(zelvar::model::to_json(sent), [&](DriveEvent e) { heard.push_back(std::move(e)); });
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard.front(), sent);
    }
    // An event that lacks what its type needs is dropped.
    for (const char* text : {R"({"type":"added"})", R"({"type":"removed"})", R"({"type":"moved","id":"sdz"})", "{"}) {
        bool heard = false;
        DriveWatch::readEvent(text, [&](DriveEvent) { heard = true; });
        EXPECT_FALSE(heard) << text;
    }
}

TEST(EngineRoundTrip, StorageReportsProgressAndCleansComeBackByteForByte) {
    // The demo is a recorded Mac; the desktop a Linux home. Every clean the report offers is made,
    // of a whole category or of its first item, and its outcome holds the category as it is after.
    for (const std::string fixture : {"demo", "desktop"}) {
        SCOPED_TRACE(fixture);
        ZVStorage* storage = nullptr;
        char* err = nullptr;
        const std::string options = R"({"fixture":")" + fixture + R"("})";
        ASSERT_EQ(zv_storage_new(options.c_str(), &storage, &err), ZV_OK) << (err ? err : "");
        std::vector<std::string> progress;
        const std::string report =
            answer([&](char** json, char** e) { return zv_storage_scan(storage, &collect, &progress, json, e); });
        comesBack<StorageReport>(report);
        ASSERT_FALSE(progress.empty());
        for (const auto& p : progress) comesBack<StorageProgress>(p);
        std::size_t cleans = 0;
        for (const StorageCategory& c : EngineJSON::decode<StorageReport>(report).categories) {
            if (!c.clean) continue;
            TestJSON::Array items;
            if (c.clean->per_item && !c.items.empty()) items.push_back(c.items.front().id);
            const std::string text =
                TestJSON::text(TestJSON::Object{{"category", std::string(c.id.word())}, {"items", std::move(items)}});
            const std::string outcome =
                answer([&](char** json, char** e) { return zv_storage_clean(storage, text.c_str(), json, e); });
            comesBack<StorageCleanResult>(outcome);
            cleans += EngineJSON::decode<StorageCleanResult>(outcome).after ? 1 : 0;
        }
        EXPECT_GT(cleans, 0u);
        zv_storage_free(storage);
    }
}

// The desktop's drives asked for self-tests, taken and refused; the volumes of this machine; and the
// errors of calls the engine refuses.
TEST(EngineRoundTrip, SelfTestAnswersVolumesAndErrorsComeBackByteForByte) {
    ZVBackend* desktop = nullptr;
    char* err = nullptr;
    ASSERT_EQ(zv_backend_new_fixture("desktop", &desktop, &err), ZV_OK) << (err ? err : "");
    zv_string_free(err);
    std::vector<std::string> answers, errors;
    for (const char* request : {R"({"drive":"sda","action":"extended"})", R"({"drive":"sda","action":"short"})",
                                R"({"drive":"sdb","action":"short"})", R"({"drive":"sda","action":"abort"})",
                                R"({"drive":"nvme0n1","action":"abort"})"})
        answers.push_back(answer([&](char** json, char** e) { return zv_drive_self_test(desktop, request, json, e); }));
    for (const char* request : {R"({"drive":"sdz","action":"short"})", R"({"drive":"sda","action":"long"})", "[]"}) {
        err = nullptr;
        char* json = nullptr;
        EXPECT_NE(zv_drive_self_test(desktop, request, &json, &err), ZV_OK) << request;
        errors.emplace_back(err ? err : "");
        zv_string_free(json);
        zv_string_free(err);
    }
    zv_backend_free(desktop);
    std::size_t taken = 0;
    for (const auto& text : answers) {
        SCOPED_TRACE(text);
        comesBack<DriveSelfTestAnswer>(text);
        taken += EngineJSON::decode<DriveSelfTestAnswer>(text).done ? 1 : 0;
    }
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, answers.size());
    for (const auto& text : errors) {
        SCOPED_TRACE(text);
        comesBack<zelvar::error::Error>(text);
    }

    TempDir dir;
    for (const std::string& path : {std::string("/"), std::string("/proc/self"), dir.path().string()}) {
        SCOPED_TRACE(path);
        comesBack<VolumeInfo>(answer([&](char** json, char** e) { return zv_volume_info(path.c_str(), json, e); }));
    }
}

}  // namespace engine_round_trip_test
