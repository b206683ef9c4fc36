// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "storage/storage.hpp"
#include "core_tests/storage_test_util.hpp"

namespace storage_analyser_test {

using namespace zelvar;
using namespace zelvar::storage;
using namespace zelvar::storage::testing;
namespace fs = std::filesystem;

namespace {

// Runs the storage analyser over recorded fixtures, named or given inline as JSON, and over a
// small home built in a temporary folder, pinning its reports, notes, refusals and the effects of
// cleaning. make turns JSON options into a Storage, scan_progress scans it and delivers the
// progress steps and the report, and find picks a category out of that report. A clean changes
// what the same Storage reports next, so tests that clean scan again before looking. The home test
// rewrites one passwd file between its cases and points the options at it.
Storage make(std::string_view options) {
    auto s = Storage::from_json(options);
    EXPECT_TRUE(s) << (s ? "" : s.error().message());
    return std::move(*s);
}

// The callback copies each step, since it is handed a reference. The report is moved over whatever
// out held, so a test can reuse one StorageReport for several scans; a null out drops the report.
std::vector<ScanProgress> scan_progress(const Storage& s, StorageReport* out = nullptr) {
    std::vector<ScanProgress> seen;
    StorageReport r = s.scan([&](const ScanProgress& p) { seen.push_back(p); });
    if (out) *out = std::move(r);
    return seen;
}

// Returns a pointer into the report's own vector, or null when the category isn't listed. Scanning
// into the same report again replaces that vector, so look the category up afresh after each scan.
const Category* find(const StorageReport& r, std::string_view id) {
    for (const auto& c : r.categories)
        if (c.id == CategoryId::from_word(id)) return &c;
    return nullptr;
}

}  // namespace

TEST(StorageAnalyser, DemoReportIsCompletedAndFinished) {
    Storage s = make(R"({"fixture":"demo"})");
    StorageReport r;
    auto progress = scan_progress(s, &r);
    // A fixture has no folders to walk, so its scan gives a single step, already done, with no
    // files counted. The assertion stops the test before progress[0] is read from an empty vector.
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(to_json(progress[0]), R"({"phase":"done","files":0,"fraction":1.0})");

    // The whole list is compared, so a category that is added, lost or moved fails here. The
    // remainder closes it, although its 7050000000 bytes are far from nothing.
    std::vector<std::string> order;
    for (const auto& c : r.categories) order.push_back(std::string(c.id.word()));
    const std::vector<std::string> expected = {"ios_backups",
                                               "containers",
                                               "app_data",
                                               "package_caches",
                                               "installers",
                                               "xcode_derived_data",
                                               "simulator_devices",
                                               "purgeable",
                                               "xcode_device_support",
                                               "developer_tools",
                                               "android",
                                               "user_caches",
                                               "macos_volumes",
                                               "swap_sleep",
                                               "simulators_unavailable",
                                               "xcode_archives",
                                               "temporary",
                                               "simulator_caches",
                                               "logs",
                                               "time_machine_snapshots",
                                               "mail",
                                               "messages",
                                               "trash",
                                               "other"};
    EXPECT_EQ(order, expected);
    // The totals fit together: 386759999998 explained plus 7050000000 in the remainder gives the
    // 393809999998 found. A change to the demo's sizes has to keep that sum.
    EXPECT_EQ(r.found_total, 393809999998u);
    EXPECT_EQ(r.other, 7050000000u);
    EXPECT_EQ(r.explained, 386759999998u);
    EXPECT_EQ(r.safe_total, 91529999999u);
    EXPECT_EQ(r.notes, (std::vector<std::string>{
                           "Disk usage tools count these folders their own way, so their totals can differ.",
                           "Without permission to read some folders, 5 categories couldn\u2019t be measured completely."}));
    // A category with nothing to show is listed in not_found and is absent from the order above.
    ASSERT_EQ(r.not_found.size(), 1u);
    EXPECT_EQ(std::string(r.not_found[0].id.word()), "apfs_snapshots");
    EXPECT_TRUE(r.fixture);
    EXPECT_EQ(r.seconds, 4.2);
    EXPECT_EQ(r.volume_name, "Macintosh HD");
    EXPECT_EQ(*r.container_total, 994662584320u);
    // The time differs from run to run, so it is only checked to be set; the comparison of two
    // reports further down copies it across first.
    EXPECT_GT(r.time, 0);

    std::vector<std::string> other;
    for (const auto& i : find(r, "other")->items) other.push_back(i.title);
    EXPECT_EQ(other, (std::vector<std::string>{"/Library \u203a Application Support", "Library \u203a Metadata",
                                               "Library \u203a HTTPStorages", "Library \u203a Fonts",
                                               "Library \u203a Keychains"}));
    // Purgeable space is listed like the others but flagged as not counted.
    const Category* purgeable = find(r, "purgeable");
    EXPECT_FALSE(purgeable->counted);
    EXPECT_EQ(purgeable->safety_title, "Don\u2019t delete");
    const Category* tm = find(r, "time_machine_snapshots");
    EXPECT_TRUE(tm->clean.has_value());  // tool items count as cleanable in the demo
    EXPECT_EQ(*tm->approximate_reason,
              "The system doesn\u2019t tell apps how much each snapshot holds; their space is part of Purgeable space.");
    const Category* trash = find(r, "trash");
    // An unreadable category stays in the report with a note saying why, and offers no clean.
    EXPECT_EQ(*trash->status_note, "Needs read permission to measure.");
    EXPECT_FALSE(trash->clean.has_value());
    const Category* packages = find(r, "package_caches");
    // The pnpm store is the one package cache here that isn't offered; the message on failure
    // names the item, as the loop has no trace of its own.
    for (const auto& i : packages->items) EXPECT_EQ(i.cleanable, i.title != "pnpm store") << i.title;
    EXPECT_EQ(find(r, "messages")->manage->url, "x-apple.systempreferences:com.apple.settings.Storage");

    // Every report of the demo is the same but for its time.
    StorageReport again;
    scan_progress(s, &again);
    again.time = r.time;
    EXPECT_EQ(again, r);
}

// What a category does travels in the report from its row, the demo's Mac kinds as the Linux ones:
// what its items are called, whether it is the remainder, and its clean's own words.
TEST(StorageAnalyser, CategoriesCarryTheirRowsBehaviour) {
    struct Case {
        const char* fixture;
        const char* id;
        const char* noun;
        bool remainder;
        const char* yours;          // nullptr: none, or no clean
        const char* confirm_title;  // nullptr: none, or no clean
    };
    // The same id can behave alike in both fixtures, as installers does, while the trash has its
    // own confirmation only in the desktop's rows here. A row with new wording needs a case in
    // this table.
    const Case cases[] = {
        {"demo", "time_machine_snapshots", "snapshot", false, nullptr, nullptr},
        {"demo", "ios_backups", "backup", false, nullptr, nullptr},
        {"demo", "xcode_archives", "archive", false, nullptr, nullptr},
        {"demo", "simulators_unavailable", "simulator", false, nullptr, nullptr},
        {"demo", "simulator_devices", "simulator", false, nullptr, nullptr},
        {"demo", "installers", "file", false, nullptr, nullptr},
        {"demo", "user_caches", "item", false, "your app caches", nullptr},
        {"demo", "other", "item", true, nullptr, nullptr},
        {"desktop", "installers", "file", false, nullptr, nullptr},
        {"desktop", "logs", "item", false, "your app logs", nullptr},
        {"desktop", "trash", "item", false, nullptr, "Empty the Trash?"},
        {"desktop", "other", "item", true, nullptr, nullptr},
    };
    // Both reports are filled once and outlive the loop, because the category pointers taken in it
    // point into them.
    StorageReport demo, desktop;
    Storage demo_storage = make(R"({"fixture":"demo"})"), desktop_storage = make(R"({"fixture":"desktop"})");
    scan_progress(demo_storage, &demo);
    scan_progress(desktop_storage, &desktop);
    // Turns an unset optional into the same "(none)" that a nullptr in the table becomes, so the
    // two sides can be compared as strings. It also avoids building a std::string from nullptr.
    auto text = [](const std::optional<std::string>& s) { return s.value_or("(none)"); };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.id);
        const Category* category = find(std::string_view(c.fixture) == "demo" ? demo : desktop, c.id);
        ASSERT_NE(category, nullptr);
        EXPECT_EQ(category->noun, c.noun);
        EXPECT_EQ(category->remainder, c.remainder);
        // A category without a clean gets an empty CleanInfo, so having no clean and having one
        // without special words both read as "(none)". The demo's other category takes this path.
        const CleanInfo clean = category->clean.value_or(CleanInfo{});
        EXPECT_EQ(text(clean.yours), c.yours ? c.yours : "(none)");
        EXPECT_EQ(text(clean.confirm_title), c.confirm_title ? c.confirm_title : "(none)");
    }
}

