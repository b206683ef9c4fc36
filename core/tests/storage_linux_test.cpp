// Scans and cleans of a home folder laid out the way a Linux desktop keeps it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "storage.hpp"
#include "storage/catalog.hpp"
#include "storage/measure.hpp"
#include "storage_test_util.hpp"

namespace storage_linux_test {

using namespace zelvar;
using namespace zelvar::storage;
using namespace zelvar::storage::testing;
namespace fs = std::filesystem;

namespace {

const Category* category(const StorageReport& r, std::string_view id) {
    for (const auto& c : r.categories)
        if (c.id == id) return &c;
    return nullptr;
}

std::multiset<std::string> titles(const Category* c) {
    std::multiset<std::string> out;
    if (c)
        for (const auto& i : c->items) out.insert(i.title);
    return out;
}

const Item* item_of(const Category* c, std::string_view title) {
    if (c)
        for (const auto& i : c->items)
            if (i.title == title) return &i;
    return nullptr;
}

void record(const fs::path& trash, const std::string& name) {
    fs::create_directories(trash / "info");
    std::ofstream(trash / "info" / (name + ".trashinfo"))
        << "[Trash Info]\nPath=/somewhere/" << name << "\nDeletionDate=2026-01-02T03:04:05\n";
}

// A home with what a Linux desktop keeps in it, and a folder outside it.
struct LinuxHome {
    TempDir dir;
    fs::path home, outside, trash;
    // Files no category stands for.
    std::set<fs::path> unclaimed;

    LinuxHome() {
        home = dir.path / "home";
        outside = dir.path / "outside";
        trash = home / ".local/share/Trash";
        write_file(outside / "big.bin", 40000);
        write_file(home / ".cache/fontconfig/cache-1", 6000);
        write_file(home / ".cache/com.kestrune.halvora/Updates/next.zip", 3000);
        write_file(home / ".cache/pip/http/wheel", 9000);
        write_file(home / ".cache/uv/archive", 2000);
        write_file(home / ".cache/ccache/0/obj", 5000);
        write_file(home / ".cache/thumbnails/large/a.png", 1000);
        fs::create_directory_symlink(outside, home / ".cache/elsewhere");
        write_file(home / ".local/share/pnpm/store/v3/files/pkg", 4000);
        write_file(home / ".local/share/pnpm/other", 100);
        write_file(trash / "files/old.txt", 800);
        record(trash, "old.txt");
        write_file(trash / "files/album/photo.jpg", 12000);
        record(trash, "album");
        write_file(home / ".local/share/SomeApp/library.db", 7000);
        write_file(home / ".local/share/containers/storage/overlay/layer", 15000);
        write_file(home / ".local/share/xorg/Xorg.0.log", 500);
        write_file(home / ".var/app/org.example.App/data/save", 8000);
        write_file(home / "Downloads/tool_1.0_amd64.deb", 11000);
        write_file(home / "Downloads/Editor.AppImage", 3000);
        write_file(home / "Downloads/notes.txt", 100);
        unclaimed.insert(home / "Downloads/notes.txt");
        write_file(home / ".thunderbird/abc.default/Mail/Local Folders/Inbox", 2500);
        write_file(home / ".thunderbird/abc.default/ImapMail/imap.example.com/INBOX", 3500);
        write_file(home / ".thunderbird/abc.default/prefs.js", 100);
        unclaimed.insert(home / ".thunderbird/abc.default/prefs.js");
        write_file(home / ".local/bin/tool", 900);
        write_file(home / ".config/editor/settings.json", 200);
        write_file(home / ".xsession-errors", 300);
    }

    Storage analyser(const std::string& extra = "") const {
        auto s = Storage::from_json(R"({"home":")" + home.string() + R"(","probes":false,"threads":4)" + extra + "}");
        EXPECT_TRUE(s);
        return std::move(*s);
    }

