// SPDX-License-Identifier: GPL-3.0-or-later
// Scans and cleans of a home folder laid out the way a Linux desktop keeps it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "test_main/root_only.hpp"
#include "storage/storage.hpp"
#include "storage/catalog.hpp"
#include "storage/measure.hpp"
#include "storage/probe.hpp"
#include "core_tests/storage_test_util.hpp"

namespace storage_linux_test {

using namespace zelvar;
using namespace zelvar::storage;
using namespace zelvar::storage::testing;
namespace fs = std::filesystem;

namespace {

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
        trash_record(trash, "old.txt");
        write_file(trash / "files/album/photo.jpg", 12000);
        trash_record(trash, "album");
        write_file(home / ".local/share/SomeApp/library.db", 7000);
        write_file(home / ".local/share/containers/storage/overlay/layer", 15000);
        write_file(home / ".local/share/xorg/Xorg.0.log", 500);
        write_file(home / ".var/app/org.example.App/data/save", 8000);
        write_file(home / ".var/app/org.example.Bare/config/x", 600);
        write_file(home / ".local/share/keyrings/login.keyring", 400);
        write_file(home / ".local/share/recently-used.xbel", 300);
        write_file(home / ".local/share/flatpak/exports/share/applications/org.example.App.desktop", 0);
        std::ofstream(home / ".local/share/flatpak/exports/share/applications/org.example.App.desktop")
            << "[Desktop Action new]\nName=New Window\n[Desktop Entry]\nName[de]=Beispiel\nName=Example App\n";
        write_file(home / "Downloads/tool_1.0_amd64.deb", 11000);
        write_file(home / "Downloads/Editor.AppImage", 3000);
        write_file(home / "Downloads/debian-12.8.0-amd64-netinst.iso", 6000);
        write_file(home / "Downloads/raspios-lite.IMG", 5000);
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
        {"app_data",
         {"SomeApp", "pnpm", "Example App", "org.example.Bare", "keyrings", "recently-used.xbel", "flatpak"}},
        {"installers", {"tool_1.0_amd64.deb", "Editor.AppImage", "debian-12.8.0-amd64-netinst.iso", "raspios-lite.IMG"}},
        {"containers", {"Podman containers and images"}},
        {"logs", {".xsession-errors", "Xorg logs"}},
        {"mail", {"Thunderbird mail"}},
        {"other", {"~/.local/bin", "~/.config/editor"}},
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
        {"installers", "debian-12.8.0-amd64-netinst.iso", true},
        // The desktop's own data stays; a Flatpak app's folder is the person's to review.
        {"app_data", "keyrings", false},
        {"app_data", "recently-used.xbel", false},
        {"app_data", "flatpak", false},
        {"app_data", "Example App", true},
        {"app_data", "org.example.Bare", true},
    };
    for (const auto& c : cleans) {
        const Item* i = item_of(category(r, c.category), c.title);
        ASSERT_NE(i, nullptr) << c.title;
        EXPECT_EQ(i->cleanable, c.cleanable) << c.title;
    }
    const Category* apps = category(r, "app_data");
    EXPECT_EQ(item_of(apps, "keyrings")->note, "Used by the desktop; left alone.");
    EXPECT_TRUE(item_of(apps, "flatpak")
                    ->note->ends_with("\u201cflatpak uninstall --unused\u201d removes the runtimes no "
                                      "installed app needs."));
    const Item* app = item_of(apps, "Example App");
    EXPECT_EQ(app->detail, "org.example.App");
    EXPECT_EQ(app->note, "Its settings and saved data go with it.");
    EXPECT_EQ(apps->cleanable_items, 4u);  // SomeApp, pnpm and the two apps' folders
    EXPECT_EQ(apps->item_count, 7u);
    const Category* caches = category(r, "user_caches");
    EXPECT_EQ(caches->paths, std::vector<std::string>{(h.home / ".cache").string()});
}