// The Linux desktop's report reads in a Linux computer's words, never a Mac's, and its home's own
// caches clean as the demo's do.
TEST(StorageAnalyser, DesktopReportReadsTheLinuxWay) {
    Storage s = make(R"({"fixture":"desktop"})");
    StorageReport r;
    scan_progress(s, &r);
    EXPECT_TRUE(r.fixture);
    EXPECT_EQ(r.volume_name, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_TRUE(r.not_found.empty());
    for (const auto& c : r.categories) {
        SCOPED_TRACE(std::string(c.id.word()));
        // "Library" is the folder name that would give away wording meant for a Mac, so none of
        // the three texts a person reads may contain it.
        for (const std::string& text : {c.title, c.explanation, c.safety_reason})
            EXPECT_EQ(text.find("Library"), std::string::npos) << text;
        // The home's own items, and APT's downloads, which are the system's: never cleanable,
        // and counted apart from the person's.
        std::uint64_t kept = 0;
        // rfind with position 0 can match only at the start, which makes it a prefix test. Items
        // without a path are passed over; those outside /home/alex/ must lie in APT's archive
        // folder and are summed into kept.
        for (const auto& item : c.items)
            if (item.path && item.path->rfind("/home/alex/", 0) != 0) {
                EXPECT_EQ(item.path->rfind("/var/cache/apt/archives/", 0), 0u) << *item.path;
                EXPECT_FALSE(item.cleanable) << *item.path;
                kept += item.size;
            }
        // kept_size may be unset when nothing is kept, and value_or(0) lets that equal a sum of 0.
        // Otherwise it has to match the sizes of the system's items exactly.
        EXPECT_EQ(c.kept_size.value_or(0), kept);
    }
    EXPECT_EQ(find(r, "user_caches")->explanation,
              "Files apps keep in your cache folder (~/.cache) so they start and load faster.");
    EXPECT_EQ(find(r, "installers")->title, "Downloaded packages and installers");
    const Category* swap = find(r, "swap_sleep");
    ASSERT_NE(swap, nullptr);
    EXPECT_EQ(swap->title, "Swap");
    // Swap is shown so that its space is accounted for, but there is no clean to offer.
    EXPECT_FALSE(swap->clean.has_value());

    // Items are chosen by id, which for this one is its path. The scan after it overwrites r, so
    // caches is looked up anew; the category must still be there, as other items remain in it.
    auto cleaned = s.clean_json(R"({"category":"user_caches","items":["/home/alex/.cache/mozilla"]})");
    ASSERT_TRUE(cleaned) << cleaned.error().message();
    scan_progress(s, &r);
    const Category* caches = find(r, "user_caches");
    ASSERT_NE(caches, nullptr);
    for (const auto& item : caches->items) EXPECT_NE(item.title, "mozilla");
}

TEST(StorageAnalyser, OptionsAndCreation) {
    // Turning probes off turns system off with it, unless the options set system themselves, as
    // the next line does.
    Storage probes_off = make(R"({"probes":false,"home":"/h"})");
    EXPECT_FALSE(probes_off.system());
    EXPECT_TRUE(make(R"({"probes":false,"system":true,"home":"/h"})").system());
    // A given 0 is kept as it is; the range of 1 to 8 checked below is for the default.
    EXPECT_EQ(make(R"({"threads":0,"home":"/h"})").threads(), 0u);
    // Blank text counts as no options rather than as broken JSON, so what follows reads the
    // defaults.
    Storage defaults = make("  ");
    EXPECT_TRUE(defaults.probes() && defaults.system());
    EXPECT_GE(defaults.threads(), 1u);
    EXPECT_LE(defaults.threads(), 8u);
    EXPECT_FALSE(defaults.reads_every_folder_option());

    struct Case {
        const char* options;
        const char* prefix;
    };
    // Only the start of each message is compared, since the parser's own details follow it. The
    // name " demo" is refused because of its leading space: fixture names aren't trimmed.
    const Case refused[] = {
        {R"({"fixture":" demo"})", "The storage fixture isn't valid: "},
        {R"({"fixture":true})", "The storage fixture isn't valid: invalid type: boolean `true`"},
        {R"({"fixture":{"categories":[{"status":"OK"}]}})", "The storage fixture isn't valid: unknown variant"},
        {R"({"threads":-1})", "The options aren't valid: "},
    };
    for (const auto& c : refused) {
        auto s = Storage::from_json(c.options);
        ASSERT_FALSE(s) << c.options;
        EXPECT_EQ(s.error().kind(), error::Kind::InvalidArgument);
        // A prefix test again: rfind gives 0 only when the message starts with the expected words.
        EXPECT_EQ(s.error().message().rfind(c.prefix, 0), 0u) << s.error().message();
    }
    // A parsed fixture object carries no position in its messages.
    EXPECT_EQ(Storage::from_json(R"({"fixture":{"time":"x"}})").error().message().find(" at line "), std::string::npos);
}

// The home measured is the account's, as the account database gives it, whatever HOME says; HOME
// that names another folder is noted once. An account the database gives no home has none.
TEST(StorageAnalyser, TheHomeIsTheAccounts) {
    TempDir dir;
    const fs::path home = dir.path / "me", passwd = dir.path / "passwd";
    fs::create_directories(home / ".cache/app");
    write_file(home / ".cache/app/blob", 4000);
    // The other account comes first, with the user id raised by one, so the lookup has to match
    // the id and can't take the first line. The home is written with a trailing slash, yet the
    // checks below expect it without one. The temporary stream closes at the end of the statement,
    // so the file is complete before it is read.
    std::ofstream(passwd) << "other:x:" << ::geteuid() + 1 << ":0::/home/other:/bin/sh\nme:x:" << ::geteuid()
                          << ":0::" << home.string() << "/:/bin/sh\n";
    // HOME, and the note the report carries.
    const std::string elsewhere = (dir.path / "elsewhere").string();
    const std::string note = "HOME points at " + elsewhere + "; Halvora measures " + home.string() +
                             ", your account\u2019s home.";
    // Each case pairs a HOME with the note it should bring. A path that differs only in "./" and a
    // trailing slash names the same folder and brings none, and neither does an unset HOME.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {home.string(), std::nullopt},
        {(dir.path / "./me/").string(), std::nullopt},
        {std::nullopt, std::nullopt},
        {elsewhere, note},
    };
    for (const auto& [env, expected] : cases) {
        SCOPED_TRACE(env.value_or("no HOME"));
        ScopedEnv given("HOME", env ? env->c_str() : nullptr);
        StorageOptions o;
        o.probes = false;
        o.places = places_beside_temporary();  // the home lies in the temporary folder
        o.accounts.passwd = passwd.string();
        auto s = Storage::create(o);
        ASSERT_TRUE(s) << s.error().message();
        EXPECT_EQ(s->home(), home.string());
        const StorageReport r = s->scan(nullptr);
        // Counting, rather than looking for the note, also catches one that is given twice. The
        // count is 0 in the cases without a note.
        EXPECT_EQ(std::count(r.notes.begin(), r.notes.end(), note), expected ? 1 : 0);
        const Category* caches = find(r, "user_caches");
        ASSERT_NE(caches, nullptr);
        // The item comes from the account's home even in the case where HOME points elsewhere,
        // which shows where the scan went.
        EXPECT_EQ(caches->items.at(0).path, (home / ".cache/app").string());
    }

    // A home the system's tools manage (a service's) is measured by no one.
    std::ofstream(passwd) << "svc:x:" << ::geteuid() << ":0::/var/lib/svc:/bin/false\n";
    StorageOptions service;
    service.probes = false;
    service.system = false;
    service.accounts.passwd = passwd.string();
    auto served = Storage::create(service);
    ASSERT_TRUE(served);
    // Creation succeeds with an empty home and the reason goes into the report's notes. An account
    // with no entry at all, tried last, is refused at creation instead.
    EXPECT_EQ(served->home(), "");
    const StorageReport r = served->scan(nullptr);
    EXPECT_EQ(std::count(r.notes.begin(), r.notes.end(),
                         "Your account\u2019s home, /var/lib/svc, is one of the system\u2019s folders; Halvora measures "
                         "no home folder."),
              1);

    // Opening the file again truncates it, so the lines written earlier are gone and no entry
    // matches this user. HOME is then set to a folder that exists, to show that it isn't used as a
    // fallback.
    std::ofstream(passwd) << "other:x:" << ::geteuid() + 1 << ":0::/home/other:/bin/sh\n";
    StorageOptions o;
    o.accounts.passwd = passwd.string();
    ScopedEnv given("HOME", home.c_str());
    auto none = Storage::create(o);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "No home folder");
}

