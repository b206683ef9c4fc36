// SPDX-License-Identifier: GPL-3.0-or-later
// Every drive the recorded fixtures and the fake machine trees give, held against a checked-in
// list: its id and key (the history, the app's records and its settings are kept under the key),
// its volumes' names and mount points (a test's record names its volume by them), and the whole
// drive record. A change to how disks are read or classified must leave all of it as it was, or a
// person's history splits in two. With ZV_RECORD_IDENTITY=1 the test writes the lists instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "drives/fixture.hpp"
#include "test_helpers/linux_fake_tree.hpp"
#include "system/system.hpp"
#include "test_helpers/paths.hpp"

namespace drive_identity_test {

using namespace zelvar;

namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string fixtures(const std::string& rel) { return std::string(zelvar::testing::fixtures_dir()) + "/" + rel; }

std::vector<model::Drive> fixture_drives(std::string_view text) {
    auto b = fixture::FixtureBackend::from_json(text);
    EXPECT_TRUE(b) << (b ? "" : b.error().message());
    if (!b) return {};
    auto d = (*b)->drives();
    EXPECT_TRUE(d);
    return d ? *d : std::vector<model::Drive>{};
}

// A fixture document holding one snapshot, for the recordings that are a snapshot alone.
std::string fixture_of_snapshot(const std::string& snapshot) { return R"({"snapshots":[)" + snapshot + "]}"; }

struct Lists {
    std::string keys;
    std::string drives;

    void add(const std::string& source, const std::vector<model::Drive>& list) {
        for (const auto& d : list) {
            keys += source + "\t" + d.id + "\t" + d.key + "\n";
            for (const auto& v : d.volumes)
                keys += source + "\t" + d.id + "\tvolume\t" + v.device_name + "\t" + v.name.value_or("-") + "\t" +
                        v.mount_point.value_or("-") + "\n";
            drives += source + "\t" + model::to_json(d) + "\n";
        }
    }
};

Lists all_lists() {
    Lists out;
    out.add("demo", fixture_drives("demo"));
    out.add("desktop", fixture_drives("desktop"));
    out.add("standby/asleep.json", fixture_drives(read_text(fixtures("standby/asleep.json"))));

    // The classification cases: each a recorded snapshot beside the drive it gives.
    auto cases = json::parse(read_text(fixtures("classify/drives.json")));
    EXPECT_TRUE(cases) << (cases ? "" : cases.error().message());
    if (cases)
        for (const auto& c : cases->as_array())
            out.add("classify/drives.json:" + c.find("name")->as_string(),
                    fixture_drives(fixture_of_snapshot(json::dump(*c.find("snapshot")))));

    // The fake machine trees, scanned as the machine itself is (the snapshots recorded from them
    // give the same drives).
    for (const char* tree : {"machine", "buses"}) {
        system::Config config;
        config.roots = fake::roots_at(fixtures(std::string("linux/") + tree));
        system::SystemBackend backend(std::move(config));
        auto d = backend.drives();
        EXPECT_TRUE(d);
        if (!d) continue;
        // A device's id is drawn from its place in the tree, which lies wherever the checkout is:
        // only whether there is one is the drive's own.
        for (auto& drive : *d)
            if (drive.health_support.entry_id) drive.health_support.entry_id = 1;
        out.add(std::string("linux/") + tree, *d);
    }
    return out;
}

TEST(DriveIdentity, EveryRecordedDriveKeepsItsKeyAndRecord) {
    const Lists lists = all_lists();
    const std::string keys_path = fixtures("identity/keys.txt");
    const std::string drives_path = fixtures("identity/drives.txt");
    if (std::getenv("ZV_RECORD_IDENTITY")) {
        std::filesystem::create_directories(fixtures("identity"));
        std::ofstream(keys_path, std::ios::binary | std::ios::trunc) << lists.keys;
        std::ofstream(drives_path, std::ios::binary | std::ios::trunc) << lists.drives;
        return;
    }
    EXPECT_EQ(lists.keys, read_text(keys_path));
    EXPECT_EQ(lists.drives, read_text(drives_path));
}

}  // namespace

}  // namespace drive_identity_test