TEST(StorageLinux, EmptyingTheTrashTakesEachRecordWithItsItem) {
    LinuxHome h;
    write_file(h.trash / "files/no-record.txt", 100);
    trash_record(h.trash, "gone.txt");  // a record whose item went some other way stays
    auto result = h.analyser().clean(CleanRequest{CategoryKind::Trash, {}});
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
    auto result = h.analyser().clean(CleanRequest{CategoryKind::Trash, {}});
    EXPECT_EQ(std::system(("chattr -i '" + stuck.string() + "' '" + fixed.string() + "'").c_str()), 0);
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

// The XDG variables name the person's folders, for the home HOME names: a cache folder beside the
// home that the person owns is theirs. Root owns every folder of the system, so for root only one
// inside the home is.
TEST(StorageLinux, BaseFoldersFollowTheUsersVariables) {
    LinuxHome h;
    const fs::path cache = h.dir.path / "cache-elsewhere";
    write_file(cache / "browser/blob", 4000);
    ScopedEnv var("XDG_CACHE_HOME", cache.c_str());
    ScopedEnv relative("XDG_DATA_HOME", "not/absolute");
    const catalog::Xdg own = catalog::Xdg::from_env();
    EXPECT_EQ(own.cache_home, cache);
    EXPECT_TRUE(own.data_home.empty());
    if (::geteuid() == 0) {
        const std::string give = "chown -R 65534:65534 '" + h.dir.path.string() + "'";
        ASSERT_EQ(std::system(give.c_str()), 0);
        ::chmod(h.dir.path.c_str(), 0755);
    }

    // The caches measured, as the plain user "nobody" or as root, with HOME at `named`; and the notes.
    auto caches = [&](bool plain, const fs::path& named) {
        return in_child(
            [&]() -> std::string {
                ::setenv("HOME", named.c_str(), 1);
                StorageOptions o;
                o.home = h.home.string();
                o.probes = false;
                // The cache folder lies beside the home in the temporary folder.
                o.places = places_beside_temporary();
                auto s = Storage::create(o);
                if (!s) return "no analyser";
                const StorageReport r = s->scan(nullptr);
                std::string out = titles(category(r, "user_caches")).count("browser") ? "beside" : "default";
                if (!category(r, "trash")) out += ", no trash";  // the data folder's default stands
                for (const auto& n : r.notes)
                    if (n.starts_with("XDG_")) out += "; " + n;
                return out;
            },
            plain, false);
    };
    const auto plain = caches(true, h.home.string() + "/");
    if (!plain) GTEST_SKIP() << "can't change user";
    EXPECT_EQ(*plain, "beside");
    // Another home's settings aren't this one's.
    EXPECT_EQ(caches(true, h.dir.path), "default");
    if (::geteuid() == 0) {
        EXPECT_EQ(caches(false, h.home),
                  "default; XDG_CACHE_HOME points at " + cache.string() + "; Halvora uses ~/.cache.");
    }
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
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("needs to change user");
    LinuxHome h;
    const fs::path own_tmp = "/tmp/zv-linux-" + std::to_string(::getpid());
    write_file(own_tmp / "scratch", 1000);
    const std::string give = "chown -R 65534:65534 '" + h.dir.path.string() + "' '" + own_tmp.string() + "'";
    ASSERT_EQ(std::system(give.c_str()), 0);
    ::chmod(h.dir.path.c_str(), 0755);
    auto json = in_child(
        [&] {
            StorageOptions o;
            o.home = h.home.string();
            o.probes = false;
            o.system = true;
            o.places = places_beside_temporary();
            auto s = Storage::create(o);
            return s ? to_json(s->scan(nullptr)) : std::string();
        },
        true, false);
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
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("needs to change user");
    TempDir t;
    const fs::path mine = t.path / "mine", theirs = t.path / "theirs", sticky = t.path / "sticky";
    write_file(mine / "a/f", 10);
    write_file(theirs / "b/f", 10);
    write_file(sticky / "c", 10);
    write_file(sticky / "d", 10);
    for (const fs::path& p : {mine / "a", mine / "a/f", mine, theirs / "b/f", sticky / "c"})
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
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
    auto got = in_child(
        [&] {
            std::string out;
            for (const auto& [path, refused] : cases) out += may_remove(path, refused) ? '1' : '0';
            return out;
        },
        true, false);
    if (!got) GTEST_SKIP() << "can't change user";
    EXPECT_EQ(*got, "1000100");
}

namespace {

// A system laid out the Linux way: logs with the journal, and APT's downloads, all root's.
struct LinuxSystem {
    TempDir dir;
    fs::path log, apt, os_release, mountinfo;
    LinuxSystem() {
        log = dir.path / "log";
        apt = dir.path / "apt";
        write_file(log / "journal/0123abcd/system.journal", 8000);
        write_file(log / "syslog", 3000);
        write_file(log / "apt/history.log", 1000);
        write_file(apt / "archives/tool_2.0_amd64.deb", 9000);
        write_file(apt / "archives/lock", 0);
        fs::create_directories(apt / "archives/partial");
        os_release = dir.path / "os-release";
        std::ofstream(os_release) << "NAME=\"Testix\"\nPRETTY_NAME=\"Testix 1.0 (test)\"\n";
        mountinfo = dir.path / "mountinfo";
        std::ofstream(mountinfo) << "";
        ::chmod(dir.path.c_str(), 0755);
    }

    // A scan of `home` with these folders in the system's places, in a child of its own that runs
    // as root or as the plain user "nobody"; none when the child can't be set up.
    std::optional<StorageReport> scan(const fs::path& home, bool plain) const {
        auto json = run(home, plain, [](const Storage& s) { return to_json(s.scan(nullptr)); });
        if (!json || json->empty()) return std::nullopt;
        auto r = read_report(*json);
        EXPECT_TRUE(r) << *json;
        return r ? std::optional<StorageReport>(std::move(*r)) : std::nullopt;
    }

    // What `work` says of an analyser of `home` in such a child.
    std::optional<std::string> run(const fs::path& home, bool plain,
                                   const std::function<std::string(const Storage&)>& work) const {
        return in_child(
            [&]() -> std::string {
                if (::mount(log.c_str(), "/var/log", nullptr, MS_BIND, nullptr) != 0 ||
                    ::mount(apt.c_str(), "/var/cache/apt", nullptr, MS_BIND, nullptr) != 0)
                    return {};
                if (plain && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return {};
                StorageOptions o;
                o.home = home.string();
                o.probes = false;
                o.system = true;
                o.names.mountinfo = mountinfo.string();
                o.names.os_release = {os_release.string()};
                o.places = places_beside_temporary();
                auto s = Storage::create(o);
                return s ? work(*s) : std::string();
            },
            false, true);
    }
};

const char* clean_title(const Category& c) { return c.clean ? c.clean->title.c_str() : nullptr; }
const char* manage_command(const Category& c) {
    return c.manage && c.manage->command ? c.manage->command->c_str() : nullptr;
}
void expect_text(const char* got, const char* expected, const std::string& where) {
    EXPECT_EQ(std::string(got ? got : "(none)"), std::string(expected ? expected : "(none)")) << where;
}

}  // namespace

// Every category the places of a Linux computer fill reads as what it holds there, with the
// safety and actions that are true for the user who scans: what is root's stays, and the
// category says who can clear it and how.
TEST(StorageLinux, EveryCategoryOfALinuxSystemReadsTrue) {
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("needs to mount and to change user");
    LinuxSystem sys;
    LinuxHome h;
    write_file(h.home / "Android/Sdk/system-images/android-34/image", 5000);
    write_file(h.home / ".rustup/toolchains/stable/bin/cargo", 6000);
    write_file(h.home / ".local/state/tool/log/today.log", 700);
    const fs::path bare = h.dir.path / "bare";
    fs::create_directories(bare);
    const fs::path own_tmp = "/tmp/zv-linux-words-" + std::to_string(::getpid());
    write_file(own_tmp / "scratch", 1000);
    const std::string give = "chown -R 65534:65534 '" + h.dir.path.string() + "' '" + own_tmp.string() + "'";
    ASSERT_EQ(std::system(give.c_str()), 0);
    ::chmod(h.dir.path.c_str(), 0755);
    const auto plain = sys.scan(h.home, true);
    const auto plain_bare = sys.scan(bare, true);
    const auto root = sys.scan(h.home, false);
    std::error_code ec;
    fs::remove_all(own_tmp, ec);
    if (!plain || !plain_bare || !root) GTEST_SKIP() << "can't mount or change user";

    constexpr const char* kApt = "sudo apt-get clean";
    constexpr const char* kJournal = "sudo journalctl --vacuum-time=2weeks";
    struct Expect {
        const char* id;
        const char* title;
        Safety safety;
        const char* clean;   // the clean's title, or none
        const char* manage;  // the command to copy, or none
    };
    const Expect expected[] = {
        {"user_caches", "App caches", Safety::Rebuilds, "Delete Caches", nullptr},
        {"package_caches", "Developer package caches", Safety::Rebuilds, "Delete Package Caches", nullptr},
        {"trash", "Trash", Safety::Safe, "Empty Trash", nullptr},
        {"app_data", "App data", Safety::Review, "Move to Trash", nullptr},
        {"installers", "Downloaded packages and installers", Safety::Review, "Move to Trash", kApt},
        {"containers", "Containers and virtual machines", Safety::Review, nullptr, "docker system prune"},
        {"logs", "System and app logs", Safety::Safe, "Delete Logs", kJournal},
        {"mail", "Mail kept on this computer", Safety::Review, nullptr, nullptr},
        {"android", "Android SDK and emulators", Safety::Review, "Move to Trash", nullptr},
        {"developer_tools", "Developer tools", Safety::Review, nullptr, nullptr},
        {"temporary", "Temporary files", Safety::System, nullptr, nullptr},
        {"other", "Other files in app folders", Safety::Review, nullptr, nullptr},
    };
    ASSERT_EQ(plain->categories.size(), std::size(expected));
    for (const auto& e : expected) {
        const Category* c = category(*plain, e.id);
        ASSERT_NE(c, nullptr) << e.id;
        EXPECT_EQ(c->title, e.title);
        EXPECT_EQ(c->explanation, catalog::find_row(CategoryId::from_word(e.id))->explanation) << e.id;
        EXPECT_EQ(c->safety, e.safety) << e.id;
        EXPECT_EQ(c->safety_title, safety_title(e.safety)) << e.id;
        expect_text(clean_title(*c), e.clean, e.id);
        expect_text(manage_command(*c), e.manage, e.id);
    }
    EXPECT_EQ(plain->volume_name, "Testix 1.0 (test)");
    ASSERT_EQ(plain->not_found.size(), 1u);  // no swap without the probes, and none of a Mac's kinds
    EXPECT_EQ(plain->not_found[0].title, "Swap");

    // The user's own logs go; the system's stay, each saying who clears it, and so does the category.
    const Category* logs = category(*plain, "logs");
    for (const auto& i : logs->items) EXPECT_EQ(i.cleanable, i.path->starts_with(h.home.string())) << *i.path;
    EXPECT_EQ(logs->cleanable_items, 3u);
    EXPECT_EQ(logs->item_count, 6u);  // and the journal, syslog and apt's log
    EXPECT_TRUE(
        logs->safety_reason.starts_with("Only useful for troubleshooting; programs start new ones. "
                                        "Halvora leaves the system\u2019s files alone. "))
        << logs->safety_reason;
    EXPECT_NE(logs->safety_reason.find("\u201csudo journalctl --vacuum-time=2weeks\u201d"), std::string::npos);
    EXPECT_NE(logs->safety_reason.find("logrotate"), std::string::npos);
    EXPECT_EQ(logs->manage->title, "Copy Clean-up Command");
    EXPECT_EQ(item_of(logs, "System journal")->note, catalog::system_reason(catalog::kJournal, false));
    EXPECT_EQ(item_of(logs, "syslog")->note, catalog::system_reason(catalog::kRotatedLogs, false));
    EXPECT_FALSE(item_of(category(*plain, "installers"), "tool_2.0_amd64.deb")->cleanable);
    EXPECT_TRUE(item_of(category(*plain, "installers"), "tool_1.0_amd64.deb")->cleanable);

    // With nothing of the user's own, nothing is safe to delete and nothing is offered but the command.
    for (const auto& [id, command] : {std::pair{"logs", kJournal}, std::pair{"installers", kApt}}) {
        const Category* c = category(*plain_bare, id);
        ASSERT_NE(c, nullptr) << id;
        EXPECT_EQ(c->safety, Safety::System) << id;
        EXPECT_EQ(c->safety_title, "Don\u2019t delete") << id;
        EXPECT_FALSE(c->clean) << id;
        expect_text(manage_command(*c), command, id);
        EXPECT_NE(c->safety_reason.find("\u201c" + std::string(command) + "\u201d"), std::string::npos)
            << c->safety_reason;
    }

    // Root, too, leaves the system's files alone: the same items stay, and the command it is
    // offered needs no sudo.
    for (const auto& [id, command] : {std::pair{"logs", kJournal + 5}, std::pair{"installers", kApt + 5}}) {
        const Category* c = category(*root, id);
        ASSERT_NE(c, nullptr) << id;
        for (const auto& i : c->items) EXPECT_EQ(i.cleanable, i.path->starts_with(h.home.string())) << *i.path;
        expect_text(manage_command(*c), command, id);
        EXPECT_EQ(c->safety, category(*plain, id)->safety) << id;
    }

    // A request that names a place of the system's is refused, and the file stays.
    const auto refused = sys.run(h.home, false, [](const Storage& s) {
        auto r = s.clean(CleanRequest{CategoryKind::Logs, {"/var/log/syslog"}});
        return r ? std::string("cleaned") : r.error().message();
    });
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "\u201csyslog\u201d can\u2019t be cleaned from here.");
    EXPECT_TRUE(fs::exists(sys.log / "syslog"));
    const auto whole = sys.run(h.home, false, [](const Storage& s) {
        auto r = s.clean(CleanRequest{CategoryKind::Logs, {}});
        return r ? std::to_string(r->cleaned) : r.error().message();
    });
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, "3");  // the user's three logs, and nothing of the system's
    for (const char* f : {"syslog", "apt/history.log", "journal/0123abcd/system.journal"})
        EXPECT_TRUE(fs::exists(sys.log / f)) << f;
    EXPECT_FALSE(fs::exists(h.home / ".xsession-errors"));
}