    // Every file of the home that some category stands for, once. The Trash's
    // records belong with its items but aren't measured.
    std::uint64_t claimed_bytes() const {
        std::uint64_t sum = 0;
        for (const auto& e : fs::recursive_directory_iterator(home))
            if (e.is_regular_file() && !e.is_symlink() && !unclaimed.count(e.path()) &&
                e.path().parent_path() != trash / "info")
                sum += allocated(e.path());
        return sum;
    }
};

}  // namespace

TEST(StorageLinux, HomeIsMeasuredIntoItsCategories) {
    LinuxHome h;
    StorageReport r = h.analyser().scan(nullptr);

    struct Expect {
        const char* category;
        std::multiset<std::string> titles;
    };
    const Expect expected[] = {
        {"user_caches", {"fontconfig", "com.kestrune.halvora", "thumbnails"}},
        {"package_caches", {"pip", "uv", "ccache", "pnpm store"}},
        {"trash", {"old.txt", "album"}},
        {"app_data", {"SomeApp", "pnpm", "org.example.App"}},
        {"installers", {"tool_1.0_amd64.deb", "Editor.AppImage"}},
        {"containers", {"Podman containers and images"}},
        {"logs", {".xsession-errors", "Xorg logs"}},
        {"mail", {"Thunderbird mail"}},
        {"other", {".local \u203a bin", ".config \u203a editor"}},
    };
    for (const auto& e : expected) EXPECT_EQ(titles(category(r, e.category)), e.titles) << e.category;

    // Each file counts once, in the category that claims it, and nothing
    // behind a link is counted.
    EXPECT_EQ(r.found_total, h.claimed_bytes());
    const Item* pip = item_of(category(r, "package_caches"), "pip");
    ASSERT_NE(pip, nullptr);
    EXPECT_EQ(pip->size, allocated(h.home / ".cache/pip/http/wheel"));

    struct Clean {
        const char* category;
        const char* title;
        bool cleanable;
    };
    const Clean cleans[] = {
        {"user_caches", "com.kestrune.halvora", false},  // our own cache
        {"user_caches", "fontconfig", true},
        {"mail", "Thunderbird mail", false},
        {"trash", "album", true},
        {"installers", "tool_1.0_amd64.deb", true},
    };
    for (const auto& c : cleans) {
        const Item* i = item_of(category(r, c.category), c.title);
        ASSERT_NE(i, nullptr) << c.title;
        EXPECT_EQ(i->cleanable, c.cleanable) << c.title;
    }
    const Category* caches = category(r, "user_caches");
    EXPECT_EQ(caches->paths, std::vector<std::string>{(h.home / ".cache").string()});
}

TEST(StorageLinux, EmptyingTheTrashTakesEachRecordWithItsItem) {
    LinuxHome h;
    write_file(h.trash / "files/no-record.txt", 100);
    record(h.trash, "gone.txt");  // a record whose item went some other way stays
    auto result = h.analyser().clean(CleanRequest{"trash", {}});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->cleaned, 3u);
    EXPECT_TRUE(result->failures.empty());
    EXPECT_TRUE(fs::is_empty(h.trash / "files"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(h.trash / "info")) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"gone.txt.trashinfo"});
    EXPECT_TRUE(fs::exists(h.outside / "big.bin"));
}