TEST(StorageAnalyser, EmptyFixtureGivesOnlyTheStandingNote) {
    Storage s = make(R"({"fixture":{}})");
    StorageReport r;
    scan_progress(s, &r);
    EXPECT_TRUE(r.fixture);
    // The totals are unsigned, so one sum of 0 covers the four of them at once.
    EXPECT_EQ(r.found_total + r.explained + r.other + r.safe_total, 0u);
    EXPECT_EQ(r.notes.size(), 1u);
}

TEST(StorageAnalyser, FinishOrdersAndCounts) {
    StorageReport r;
    // Builds a category by hand, with just the fields that finish is tested on. It is marked as
    // counted so that its size goes into the totals.
    auto cat = [](const char* id, const char* title, std::uint64_t size, storage::Status st) {
        Category c;
        c.id = CategoryId::from_word(id);
        c.title = title;
        c.size = size;
        c.status = st;
        c.counted = true;
        return c;
    };
    // The remainder goes last and is summed apart, whatever its id.
    r.categories = {cat("rest", "Other", 100, storage::Status::Ok), cat("b", "Beta", 5, storage::Status::Partial),
                    cat("a", "Alpha", 5, storage::Status::Ok), cat("c", "Al", 5, storage::Status::Ok)};
    // The flag alone makes this the remainder; its id is "rest", so a rule that looked for "other"
    // would miss it.
    r.categories[0].remainder = true;
    // Works on the report in place. The three sizes of 5 tie and fall back to the title, giving
    // Al, Alpha, Beta, and the flagged 100 goes last. That makes 15 explained, 100 other and 115
    // found.
    finish(r);
    EXPECT_EQ(r.categories[0].title, "Al");
    EXPECT_EQ(r.categories[1].title, "Alpha");
    EXPECT_EQ(std::string(r.categories[3].id.word()), "rest");
    EXPECT_EQ(r.other, 100u);
    EXPECT_EQ(r.format, kReportFormat);
    EXPECT_EQ(r.found_total, 115u);
    EXPECT_EQ(r.explained, 15u);
    ASSERT_EQ(r.notes.size(), 2u);
    // One Partial category gives the singular "1 category", where the demo's five gave "5
    // categories".
    EXPECT_EQ(r.notes[1], "Without permission to read some folders, 1 category couldn\u2019t be measured completely.");
    r.reads_every_folder = true;
    // Finishing a second time replaces the notes instead of adding to them: two become one now
    // that the report says every folder could be read.
    finish(r);
    EXPECT_EQ(r.notes.size(), 1u);
}