// A category lists only so many items; what the person may clean is kept ahead of the system's
// larger ones, so a small download beside hundreds of APT packages can still be chosen.
TEST(StorageLinux, ACappedListKeepsWhatCanBeCleaned) {
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("needs to mount");
    LinuxSystem sys;
    for (int i = 0; i < 240; ++i) write_file(sys.apt / ("archives/pkg" + std::to_string(i) + "_1.0_amd64.deb"), 9000);
    TempDir dir;
    const fs::path home = dir.path / "home";
    const fs::path mine = home / "Downloads/mine_1.0_amd64.deb";
    write_file(mine, 100);
    const auto r = sys.scan(home, false);
    if (!r) GTEST_SKIP() << "can't mount";
    const Category* c = category(*r, "installers");
    ASSERT_NE(c, nullptr);
    EXPECT_GT(c->item_count, 241u);
    EXPECT_EQ(c->cleanable_items, 1u);
    ASSERT_EQ(c->items.size(), 200u);
    const Item* own = item_of(c, "mine_1.0_amd64.deb");
    ASSERT_NE(own, nullptr);
    // All but the person's own download is the system's, counted apart from what they review.
    EXPECT_EQ(c->kept_size, c->size - own->size);
    EXPECT_TRUE(own->cleanable);
    EXPECT_EQ(own, &c->items.front());  // ahead of the larger ones the clean leaves, which read largest first
    for (std::size_t i = 2; i < c->items.size(); ++i) EXPECT_GE(c->items[i - 1].size, c->items[i].size);

    const std::string id = own->id;
    const auto cleaned = sys.run(home, false, [&](const Storage& s) {
        // The Trash it goes to is the test home's, not the real one of the user running the test.
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        auto done = s.clean(CleanRequest{CategoryKind::Installers, {id}});
        return done ? std::to_string(done->cleaned) : done.error().message();
    });
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(*cleaned, "1");
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(home / ".local/share/Trash/files/mine_1.0_amd64.deb"));
    EXPECT_TRUE(fs::exists(sys.apt / "archives/pkg0_1.0_amd64.deb"));
}

