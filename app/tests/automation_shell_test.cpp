// SPDX-License-Identifier: GPL-3.0-or-later
// The automation's sheet, settings, help, menu-bar and update commands, on the test's own stores
// and the application shell's real windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QTest>
#include <chrono>
#include <memory>

#include "Automation/Automation.hpp"
#include "Automation/AutomationShell.hpp"
#include "Automation/AutomationWindows.hpp"
#include "Identity/AppIdentity.hpp"
#include "Shell/HalvoraApp.hpp"
#include "Shell/Settings.hpp"
#include "Views/MainWindow.hpp"
#include "app_tests/fake_shell_services.hpp"
#include "app_tests/stores_support.hpp"

namespace halvora::automation_shell_test {
namespace {

using namespace Automation;
using testing::waitUntil;

// Runs the automation's sheet, settings, help, menu-bar and update commands as plain function
// calls and checks what they leave in the stores, the windows or the lines they hand back. The
// timers, update hooks and shell services the commands use are set through free functions, outside
// the fixture, so the constructor installs the fake timers and the destructor puts the hooks and
// services back. Tests install their own hooks or services before issuing a command. Update
// commands answer through a callback, which updateLines waits for while it moves the fake clock.
class AutomationShell : public testing::StoresTest {
protected:
    AutomationShell() { setTimers(timers); }
    ~AutomationShell() override {
        // This body runs before the base class and its stores are destroyed, so ui can still be
        // used here.
        ui.setSheet(std::nullopt);
        // The hooks of the updater test capture locals of its body by reference, and those are
        // gone by now; empty hooks keep a later command from calling into them.
        hooks() = {};
        // The menu-bar test installs a shell that is a local of its body, so the empty services
        // must take its place before the next test.
        setShellServices(ShellServices::none());
    }

    // The update command's lines, once it has ended.
    QStringList updateLines(const QStringList& words) {
        // The optional tells a command that has not ended from one that ended with no lines, which
        // is the normal answer of several commands.
        std::optional<QStringList> lines;
        update(words, [&](QStringList l) { lines = std::move(l); });
        // The polls run on the fake timers; the deadline on the real clock.
        EXPECT_TRUE(waitUntil([&] {
            // The condition has a side effect on purpose: each time it is asked, the fake clock
            // moves a quarter second, and that drives the command's polls.
            timers->advance(std::chrono::milliseconds(250));
            return lines.has_value();
        }));
        // A command that never answers yields this text, so the caller's comparison fails with a
        // readable message instead of reading an empty optional.
        return lines.value_or(QStringList{QStringLiteral("(never ended)")});
    }

