// SPDX-License-Identifier: GPL-3.0-or-later
// The settings window and its panes, driven like the automation drives them, with a data folder
// of their own (so the preferences go to the automation's store): each control writes the
// preference it names and makes it take hold; the panes' wording and order; the login item.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

#include "Model/AppPaths.hpp"
#include "Model/DriveSelfTestSchedule.hpp"
#include "Model/SystemTray.hpp"
#include "Model/WindowOpener.hpp"
#include "Shell/HalvoraApp.hpp"
#include "Shell/Settings.hpp"
#include "ViewRules/DesignRules.hpp"
#include "Views/Controls.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/MainWindow.hpp"
#include "Views/SettingsForm.hpp"
#include "app_tests/fake_shell_services.hpp"
#include "app_tests/shell_support.hpp"
#include "app_tests/stores_support.hpp"
#include "app_tests/views_support.hpp"

namespace halvora::shell_settings_test {
namespace {

using testing::renderPath;
using testing::ScopedEnv;
using testing::StoresTest;
using testing::waitUntil;

// Finds a control by its object name, which for most settings is the key of the preference. A
// missing one is recorded as a failure and comes back as null, so tests that expect a control to
// be absent call findChild themselves.
template <class W = QWidget>
W* child(QWidget* root, const QString& name) {
    W* found = root->findChild<W*>(name);
    EXPECT_TRUE(found) << name;
    return found;
}

// The text a user could read: empty when the label is missing or hidden as well as when it says
// nothing. isVisibleTo asks whether the label would show if the pane did, so it also works on
// panes that are never shown, where isVisible would be false.
QString labelText(QWidget* root, const QString& name) {
    auto* label = root->findChild<TextLabel*>(name);
    return label && label->isVisibleTo(root) ? label->text() : QString();
}

// Picks an option by its wording. Setting the index signals a change only when it differs from the
// current one, so choosing what is already shown does nothing. The assertion leaves this helper
// alone, and the calling test goes on.
void choose(QComboBox* box, const QString& title) {
    const int index = box->findText(title);
    ASSERT_GE(index, 0) << title;
    box->setCurrentIndex(index);
}

// ---- rules ----

// The desktop's own keys: Escape only closes (a test is cancelled with Ctrl+.), and there is no
// Ctrl+O to open a window that the menus themselves sit in.
TEST(KeyboardShortcutsTest, ThirteenRowsInTwoColumns) {
    const auto& rows = KeyboardShortcuts::rows();
    ASSERT_EQ(rows.size(), 13u);
    EXPECT_EQ(rows.front(), std::make_pair(QString("Check now (chosen drive)"), QString("Ctrl+R")));
    EXPECT_EQ(rows[2].first, "Run tests… / Show test");
    EXPECT_EQ(rows[3], std::make_pair(QString("Cancel the running test"), QString("Ctrl+.")));
    for (const auto& [what, keys] : rows) EXPECT_NE(keys, "Esc") << what.toStdString();
    EXPECT_EQ(rows[6], std::make_pair(QString("Rename the chosen drive"), QString("F2")));
    EXPECT_EQ(rows[7], std::make_pair(QString("Overview / History / Details"), QString("Ctrl+1/2/3")));
    EXPECT_EQ(rows[8], std::make_pair(QString("Next / previous drive"), QString("Ctrl+↓/↑")));
    EXPECT_EQ(rows[11], std::make_pair(QString("Help"), QString("F1")));
    EXPECT_EQ(rows.back(), std::make_pair(QString("Quit"), QString("Ctrl+Q")));
    for (const auto& [what, keys] : rows) EXPECT_NE(keys, "Ctrl+O") << what.toStdString();
    // Thirteen rows don't divide evenly, and the left column takes the extra one: seven on the
    // left, six on the right.
    EXPECT_EQ(DesignRules::shortcutLeftCount(int(rows.size())), 7);
}

// A remembered drive with fixed dates in UTC, so that the lines built from them can be compared
// word for word. The name goes in as the automatic one; a custom name is left for the tests to
// set.
DriveRecord record(const std::string& key, const std::string& name, bool internal) {
    DriveRecord r;
    r.key = key;
    r.model = "Model " + key;
    r.autoName = name;
    r.isInternal = internal;
    r.firstSeen = QDateTime(QDate(2026, 3, 14), QTime(9, 0), Qt::UTC);
    r.lastSeen = QDateTime(QDate(2026, 4, 2), QTime(9, 0), Qt::UTC);
    return r;
}

TEST(SettingsRulesTest, DrivesAreListedInternalFirstThenByScalarValues) {
    DriveRecords records;
    for (const auto& r : {record("a", "Macintosh HD", true), record("b", "Archive", false), record("c", "Backup", true),
                          record("d", "archive", false), record("e", "Zebra", false)})
        records[r.key] = r;
    // The custom name takes the place of "Zebra" both in the list and in the sorting.
    records["e"].customName = "Élan";  // É (U+00C9) sorts after every ASCII letter
    QStringList names;
    for (const auto& r : SettingsRules::listOrder(records)) names << SettingsRules::displayName(r);
    // Internal drives come first, whatever their names. Within each group the code points decide,
    // so "Archive" (A is U+0041) stands before "archive" (a is U+0061).
    EXPECT_EQ(names, (QStringList{"Backup", "Macintosh HD", "Archive", "archive", "Élan"}));
    // Composed and decomposed forms are the same name.
    EXPECT_FALSE(SettingsRules::nameBefore(QString::fromUtf8("E\u0301lan"), QString::fromUtf8("\u00C9lan")));
    // Asked in both directions: neither name comes before the other, which is what makes them
    // equal for the sorting.
    EXPECT_FALSE(SettingsRules::nameBefore(QString::fromUtf8("\u00C9lan"), QString::fromUtf8("E\u0301lan")));
    // Capital Z is U+005A and small a is U+0061. An order that ignores case would give the
    // opposite answer.
    EXPECT_TRUE(SettingsRules::nameBefore("Z", "a"));
}

TEST(SettingsRulesTest, DetailLines) {
    DriveRecord r = record("k", "Backup", false);
    // A connected drive ends in "connected", and the date it was last seen is left out; a drive
    // that is away shows that date instead.
    EXPECT_EQ(SettingsRules::detailLine(r, true), "Model k · first seen Mar 14, 2026 · connected");
    // Only the last six characters of a serial are shown, here 23456X. The shorter AB12 below is
    // shown whole, still behind the ellipsis.
    r.serial = "S5SXNS0R123456X";
    EXPECT_EQ(SettingsRules::detailLine(r, false),
              "Model k · serial …23456X · first seen Mar 14, 2026 · last seen Apr 2, 2026");
    r.serial = "AB12";
    r.model = "Backup";  // the model is the shown name: left out
    EXPECT_EQ(SettingsRules::detailLine(r, true), "serial …AB12 · first seen Mar 14, 2026 · connected");
    // Without a serial, and with the model equal to the name, both parts vanish together with
    // their separators.
    r.serial.reset();
    EXPECT_EQ(SettingsRules::detailLine(r, true), "first seen Mar 14, 2026 · connected");
}

TEST(SettingsRulesTest, Wording) {
    EXPECT_EQ(SettingsRules::removedText(0), "None found");
    EXPECT_EQ(SettingsRules::removedText(1), "Removed 1 file");
    EXPECT_EQ(SettingsRules::removedText(2), "Removed 2 files");
    // From a thousand on, the count gets the English group separator; one file alone takes the
    // singular.
    EXPECT_EQ(SettingsRules::removedText(1234), "Removed 1,234 files");
    using LoginItem::Status;
    // A program that isn't installed gets this note whatever the status says, here even with the
    // login item enabled.
    EXPECT_EQ(SettingsRules::loginNote(false, Status::enabled), "Start Halvora as installed (from the desktop’s menus or with “halvora”) to turn this on.");
    EXPECT_EQ(SettingsRules::loginNote(true, Status::requiresApproval),
              "It is turned off in the desktop’s autostart settings; allow it there.");
    EXPECT_EQ(SettingsRules::loginNote(true, Status::notRegistered), "Adds an autostart entry in your home folder, so it starts when you log in.");
    EXPECT_EQ(SettingsRules::hideDockNote(true), "The tray icon’s Open shows the window and the menus.");
    EXPECT_EQ(SettingsRules::hideDockNote(false), "Show it in the system tray first.");
    using Note = SettingsRules::NotificationNote;
    // The note about this copy wins over the others: it comes when the first argument is false
    // even if notifications are authorized, and when the second is true even if they are denied.
    // Only past both does the permission count.
    EXPECT_EQ(SettingsRules::notificationNote(false, false, "authorized"), Note::thisCopy);
    EXPECT_EQ(SettingsRules::notificationNote(true, true, "denied"), Note::thisCopy);
    EXPECT_EQ(SettingsRules::notificationNote(true, false, "denied"), Note::denied);
    EXPECT_EQ(SettingsRules::notificationNote(true, false, "authorized"), Note::none);
}

TEST(LoginItemTest, TheEntryQuotesTheProgramAsADesktopEntryWantsIt) {
    // The path holds each character that needs care: a space, a quote, a dollar sign, a backtick,
    // a backslash and a percent sign.
    const QString text = LoginItem::entryText(QString::fromUtf8("/a b/Hal\"v$o`r\\a%/bin/halvora"));
    // Two layers of escaping meet in a desktop entry: the quoted argument puts a backslash before
    // a quote, dollar, backtick or backslash, and the entry's string format doubles every
    // backslash again. One backslash in the path thus becomes four, and a percent sign is doubled
    // so that it isn't read as a field code. The raw literal shows the text just as it stands in
    // the file.
    EXPECT_TRUE(text.contains(QString::fromUtf8(R"(Exec="/a b/Hal\\"v\\$o\\`r\\\\a%%/bin/halvora")"
                                                " --at-login\n")))
        << text;
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\nType=Application\nName=Halvora\n"));
}

// An older install's entry named the program inside its bundle: at start it names that install's
// bin/halvora, or the running program where that install is gone, and keeps everything else.
TEST(LoginItemTest, AnOldLayoutsEntryIsPointedAtTheProgramInItsNewPlace) {
    QTemporaryDir home;
    // The entry's path follows XDG_CONFIG_HOME, so the test writes into its own folder and leaves
    // the user's autostart entries alone.
    ScopedEnv config("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    QDir().mkpath(QFileInfo(LoginItem::entryPath()).absolutePath());
    // The space in the folder's name makes the quoting of the Exec line count, both when the old
    // entry is read and when the new one is written.
    const QString moved = home.filePath("usr local");  // the same install, now in the new layout
    QDir().mkpath(moved + "/bin");
    QFile program(moved + "/bin/halvora");
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    // The file is empty but executable, standing in for the installed program; the cases below
    // never run it.
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString old = "/lib/halvora/Halvora.app/Contents/MacOS/Halvora";
    // The first install still exists at its root, so the entry moves to that root's own
    // bin/halvora. The second root is gone, so the program passed in is taken, and the percent
    // sign in its name shows that the doubling is undone on reading. The last two stay untouched:
    // one already names the new place, and the other lacks the /lib/halvora part before the
    // bundle.
    const struct {
        QString named;     // the program the entry names
        QString expected;  // what it names after the start; empty for unchanged
    } cases[] = {
        {moved + old, moved + "/bin/halvora"},
        {home.filePath("gone%") + old, "/opt/new/bin/halvora"},
        {"/usr/bin/halvora", ""},
        {"/opt/Halvora.app/Contents/MacOS/Halvora", ""},
    };
    for (const auto& c : cases) {
        // The extra lines must come through unchanged. The second group has an Exec of its own,
        // which shows that only the one under [Desktop Entry] is rewritten.
        const QByteArray before = LoginItem::entryText(c.named).toUtf8() + "Hidden=true\n[Other]\nExec=x\n";
        testing::writeAll(LoginItem::entryPath(), before);
        // The return value tells whether the entry was rewritten, and the comparison of the bytes
        // below shows that it tells the truth in both directions.
        EXPECT_EQ(LoginItem::moveFromOldLayout("/opt/new/bin/halvora"), !c.expected.isEmpty()) << c.named.toStdString();
        QByteArray after = before;
        if (!c.expected.isEmpty())
            after = LoginItem::entryText(c.expected).toUtf8() + "Hidden=true\n[Other]\nExec=x\n";
        EXPECT_EQ(testing::readAll(LoginItem::entryPath()), after) << c.named.toStdString();
    }
    QFile::remove(LoginItem::entryPath());
    // With no entry there is nothing to move, and the call says so.
    EXPECT_FALSE(LoginItem::moveFromOldLayout("/opt/new/bin/halvora"));
}

// ---- panes ----

class SettingsTest : public StoresTest {
protected:
    // The demo's drives are loaded before any pane is built. No main window is there to be raised,
    // so the opener is replaced by a counter that shows how often a pane asked for it.
    SettingsTest() {
        startDemo();
        MainWindow::setHost(nullptr);
        state.opener.open = [this] { ++mainOpened; };
    }
    // The shell's parts are shared by the whole program, so a pane plugged in by one test would
    // turn up in the next. The opener's function points into this fixture, and the state it hangs
    // on belongs to the base class and outlives this part, so it is taken away first.
    ~SettingsTest() override {
        shellParts() = {};
        state.opener.open = nullptr;
    }
    int mainOpened = 0;
};

TEST_F(SettingsTest, TheWindowHoldsItsPanesAtTheirHeights) {
    SettingsView view(state, ui);
    EXPECT_EQ(view.titles(), (QStringList{"General", "Notifications", "Drives", "Advanced", "Keyboard"}));
    EXPECT_EQ(view.current(), "General");
    // Notifications grows past its 430 points where a note heads its sections (as it does in this
    // copy, which is no bundle), General to show the drives' own self-tests among the checks.
    const std::pair<QString, int> heights[] = {{"General", 0}, {"Notifications", 0}, {"Drives", 430},
                                               {"Advanced", 300}};
    for (const auto& [title, height] : heights) {
        ASSERT_TRUE(view.select(title));
        EXPECT_EQ(view.current(), title);
        if (height)
            EXPECT_EQ(view.pane(title)->height(), height) << title;
        else
            EXPECT_GT(view.pane(title)->height(), 430) << title;
        // The bar takes 58 points and the pane the rest, so the window changes its height with
        // each pane: 58 + 430 = 488 for Drives, 58 + 300 = 358 for Advanced. The width stays at
        // 560.
        EXPECT_EQ(view.height(), 58 + view.pane(title)->height()) << title;
        EXPECT_EQ(view.width(), 560) << title;
    }
    ASSERT_TRUE(view.select("Keyboard"));
    EXPECT_EQ(view.width(), 560);
    // Thirteen shortcuts with two labels each, the action and its keys.
    EXPECT_EQ(view.pane("Keyboard")->findChildren<TextLabel*>().size(), 26);
    // No such pane is plugged in yet, so the name is refused; the same name is accepted further
    // down.
    EXPECT_FALSE(view.select("Updates"));

    // The updater's pane joins last when it is plugged in.
    shellParts().updatesPane = [] { return new QWidget; };
    // A second view is built because the part was plugged in after the first one was made.
    SettingsView withUpdates(state, ui);
    EXPECT_EQ(withUpdates.titles().last(), "Updates");
    EXPECT_TRUE(withUpdates.select("Updates"));
}

TEST_F(SettingsTest, GeneralControlsWriteTheirPreferencesAndTakeHold) {
    int menuBarUpdates = 0;
    testing::FakeShellServices shell;
    // Counts the requests to bring the tray icon in line with the preferences, so that the checks
    // below can tell which switches make one.
    shell.onUpdateTrayItem = [&] { ++menuBarUpdates; };
    GeneralSettings pane(drives, state.schedule, state.tray, prefs, shell);
    // Opening writes nothing.
    EXPECT_FALSE(prefs.storedInteger(Prefs::kCheckMinutes));
    // The default is shown although nothing is stored. Keeping the two apart means that merely
    // opening the settings doesn't turn a default into a choice.
    EXPECT_EQ(child<QComboBox>(&pane, Prefs::kCheckMinutes)->currentText(), "10 minutes");
    EXPECT_EQ(child<QComboBox>(&pane, Prefs::kTemperatureUnit)->currentText(), "System setting");

    choose(child<QComboBox>(&pane, Prefs::kCheckMinutes), "30 minutes");
    EXPECT_EQ(prefs.storedInteger(Prefs::kCheckMinutes), 30);
    // The new interval takes hold at once, counted from the test's own clock: 30 × 60 = 1800
    // seconds from now.
    EXPECT_EQ(state.schedule.nextCheck(), now.addSecs(30 * 60));

    child<Switch>(&pane, Prefs::kWakeSleepingDrives)->click();
    EXPECT_EQ(prefs.storedBool(Prefs::kWakeSleepingDrives), true);

    // The drives' own self-tests are off until turned on; waking disks for them waits on that.
    auto* selfTests = child<Switch>(&pane, DriveSelfTestSchedule::kScheduleKey);
    auto* wakeForThem = child<Switch>(&pane, DriveSelfTestSchedule::kWakeKey);
    EXPECT_FALSE(selfTests->isChecked());
    EXPECT_FALSE(wakeForThem->isEnabled());
    selfTests->click();
    EXPECT_TRUE(wakeForThem->isEnabled());
    wakeForThem->click();
    EXPECT_EQ(prefs.storedBool(DriveSelfTestSchedule::kScheduleKey), true);
    EXPECT_EQ(prefs.storedBool(DriveSelfTestSchedule::kWakeKey), true);
    // Reads both switches back through the schedule, so the keys that the pane writes are shown to
    // be the ones it goes by.
    EXPECT_TRUE(DriveSelfTestSchedule::fromPrefs(prefs).on && DriveSelfTestSchedule::fromPrefs(prefs).wake);
    selfTests->click();
    EXPECT_FALSE(DriveSelfTestSchedule::fromPrefs(prefs).on);
    EXPECT_FALSE(wakeForThem->isEnabled());

    // Kept to show that a change of the unit raises the history's revision by exactly one, though
    // no sample has changed.
    const auto revision = drives.kept().historyRevision();
    choose(child<QComboBox>(&pane, Prefs::kTemperatureUnit), "°F");
    // What is stored is a fixed word and not the option's title, so the wording in the box can
    // change without touching saved settings.
    EXPECT_EQ(prefs.storedText(Prefs::kTemperatureUnit), "fahrenheit");
    EXPECT_EQ(drives.kept().historyRevision(), revision + 1);
    choose(child<QComboBox>(&pane, Prefs::kTemperatureUnit), "System setting");
    // Going back to the system's unit stores the word "system"; it doesn't remove the setting.
    EXPECT_EQ(prefs.storedText(Prefs::kTemperatureUnit), "system");

    auto* menuBar = child<Switch>(&pane, Prefs::kShowInMenuBar);
    auto* keep = child<Switch>(&pane, Prefs::kKeepRunningInMenuBar);
    // Hiding a Dock icon has no counterpart here: no switch offers it.
    EXPECT_EQ(pane.findChild<Switch*>(Prefs::kHideDockIcon), nullptr);
    // Keeping the program running without a window makes sense only with a tray icon to reach it
    // by, so this switch waits for the other one.
    EXPECT_FALSE(keep->isEnabled());
    menuBar->click();
    EXPECT_EQ(prefs.storedBool(Prefs::kShowInMenuBar), true);
    EXPECT_EQ(menuBarUpdates, 1);
    EXPECT_TRUE(keep->isEnabled());
    EXPECT_FALSE(prefs.storedBool(Prefs::kHideDockIcon));  // nothing else written

    keep->click();
    EXPECT_EQ(prefs.storedBool(Prefs::kKeepRunningInMenuBar), true);
    // Still one: keeping the program running doesn't change the icon, so no second request goes
    // out.
    EXPECT_EQ(menuBarUpdates, 1);

    // Off again: a stored "hide the Dock icon" from an older copy is reset with it; keeping
    // running stays as it was.
    prefs.set(Prefs::kHideDockIcon, true);
    menuBar->click();
    EXPECT_EQ(prefs.storedBool(Prefs::kShowInMenuBar), false);
    EXPECT_EQ(prefs.storedBool(Prefs::kHideDockIcon), false);
    EXPECT_EQ(prefs.storedBool(Prefs::kKeepRunningInMenuBar), true);
    // The choice stays visible and checked while the switch is greyed, so turning the icon on
    // again brings it back without a new click.
    EXPECT_TRUE(keep->isChecked());
    EXPECT_FALSE(keep->isEnabled());
    EXPECT_EQ(menuBarUpdates, 2);

    // A desktop without a tray (or one whose tray goes away) is offered neither switch, and the pane
    // says why; they come back with the tray.
    menuBar->click();
    // The store says that a tray is there or gone, and the open pane follows without being
    // rebuilt.
    state.tray.setAvailable(false);
    EXPECT_FALSE(menuBar->isEnabled());
    EXPECT_FALSE(keep->isEnabled());
    EXPECT_TRUE(child(&pane, "noTray")->isVisibleTo(&pane));
    state.tray.setAvailable(true);
    // Both switches come back without a click, because losing the tray only disabled them and the
    // choice of the icon was still on.
    EXPECT_TRUE(menuBar->isEnabled());
    EXPECT_TRUE(keep->isEnabled());
    EXPECT_FALSE(child(&pane, "noTray")->isVisibleTo(&pane));
}

TEST_F(SettingsTest, AStoredValueOutsideTheOptionsShowsAsTheDefault) {
    // Seven minutes is a whole number but none of the options, as a file edited by hand might
    // hold.
    prefs.set(Prefs::kCheckMinutes, std::int64_t(7));
    prefs.set(Prefs::kTemperatureUnit, "kelvin");
    GeneralSettings pane(drives, state.schedule, state.tray, prefs);
    EXPECT_EQ(child<QComboBox>(&pane, Prefs::kCheckMinutes)->currentText(), "10 minutes");
    // Unlike the minutes, a unit that isn't known leaves the box with nothing chosen.
    EXPECT_EQ(child<QComboBox>(&pane, Prefs::kTemperatureUnit)->currentIndex(), -1);
    // Showing another value must not write it: the stored seven is still there after the pane has
    // opened.
    EXPECT_EQ(prefs.storedInteger(Prefs::kCheckMinutes), 7);
}

TEST_F(SettingsTest, LaunchAtLoginWritesTheAutostartEntryOfTheInstalledProgram) {
    {
        // For the length of this block the program counts as not installed, so there is no program
        // for an entry to name.
        testing::NoInstall none;
        GeneralSettings pane(drives, state.schedule, state.tray, prefs);
        EXPECT_FALSE(child<Switch>(&pane, "launchAtLogin")->isEnabled());
        EXPECT_EQ(labelText(&pane, "loginNote"), "Start Halvora as installed (from the desktop’s menus or with “halvora”) to turn this on.");
        // Asked directly, past the greyed switch, the login item still refuses to write an entry.
        LoginItem::set(true);
        EXPECT_FALSE(QFile::exists(LoginItem::entryPath()));
    }
    QTemporaryDir root;
    // Sets up an install in the temporary folder for the program to find. The pane is built after
    // it because the switch takes its state when the pane is made.
    testing::OwnInstall bundle(root.path());
    GeneralSettings pane(drives, state.schedule, state.tray, prefs);
    auto* login = child<Switch>(&pane, "launchAtLogin");
    EXPECT_TRUE(login->isEnabled());
    EXPECT_FALSE(login->isChecked());
    EXPECT_EQ(labelText(&pane, "loginNote"), "Adds an autostart entry in your home folder, so it starts when you log in.");
    login->click();
    ASSERT_TRUE(QFile::exists(LoginItem::entryPath()));
    // The entry names the installed program by its full path in quotes, and the option stands
    // outside them as an argument of its own.
    EXPECT_TRUE(testing::readAll(LoginItem::entryPath()).contains(("Exec=\"" + bundle.path() + "/bin/halvora\" --at-login\n").toUtf8()));
    EXPECT_EQ(LoginItem::status(), LoginItem::Status::enabled);
    EXPECT_EQ(labelText(&pane, "loginProblem"), "");
    // Turning the switch off removes the file; it doesn't leave a disabled entry behind.
    login->click();
    EXPECT_FALSE(QFile::exists(LoginItem::entryPath()));

    // Switched off in the desktop's own settings: it has to be allowed there.
    testing::writeAll(LoginItem::entryPath(), "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n");
    GeneralSettings again(drives, state.schedule, state.tray, prefs);
    EXPECT_FALSE(child<Switch>(&again, "launchAtLogin")->isChecked());
    EXPECT_EQ(labelText(&again, "loginNote"), "It is turned off in the desktop’s autostart settings; allow it there.");
    QFile::remove(LoginItem::entryPath());

    // A refused write shows the reason in place and puts the switch back.
    QDir().mkpath(LoginItem::entryPath());
    GeneralSettings refused(drives, state.schedule, state.tray, prefs);
    auto* toggle = child<Switch>(&refused, "launchAtLogin");
    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(labelText(&refused, "loginProblem").startsWith("The login item “" + LoginItem::entryPath()))
        << labelText(&refused, "loginProblem");
    // A folder needs this call, since QFile::remove takes only files.
    QDir(LoginItem::entryPath()).removeRecursively();
}

// An entry an older copy wrote, without "--at-login" or for another program, is written again for
// this one; an entry switched off, or none, stays as it is.
TEST_F(SettingsTest, AnOlderAutostartEntryIsWrittenAgainAtStart) {
    QTemporaryDir root;
    testing::OwnInstall install(root.path());
    // Without an entry the user never asked for a start at login, so refreshing must not create
    // one.
    EXPECT_FALSE(LoginItem::refresh());
    EXPECT_FALSE(QFile::exists(LoginItem::entryPath()));
    QDir().mkpath(QFileInfo(LoginItem::entryPath()).absolutePath());
    // The exact text that a fresh entry for this install would have; both outdated ones have to
    // end up as this.
    const QByteArray current = LoginItem::entryText(install.path() + "/bin/halvora").toUtf8();
    // One names the right program but lacks the option, the other has the option but names another
    // program. Either difference alone is enough for a new entry.
    for (const QByteArray& old :
         {QByteArray("[Desktop Entry]\nType=Application\nExec=\"") + install.path().toUtf8() + "/bin/halvora\"\n",
          QByteArray("[Desktop Entry]\nType=Application\nExec=/old/bin/halvora --at-login\n")}) {
        testing::writeAll(LoginItem::entryPath(), old);
        EXPECT_TRUE(LoginItem::refresh()) << old.constData();
        EXPECT_EQ(testing::readAll(LoginItem::entryPath()), current);
        // A second call finds the entry as it should be and leaves it, so a normal start writes
        // nothing.
        EXPECT_FALSE(LoginItem::refresh()) << "written once";
    }
    // This one is outdated too, but it was switched off. Writing it again would drop the line that
    // says so and start the program at login against the user's choice.
    const QByteArray off = "[Desktop Entry]\nExec=/old/Halvora\nX-GNOME-Autostart-enabled=false\n";
    testing::writeAll(LoginItem::entryPath(), off);
    EXPECT_FALSE(LoginItem::refresh());
    EXPECT_EQ(testing::readAll(LoginItem::entryPath()), off);
    QFile::remove(LoginItem::entryPath());
}

TEST_F(SettingsTest, NotificationTogglesWriteTheirCauses) {
    NotificationSettings pane(services);
    pane.show();
    // The permission arrives some time after the pane is shown, and until then the status reads
    // "undetermined"; checking at once would catch that in-between state.
    ASSERT_TRUE(waitUntil([&] { return pane.status() != "undetermined"; }));
    // The test program is no bundle: the pane says so, and its toggles still write.
    EXPECT_EQ(pane.status(), "authorized");
    EXPECT_TRUE(child(&pane, "notificationsThisCopy")->isVisible());
    EXPECT_FALSE(child(&pane, "notificationsDenied")->isVisible());
    // The switches start off and are turned on one by one, each checked through the same question
    // that the notifications are decided by. Going through the full list of causes means that a
    // new cause without a switch fails here.
    for (const NotificationCause cause : allNotificationCauses) {
        auto* toggle = child<Switch>(&pane, Prefs::notifyKey(cause));
        EXPECT_FALSE(toggle->isChecked());
        toggle->click();
        EXPECT_TRUE(prefs.notify(cause)) << Prefs::notifyKey(cause);
    }
    // One switch is turned back off, which shows that a click writes both ways.
    child<Switch>(&pane, "notify.wear")->click();
    EXPECT_FALSE(prefs.notify(NotificationCause::wear));
    // Each switch says what it lets through, a failed drive self-test among the Watch ones.
    for (const NotificationCause cause : allNotificationCauses)
        EXPECT_EQ(child<TextLabel>(&pane, "covers:" + Prefs::notifyKey(cause))->text(),
                  SettingsRules::notificationCovers(cause));
    EXPECT_TRUE(SettingsRules::notificationCovers(NotificationCause::watch).contains("self-test fails"));

    QTemporaryDir root;
    testing::OwnInstall bundle(root.path());
    // Built once an install is in place, so the note about this copy has to be gone, with the
    // permission unchanged.
    NotificationSettings bundled(services);
    bundled.show();
    ASSERT_TRUE(waitUntil([&] { return bundled.status() == "authorized"; }));
    EXPECT_FALSE(child(&bundled, "notificationsThisCopy")->isVisible());
    // Reads what the first pane stored: a new pane starts from the preferences and not from its
    // own defaults.
    EXPECT_TRUE(child<Switch>(&bundled, "notify.watch")->isChecked());
}

// Adds two remembered drives that aren't connected to the demo's own, so every test has rows of
// both kinds.
class DrivesPaneTest : public SettingsTest {
protected:
    DrivesPaneTest() {
        // The records are replaced as a whole, so the new ones are added to a copy of the present
        // ones; handing over just the two would forget the demo's drives.
        DriveRecords records = drives.records();
        for (const auto& r : {record("gone-a", "Old Stick", false), record("gone-b", "Older Disk", false)})
            records[r.key] = r;
        drives.kept().setRecords(records);
        connectedKey = drives.drives().at(0).key;
    }
    // Looks the row up by the drive's key, and gives null when there is none. Tests ask anew after
    // each change, because a row may have been replaced or removed by then.
    QWidget* rowOf(QWidget& pane, const std::string& key) {
        return pane.findChild<QWidget*>("drive:" + QString::fromStdString(key));
    }
    std::string connectedKey;
};

TEST_F(DrivesPaneTest, RowsFollowTheRecordsAndTheConnectedDrives) {
    DrivesSettings pane(drives, ui);
    // The pane is drawn without ever being shown, so it gets the size it would have in the window.
    pane.resize(560, 430);
    QWidget* gone = rowOf(pane, "gone-a");
    ASSERT_TRUE(gone);
    // A remembered drive's row ends in a Forget button with red text.
    const QImage image = Snapshot::render(&pane, 2);
    image.save(renderPath(QStringLiteral("settings-drives-rows-light@2x.png")));
    auto* forgetButton = child(gone, "forget");
    // The button's place in the pane's own coordinates, so the search for red covers this button
    // and nothing around it.
    const QRect area(forgetButton->mapTo(&pane, QPoint(0, 0)), forgetButton->size());
    EXPECT_TRUE(testing::anyIn(image, area, [](const QColor& c) { return testing::tinted(c, QColor(255, 59, 48)); }));
    EXPECT_TRUE(child(gone, "forget"));
    EXPECT_TRUE(labelText(gone, "detail").endsWith("last seen Apr 2, 2026")) << labelText(gone, "detail");
    QWidget* here = rowOf(pane, connectedKey);
    ASSERT_TRUE(here);
    // A drive that is connected can't be forgotten, so its row doesn't carry the button at all.
    EXPECT_FALSE(here->findChild<QWidget*>("forget"));
    EXPECT_TRUE(labelText(here, "detail").endsWith(" · connected")) << labelText(here, "detail");
    // Internal drives first.
    const auto order = SettingsRules::listOrder(drives.records());
    EXPECT_TRUE(order.front().isInternal);

    // Forget opens the main window's confirmation; nothing goes from here.
    child<QAbstractButton>(gone, "forget")->click();
    // The click only notes which drive is meant and asks for the main window. The record must
    // still be there, because forgetting waits for the confirmation.
    EXPECT_EQ(ui.forgetting(), std::string("gone-a"));
    EXPECT_EQ(mainOpened, 1);
    EXPECT_TRUE(drives.records().count("gone-a"));
    // Withdraws the open question, so that the next step starts without one.
    ui.setForgetting(std::nullopt);

    // Forget Disconnected Drives: every remembered drive that is not connected, at once.
    auto* forgetAll = pane.findChild<QAction*>("forgetDisconnected");
    ASSERT_TRUE(forgetAll);
    EXPECT_TRUE(forgetAll->isEnabled());
    const auto connected = drives.drives().size();
    forgetAll->trigger();
    // The rows follow the records with a delay, so the test waits for the first to go before it
    // looks for the second.
    ASSERT_TRUE(waitUntil([&] { return !rowOf(pane, "gone-a"); }));
    EXPECT_FALSE(rowOf(pane, "gone-b"));
    // The records left are as many as the connected drives, so none of those was forgotten along
    // with the others.
    EXPECT_EQ(drives.records().size(), connected);
    // With no disconnected drive left the action has nothing to do and turns itself off.
    EXPECT_FALSE(forgetAll->isEnabled());
}

TEST_F(DrivesPaneTest, RenamingAndTheNotificationSwitch) {
    DrivesSettings pane(drives, ui);
    pane.show();
    child<QAbstractButton>(rowOf(pane, "gone-a"), "rename")->click();
    // The text field doesn't appear within the click but a moment later, when the row has been
    // built again.
    ASSERT_TRUE(waitUntil([&] { return rowOf(pane, "gone-a")->findChild<QLineEdit*>("name"); }));
    auto* field = rowOf(pane, "gone-a")->findChild<QLineEdit*>("name");
    EXPECT_EQ(field->text(), "Old Stick");
    // The same button starts the edit and saves it, so while the field is open it reads "Save".
    EXPECT_EQ(child<QAbstractButton>(rowOf(pane, "gone-a"), "rename")->text(), "Save");
    field->clear();
    // The blanks at both ends are there to be trimmed: the record must hold "Travel" alone.
    QTest::keyClicks(field, "  Travel  ");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(drives.records().at("gone-a").customName, std::optional<std::string>("Travel"));
    // Waits for both the end of the edit and the new name in the row, because the record changes
    // before the row does.
    ASSERT_TRUE(waitUntil([&] { return !pane.renaming() && labelText(rowOf(pane, "gone-a"), "name") == "Travel"; }));

    // Blanks only: the automatic name comes back.
    child<QAbstractButton>(rowOf(pane, "gone-a"), "rename")->click();
    ASSERT_TRUE(waitUntil([&] { return rowOf(pane, "gone-a")->findChild<QLineEdit*>("name"); }));
    field = rowOf(pane, "gone-a")->findChild<QLineEdit*>("name");
    field->clear();
    QTest::keyClicks(field, "   ");
    // Saves with the button this time, where the first rename used the Return key, so both ways
    // are covered.
    child<QAbstractButton>(rowOf(pane, "gone-a"), "rename")->click();
    ASSERT_TRUE(waitUntil([&] { return labelText(rowOf(pane, "gone-a"), "name") == "Old Stick"; }));
    // An empty name is stored as no custom name at all, which is what lets the automatic "Old
    // Stick" show again.
    EXPECT_EQ(drives.records().at("gone-a").customName, std::nullopt);

    // Starting a rename elsewhere drops the unsaved text.
    child<QAbstractButton>(rowOf(pane, "gone-a"), "rename")->click();
    // The pane holds one edit at a time and remembers it by the drive's key; starting the second
    // one moves that key to "gone-b".
    ASSERT_TRUE(waitUntil([&] { return pane.renaming() == std::string("gone-a"); }));
    child<QAbstractButton>(rowOf(pane, "gone-b"), "rename")->click();
    ASSERT_TRUE(waitUntil([&] { return pane.renaming() == std::string("gone-b"); }));
    EXPECT_FALSE(rowOf(pane, "gone-a")->findChild<QLineEdit*>("name"));

    // Escape in the field gives the edit up and stays there: the window's Escape (which closes the
    // settings window) doesn't fire, and nothing is saved.
    QAction closeWindow(&pane);
    closeWindow.setShortcut(Qt::Key_Escape);
    // A window shortcut fires from wherever the focus is in the window, so it would see an Escape
    // typed in the field unless the field keeps the key for itself.
    closeWindow.setShortcutContext(Qt::WindowShortcut);
    pane.addAction(&closeWindow);
    int closes = 0;
    QObject::connect(&closeWindow, &QAction::triggered, [&] { ++closes; });
    ASSERT_TRUE(waitUntil([&] { return rowOf(pane, "gone-b")->findChild<QLineEdit*>("name"); }));
    const auto nameBefore = drives.records().at("gone-b").customName;
    field = rowOf(pane, "gone-b")->findChild<QLineEdit*>("name");
    field->setFocus();
    QTest::keyClicks(field, " typed");
    QTest::keyClick(field, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !pane.renaming(); }));
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(rowOf(pane, "gone-b")->findChild<QLineEdit*>("name"));
    EXPECT_EQ(drives.records().at("gone-b").customName, nameBefore);
    // The same key with no edit open does reach the shortcut. Without this, the zero above could
    // also mean that the shortcut never worked in the test.
    QTest::keyClick(&pane, Qt::Key_Escape);
    EXPECT_EQ(closes, 1);

