// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's rules in tables: which page shows, titles and subtitles, the Forget title, the
// toolbar's buttons with their enabling and help texts, the drive menu, the sidebar's sections,
// marks, spoken texts and context menu, the status bar's next-check label and the rename sheet's
// texts; and names from outside (line breaks, right-to-left marks) kept to their place.
#include <gtest/gtest.h>

#include "Model/CheckSchedule.hpp"
#include "Model/DriveStore.hpp"
#include "Model/StorageCenter.hpp"
#include "Model/TestCenter.hpp"
#include "Model/Toasts.hpp"
#include "ViewRules/MainWindowRules.hpp"
#include "ViewRules/RenameSheetRules.hpp"
#include "ViewRules/SidebarRules.hpp"
#include "ViewRules/StatusBarRules.hpp"
#include "ViewRules/ToolbarRules.hpp"
#include "app_tests/drive_self_test_samples.hpp"
#include "app_tests/own_drives.hpp"
#include "app_tests/window_support.hpp"

namespace halvora::views_window_rules_test {
namespace {

using Kind = MainWindowRules::PageKind;
using Mark = SidebarRules::Mark;

// The selection value that stands for System Data instead of a drive key, held as std::string so
// that it fits both the std::optional<std::string> selections and the lists of tags below.
const std::string kSD = std::string(MainWindowRules::kSystemData);

// A connected drive with its model left empty; without a record its spoken label starts with
// "Model I" for key "I". The default Nvme kind matters: with no report such a drive is marked
// "Checking…", while Kind::None gives "No health data".
Drive drive(const std::string& key, bool internal, HealthSupport::Kind health = HealthSupport::Kind::Nvme) {
    return testing::connectedDrive(key, internal, {}, health);
}

// A remembered drive, shown as "Auto G" for key "G" until a test sets a custom name. The day it
// was last seen decides its place under "Seen Before".
DriveRecord record(const std::string& key, bool internal, int lastSeenDay) {
    return testing::rememberedDrive(key, internal, lastSeenDay);
}

// Builds a report from the verdict's word, such as "good" or "replace_soon"; the remaining fields
// keep their defaults, so a test can lean on nothing but the verdict.
HealthReport report(const std::string& verdict) {
    HealthReport r;
    r.assessment.verdict = halvora::testing::verdictOf(verdict);
    return r;
}

PlannedTest planned(TestKind kind) {
    PlannedTest t;
    t.kind = kind;
    return t;
}

// Members are built in the order they are declared and destroyed in reverse. The store set needs
// the platform, the schedule and the test center hold on to the store, and the storage center
// needs the toasts, so moving a member up can hand out an object that does not exist yet.
class WindowRules : public ::testing::Test {
protected:
    WindowRules() {
        // "I" internal, "E" external, both connected; "G" remembered and gone.
        store.list().setDrives({drive("I", true), drive("E", false)});
        // "I" and "E" get records too, which is where titles such as "Auto I" come from; a test
        // that replaces the records sees "Model I" instead.
        store.kept().setRecords(
            {{"I", record("I", true, 10)}, {"E", record("E", false, 10)}, {"G", record("G", false, 3)}});
    }

