// SPDX-License-Identifier: GPL-3.0-or-later
// What System Data shows of a planted Linux home, and of the built-in demo and desktop, held
// against listings kept in the tree: a change to the catalog's table or its places that alters a
// text, an order, a category or what may be cleaned shows up as a difference here. Run with
// ZV_WRITE_EXPECTED=1 to write the listings again after a change that means to alter them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/json.hpp"
#include "storage/storage.hpp"
#include "storage/catalog.hpp"
#include "storage/measure.hpp"
#include "storage/probe.hpp"
#include "core_tests/storage_test_util.hpp"
#include "test_helpers/paths.hpp"

namespace storage_places_test {

using namespace zelvar;
using namespace zelvar::storage;
using namespace zelvar::storage::testing;
namespace fs = std::filesystem;

namespace {

const fs::path kExpected = fs::path(zelvar::testing::fixtures_dir()) / "storage";

// A home holding something of every kind a Linux computer keeps, each file a size of its own
// (in 4 KiB steps far apart) so the order of items and categories is the same on any file system.
struct PlantedHome {
    TempDir dir;
    fs::path home;

    PlantedHome() {
        home = dir.path / "home";
        std::size_t next = 1;
        auto put = [&](const fs::path& rel) { write_file(home / rel, 4096 * 3 * next++); };
        for (const char* rel : {
                 ".cache/fontconfig/cache-1",
                 ".cache/thumbnails/large/a.png",
                 ".cache/com.kestrune.halvora/Updates/next.zip",
                 ".cache/pip/http/wheel",
                 ".cache/uv/archive",
                 ".cache/ccache/0/obj",
                 ".cache/yarn/v6/pkg",
                 ".cache/go-build/00/x",
                 ".ccache/1/obj",
                 ".npm/_cacache/index",
                 ".bun/install/cache/pkg",
                 ".cargo/registry/cache/a.crate",
                 ".cargo/registry/src/a/lib.rs",
                 ".cargo/git/checkouts/b/c",
                 ".gradle/caches/d",
                 ".m2/repository/e.jar",
                 "go/pkg/mod/f",
                 ".conda/pkgs/g.tar.bz2",
                 ".local/share/pnpm/store/v3/files/pkg",
                 ".local/share/SomeApp/library.db",
                 ".local/share/keyrings/login.keyring",
                 ".local/share/recently-used.xbel",
                 ".local/share/Halvora/drives.json",
                 ".var/app/org.example.App/data/save",
                 ".var/app/org.example.Bare/config/x",
                 ".local/share/containers/storage/overlay/layer",
                 ".local/share/containers/podman/machine/vm.img",
                 ".local/share/docker/volumes/v",
                 ".local/share/gnome-boxes/images/box.qcow2",
                 ".local/share/libvirt/images/disk.img",
                 ".colima/_lima/colima/disk",
                 ".lima/default/disk",
                 ".xsession-errors",
                 ".local/share/xorg/Xorg.0.log",
                 ".local/state/someapp/log/a.log",
                 ".local/state/other/logs/b.log",
                 "Downloads/tool_1.0_amd64.deb",
                 "Downloads/lib_1%3a2.0_amd64.deb",
                 "Downloads/Editor.AppImage",
                 "Downloads/notes.txt",
                 ".thunderbird/abc.default/Mail/Local Folders/Inbox",
                 ".thunderbird/abc.default/ImapMail/imap.example.com/INBOX",
                 ".thunderbird/abc.default/prefs.js",
                 ".local/share/evolution/mail/local/cur",
                 "Android/Sdk/system-images/android-34/img",
                 "Android/Sdk/platforms/android-34/jar",
                 ".android/avd/Pixel.avd/data",
                 ".rustup/toolchains/stable/bin",
                 ".nvm/versions/node/v20/bin",
                 ".pyenv/versions/3.12/bin",
                 ".sdkman/candidates/java/bin",
                 ".local/bin/tool",
                 ".config/editor/settings.json",
                 "Documents/letter.odt",
             })
            put(rel);
        const fs::path trash = home / ".local/share/Trash";
        put(".local/share/Trash/files/old.txt");
        trash_record(trash, "old.txt");
        put(".local/share/Trash/files/album/photo.jpg");
        trash_record(trash, "album");
        fs::create_directory_symlink(dir.path / "outside", trash / "files/link");
        fs::create_directory_symlink(dir.path / "outside", home / ".cache/elsewhere");
        put("../outside/big.bin");
        const fs::path launcher = home / ".local/share/flatpak/exports/share/applications/org.example.App.desktop";
        fs::create_directories(launcher.parent_path());
        std::ofstream(launcher) << "[Desktop Entry]\nName=Example App\n";
    }