    // The switch, and the word beside it, set the drive's notifications and save them.
    auto* notify = child<Switch>(rowOf(pane, "gone-b"), "notify");
    EXPECT_TRUE(notify->isChecked());
    notify->click();
    EXPECT_FALSE(drives.records().at("gone-b").notifications);
    // Read back from the file, which shows that the switch saves at once and doesn't only change
    // the record in memory.
    EXPECT_FALSE(RecordStore::loadDrives().at("gone-b").notifications);
}

TEST_F(SettingsTest, WithoutRecordsThePaneSaysWhereDrivesComeFrom) {
    // The demo's records are all taken away, leaving the pane with no rows.
    drives.kept().setRecords({});
    DrivesSettings pane(drives, ui);
    EXPECT_EQ(labelText(&pane, "noDrives"), "Drives you connect show up here.");
    EXPECT_FALSE(pane.findChild<QAction*>("forgetDisconnected")->isEnabled());
}

// The history file with samples of one drive ("k"), one of them 200 days old, the other 10.
QString historyOfOneDrive() {
    const QString history = AppPaths::dataFile("history.json");
    // The older sample goes in first. A limit of 90 days falls well between the two, so 200 days
    // is pruned and 10 days is kept, with no doubt at the edges.
    for (const qint64 days : {200, 10}) {
        Sample s;
        // Ages are counted back from the real clock at 86,400 seconds a day, and not from the
        // fixture's own time.
        s.time = QDateTime::currentSecsSinceEpoch() - days * 86'400;
        s.values.temperature_celsius = 30;
        HistoryFile::record(history.toStdString(), "k", "Model", s);
    }
    return history;
}