// After a clean, a category whose folder is still there stays in the list, empty: it is on this
// computer.
TEST(StorageLinux, ACleanedCategoryStaysWhileItsFolderIsThere) {
    TempDir dir;
    const fs::path home = dir.path / "home";
    write_file(home / ".cache/browser/blob", 4000);
    auto s = Storage::from_json(R"({"home":")" + home.string() + R"(","probes":false,"system":false})");
    ASSERT_TRUE(s);
    auto cleaned = s->clean(CleanRequest{CategoryKind::UserCaches, {}});
    ASSERT_TRUE(cleaned) << cleaned.error().message();
    EXPECT_EQ(cleaned->cleaned, 1u);
    const StorageReport r = s->scan(nullptr);
    const Category* caches = category(r, "user_caches");
    ASSERT_NE(caches, nullptr);
    EXPECT_TRUE(caches->items.empty());
    EXPECT_TRUE(caches->size_known);
    EXPECT_EQ(caches->size, 0u);
    for (const auto& n : r.not_found) EXPECT_NE(n.id, CategoryKind::UserCaches);
    EXPECT_TRUE(fs::is_directory(home / ".cache"));
}

// "Not on this computer" names the kinds a Linux computer can hold; a Mac's folders in the home
// add none of the Mac's.
TEST(StorageLinux, NotFoundListsWhatCouldBeHere) {
    LinuxHome h;
    auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& n : h.analyser().scan(nullptr).not_found)
            out.push_back(std::string(n.id.word()) + ": " + n.title);
        return out;
    };
    EXPECT_EQ(ids(), std::vector<std::string>{"android: Android SDK and emulators"});
    fs::create_directories(h.home / "Library/Developer/Xcode/Archives");
    EXPECT_EQ(ids(), std::vector<std::string>{"android: Android SDK and emulators"});
}