TEST(StorageAnalyser, DemoCleans) {
    Storage s = make(R"({"fixture":"demo"})");
    struct Refusal {
        const char* request;
        error::Kind kind;
        const char* message;
    };
    // A request may be an object or an array that starts with the category. Each case is stopped
    // by a different rule, and the kind is checked as well as the words, since callers can tell
    // refusals apart by it.
    const Refusal refusals[] = {
        {R"({"category":"nope"})", error::Kind::NotFound, "No category \u201cnope\u201d"},
        {R"(["swap_sleep"])", error::Kind::PermissionDenied, "Halvora never deletes this: the system manages it."},
        {R"(["ios_backups"])", error::Kind::InvalidArgument, "Choose the items to remove first."},
        {R"(["other"])", error::Kind::Unsupported, "This category can\u2019t be cleaned from here."},
        {R"({"category":"logs","items":["x"]})", error::Kind::InvalidArgument,
         "\u201cx\u201d isn\u2019t in Logs and crash reports any more. Scan again."},
        {R"({"category":"user_caches","items":["/Users/demo/Library/Caches/com.apple.Safari"]})",
         error::Kind::PermissionDenied, "\u201ccom.apple.Safari\u201d can\u2019t be cleaned from here."},
        {"", error::Kind::InvalidArgument, "The request isn't valid: EOF while parsing a value at line 1 column 0"},
    };
    // The refusals run before the cleans below, which count on the demo's data being untouched.
    for (const auto& r : refusals) {
        auto got = s.clean_json(r.request);
        ASSERT_FALSE(got) << r.request;
        EXPECT_EQ(got.error().kind(), r.kind) << r.request;
        EXPECT_EQ(got.error().message(), r.message);
    }

    // An empty item list asks for everything cleanable in the category, here two items of
    // 430000000 bytes together. The message counts in decimal units, so that reads as 430 MB.
    auto logs = s.clean(CleanRequest{CategoryKind::Logs, {}});
    ASSERT_TRUE(logs) << logs.error().message();
    EXPECT_EQ(logs->cleaned, 2u);
    EXPECT_EQ(logs->freed, 430000000u);
    EXPECT_EQ(logs->message, "Freed 430 MB.");
    EXPECT_TRUE(logs->failures.empty());
    StorageReport r;
    scan_progress(s, &r);
    // Once its last item is gone, the category leaves the list and is added at the end of
    // not_found.
    EXPECT_EQ(find(r, "logs"), nullptr);
    EXPECT_EQ(r.not_found.back().id, CategoryKind::Logs);

    // Backups have to be named one by one, and they are moved rather than deleted. The 52000000000
    // bytes are therefore reported as in_trash, and the message tells the person how to free them.
    auto backups = s.clean(CleanRequest{CategoryId::from_word(std::string("ios_backups")),
                                        {"/Users/demo/Library/Application Support/MobileSync/Backup/"
                                         "00008140-001A2C3E1E08801C"}});
    ASSERT_TRUE(backups);
    EXPECT_TRUE(backups->moved_to_trash);
    EXPECT_EQ(backups->in_trash, 52000000000u);
    EXPECT_EQ(backups->message, "Moved 1 item (52.0 GB) to the Trash. Empty the Trash to free the space.");
    // The result carries the category as it stands after the clean, so the one backup left can be
    // shown without another scan.
    ASSERT_TRUE(backups->after);
    EXPECT_EQ(backups->after->item_count, 1u);
    scan_progress(s, &r);
    EXPECT_EQ(find(r, "ios_backups")->size, 24000000000u);
    EXPECT_EQ(find(r, "trash")->items.size(), 1u);  // the demo's Trash couldn't be read
}