TEST_F(SettingsTest, AdvancedControls) {
    // A temporary folder of its own: the clean-up must see no other program's test files.
    QTemporaryDir temporary;
    ScopedEnv tmp("TMPDIR", temporary.path().toUtf8());
    const QString history = historyOfOneDrive();
    int exports = 0;
    testing::FakeShellServices shell;
    shell.onExportAllHistory = [&] { ++exports; };
    // The first argument is the number of days to keep, handed in by the caller. Zero stands for
    // "Forever", and the 365 further down shows as "1 year".
    AdvancedSettings pane(0, drives, tests, services, shell);
    auto* keep = child<QComboBox>(&pane, Prefs::kKeepHistoryDays);
    EXPECT_EQ(keep->currentText(), "Forever");
    const auto revision = drives.kept().historyRevision();
    choose(keep, "90 days");
    EXPECT_EQ(prefs.storedInteger(Prefs::kKeepHistoryDays), 90);
    // Choosing a limit prunes the history right away: of the two samples only the one 10 days old
    // is left.
    EXPECT_EQ(HistoryFile::samples(history.toStdString(), "k").size(), 1u);
    EXPECT_EQ(drives.kept().historyRevision(), revision + 1);
    choose(keep, "Forever");
    EXPECT_EQ(prefs.storedInteger(Prefs::kKeepHistoryDays), 0);
    // Lifting the limit removes nothing, so the revision stays where the pruning left it.
    EXPECT_EQ(drives.kept().historyRevision(), revision + 1);

    child<QAbstractButton>(&pane, "exportAllHistory")->click();
    EXPECT_EQ(exports, 1);

    EXPECT_EQ(labelText(&pane, "removed"), "");
    pane.show();
    child<QAbstractButton>(&pane, "clearLeftovers")->click();
    EXPECT_EQ(labelText(&pane, "removed"), "None found");
    // QDir::temp follows TMPDIR, so the file lands in the folder made above, under a name of the
    // kind the clean-up looks for. The first click, before it existed, found nothing.
    testing::writeAll(QDir::temp().filePath(".zelvar-speed-1-12345.tmp"), "x");
    child<QAbstractButton>(&pane, "clearLeftovers")->click();
    EXPECT_EQ(labelText(&pane, "removed"), "Removed 1 file");

    EXPECT_EQ(child<PathText>(&pane, "dataFolder")->toolTip(), data.path());
    child<QAbstractButton>(&pane, "showInFinder")->click();
    // The fixture's workspace only notes what it is asked, so no file manager opens; the data
    // folder is to be selected, once.
    EXPECT_EQ(workspace->log, (std::vector<QString>{"select " + data.path()}));

    AdvancedSettings stored(365, drives, tests, services);
    EXPECT_EQ(child<QComboBox>(&stored, Prefs::kKeepHistoryDays)->currentText(), "1 year");
}