TEST(StorageLinux, AnItemOrRecordThatCantGoKeepsTheOther) {
    LinuxHome h;
    const fs::path stuck = h.trash / "files/album/photo.jpg";
    const fs::path fixed = h.trash / "info/old.txt.trashinfo";
    if (std::system(("chattr +i '" + stuck.string() + "' '" + fixed.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no chattr";
    auto result = h.analyser().clean(CleanRequest{"trash", {}});
    std::system(("chattr -i '" + stuck.string() + "' '" + fixed.string() + "'").c_str());
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->cleaned, 0u);
    ASSERT_EQ(result->failures.size(), 2u);
    // The item its record can't follow stays whole; the record of an item
    // that couldn't go whole is back in place.
    EXPECT_TRUE(fs::exists(h.trash / "files/old.txt"));
    EXPECT_TRUE(fs::exists(fixed));
    EXPECT_TRUE(fs::exists(stuck));
    EXPECT_TRUE(fs::exists(h.trash / "info/album.trashinfo"));
    std::vector<std::string> info;
    for (const auto& e : fs::directory_iterator(h.trash / "info")) info.push_back(e.path().filename());
    EXPECT_EQ(info.size(), 2u);
}

TEST(StorageLinux, BaseFoldersFollowTheUsersVariables) {
    LinuxHome h;
    const fs::path cache = h.dir.path / "cache-elsewhere";
    write_file(cache / "browser/blob", 4000);
    ScopedEnv home("HOME", h.home.c_str());
    ScopedEnv var("XDG_CACHE_HOME", cache.c_str());
    ScopedEnv relative("XDG_DATA_HOME", "not/absolute");
    const catalog::Xdg own = catalog::Xdg::from_env(h.home.string() + "/");
    EXPECT_EQ(own.cache_home, cache);
    EXPECT_TRUE(own.data_home.empty());
    EXPECT_TRUE(catalog::Xdg::from_env(h.dir.path).cache_home.empty());  // another user's home

    StorageReport r = h.analyser().scan(nullptr);
    const Category* caches = category(r, "user_caches");
    ASSERT_NE(caches, nullptr);
    EXPECT_EQ(titles(caches), std::multiset<std::string>{"browser"});
    EXPECT_NE(category(r, "trash"), nullptr);  // the data folder's default stands
}

TEST(StorageLinux, DownloadFolderFromTheUsersDirectories) {
    const fs::path home = "/home/u";
    struct Case {
        const char* text;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements\"\n", home / "T\u00e9l\u00e9chargements"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR=\"/data/dl\"", fs::path("/data/dl")},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home},
        {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"\n", home / "My \"Files\""},
        {"XDG_DOWNLOAD_DIR=\"dl\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/unclosed\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOMEWORK\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(catalog::download_dir(c.text, home), c.expected) << c.text;

    LinuxHome h;
    write_file(h.home / ".config/user-dirs.dirs", 0);
    std::ofstream(h.home / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    write_file(h.home / "Fetched/other.rpm", 1000);
    const StorageReport r = h.analyser().scan(nullptr);
    EXPECT_EQ(titles(category(r, "installers")), std::multiset<std::string>{"other.rpm"});
}

// System places, scanned as an ordinary user: shown, never cleaned.
TEST(StorageLinux, SystemPlacesAreShownNotCleanedWithoutTheRights) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to change user";
    LinuxHome h;
    const fs::path own_tmp = "/tmp/zv-linux-" + std::to_string(::getpid());
    write_file(own_tmp / "scratch", 1000);
    std::system(("chown -R 65534:65534 '" + h.dir.path.string() + "' '" + own_tmp.string() + "'").c_str());
    ::chmod(h.dir.path.c_str(), 0755);
    auto json = in_child([&] {
        auto s = Storage::from_json(R"({"home":")" + h.home.string() + R"(","probes":false,"system":true})");
        return s ? to_json(s->scan(nullptr)) : std::string();
    }, true, false);
    std::error_code ec;
    fs::remove_all(own_tmp, ec);
    if (!json) GTEST_SKIP() << "can't change user";
    auto r = read_report(*json);
    ASSERT_TRUE(r) << *json;

    const Category* logs = category(*r, "logs");
    ASSERT_NE(logs, nullptr);
    bool system_log = false;
    for (const auto& i : logs->items) {
        const bool in_home = i.path && i.path->starts_with(h.home.string() + "/");
        EXPECT_EQ(i.cleanable, in_home) << *i.path;
        system_log |= !in_home;
    }
    EXPECT_TRUE(system_log || !fs::exists("/var/log"));
    const Category* temp = category(*r, "temporary");
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(titles(temp).count(own_tmp.filename().string()), 1u);
    for (const auto& i : temp->items) EXPECT_FALSE(i.cleanable);
}

TEST(StorageLinux, MayRemoveOnlyWhatIsWhollyTheUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to change user";
    TempDir t;
    const fs::path mine = t.path / "mine", theirs = t.path / "theirs", sticky = t.path / "sticky";
    write_file(mine / "a/f", 10);
    write_file(theirs / "b/f", 10);
    write_file(sticky / "c", 10);
    write_file(sticky / "d", 10);
    for (const fs::path& p : {mine / "a", mine / "a/f", mine, theirs / "b/f", sticky / "c"}) ::chown(p.c_str(), 65534, 65534);
    ::chmod(t.path.c_str(), 0755);
    ::chmod(sticky.c_str(), 01777);
    const std::pair<fs::path, bool> cases[] = {
        {mine / "a", false},      // the user's own, in the user's own folder
        {mine / "a", true},       // but something inside couldn't be read
        {theirs / "b", false},    // someone else's
        {theirs / "b/f", false},  // the user's own, in a folder the user can't change
        {sticky / "c", false},    // the user's own, in a shared folder
        {sticky / "d", false},    // someone else's, in a shared folder
        {t.path / "missing", false},
    };
    auto got = in_child([&] {
        std::string out;
        for (const auto& [path, refused] : cases) out += may_remove(path, refused) ? '1' : '0';
        return out;
    }, true, false);
    if (!got) GTEST_SKIP() << "can't change user";
    EXPECT_EQ(*got, "1000100");
}

}  // namespace storage_linux_test