    // The run counts as unfinished because finished keeps its default; one default test keeps its
    // list from being empty.
    static TestRun unfinishedRun(const std::string& key) {
        TestRun run;
        run.driveKey = key;
        run.tests.push_back({});
        return run;
    }
};

TEST_F(AutomationShell, SheetWordsSetTheSheetAndTheShownRun) {
    using Sheet = WindowUI::Sheet;
    // Each row gives the state before the command and the state expected after it. The sheet's key
    // comes from the selection, and no selection gives an empty key.
    struct Case {
        const char* word;
        std::optional<std::string> selection;
        const char* runOn;  // the unfinished run's drive, if any
        bool sheetOpenBefore;
        std::optional<Sheet> sheet;
        bool sheetOpenAfter;
    };
    // The shown run opens for "tests" when the run is on the selected drive: disk6 with a run on
    // disk6 turns false into true. With the run on disk2 the flag keeps its value, false or true.
    // Words match by exact case, so "Tests", like no word, clears the sheet and the flag.
    const Case cases[] = {
        {"tests", "disk6", "disk6", false, Sheet::tests("disk6"), true},
        {"tests", "disk6", "disk2", false, Sheet::tests("disk6"), false},
        {"tests", "disk6", "disk2", true, Sheet::tests("disk6"), true},
        {"tests", std::nullopt, nullptr, false, Sheet::tests(""), false},
        {"rename", "disk6", "disk6", false, Sheet::rename("disk6"), false},
        {"results", "system-data", nullptr, true, Sheet::results("system-data"), true},
        {"Tests", "disk6", "disk6", true, std::nullopt, false},
        {"", "disk6", nullptr, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // No row expects this sheet, so a match afterwards proves that the command wrote or
        // cleared the value.
        ui.setSheet(Sheet::rename("other"));
        ui.setSelection(c.selection);
        tests.setRun(c.runOn ? std::optional(unfinishedRun(c.runOn)) : std::nullopt);
        // Set after the run, so the row's starting value holds whatever setRun does to the flag.
        tests.setSheetOpen(c.sheetOpenBefore);
        // An empty word stands for a command without words, passed as an empty list; the other
        // rows carry a second word to show that it changes nothing.
        sheet(ui, tests, *c.word ? QStringList{QString::fromUtf8(c.word), QStringLiteral("ignored")} : QStringList{});
        EXPECT_EQ(ui.sheet(), c.sheet) << c.word;
        EXPECT_EQ(tests.sheetOpen(), c.sheetOpenAfter) << c.word;
    }
    tests.setRun(std::nullopt);
}

TEST_F(AutomationShell, SettingsOpensThroughItsShortcutAndPressesThePaneLetterCaseAside) {
    HalvoraApp app(state, ui);
    app.openWindow(QStringLiteral("main"));
    EXPECT_FALSE(pressPane(QStringLiteral("General")));  // no settings window yet

    openSettings();
    // The cast gives null for a missing window and for one of another class, so the assertion
    // below covers both before window is used.
    auto* window = qobject_cast<SettingsView*>(app.settingsWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(settingsWindow(), window);
    // The pane is found whatever the case, but current() reports its proper name, "Advanced".
    EXPECT_TRUE(pressPane(QStringLiteral("advanced")));
    EXPECT_EQ(window->current(), QStringLiteral("Advanced"));
    EXPECT_TRUE(pressPane(QStringLiteral("KEYBOARD")));
    EXPECT_EQ(window->current(), QStringLiteral("Keyboard"));
    // The whole name has to match: a leading blank, a prefix such as "Gen" and an empty name are
    // refused, and the pane shown stays as it was.
    for (const char* miss : {"", " General", "Gen", "Nope"}) EXPECT_FALSE(pressPane(QString::fromUtf8(miss))) << miss;
    EXPECT_EQ(window->current(), QStringLiteral("Keyboard"));

    // Opening it again brings the same window up.
    openSettings();
    EXPECT_EQ(app.settingsWindow(), window);
}

TEST_F(AutomationShell, HelpOpensOneHelpWindow) {
    openHelp(state.opener);  // nothing has set the opener: nothing
    // Built after the first openHelp call, so that call meets a state without an opener; once the
    // main window is open, the same call has to produce a window.
    HalvoraApp app(state, ui);
    app.openWindow(QStringLiteral("main"));
    openHelp(state.opener);
    QWidget* help = app.helpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(windowTitled(QStringLiteral("Halvora Help")), help);
    // A second request must bring back the same window, which the pointer comparison shows.
    openHelp(state.opener);
    EXPECT_EQ(app.helpWindow(), help);
}

TEST_F(AutomationShell, MenubarWritesItsPreferenceOnlyForExactlyOn) {
    int updates = 0, shown = 0;
    testing::FakeShellServices shell;
    // The tray handler is left unset until further down, so the first "popover" runs without one.
    shell.onUpdateTrayItem = [&] { ++updates; };
    setShellServices(shell);
    struct Case {
        const char* rest;
        bool stored;
    };
    // An "on" stands before most of the misses, so a stored false there comes from a write and not
    // from a leftover value.
    for (const Case& c : {Case{"on", true}, Case{"off", false}, Case{"on", true}, Case{"", false}, Case{"ON", false},
                          Case{"on", true}, Case{"on x", false}, Case{"on", true}, Case{" on", false}}) {
        menubar(prefs, QString::fromUtf8(c.rest));
        EXPECT_EQ(prefs.storedBool(Prefs::kShowInMenuBar), c.stored) << c.rest;
    }
    // Nine rows make nine tray updates: "ON" after the empty word stores false over false and
    // still counts.
    EXPECT_EQ(updates, 9);

    menubar(prefs, QStringLiteral("popover"));  // no item: nothing, and the preference stays
    EXPECT_EQ(prefs.storedBool(Prefs::kShowInMenuBar), false);
    // Set after setShellServices and still expected to run, so the commands must work with this
    // same object and not with a copy of it.
    shell.onShowTrayPopover = [&] { ++shown; };
    menubar(prefs, QStringLiteral("popover"));
    EXPECT_EQ(shown, 1);
    // Showing the popover must not count as a tray update, so the number stays at nine.
    EXPECT_EQ(updates, 9);
}

// The date, display name and critical flag stay at their defaults, which the expected text prints
// as nil, nil and false; the quotes inside the note exercise the escaping.
Release release() {
    Release m;
    m.app = QStringLiteral("com.kestrune.halvora");
    m.version = QStringLiteral("1.2.0-beta");
    m.build = 5;
    m.minimumSystemVersion = QStringLiteral("2.36");
    m.architectures = {QStringLiteral("x86_64"), QStringLiteral("arm64")};
    m.url = QStringLiteral("https://example.invalid/h.zip");
    m.size = 1234;
    m.sha256 = QStringLiteral("ab");
    m.signature = QStringLiteral("c2ln");
    m.notes = {QStringLiteral("Say \"hi\"")};
    return m;
}

TEST(AutomationUpdateTexts, PhaseTextsAndTheWaitLimit) {
    Release full = release();
    full.publishedAt = QStringLiteral("2026-01-01");
    full.critical = true;
    full.displayName = QStringLiteral("Halvora 1.2");
    struct Case {
        UpdateState state;
        QString text;
    };
    // A phase prints its name and, in parentheses, its message or release if it has one. Quotes
    // and backslashes in a text each gain a backslash, and a set optional is wrapped as
    // Optional("…").
    const Case cases[] = {
        {{}, QStringLiteral("idle")},
        {{QStringLiteral("upToDate"), std::nullopt, {}}, QStringLiteral("upToDate")},
        {{QStringLiteral("failed"), std::nullopt, QStringLiteral("Bad \"key\"\\")},
         QStringLiteral("failed(\"Bad \\\"key\\\"\\\\\")")},
        {{QStringLiteral("ready"), release(), {}},
         QStringLiteral("ready(Halvora.UpdateManifest(app: \"com.kestrune.halvora\", version: \"1.2.0-beta\", build: 5, "
                        "minimumSystemVersion: \"2.36\", architectures: [\"x86_64\", \"arm64\"], "
                        "url: \"https://example.invalid/h.zip\", size: 1234, sha256: \"ab\", signature: \"c2ln\", "
                        "publishedAt: nil, notes: [\"Say \\\"hi\\\"\"], critical: false, displayName: nil))")},
        {{QStringLiteral("downloading"), full, {}},
         QStringLiteral("downloading(Halvora.UpdateManifest(app: \"com.kestrune.halvora\", version: \"1.2.0-beta\", "
                        "build: 5, minimumSystemVersion: \"2.36\", architectures: [\"x86_64\", \"arm64\"], "
                        "url: \"https://example.invalid/h.zip\", size: 1234, sha256: \"ab\", signature: \"c2ln\", "
                        "publishedAt: Optional(\"2026-01-01\"), notes: [\"Say \\\"hi\\\"\"], critical: true, "
                        "displayName: Optional(\"Halvora 1.2\")))")},
    };
    for (const auto& c : cases) EXPECT_EQ(phaseText(c.state), c.text) << c.state.name.toStdString();

    struct Limit {
        QStringList words;
        double seconds;
    };
    // The last word decides: "wait 30 5" gives 5, while "wait 5 x" gives 60, because x is no
    // number and the 5 before it is not tried. A negative limit is kept as it stands.
    const Limit limits[] = {
        {{QStringLiteral("wait")}, 60},
        {{QStringLiteral("wait"), QStringLiteral("30")}, 30},
        {{QStringLiteral("wait"), QStringLiteral("30"), QStringLiteral("5")}, 5},
        {{QStringLiteral("wait"), QStringLiteral("5"), QStringLiteral("x")}, 60},
        {{QStringLiteral("wait"), QStringLiteral("-5")}, -5},
        {{QStringLiteral("wait"), QStringLiteral("inf")}, 60},
        {{QStringLiteral("wait"), QStringLiteral("nan")}, 60},
    };
    for (const auto& l : limits) EXPECT_EQ(waitLimit(l.words), l.seconds) << l.words.join(' ').toStdString();
}

TEST_F(AutomationShell, WithoutAnUpdaterTheFlowStaysIdle) {
    const QString running = QStringLiteral("running %1 from %2, idle")
                                .arg(InstalledApp::current().label(), InstallTree::runningPrefix());
    EXPECT_EQ(updateLines({}), QStringList{running});
    EXPECT_EQ(updateLines({QStringLiteral("status")}), QStringList{running});
    // The words of this command are matched by exact case, so "Check" gives the status line.
    EXPECT_EQ(updateLines({QStringLiteral("Check")}), QStringList{running});
    // The second word is ignored; had it been run as "restart", the refusal below would be
    // printed.
    EXPECT_EQ(updateLines({QStringLiteral("check"), QStringLiteral("restart")}), QStringList{});
    EXPECT_EQ(updateLines({QStringLiteral("restart")}), QStringList{"no update to restart into"});
    EXPECT_EQ(updateLines({QStringLiteral("window")}), QStringList{});
    EXPECT_EQ(updateLines({QStringLiteral("wait"), QStringLiteral("0")}), QStringList{"update idle"});
    EXPECT_EQ(updateLines({QStringLiteral("wait"), QStringLiteral("0.3")}), QStringList{"update idle"});
}

TEST_F(AutomationShell, UpdateCommandsDriveTheUpdater) {
    UpdateState phase{QStringLiteral("downloading"), release(), {}};
    int checks = 0, restarts = 0, windows = 0;
    // Holds the updater's completion callback, so the test decides when the check ends.
    std::function<void()> pendingCheck;
    // Reads phase by reference, so assigning to phase further down changes what the updater
    // reports.
    hooks().updatePhase = [&] { return phase; };
    hooks().versionLabel = [] { return QStringLiteral("1.1.0 (4)"); };
    hooks().checkForUpdate = [&](std::function<void()> done) {
        ++checks;
        pendingCheck = std::move(done);
    };
    hooks().restartToUpdate = [&] { ++restarts; };
    hooks().showUpdateWindow = [&] { ++windows; };

    // The check returns only when the updater says it has ended.
    std::optional<QStringList> checked;
    // Called directly because updateLines would wait for an answer that comes only once
    // pendingCheck is run.
    update({QStringLiteral("check")}, [&](QStringList l) { checked = l; });
    EXPECT_EQ(checks, 1);
    EXPECT_FALSE(checked);
    pendingCheck();
    EXPECT_EQ(checked, QStringList{});

    // A wait through a download ends when the phase leaves it.
    QTimer::singleShot(300, [&] { phase = {QStringLiteral("ready"), release(), {}}; });
    // The limit of 20 seconds lies far beyond the 300 milliseconds of the timer above, so the wait
    // should end through the change of phase.
    const QStringList waited = updateLines({QStringLiteral("wait"), QStringLiteral("20")});
    ASSERT_EQ(waited.size(), 1);
    EXPECT_TRUE(waited[0].startsWith(QStringLiteral("update ready(Halvora.UpdateManifest(app: ")))
        << waited[0].toStdString();

    // The phase is still "ready" from the timer above, which is what lets the restart reach its
    // hook.
    EXPECT_EQ(updateLines({QStringLiteral("restart")}), QStringList{});
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(updateLines({QStringLiteral("window")}), QStringList{});
    EXPECT_EQ(windows, 1);
    phase = {QStringLiteral("failed"), std::nullopt, QStringLiteral("No network.")};
    EXPECT_EQ(updateLines({QStringLiteral("restart")}), QStringList{"no update to restart into"});
    // The version label now comes from the hook, while the prefix is still that of the running
    // installation.
    EXPECT_EQ(updateLines({}), QStringList{QStringLiteral("running 1.1.0 (4) from %1, failed(\"No network.\")")
                                               .arg(InstallTree::runningPrefix())});
}

}  // namespace
}  // namespace halvora::automation_shell_test
