// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's records are defined once, below both sides of the C interface: what the engine
// writes comes back through the application's reader and writer byte for byte, from the recorded
// drives of the classifier's fixture and from the lists and events the C interface hands out.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Bridge/DriveBridge.hpp"
#include "zelvar_ffi.h"

namespace engine_round_trip_test {

using namespace halvora;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The engine's compact form of a recorded value, its members in the recorded order.
std::string compact(const nlohmann::ordered_json& j) { return j.dump(); }

std::string drivesOf(const std::string& fixture) {
    ZVBackend* backend = nullptr;
    char* err = nullptr;
    EXPECT_EQ(zv_backend_new_fixture(fixture.c_str(), &backend, &err), 0) << (err ? err : "");
    zv_string_free(err);
    char* json = nullptr;
    EXPECT_EQ(zv_drives(backend, &json, &err), 0) << (err ? err : "");
    std::string text = json ? json : "";
    zv_string_free(json);
    zv_string_free(err);
    zv_backend_free(backend);
    return text;
}

}  // namespace

TEST(EngineRoundTrip, RecordedDrivesComeBackByteForByte) {
    const auto cases = nlohmann::ordered_json::parse(readFile(std::string(ZV_FIXTURES_DIR) + "/classify/drives.json"));
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        const std::string text = compact(c.at("drive"));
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
        // Inside a record of the application's own, a drive keeps every member too.
        EXPECT_EQ(EngineJSON::fromJson<std::vector<Drive>>(EngineJSON::toJson(drives)), drives);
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

}  // namespace engine_round_trip_test