// A home copied from a Mac keeps its Library folder: none of System Data's categories stands for
// it, and the Linux places beside it are measured as ever.
TEST(StorageLinux, AMacsFoldersAreNoneOfTheCategories) {
    TempDir dir;
    const fs::path home = dir.path / "home";
    write_file(home / "Library/Logs/app.log", 1000);
    write_file(home / "Library/iTunes/iPhone Software Updates/iPhone.ipsw", 2000);
    write_file(home / "Library/Caches/com.example.app/blob", 3000);
    write_file(home / ".cache/fontconfig/cache-1", 3000);
    auto s = Storage::from_json(R"({"home":")" + home.string() + R"(","probes":false,"system":false})");
    ASSERT_TRUE(s);
    const StorageReport r = s->scan(nullptr);
    for (const char* id : {"logs", "installers"}) EXPECT_EQ(category(r, id), nullptr) << id;
    EXPECT_EQ(category(r, "user_caches")->explanation, catalog::find_row(CategoryKind::UserCaches)->explanation);
    EXPECT_EQ(titles(category(r, "user_caches")), (std::multiset<std::string>{"fontconfig"}));
}

// The volume's name: its file system's label, else the system's name, else the host name.
TEST(StorageLinux, TheVolumeIsNamedTheWayTheSystemNamesIt) {
    TempDir t;
    auto file = [&](const std::string& name, const std::string& text) {
        const fs::path p = t.path / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
        return p.string();
    };
    SystemNames names;
    names.sys = (t.path / "sys").string();
    names.udev = (t.path / "udev").string();
    names.mountinfo = file("mountinfo",
                           "22 1 0:21 / /proc rw - proc proc rw\n"
                           "25 1 0:24 /@ / rw,relatime - btrfs /dev/sda2 rw\n");
    names.os_release = {(t.path / "missing").string(), file("usr-os-release", "PRETTY_NAME='Testix 2'\n")};
    names.hostname = file("hostname", "testbox\n");
    file("sys/class/block/sda2/dev", "8:2\n");

    EXPECT_EQ(probe::system_name(names), "Testix 2");
    file("udev/b8:2", "E:ID_FS_LABEL=Data_Disk\nE:ID_FS_LABEL_ENC=Data\\x20Disk\n");
    EXPECT_EQ(probe::system_name(names), "Data Disk");
    names.mountinfo = (t.path / "none").string();
    names.os_release = {file("empty-os-release", "ID=testix\n")};
    EXPECT_EQ(probe::system_name(names), "testbox");
    names.hostname = (t.path / "none").string();
    EXPECT_EQ(probe::system_name(names), "This computer");

    const std::pair<const char*, std::optional<std::string>> releases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Fedora\nVERSION=40\n", "Fedora"},
        {"PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME\"", "Say \"hi\" $HOME"},
        {"PRETTY_NAME=\"unclosed\nNAME=Other\n", "Other"},
        {"PRETTY_NAME=\"\"\nNAME=\"  \"\n", std::nullopt},
        {"# a comment\nID=x\n", std::nullopt},
    };
    for (const auto& [text, name] : releases) EXPECT_EQ(probe::os_release_name(text), name) << text;
}

}  // namespace storage_linux_test