    Storage analyser(const fs::path& which) const {
        auto s = Storage::from_json(R"({"home":")" + which.string() + R"(","probes":false,"threads":2})");
        EXPECT_TRUE(s);
        return std::move(*s);
    }
};

// What a report's reader sees, without what differs from one run or file system to the next:
// times, dates and byte counts go; of a planted home, so does the name of the machine's volume,
// and the planted folders read as "~" and "<tmp>".
std::string listing(json::Value v, const PlantedHome* planted) {
    static const std::set<std::string> kVolatile = {
        "time",      "seconds",        "date",         "size",         "reclaimable", "cleanable_size",
        "in_trash",  "found_total",    "explained",    "other",        "safe_total",  "freed",
        "free_space_change"};
    struct Strip {
        void operator()(json::Value& v) const {
            if (v.is_array())
                for (auto& e : v.as_array()) (*this)(e);
            if (!v.is_object()) return;
            std::erase_if(v.as_object(), [](const auto& m) { return kVolatile.count(m.first) != 0; });
            for (auto& m : v.as_object()) (*this)(m.second);
        }
    };
    Strip{}(v);
    if (planted && v.is_object())
        std::erase_if(v.as_object(), [](const auto& m) { return m.first == "volume_name"; });
    std::string text = json::dump_pretty(v);
    if (planted)
        for (const auto& [from, to] : {std::pair{planted->home.string(), std::string("~")},
                                       std::pair{planted->dir.path.string(), std::string("<tmp>")}})
            for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
    return text + "\n";
}

std::string listing(const std::string& report_json, const PlantedHome* planted = nullptr) {
    auto v = json::parse(report_json);
    EXPECT_TRUE(v);
    return v ? listing(std::move(*v), planted) : std::string();
}

// The listing as kept in the tree; written anew when asked.
void expect_listing(const std::string& name, const std::string& got) {
    const fs::path file = kExpected / name;
    if (const char* write = std::getenv("ZV_WRITE_EXPECTED"); write && std::string(write) == "1") {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << got;
        return;
    }
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    std::stringstream want;
    want << in.rdbuf();
    if (want.str() == got) return;
    // The first line that differs, with its number, says more than two long texts.
    std::istringstream a(want.str()), b(got);
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(a, la)), more_b = static_cast<bool>(std::getline(b, lb));
        if (!more_a && !more_b) break;
        if (la != lb || more_a != more_b) {
            ADD_FAILURE() << name << ", line " << line << ":\n  kept: " << (more_a ? la : "(end)")
                          << "\n  now:  " << (more_b ? lb : "(end)");
            return;
        }
    }
}

json::Value text_or_null(const char* text) { return text ? json::Value(std::string(text)) : json::Value(); }