TEST(StorageAnalyser, DemoTrashGainsMovedItems) {
    // A small inline fixture in place of the demo, with one item to move and a Trash that already
    // holds one, so the moved item can be told from the old.
    Storage s = make(R"({"fixture":{"categories":[{"id":"android","items":[{"id":"a","title":"Image","size":9,)"
                     R"("size_known":true,"path":"/Users/demo/x","note":"n"}]},{"id":"trash","items":[{"id":"t",)"
                     R"("title":"Old","size":4,"size_known":true}]}]}})");
    auto moved = s.clean(CleanRequest{CategoryKind::Android, {"a"}});
    ASSERT_TRUE(moved);
    StorageReport r;
    scan_progress(s, &r);
    const Category* trash = find(r, "trash");
    ASSERT_NE(trash, nullptr);
    ASSERT_EQ(trash->items.size(), 2u);
    // The moved item goes in front and gets a new id in the Trash folder, named after its title
    // "Image" and not after the "x" its path ends in. Its old note is dropped and it can be
    // cleaned from there.
    EXPECT_EQ(trash->items[0].id, "/Users/demo/.Trash/Image");
    EXPECT_FALSE(trash->items[0].note.has_value());
    EXPECT_TRUE(trash->items[0].cleanable);
    // The old 4 bytes plus the 9 moved in. Android had just that one item, so the category goes.
    EXPECT_EQ(trash->size, 13u);
    EXPECT_EQ(find(r, "android"), nullptr);
}

}  // namespace storage_analyser_test