    testing::DataDir data;
    Platform::Services platform = Platform::Services::system();
    testing::OwnDrives storeSet{platform};
    // A short name for the checker inside storeSet, which must therefore stay declared above it.
    DriveStore& store = storeSet.checker;
    CheckSchedule schedule{store, platform};
    TestCenter tests{store, platform};
    Toasts toasts{Timers::continuous()};
    StorageCenter storage{toasts, platform};
    // Starts empty. The rules take the selection as an argument, so a test sets it here and passes
    // it on with each call.
    std::optional<std::string> selected;  // the window's selection
};

// The order the table pins down: System Data, then an engine problem, then a drive that is
// connected or remembered, then "choose a drive" if any are listed, and "no drives" last. An
// unknown key counts as no selection.
TEST_F(WindowRules, PageChoiceFollowsTheFirstRuleThatHolds) {
    // One row gives the three inputs (selection, engine problem, whether drives are listed) and
    // the page expected. The key stays empty except on a drive's page.
    struct Case {
        const char* name;
        std::optional<std::string> selection;
        std::optional<QString> problem;
        bool drives;
        Kind kind;
        std::string key;
    };
    const Case cases[] = {
        {"system data wins over a problem", kSD, "boom", true, Kind::systemData, ""},
        {"engine problem", "I", "The drive engine didn't start.", false, Kind::engineProblem, ""},
        {"connected drive", "E", std::nullopt, true, Kind::drive, "E"},
        {"remembered drive", "G", std::nullopt, true, Kind::drive, "G"},
        {"unknown key, drives listed", "forgotten", std::nullopt, true, Kind::chooseDrive, ""},
        {"no selection, drives listed", std::nullopt, std::nullopt, true, Kind::chooseDrive, ""},
        {"no selection, no drives", std::nullopt, std::nullopt, false, Kind::noDrives, ""},
        {"unknown key, no drives", "forgotten", std::nullopt, false, Kind::noDrives, ""},
    };
    // Copied before the loop, because rows with drives = false empty the store's list and later
    // rows need the two drives back.
    const auto connected = store.drives();
    for (const auto& c : cases) {
        // Each row sets all three inputs again, so a problem or an empty list from the row before
        // cannot decide its result.
        store.list().setDrives(c.drives ? connected : std::vector<Drive>{});
        selected = c.selection;
        store.setEngineProblem(c.problem);
        EXPECT_EQ(MainWindowRules::page(store, selected), (MainWindowRules::Page{c.kind, c.key})) << c.name;
    }
}

// The second argument is the engine's own message, which becomes the body text of the engine
// problem page; the other two pages have fixed texts and are asked for without one.
TEST_F(WindowRules, EmptyStatesSayWhatIsMissing) {
    using MainWindowRules::emptyState;
    EXPECT_EQ(emptyState(Kind::engineProblem, QString("The fixture didn't load.")),
              (MainWindowRules::EmptyState{"Drives can\u2019t be read", "The fixture didn't load.", "internaldrive"}));
    EXPECT_EQ(emptyState(Kind::chooseDrive, std::nullopt),
              (MainWindowRules::EmptyState{"Choose a drive", "Its health, history and tests appear here.", "internaldrive"}));
    EXPECT_EQ(emptyState(Kind::noDrives, std::nullopt),
              (MainWindowRules::EmptyState{"No drives found",
                                           "Halvora lists the computer\u2019s internal drives and every drive plugged in.",
                                           "internaldrive"}));
}

// A title takes the custom name before the automatic one, and an unknown key falls back to the
// application's name with an empty subtitle. The subtitle takes a connected drive's facts from the
// drive, and a remembered one's from its record.
TEST_F(WindowRules, TitlesAndSubtitles) {
    store.editRecord("E", [](DriveRecord& r) { r.customName = "Backups"; });
    // Once a scan has named the volume, that name replaces "This computer" under System Data.
    StorageReport measured;
    measured.volume_name = "Macintosh HD";
    struct Case {
        std::optional<std::string> selection;
        std::optional<StorageReport> storage;
        QString title;
        QString subtitle;
    };
    const Case cases[] = {
        {kSD, std::nullopt, "System Data", "This computer"},
        {kSD, measured, "System Data", "Macintosh HD"},
        {std::nullopt, std::nullopt, "Halvora", ""},
        {"I", std::nullopt, "Auto I", "Internal · 2 TB"},
        {"E", std::nullopt, "Backups", "USB · 2 TB"},  // the connected drive's facts, not the record's
        {"G", std::nullopt, "Auto G", "Thunderbolt · 512 GB"},
        {"forgotten", std::nullopt, "Halvora", ""},
    };
    for (const auto& c : cases) {
        selected = c.selection;
        EXPECT_EQ(MainWindowRules::title(store, selected), c.title) << c.selection.value_or("none");
        EXPECT_EQ(MainWindowRules::subtitle(store, selected, c.storage), c.subtitle) << c.selection.value_or("none");
    }
}

// The name and the application are joined with a dash, and the application stands alone when
// nothing known is selected. That choice cannot be made by comparing the title with "Halvora",
// since a drive may carry that very name; the last row guards this.
TEST_F(WindowRules, TheWindowTitleNamesTheApplication) {
    store.editRecord("E", [](DriveRecord& r) { r.customName = "Halvora"; });
    struct Case {
        std::optional<std::string> selection;
        QString title;
    };
    const Case cases[] = {
        {std::nullopt, "Halvora"},           {"forgotten", "Halvora"},        {"I", "Auto I \u2014 Halvora"},
        {kSD, "System Data \u2014 Halvora"}, {"E", "Halvora \u2014 Halvora"},  // a drive named so is still a drive
    };
    for (const auto& c : cases) {
        selected = c.selection;
        EXPECT_EQ(MainWindowRules::windowTitle(store, selected), c.title) << c.selection.value_or("none");
    }
}

// The page and the title are decided apart: the engine problem takes over the page, while title
// and subtitle still come from the record, as the drive list is empty here.
TEST_F(WindowRules, ARememberedDriveKeepsItsTitleWhileTheEngineIsDown) {
    store.list().setDrives({});
    store.setEngineProblem(QString("The drive engine didn't start."));
    selected = "G";
    EXPECT_EQ(MainWindowRules::page(store, selected).kind, Kind::engineProblem);
    EXPECT_EQ(MainWindowRules::title(store, selected), "Auto G");
    EXPECT_EQ(MainWindowRules::subtitle(store, selected, std::nullopt), "Thunderbolt · 512 GB");
}

// Without a selection the name is empty, but the quotation marks and the question stay.
TEST_F(WindowRules, ForgetTitle) {
    EXPECT_EQ(MainWindowRules::forgetTitle(store, "G"), "Forget \u201CAuto G\u201D?");
    EXPECT_EQ(MainWindowRules::forgetTitle(store, std::nullopt), "Forget \u201C\u201D?");
}

// One cleaned form of the name must reach the title, the Forget question and the spoken label
// alike, so each row checks the function itself and then these three places through a record.
TEST_F(WindowRules, NamesFromOutsideStayOnOneLineAndInTheirPlace) {
    // U+2068 opens a directional isolate and U+2069 closes it. An override left open inside the
    // pair ends at the closing mark, so it cannot turn round the text that follows the name.
    const QString fsi = QChar(0x2068), pdi = QChar(0x2069);
    struct Case {
        QString name;
        QString shown;
    };
    // A break becomes one space, and "\r\n" counts as one break, not two. The isolate is added
    // just for directional control characters: Hebrew letters alone stay as they are, while a lone
    // right-to-left mark is enough to wrap the name. The last row needs both steps.
    const Case cases[] = {
        {"Work SSD", "Work SSD"},
        {"Line\nbreak", "Line break"},
        {"Windows\r\nline", "Windows line"},
        {"Para\u2029graph\u2028sep", "Para graph sep"},
        {"\u05D2\u05D9\u05D1\u05D5\u05D9", "\u05D2\u05D9\u05D1\u05D5\u05D9"},  // right-to-left letters alone
        {"Disk\u200F", fsi + "Disk\u200F" + pdi},                               // a right-to-left mark
        {"\u202Eevil", fsi + "\u202Eevil" + pdi},                               // an override left open
        {"a\n\u2067b", fsi + "a \u2067b" + pdi},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MainWindowRules::embedded(c.name), c.shown) << c.name;
        // The name goes in as UTF-8 through the record, the way a custom name reaches the rules.
        // "G" is not connected, so its label has fixed words after the name.
        store.editRecord("G", [&](DriveRecord& r) { r.customName = c.name.toStdString(); });
        EXPECT_EQ(MainWindowRules::forgetTitle(store, "G"), "Forget \u201C" + c.shown + "\u201D?");
        selected = "G";
        EXPECT_EQ(MainWindowRules::title(store, selected), c.shown);
        // The label is made of the name, the place and the mark's text. For a drive that is gone
        // the place is "not connected" and the mark says "Not connected", hence both.
        EXPECT_EQ(SidebarRules::accessibleLabel(store.list(), "G"), c.shown + ", not connected, Not connected");
    }
}

// ---- Toolbar ----

struct ToolbarCase {
    const char* name;
    // Brings the row's own store, test center and selection into the state its name tells. The
    // selection arrives empty, so a row that leaves it alone tests "nothing selected".
    std::function<void(DriveStore&, TestCenter&, std::optional<std::string>&)> setUp;
    ToolbarRules::Button checkNow;
    ToolbarRules::Button eject;
    ToolbarRules::Button runTests;
};

// Each row compares whole buttons, so a change to a title, symbol, flag or help text fails here
// even if the enabling is right.
TEST_F(WindowRules, ToolbarEnablingAndHelpTexts) {
    const ToolbarRules::Button check{"Check Now", "arrow.clockwise", true, true, "Read health again"};
    // The Eject button expected with no selection, with an internal drive and with a drive that is
    // not connected; the next one is for a connected external drive.
    const ToolbarRules::Button noEject{"Eject", "eject", false, true, "Eject every volume of this drive"};
    const ToolbarRules::Button eject{"Eject", "eject", true, true, "Eject every volume of this drive"};
    const ToolbarRules::Button run{"Run Tests\u2026", "play.circle", true, true, "Read, speed and filesystem tests"};
    // Takes the button by value, so the base buttons above stay unchanged for the other rows.
    auto with = [](ToolbarRules::Button b, bool enabled, const char* help) {
        b.enabled = enabled;
        b.help = help;
        return b;
    };
    // Sets a run of a single read test on the given drive; `finished` tells whether the toolbar
    // should still count it as running.
    auto runOn = [](TestCenter& t, const std::string& key, bool finished) {
        TestRun r;
        r.driveKey = key;
        r.tests = {planned(TestKind::readFiles)};
        r.finished = finished;
        t.setRun(r);
    };
    const ToolbarCase cases[] = {
        {"nothing selected, nothing read yet",
         [](DriveStore&, TestCenter&, std::optional<std::string>& sel) { sel = std::nullopt; },
         with(check, false, "Connect the drive to check it"), noEject, with(run, false, "Wait for the first check")},
        {"nothing selected, a drive read",
         [](DriveStore& s, TestCenter&, std::optional<std::string>&) {
             // A report for any drive is enough to change the Run Tests help from waiting for the
             // first check to asking for a drive, though the button stays disabled.
             s.kept().setReports({{"I", report("good")}});
         },
         with(check, false, "Connect the drive to check it"), noEject,
         with(run, false, "Connect the drive to test it")},
        {"internal drive", [](DriveStore&, TestCenter&, std::optional<std::string>& sel) { sel = "I"; }, check, noEject,
         run},
        {"internal drive being read",
         [](DriveStore& s, TestCenter&, std::optional<std::string>& sel) {
             sel = "I";
             // Being read disables Check Now alone; a test can still be started.
             s.kept().setChecking({"I"});
         },
         with(check, false, "Checking\u2026"), noEject, run},
        {"external drive", [](DriveStore&, TestCenter&, std::optional<std::string>& sel) { sel = "E"; }, check, eject,
         run},
        {"external drive under test",
         [&](DriveStore&, TestCenter& t, std::optional<std::string>& sel) {
             sel = "E";
             // A test on the selected drive blocks Eject, but leaves Check Now enabled.
             runOn(t, "E", false);
         },
         check,
         with(eject, false, "Stop the test first"),
         {"Show Test", "play.circle", true, true, "Show the running test"}},
        {"another drive under test",
         [&](DriveStore&, TestCenter& t, std::optional<std::string>& sel) {
             sel = "E";
             // The run is on the internal drive while the external one is selected: Eject stays
             // enabled, as it depends on the selected drive, but the last button still becomes
             // "Show Test", as it depends on a run being there at all.
             runOn(t, "I", false);
         },
         check,
         eject,
         {"Show Test", "play.circle", true, true, "Show the running test"}},
        {"finished run counts as none",
         [&](DriveStore&, TestCenter& t, std::optional<std::string>& sel) {
             sel = "E";
             runOn(t, "E", true);
         },
         check, eject, run},
        {"remembered drive, reports exist",
         [](DriveStore& s, TestCenter&, std::optional<std::string>& sel) {
             // The report makes the help ask to connect the drive; without one it would say to
             // wait for the first check.
             s.kept().setReports({{"I", report("good")}});
             sel = "G";
         },
         with(check, false, "Connect the drive to check it"), noEject,
         with(run, false, "Connect the drive to test it")},
        {"drive without health data",
         [](DriveStore& s, TestCenter&, std::optional<std::string>& sel) {
             // The list is replaced whole, so "I" is given again beside the changed "E". Check Now
             // stays enabled without health data, and its help says what it still reads.
             s.list().setDrives({drive("I", true), drive("E", false, HealthSupport::Kind::None)});
             sel = "E";
         },
         with(check, true, "Reads space and volumes. This drive reports no health data"), eject, run},
    };
    for (const auto& c : cases) {
        // A fresh store and test center for each row, so that reports, a running test or a changed
        // drive list set up by one row do not reach the next.
        testing::OwnDrives sSet{platform};
        DriveStore& s = sSet.checker;
        TestCenter t{s, platform};
        s.list().setDrives({drive("I", true), drive("E", false)});
        // The fixture's records are carried over, since the row for the remembered drive needs "G"
        // to be known.
        s.kept().setRecords(store.records());
        std::optional<std::string> sel;
        c.setUp(s, t, sel);
        const auto bar = ToolbarRules::toolbar(s, sel, t, storage);
        EXPECT_FALSE(bar.systemData) << c.name;
        EXPECT_FALSE(bar.scanAgain.shown) << c.name;
        EXPECT_EQ(bar.checkNow, c.checkNow) << c.name;
        EXPECT_EQ(bar.eject, c.eject) << c.name;
        EXPECT_EQ(bar.runTests, c.runTests) << c.name;
        // The drive menu follows the selection as it is, also for a remembered drive and for none.
        EXPECT_EQ(bar.menuKey, sel) << c.name;
    }
}

TEST_F(WindowRules, WithSystemDataOnlyScanAgainShows) {
    selected = kSD;
    struct Case {
        bool scanning, cleaning;
        ToolbarRules::Button scan;
    };
    // Both scanning and cleaning disable the button, but just scanning changes the help text to
    // "Measuring…".
    const Case cases[] = {
        {false, false, {"Scan Again", "arrow.clockwise", true, true, "Measure System Data again"}},
        {true, false, {"Scan Again", "arrow.clockwise", true, false, "Measuring\u2026"}},
        {false, true, {"Scan Again", "arrow.clockwise", true, false, "Measure System Data again"}},
    };
    for (const auto& c : cases) {
        // Both states are set in each row, so the second row's scanning is off again in the third.
        storage.setScanning(c.scanning);
        storage.setCleaning(c.cleaning);
        const auto bar = ToolbarRules::toolbar(store, selected, tests, storage);
        EXPECT_TRUE(bar.systemData);
        EXPECT_EQ(bar.scanAgain, c.scan);
        // Joined with "or", the check fails as soon as one of the three drive buttons shows.
        EXPECT_FALSE(bar.checkNow.shown || bar.eject.shown || bar.runTests.shown);
    }
}

// A connected drive's menu is the base; a drive that is gone gets the same items followed by a
// divider and Forget. Without a selection the menu is empty.
TEST_F(WindowRules, DriveMenuItems) {
    using K = ToolbarRules::MenuItem::Kind;
    const std::vector<ToolbarRules::MenuItem> connected{{K::rename, "Rename\u2026"},
                                                        {K::exportReport, "Export Report\u2026"},
                                                        {K::divider, ""},
                                                        {K::notifications, "Notifications for This Drive", true}};
    EXPECT_TRUE(ToolbarRules::moreMenu(store, std::nullopt).empty());
    EXPECT_EQ(ToolbarRules::moreMenu(store, "E"), connected);
    // No record: the toggle shows on.
    store.kept().setRecords({});
    EXPECT_EQ(ToolbarRules::moreMenu(store, "E"), connected);

    store.kept().setRecords({{"G", record("G", false, 3)}});
    store.editRecord("G", [](DriveRecord& r) { r.notifications = false; });
    auto gone = connected;
    // Index 3 is the notifications item in the list above; adding an item before it means changing
    // this index.
    gone[3].checked = false;
    gone.push_back({K::divider, ""});
    gone.push_back({K::forget, "Forget Drive\u2026", false, true});
    EXPECT_EQ(ToolbarRules::moreMenu(store, "G"), gone);
}

// ---- Sidebar ----

TEST_F(WindowRules, SidebarSectionsShowOnlyWithRows) {
    using S = SidebarRules::Section;
    // The internal drive belongs to "This Computer", the external one to "Connected", and the
    // record that is not connected to "Seen Before". In the tags System Data follows the internal
    // drives, though no section lists it among its keys.
    EXPECT_EQ(
        SidebarRules::sections(store.list()),
        (std::vector<S>{{"This Computer", {"I"}, true}, {"Connected", {"E"}, false}, {"Seen Before", {"G"}, false}}));
    EXPECT_EQ(SidebarRules::tags(SidebarRules::sections(store.list())), (std::vector<std::string>{"I", kSD, "E", "G"}));

    // No internal drive: "This Computer" holds System Data alone; no empty "Connected".
    auto g2 = record("G2", true, 9);
    store.list().setDrives({});
    // "G2" is an internal drive's record, yet it goes under "Seen Before" because it is not
    // connected. Last seen on day 9 against day 3, it comes before "G", which sorting by key would
    // put first.
    store.kept().setRecords({{"G", record("G", false, 3)}, {"G2", g2}});
    EXPECT_EQ(SidebarRules::sections(store.list()),
              (std::vector<S>{{"This Computer", {}, true}, {"Seen Before", {"G2", "G"}, false}}));  // newest first
    store.kept().setRecords({});
    EXPECT_EQ(SidebarRules::sections(store.list()), (std::vector<S>{{"This Computer", {}, true}}));
}

// One drive for each state, checked against the whole mark. A row's own mark tells its state, and
// the optional level beside it tells how the drive counts when that state hides the verdict.
TEST_F(WindowRules, SidebarMarksFollowTheDriveState) {
    store.list().setDrives({drive("I", true), drive("E", false), drive("U", false, HealthSupport::Kind::None),
                            drive("S", false), drive("F", false), drive("W", false), drive("R", false),
                            drive("C", false)});
    store.kept().setReports({{"I", report("good")}, {"W", report("watch")}, {"R", report("replace_soon")}});
    // "SR" and "SN" are asleep like "S" but also have a shown level, so the three tell apart a
    // raised level, a level of no data and no record at all.
    store.kept().setAsleep({"S", "SR", "SN"});
    store.kept().setFailures({{"F", "The drive stopped answering."}, {"FR", "The drive stopped answering."}});
    store.kept().setChecking({"C"});
    // Asleep or unreadable, a drive still counts at the level it shows (raised by a finding here):
    // the row shows it beside its own mark. No health data is no level.
    const auto shown = [](const std::string& key, VerdictLevel level) {
        // Returns the key with its record as a pair, ready to be an entry of the map given to
        // setRecords.
        DriveRecord r = record(key, false, 10);
        r.shownLevel = level;
        return std::pair{key, r};
    };
    store.kept().setRecords({shown("SR", VerdictLevel::replaceSoon), shown("SN", VerdictLevel::noData),
                             shown("FR", VerdictLevel::watch), {"G", record("G", false, 3)}});
    store.list().setDrives({drive("I", true), drive("E", false), drive("U", false, HealthSupport::Kind::None),
                            drive("S", false), drive("F", false), drive("W", false), drive("R", false),
                            drive("C", false), drive("SR", false), drive("SN", false), drive("FR", false)});
    // The levels use the same symbols and words as the marks of "R" and "W". The filled triangle
    // means Watch; the outlined one in the table means a failed read, so the two must not be
    // swapped.
    const Mark::Level replace{"xmark.octagon.fill", Mark::Tone::red, "Replace soon"};
    const Mark::Level watch{"exclamationmark.triangle.fill", Mark::Tone::orange, "Watch"};
    struct Case {
        std::string key;
        Mark mark;
    };
    // After the help text come the label, the paused flag and the level; rows that stop earlier
    // expect their defaults, which means no level beside the mark.
    const Case cases[] = {
        {"I", {Mark::Kind::symbol, 0, "checkmark.circle.fill", Mark::Tone::green, "Good"}},
        {"W", {Mark::Kind::symbol, 0, "exclamationmark.triangle.fill", Mark::Tone::orange, "Watch"}},
        {"R", {Mark::Kind::symbol, 0, "xmark.octagon.fill", Mark::Tone::red, "Replace soon"}},
        {"U", {Mark::Kind::symbol, 0, "questionmark.circle", Mark::Tone::secondary, "No health data"}},
        {"S", {Mark::Kind::symbol, 0, "moon.zzz", Mark::Tone::secondary, "Asleep"}},
        {"SR", {Mark::Kind::symbol, 0, "moon.zzz", Mark::Tone::secondary, "Asleep", {}, false, replace}},
        {"SN", {Mark::Kind::symbol, 0, "moon.zzz", Mark::Tone::secondary, "Asleep"}},
        {"FR", {Mark::Kind::symbol, 0, "exclamationmark.triangle", Mark::Tone::orange,
                "Couldn\u2019t read health data", {}, false, watch}},
        {"F", {Mark::Kind::symbol, 0, "exclamationmark.triangle", Mark::Tone::orange, "Couldn\u2019t read health data"}},
        {"G", {Mark::Kind::symbol, 0, "externaldrive.badge.xmark", Mark::Tone::secondary, "Not connected"}},
        {"C", {Mark::Kind::spinner, 0, "", Mark::Tone::secondary, "Checking\u2026"}},
        {"E", {Mark::Kind::spinner, 0, "", Mark::Tone::secondary, "Checking\u2026"}},  // NVMe, not read yet
    };
    for (const auto& c : cases) EXPECT_EQ(SidebarRules::mark(store.list(), tests, c.key), c.mark) << c.key;
    // The level is spoken after the mark's own text, so a raised drive is not announced as merely
    // asleep.
    EXPECT_EQ(SidebarRules::accessibleLabel(store.list(), "SR"), "Auto SR, USB, Asleep, Replace soon");
    EXPECT_EQ(SidebarRules::accessibleLabel(store.list(), "SN"), "Auto SN, USB, Asleep");

    // A drive under test shows the run's progress, even while it is being read.
    TestRun run;
    // "C" is still in the set of drives being read, which gave it the spinner above; the run has
    // to win over that.
    run.driveKey = "C";
    run.tests = {planned(TestKind::readFiles), planned(TestKind::freeSpace)};
    // The second of two tests with no progress reported yet: one of two done gives (1 + 0) / 2 =
    // 0.5.
    run.index = 1;
    tests.setRun(run);
    const Mark progress = SidebarRules::mark(store.list(), tests, "C");
    EXPECT_EQ(progress.kind, Mark::Kind::progress);
    EXPECT_DOUBLE_EQ(progress.fraction, 0.5);
    EXPECT_FALSE(progress.paused);
    EXPECT_EQ(progress.label, "");
    // Paused, the ring stands still and says so.
    tests.setPaused(true);
    const Mark paused = SidebarRules::mark(store.list(), tests, "C");
    EXPECT_EQ(paused.kind, Mark::Kind::progress);
    EXPECT_TRUE(paused.paused);
    EXPECT_EQ(paused.label, "Paused");
    // Pausing changes the label and the flag but must leave the fraction where it was.
    EXPECT_DOUBLE_EQ(paused.fraction, 0.5);
}

// What a row shows when the drive has no record, has a record but is not connected, or is not
// known at all.
TEST_F(WindowRules, SidebarRowLooks) {
    const auto internalGone = record("IG", true, 1);
    // Replacing the records drops those of "I" and "E", so their labels fall back to the model.
    store.kept().setRecords({{"G", record("G", false, 3)}, {"IG", internalGone}});
    struct Case {
        std::string key;
        QString bus;
        double opacity;
        QString label;
    };
    // The symbol of a drive that is gone comes from its record, so "IG" keeps the internal one. An
    // unknown key is spoken as the key itself and takes the external symbol. Drives not connected
    // are drawn at 0.55.
    const Case cases[] = {
        {"I", "internaldrive", 1.0, "Model I, Internal, Checking\u2026"},
        {"E", "externaldrive", 1.0, "Model E, USB, Checking\u2026"},
        {"IG", "internaldrive", 0.55, "Auto IG, not connected, Not connected"},
        {"G", "externaldrive", 0.55, "Auto G, not connected, Not connected"},
        {"nobody", "externaldrive", 0.55, "nobody, not connected, Not connected"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SidebarRules::busSymbol(store.list(), c.key), c.bus) << c.key;
        EXPECT_EQ(SidebarRules::opacity(store.list(), c.key), c.opacity) << c.key;
        EXPECT_EQ(SidebarRules::accessibleLabel(store.list(), c.key), c.label) << c.key;
    }
}

// The spoken value covers the whole run but names the current test. It is empty for a drive that
// is not under test and once the run has finished.
TEST_F(WindowRules, SidebarSpokenValueNamesTheCurrentTest) {
    EXPECT_EQ(SidebarRules::accessibleValue(tests, "E"), "");
    TestRun run;
    run.driveKey = "E";
    run.tests = {planned(TestKind::readFiles), planned(TestKind::freeSpace), planned(TestKind::speed),
                 planned(TestKind::fsCheck)};
    // Three of four tests are done and the fourth is half way: (3 + 0.5) / 4 = 0.875. The text
    // expects 87, so the percentage is cut off, not rounded to 88.
    run.index = 3;
    JobSnapshot half;
    half.progress.fraction = 0.5;
    // Snapshots are found by the test's name, here that of the fourth planned test.
    run.snapshots["fs_check"] = half;
    tests.setRun(run);
    EXPECT_EQ(SidebarRules::accessibleValue(tests, "E"), "Filesystem check, 87 percent");
    EXPECT_EQ(SidebarRules::accessibleValue(tests, "I"), "");
    tests.setPaused(true);
    EXPECT_EQ(SidebarRules::accessibleValue(tests, "E"), "Filesystem check, 87 percent, paused");
    tests.setPaused(false);
    // One past the last of the four tests, but not marked finished: no current test is left to
    // name, so the value says "Test" at 100 percent.
    run.index = 4;
    run.snapshots.clear();
    tests.setRun(run);
    EXPECT_EQ(SidebarRules::accessibleValue(tests, "E"), "Test, 100 percent");
    run.finished = true;
    tests.setRun(run);
    EXPECT_EQ(SidebarRules::accessibleValue(tests, "E"), "");
}

TEST_F(WindowRules, SidebarContextMenu) {
    using K = SidebarRules::ContextItem::Kind;
    using Items = std::vector<SidebarRules::ContextItem>;
    EXPECT_EQ(SidebarRules::contextMenu(store.list(), "E"),
              (Items{{K::checkNow, "Check Now", true}, {K::rename, "Rename\u2026"}}));
    // Without a connection Check Now stays in the menu with its flag off, and Forget appears after
    // a divider. A connected drive is not offered Forget.
    EXPECT_EQ(SidebarRules::contextMenu(store.list(), "G"), (Items{{K::checkNow, "Check Now", false},
                                                                   {K::rename, "Rename\u2026"},
                                                                   {K::divider, ""},
                                                                   {K::forget, "Forget Drive\u2026", true, true}}));
}

// ---- Status bar ----

TEST_F(WindowRules, NextCheckLabelRoundsMinutesUp) {
    // A fixed time in UTC keeps the result apart from the clock and time zone of the machine.
    const QDateTime next(QDate(2026, 3, 14), QTime(10, 0), Qt::UTC);
    struct Case {
        // How far "now" lies before the check; a negative value means the check is overdue.
        qint64 secondsBefore;
        QString label;
    };
    // Part minutes count as whole ones: 599 seconds give 10 minutes, 540 give exactly 9, and 61
    // give 2. The result never falls below one minute, so 0 and -300 still read "a minute". 90,000
    // seconds are 1,500 minutes, written with a thousands separator.
    const Case cases[] = {
        {600, "Next check in 10 minutes"}, {599, "Next check in 10 minutes"}, {540, "Next check in 9 minutes"},
        {61, "Next check in 2 minutes"},   {60, "Next check in a minute"},    {1, "Next check in a minute"},
        {0, "Next check in a minute"},     {-300, "Next check in a minute"},  {90'000, "Next check in 1,500 minutes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusBarRules::nextLabel(next, next.addSecs(-c.secondsBefore)), c.label) << c.secondsBefore;
    // One millisecond over a minute already rounds up to two. Cutting the time down to whole
    // seconds first would leave 60 and show "a minute".
    EXPECT_EQ(StatusBarRules::nextLabel(next, next.addMSecs(-60'001)), "Next check in 2 minutes");
}

// Checking comes before the next check, which stays set through the last two steps; with neither
// there is nothing to show.
TEST_F(WindowRules, StatusBarTrailingPart) {
    using T = StatusBarRules::Trailing;
    EXPECT_EQ(StatusBarRules::trailing(store, schedule), T::nothing);
    schedule.setNextCheck(QDateTime::currentDateTimeUtc());
    EXPECT_EQ(StatusBarRules::trailing(store, schedule), T::nextCheck);
    store.kept().setChecking({"E"});
    EXPECT_EQ(StatusBarRules::trailing(store, schedule), T::checking);
    // Cleared first, so that the flag for checking all drives has to give the result by itself.
    store.kept().setChecking({});
    store.setCheckingAll(true);
    EXPECT_EQ(StatusBarRules::trailing(store, schedule), T::checking);
}

// ---- Rename sheet ----

TEST_F(WindowRules, RenameSheetTexts) {
    // A custom name for "E" alone, so that the field starts with it there and with the automatic
    // name for "I".
    store.editRecord("E", [](DriveRecord& r) { r.customName = "Backups"; });
    EXPECT_EQ(RenameSheetRules::initialName(store, "E"), "Backups");
    EXPECT_EQ(RenameSheetRules::initialName(store, "I"), "Auto I");
    EXPECT_EQ(RenameSheetRules::subtitle(store, "I"), "Model I");
    // The note quotes the automatic name, as that is the one used when the field is left empty.
    EXPECT_EQ(RenameSheetRules::note(store, "I"),
              "Your name replaces the model everywhere; the model stays in the details. Leave it empty to use "
              "\u201CAuto I\u201D.");
    // Forgotten meanwhile: no subtitle, nothing between the quotation marks.
    EXPECT_EQ(RenameSheetRules::subtitle(store, "forgotten"), std::nullopt);
    // The two fallbacks differ for a key without a drive or record: the field starts with the key
    // itself, while the note quotes an empty name.
    EXPECT_EQ(RenameSheetRules::initialName(store, "forgotten"), "forgotten");
    EXPECT_TRUE(RenameSheetRules::note(store, "forgotten").endsWith("use \u201C\u201D."));
}

}  // namespace
}  // namespace halvora::views_window_rules_test