// Every text and rule of a row as the measurement uses it.
json::Value row_listing(const catalog::Row& r) {
    json::Object o;
    o.emplace_back("id", std::string(r.id.word()));
    o.emplace_back("title", std::string(r.title));
    o.emplace_back("explanation", std::string(r.explanation));
    o.emplace_back("group", std::string(r.group.word()));
    o.emplace_back("safety", std::string(safety_name(r.safety)));
    o.emplace_back("safety_reason", std::string(r.safety_reason));
    o.emplace_back("approximate_reason", text_or_null(r.approximate_reason));
    o.emplace_back("method", r.method ? json::Value(std::string(method_name(*r.method))) : json::Value());
    o.emplace_back("per_item", r.per_item);
    o.emplace_back("clean_title", text_or_null(r.clean_title));
    o.emplace_back("clean_note", text_or_null(r.clean_note));
    o.emplace_back("manage_title", text_or_null(r.manage_title));
    o.emplace_back("manage_command", text_or_null(r.manage_command));
    o.emplace_back("manage_url", text_or_null(r.manage_url));
    const catalog::Traits& t = r.traits;
    static const char* const kGuards[] = {"none", "mail", "desktop_names", "caches", "package_store", "whole_tool"};
    o.emplace_back("gathers_places", t.places != nullptr);
    o.emplace_back("guard", std::string(kGuards[static_cast<int>(t.guard)]));
    o.emplace_back("noun", std::string(t.noun));
    o.emplace_back("yours", text_or_null(t.yours));
    o.emplace_back("confirm_title", text_or_null(t.confirm_title));
    o.emplace_back("confirm_button", text_or_null(t.confirm_button));
    o.emplace_back("remainder", t.remainder);
    o.emplace_back("counted", t.counted);
    o.emplace_back("trash", t.trash);
    o.emplace_back("package_names", t.package_names);
    return json::Value(std::move(o));
}

}  // namespace

TEST(StoragePlaces, TheLinuxRowsReadAsKept) {
    json::Array rows;
    for (const auto& r : catalog::rows()) rows.push_back(row_listing(r));
    expect_listing("linux-rows.json", listing(json::Value(std::move(rows)), nullptr));
}

TEST(StoragePlaces, APlantedHomeShowsWhatItShowed) {
    PlantedHome h;
    expect_listing("planted-home.json", listing(to_json(h.analyser(h.home).scan(nullptr)), &h));

    // The kinds measured only beside the system's own places, asked of the catalog alone.
    probe::Facts facts;
    facts.swap = 2ull << 30;
    catalog::Context ctx{h.home, facts, false, true, {}, places_beside_temporary(), h.home};
    StorageReport system;
    for (const CategoryKind kind : {CategoryKind::DeveloperTools, CategoryKind::SwapSleep})
        for (auto& m : measure_categories(ctx, 2, CategoryId(kind), nullptr, nullptr))
            system.categories.push_back(std::move(m.category));
    expect_listing("planted-home-system.json", listing(to_json(system), &h));
}

TEST(StoragePlaces, AnEmptyHomeSaysWhatIsntThere) {
    PlantedHome h;
    fs::create_directories(h.dir.path / "empty");
    expect_listing("empty-home.json", listing(to_json(h.analyser(h.dir.path / "empty").scan(nullptr)), &h));
}

// The live measurement names no place, tool or fact of a Mac: those belong to the recorded demo,
// whose data and completion (demo.cpp, recorded.*) are the only sources that may name them.
TEST(StoragePlaces, NoMacPlaceOrToolInTheLiveSources) {
    const fs::path sources = fs::path(zelvar::testing::fixtures_dir()) / "../../core/src/storage";
    const std::set<std::string> recorded = {"demo.cpp", "recorded.cpp", "recorded.hpp"};
    const char* const kMac[] = {"~/Library",  "Library/",  "/private/var", "diskutil", "tmutil",
                                "xcrun",      "xcode-select", "plutil",   "TCC.db",   "Purgeable",
                                "\"purgeable\"", "/Applications", "/System/Volumes"};
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(sources)) {
        if (!entry.is_regular_file() || recorded.count(entry.path().filename().string())) continue;
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            // The report's own field keeps its name: a recorded report still has one.
            if (line.find("&StorageReport::purgeable") != std::string::npos) continue;
            for (const char* word : kMac)
                EXPECT_EQ(line.find(word), std::string::npos)
                    << entry.path().filename().string() << ":" << n << " names \u201c" << word << "\u201d: " << line;
        }
    }
    EXPECT_GT(files, 10u);
}

TEST(StoragePlaces, TheDemoAndTheDesktopShowWhatTheyShowed) {
    for (const char* which : {"demo", "desktop"}) {
        auto s = Storage::from_json(std::string(R"({"fixture":")") + which + "\"}");
        ASSERT_TRUE(s);
        expect_listing(std::string(which) + ".json", listing(to_json(s->scan(nullptr))));
    }
}

}  // namespace storage_places_test