// A keep setting the settings file refuses prunes nothing: the history keeps what the days the
// file still holds keep, and the strip says why the settings aren't saved.
TEST_F(SettingsTest, AKeepSettingNotSavedPrunesNothing) {
    const QString folder = data.file("config/Halvora");
    // A settings file is put in place first, because the test locks it or its folder afterwards
    // and the save has to fail on something that exists.
    const QString store = folder + "/com.kestrune.halvora.automation.json";
    ASSERT_TRUE(QDir().mkpath(folder));
    testing::writeAll(store, "{}");
    const ScopedEnv config("XDG_CONFIG_HOME", data.file("config").toUtf8());
    // Root writes whatever a folder's mode says, but replaces no immutable file.
    const bool root = ::geteuid() == 0;
    // The path goes through a shell, and the quotes keep it one word there.
    const std::string quoted = "'" + QFile::encodeName(store).toStdString() + "'";
    if (root && std::system(("chattr +i " + quoted + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this file system keeps no immutable files";
    // Mode 0555 lets the folder be read and entered but not changed, so no new file can take the
    // place of the old one. It is set after the file was written, since that would fail too.
    if (!root) ::chmod(QFile::encodeName(folder).constData(), 0555);
    const QString history = historyOfOneDrive();
    AdvancedSettings pane(0, drives, tests, services);
    choose(child<QComboBox>(&pane, Prefs::kKeepHistoryDays), "90 days");
    // The lock is taken off before anything is checked, so the temporary folder can be deleted
    // whatever the checks find.
    if (root) {
        EXPECT_EQ(std::system(("chattr -i " + quoted).c_str()), 0);
    } else {
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    }
    // Both samples are still there. Had the history been pruned to 90 days while the file kept the
    // old setting, the loss could not be undone.
    EXPECT_EQ(HistoryFile::samples(history.toStdString(), "k").size(), 2u);
    EXPECT_FALSE(drives.kept().whyNotSaved(SaveProblems::File::settings).isEmpty());
}

// ---- pictures ----

class SettingsRender : public testing::RenderTest {
protected:
    // The order of these members counts: the data folder has to be in place before the services
    // and the state are made, and the window's state refers to the stores inside the
    // application's.
    testing::DataDir data;
    Platform::Services services = Platform::Services::system();
    AppState state{services};
    WindowUI ui{state.drives, state.tests};
};

TEST_P(SettingsRender, EveryPane) {
    // Turned on before the view is built, so the General pane opens with a switch to look at in
    // its on state.
    state.prefs.set(Prefs::kShowInMenuBar, true);
    SettingsView view(state, ui);
    // A zero leaves the picture's height unchecked, since those panes grow with their contents.
    const std::pair<QString, int> heights[] = {{"General", 0}, {"Notifications", 0}, {"Drives", 430},
                                               {"Advanced", 300}, {"Keyboard", 0}};
    for (const auto& [title, height] : heights) {
        view.select(title);
        const QImage image = picture(&view, "settings-" + title.toLower());
        EXPECT_EQ(image.width(), 2 * 560);
        if (height) {
            // Two pixels to the point, with the bar's 58 points on top of the pane: Advanced comes
            // to 2 × (58 + 300) = 716 pixels.
            EXPECT_EQ(image.height(), 2 * (58 + height)) << title;
        }
        // The bar ends in a hairline over the pane.
        EXPECT_NE(testing::at(image, 280, 57.5), testing::at(image, 280, 59)) << title;
    }
    // The loop ended on the Keyboard pane, so the one with the switch has to be chosen again
    // before the picture is taken.
    view.select("General");
    const QImage general = Snapshot::render(&view, 2);
    // The menu-bar switch is on: its track shows the tint at its right end's left.
    auto* on = view.findChild<Switch*>(Prefs::kShowInMenuBar);
    // Eight points in from the left edge at half the height: with the switch on, the knob sits at
    // the right and leaves the track bare here.
    const QPoint centre = on->mapTo(&view, QPoint(8, on->height() / 2));
    EXPECT_TRUE(testing::tinted(testing::at(general, centre.x(), centre.y()), Domain::tint().light()));
    // Takes the preference set at the start out again, so the run in the other look begins with an
    // empty store.
    state.prefs.store()->clear();
}

TEST_P(SettingsRender, TheNotificationsPaneEndsWithItsMargin) {
    // This copy (a note heads the sections) and a bundle (none does).
    for (const bool bundled : {false, true}) {
        QTemporaryDir root;
        // Filled only on the second round. It stands after the folder it lives in, so it is gone
        // before the folder is deleted.
        std::optional<testing::OwnInstall> bundle;
        if (bundled) bundle.emplace(root.path());
        SettingsView view(state, ui);
        view.select("Notifications");
        const QImage image = picture(&view, bundled ? "settings-notifications-bundle" : "settings-notifications");
        QWidget* pane = view.pane("Notifications");
        EXPECT_GE(pane->height(), 430);
        EXPECT_FALSE(pane->findChild<QScrollArea*>()->verticalScrollBar()->isVisible()) << "nothing to scroll";
        // The lowest edge among the section boxes, measured in the window's coordinates. Taking
        // the largest makes the order in which the boxes are found unimportant.
        int bottom = 0;
        for (const SectionBox* box : pane->findChildren<SectionBox*>())
            bottom = std::max(bottom, box->mapTo(&view, QPoint(0, box->height())).y());
        // At least 20 points have to remain between the last box and the window's lower edge, so a
        // pane that cuts its contents short fails here.
        EXPECT_LE(bottom + 20, view.height()) << "bundled " << bundled;
        // Under the last card the window shows through, down to its edge.
        EXPECT_TRUE(testing::near(testing::at(image, 280, bottom + 10), window())) << "bundled " << bundled;
        // The last row of points in the window, where a pane that ends too early or a stray border
        // would show another colour.
        EXPECT_TRUE(testing::near(testing::at(image, 280, view.height() - 1), window())) << "bundled " << bundled;
    }
}

// Every picture test runs once in each look, and the look's name becomes part of the test's name.
INSTANTIATE_TEST_SUITE_P(Looks, SettingsRender, ::testing::Values(Appearance::light, Appearance::dark),
                         testing::lookName);

}  // namespace
}  // namespace halvora::shell_settings_test
