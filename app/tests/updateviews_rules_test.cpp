// SPDX-License-Identifier: GPL-3.0-or-later
// What the update window, the Updates pane and the update command show for each state of the
// updater, with the exact texts.
#include <gtest/gtest.h>

#include <QLocale>

#include "UpdateViews/UpdateViewRules.hpp"
#include "app_tests/model_support.hpp"

namespace halvora::updateviews_rules_test {
namespace {

using namespace UpdateViewRules;
using IK = Item::Kind;
using CK = Control::Kind;

// The version and build here are written out in the expected texts below, such as "You have 1.1.0"
// and "1.1.0 (202610010000)", so a change to either must be made in those strings too.
const InstalledApp kRunning{QStringLiteral("com.kestrune.halvora"), QStringLiteral("1.1.0"), 202610010000, {2, 36, 0}};

// The default has two notes, which lines() shows as "Note 1/Note 2". With notes at 0 the list
// stays empty, and the cases that use it expect no notes item at all, not an empty one.
UpdateManifest release(bool critical = false, int notes = 2) {
    UpdateManifest m;
    m.app = QStringLiteral("Halvora");
    m.version = QStringLiteral("1.2.0");
    m.build = 202611011200;
    m.publishedAt = QStringLiteral("2026-11-01T12:00:00Z");
    m.critical = critical;
    // Numbering starts at 1, so a note's text gives its place: release(false, 13) ends with "Note
    // 13", and a list cut to twelve must end with "Note 12".
    for (int i = 1; i <= notes; ++i) m.notes << QStringLiteral("Note %1").arg(i);
    return m;
}

InstallLocation usable() {
    InstallLocation l;
    l.prefix = QStringLiteral("/home/u/.local");
    l.isWritable = true;
    return l;
}

// Built from usable() so that only the prefix and the write permission differ. The prefix matters
// to the expected texts: the problem line quotes /usr/local.
InstallLocation readOnly() {
    InstallLocation l = usable();
    l.prefix = QStringLiteral("/usr/local");
    l.isWritable = false;
    return l;
}

// The values are positional, so they must keep the order of PanelState's members. No report and no
// wait for a restart are set, and the packaged flag is left to its default; tests that need any of
// these set them on the returned state.
PanelState state(UpdatePhase phase, InstallLocation location = usable()) {
    return {std::nullopt, std::move(phase), std::move(location), std::nullopt, kRunning, true};
}

// The row as "title" for buttons, "link:title" for links and "|" for the space; default, cancel
// and prominent marked with "!", "^" and "*".
QStringList row(const Panel& p) {
    QStringList out;
    for (const Control& c : p.controls) {
        // A space has neither title nor marks, so it is written and skipped before the title is
        // built. Its place in the row is still compared, which pins which controls stand before it
        // and which after.
        if (c.kind == CK::space) {
            out << QStringLiteral("|");
            continue;
        }
        // The marks are added in the fixed order "!", "^", "*", and the expected strings must
        // follow it. A lone "Later" that is default, cancel and prominent at once reads
        // "Later!^*", while an ordinary cancel button reads "Later^".
        QString t = (c.kind == CK::link ? QStringLiteral("link:") : QString()) + c.title;
        if (c.isDefault) t += u'!';
        if (c.isCancel) t += u'^';
        if (c.prominent) t += u'*';
        out << t;
    }
    return out;
}

// Flattens each item to its kind and one string, so a whole panel can be compared in one step,
// order included. Notes are joined with "/", and a progress item gives an empty string, so there
// its kind alone tells it apart.
std::vector<std::pair<IK, QString>> lines(const Panel& p) {
    std::vector<std::pair<IK, QString>> out;
    for (const Item& i : p.items) out.emplace_back(i.kind, i.kind == IK::notes ? i.notes.join(u'/') : i.text);
    return out;
}

// Runs a table of states through panel() and compares the layout, the lines and the button row.
// There are more cases than layouts because some layouts depend on more than the phase: idle
// shares the checking layout when updates are supported, and available and ready change their rows
// with the location and the wait for a restart.
TEST(UpdateViewRules, TheNineLayouts) {
    const QString host = UpdateConfig::hostName();
    const QString link = QStringLiteral("link:Download from ") + host;
    const QString subtitle = QStringLiteral("You have 1.1.0. Released November 1, 2026.");
    // Same phase as the plain ready case, but with a reason to wait: the row shrinks to "Don’t
    // Restart" alone, and the reason becomes the start of the waiting line.
    PanelState waiting = state(UpdatePhase::ready(release()));
    waiting.waitingToRestart = QStringLiteral("A drive test is running.");
    PanelState unsupported = state(UpdatePhase::idle());
    unsupported.supported = false;
    // The phase is deliberately one with a layout of its own. The case expects the report's layout
    // and only the report's note, which shows that a report takes precedence over the phase.
    PanelState installed = state(UpdatePhase::available(release()));
    installed.report = InstallReport{true, QStringLiteral("1.2.0"), {QStringLiteral("Faster")}, std::nullopt};
    // Copied from the installed state, so it keeps the available phase beneath the report. With no
    // message in the report, the secondary line is still expected, with empty text, between the
    // title and the callout.
    PanelState notInstalled = installed;
    notInstalled.report = InstallReport{false, QStringLiteral("1.2.0"), {}, std::nullopt};

    // The name goes only to SCOPED_TRACE, so a failure tells which row of the table it came from.
    // The texts hold characters such as "…" and "’"; QString reads plain literals as UTF-8, so
    // this source must stay in that encoding.
    const struct Case {
        const char* name;
        PanelState state;
        Layout layout;
        std::vector<std::pair<IK, QString>> lines;
        QStringList row;
    } cases[] = {
        {"checking",
         state(UpdatePhase::checking()),
         Layout::checking,
         {{IK::title, "Checking for updates…"}, {IK::progress, ""}},
         {"|", "Cancel^"}},
        {"idle, supported",
         state(UpdatePhase::idle()),
         Layout::checking,
         {{IK::title, "Checking for updates…"}, {IK::progress, ""}},
         {"|", "Cancel^"}},
        {"idle, unsupported",
         unsupported,
         Layout::unsupported,
         {{IK::title, "This build doesn’t update itself"},
          {IK::secondary,
           "Only release builds of Halvora check " + host + " for updates. You have 1.1.0 (202610010000)."}},
         {link, "|", "OK!*"}},
        {"up to date",
         state(UpdatePhase::upToDate()),
         Layout::upToDate,
         {{IK::title, "Halvora is up to date"}, {IK::secondary, "Version 1.1.0 (202610010000) is the newest version."}},
         {"|", "OK!*"}},
        {"failed",
         state(UpdatePhase::failed("<b>Nope</b>")),
         Layout::failed,
         {{IK::title, "Couldn’t update Halvora"}, {IK::secondary, "<b>Nope</b>"}},
         {link, "|", "Try Again", "OK!*"}},
        {"available",
         state(UpdatePhase::available(release())),
         Layout::available,
         {{IK::title, "Halvora 1.2.0 is available"}, {IK::secondary, subtitle}, {IK::notes, "Note 1/Note 2"}},
         {"|", "Later^", "Install Update!*"}},
        {"available where the user may not write",
         state(UpdatePhase::available(release(true, 0)), readOnly()),
         Layout::available,
         {{IK::title, "Halvora 1.2.0 is available"},
          {IK::secondary, subtitle},
          {IK::badge, "Important update: please install it soon."},
          {IK::problem, "Halvora can't replace itself in /usr/local: your user may not change the files there. "
                        "Install the new version the way this one was installed."}},
         {link, "|", "Later!^*"}},
        {"downloading",
         state(UpdatePhase::downloading(release(false, 0))),
         Layout::downloading,
         {{IK::title, "Downloading Halvora 1.2.0…"},
          {IK::secondary, subtitle},
          {IK::progress, ""},
          {IK::caption, "It is checked before it is installed: size, checksum and the release signature."}},
         {"|", "Hide^"}},
        {"ready",
         state(UpdatePhase::ready(release(false, 0))),
         Layout::ready,
         {{IK::title, "Halvora 1.2.0 is ready — Restart to Update"},
          {IK::secondary, subtitle},
          {IK::callout, "If you don’t restart now, it is installed when you quit."}},
         {"|", "Later^", "Restart to Update!*"}},
        {"ready, waiting",
         waiting,
         Layout::ready,
         {{IK::title, "Halvora 1.2.0 is ready — Restart to Update"},
          {IK::secondary, subtitle},
          {IK::notes, "Note 1/Note 2"},
          {IK::waiting, "A drive test is running. Halvora restarts as soon as it finishes."}},
         {"|", "Don’t Restart"}},
        {"installed, over an available phase",
         installed,
         Layout::reportInstalled,
         {{IK::title, "Halvora was updated to 1.2.0"}, {IK::notes, "Faster"}},
         {"|", "OK!*"}},
        {"not installed, no message",
         notInstalled,
         Layout::reportNotInstalled,
         {{IK::title, "Halvora 1.2.0 wasn’t installed"},
          {IK::secondary, ""},
          {IK::callout, "You are still using 1.1.0 (202610010000), unchanged."}},
         {link, "|", "OK!*"}},
    };
    // A fixed locale keeps the "November 1, 2026" in the subtitles independent of the language set
    // on the machine that runs the test.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Panel p = panel(c.state, english);
        EXPECT_EQ(p.layout, c.layout);
        EXPECT_EQ(lines(p), c.lines);
        EXPECT_EQ(row(p), c.row);
    }
}

// Titles alone don't settle what a button does: "OK" acknowledges a report but merely closes the
// window when the app is up to date. Each check therefore looks the button up in the panel of a
// particular state.
TEST(UpdateViewRules, ButtonsAskForTheirOperations) {
    const auto actionOf = [](const PanelState& s, const QString& title) {
        // The loop binds to a member of the returned panel, which keeps that whole temporary alive
        // until the loop ends. Going through a function call on it instead would not.
        for (const Control& c : panel(s).controls)
            if (c.title == title) return c.action;
        // The lambda returns a value, so a fatal ASSERT can't be used here. The failure is
        // recorded first because the fallback, Action::close, is also the right answer for some of
        // the checks below and would otherwise hide a missing button.
        ADD_FAILURE() << "no " << title.toStdString();
        return Action::close;
    };
    PanelState report = state(UpdatePhase::idle());
    report.report = InstallReport{true, QStringLiteral("1.2.0"), {}, std::nullopt};
    PanelState waiting = state(UpdatePhase::ready(release()));
    waiting.waitingToRestart = QStringLiteral("x");
    EXPECT_EQ(actionOf(state(UpdatePhase::available(release())), "Install Update"), Action::installUpdate);
    EXPECT_EQ(actionOf(state(UpdatePhase::available(release()), readOnly()), "Later"), Action::close);
    EXPECT_EQ(actionOf(state(UpdatePhase::ready(release())), "Restart to Update"), Action::restartToUpdate);
    EXPECT_EQ(actionOf(waiting, "Don’t Restart"), Action::dontRestart);
    EXPECT_EQ(actionOf(state(UpdatePhase::failed("x")), "Try Again"), Action::check);
    EXPECT_EQ(actionOf(report, "OK"), Action::acknowledgeReport);
    EXPECT_EQ(actionOf(state(UpdatePhase::upToDate()), "OK"), Action::close);
    EXPECT_EQ(actionOf(state(UpdatePhase::checking()), "Cancel"), Action::close);
    // Taken by value, since the panel it comes from is gone after this statement. The link is the
    // front control because the failed row places it before the space.
    const Control link = panel(state(UpdatePhase::failed("x"))).controls.front();
    EXPECT_EQ(link.action, Action::download);
    EXPECT_EQ(link.help, "https://" + UpdateConfig::hostName() + "/tools/products/halvora");
}

TEST(UpdateViewRules, NotesAndPublicationDates) {
    // Thirteen notes go in and twelve come out; the next check shows that the cut falls at the end
    // of the list, not at its start.
    EXPECT_EQ(shownNotes(release(false, 13).notes).size(), 12);
    EXPECT_EQ(shownNotes(release(false, 13).notes).last(), "Note 12");
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The second sentence appears only for a full date and time with a zone. 23:30 at -05:00 is
    // 04:30 UTC on the following day, hence November 2. A bare date, fractions of a second, a
    // missing zone, month 13 and plain words each drop the sentence and leave the installed
    // version.
    const struct {
        const char* published;
        const char* subtitle;
    } cases[] = {
        {"2026-11-01T12:00:00Z", "You have 1.1.0. Released November 1, 2026."},
        {"2026-11-01T23:30:00-05:00", "You have 1.1.0. Released November 2, 2026."},  // shown in UTC here
        {"2026-11-01", "You have 1.1.0."},
        {"2026-11-01T12:00:00.250Z", "You have 1.1.0."},
        {"2026-11-01T12:00:00", "You have 1.1.0."},
        {"2026-13-01T12:00:00Z", "You have 1.1.0."},
        {"yesterday", "You have 1.1.0."},
    };
    for (const auto& c : cases) {
        UpdateManifest m = release();
        m.publishedAt = QString::fromLatin1(c.published);
        EXPECT_EQ(subtitle(m, kRunning, english), c.subtitle) << c.published;
    }
    // A manifest without a date gives the same short subtitle as one whose date can't be read.
    UpdateManifest none = release();
    none.publishedAt.reset();
    EXPECT_EQ(subtitle(none, kRunning, english), "You have 1.1.0.");
    // The order and punctuation come from the locale, not from a fixed pattern: German puts the
    // day first, followed by a full stop.
    EXPECT_EQ(longDate(QDate(2026, 11, 1), QLocale(QLocale::German, QLocale::Germany)), "1. November 2026");
}

TEST(UpdateViewRules, ThePaneByPhase) {
    const QString host = UpdateConfig::hostName();
    using T = Status::Tone;
    // Empty braces for the status, as in the idle case, mean a default Status: nothing is shown
    // before a check has run. The unsupported cases show that the flag replaces "Check Now" with
    // the download link, while an up-to-date status stays as it is.
    const struct Case {
        const char* name;
        UpdatePhase phase;
        bool supported;
        Status status;
        QStringList actions;
    } cases[] = {
        {"available",
         UpdatePhase::available(release()),
         true,
         {Status::Kind::text, "1.2.0 is available", {}, T::plain, {}},
         {"Install Update…*"}},
        {"downloading",
         UpdatePhase::downloading(release()),
         true,
         {Status::Kind::spinner, "Downloading 1.2.0…", {}, T::secondary, {}},
         {}},
        {"ready",
         UpdatePhase::ready(release()),
         true,
         {Status::Kind::text, "1.2.0 is ready", {}, T::medium, {}},
         {"Restart to Update*"}},
        {"failed",
         UpdatePhase::failed("It broke."),
         true,
         {Status::Kind::label, "Check failed", "exclamationmark.triangle.fill", T::orange, "It broke."},
         {"Try Again", "link:Download"}},
        {"idle", UpdatePhase::idle(), true, {}, {"Check Now"}},
        {"idle, unsupported",
         UpdatePhase::idle(),
         false,
         {Status::Kind::text, "This build doesn’t update itself", {}, T::secondary, {}},
         {"link:Download from " + host}},
        {"checking", UpdatePhase::checking(), true, {Status::Kind::spinner, "Checking…", {}, T::secondary, {}}, {}},
        {"up to date",
         UpdatePhase::upToDate(),
         true,
         {Status::Kind::label, "Up to date", "checkmark.circle.fill", T::green, {}},
         {"Check Now"}},
        {"up to date, unsupported",
         UpdatePhase::upToDate(),
         false,
         {Status::Kind::label, "Up to date", "checkmark.circle.fill", T::green, {}},
         {"link:Download from " + host}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(status(c.phase, c.supported), c.status);
        // row() reads only the controls, so the actions are wrapped in a panel whose layout is
        // arbitrary and has no bearing on the result.
        Panel p{Layout::checking, {}, actions(c.phase, c.supported)};
        EXPECT_EQ(row(p), c.actions);
    }
    // The link is at index 1 because "Try Again" comes first, as the failed case above requires.
    // Its title is just "Download", so the host is named in the help.
    const auto failed = actions(UpdatePhase::failed("x"), true);
    EXPECT_EQ(failed[1].help, "Download the newest version from " + host);
    // Neither action may claim the default or cancel role that buttons in the update window can
    // have.
    for (const Control& c : failed) EXPECT_FALSE(c.isDefault || c.isCancel);
}

// The manifest is not signed, so nothing bounds its texts: a megabyte of one word reaches no label
// of the window or the pane whole.
TEST(UpdateViewRules, TheHostsTextsAreShortened) {
    // 1 << 20 is 1,048,576 characters without a space, so there is no word boundary at which a
    // text could be cut or wrapped.
    const QString word(1 << 20, u'x');
    UpdateManifest m = release(true);
    m.version = QStringLiteral("1.2.0-") + word;
    // The second note is there to show that the limit covers the notes together: the first one
    // uses it up, and the expected notes line ends at its "…" with no "/Note 2" after it.
    m.notes = {word, QStringLiteral("Note 2")};
    // The prefix "1.2.0-" has 6 characters, and with 57 more and the "…" the shortened version
    // comes to 64. The ellipsis counts towards the limit, which is also why the message and the
    // notes below keep one character less than theirs.
    const QString version = QStringLiteral("1.2.0-") + QString(57, u'x') + u'…';
    const QString message = QString(HostText::kMessage - 1, u'x') + u'…';

    const Panel available = panel(state(UpdatePhase::available(m)), QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(lines(available),
              (std::vector<std::pair<IK, QString>>{{IK::title, "Halvora " + version + " is available"},
                                                   {IK::secondary, "You have 1.1.0. Released November 1, 2026."},
                                                   {IK::badge, "Important update: please install it soon."},
                                                   {IK::notes, QString(HostText::kNotes - 1, u'x') + u'…'}}));
    // Item 0 is the title, so item 1 is the failure's text.
    EXPECT_EQ(panel(state(UpdatePhase::failed(word))).items[1].text, message);
    // The report brings its own version and message, apart from the phase, so both have to be
    // shortened on this path too.
    PanelState report = state(UpdatePhase::idle());
    report.report = InstallReport{false, m.version, {}, word};
    const Panel notInstalled = panel(report);
    EXPECT_EQ(notInstalled.items[0].text, "Halvora " + version + " wasn’t installed");
    EXPECT_EQ(notInstalled.items[1].text, message);
    report.report = InstallReport{true, m.version, m.notes, std::nullopt};
    EXPECT_EQ(lines(panel(report)), (std::vector<std::pair<IK, QString>>{
                                        {IK::title, "Halvora was updated to " + version},
                                        {IK::notes, QString(HostText::kNotes - 1, u'x') + u'…'}}));

    // The pane builds its texts through status() and failure(), not panel(), so the limits are
    // checked again here. The help and the failure row must give the same shortened message, and a
    // phase that hasn't failed gives no failure text.
    EXPECT_EQ(status(UpdatePhase::ready(m), true).text, version + " is ready");
    EXPECT_EQ(status(UpdatePhase::failed(word), true).help, message);
    EXPECT_EQ(failure(UpdatePhase::failed(word)), message);
    EXPECT_EQ(failure(UpdatePhase::upToDate()), QString());
}

TEST(UpdateViewRules, TheSwitchesShowOffAndDisabledWhileTheBuildCantUpdateItself) {
    // The fields are whether the switch is on, whether it can be used, and its help.
    const SwitchView off{false, false, "This build doesn’t update itself"};
    struct Case {
        bool check, install, supported;
        Switches shown;
    };
    // With automatic checks off, the install switch is disabled but still shows its stored value,
    // on in the third case. An unsupported build ignores both preferences: on or off, the two
    // switches look the same.
    const Case cases[] = {
        {true, true, true, {{true, true, {}}, {true, true, "Install new versions without asking first"}}},
        {true, false, true, {{true, true, {}}, {false, true, "Install new versions without asking first"}}},
        {false, true, true, {{false, true, {}}, {true, false, "Turn on automatic checks first"}}},
        {true, true, false, {off, off}},
        {false, false, false, {off, off}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(switches(c.check, c.install, c.supported), c.shown) << c.check << c.install << c.supported;
}

TEST(UpdateViewRules, PaneTextsAndTheMenuTitle) {
    EXPECT_EQ(installedText(kRunning), "1.1.0 (202610010000) · " + UpdateConfig::architecture());
    EXPECT_EQ(statusCaption(std::nullopt), "Not checked yet");
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // 15:04 becomes 3:04 PM, and the month is abbreviated, unlike the long form in the window's
    // subtitle.
    EXPECT_EQ(statusCaption(QDateTime(QDate(2026, 11, 1), QTime(15, 4), Qt::UTC), english),
              "Last checked Nov 1, 2026, 3:04 PM");
    EXPECT_EQ(installSwitchHelp(true), "Install new versions without asking first");
    EXPECT_EQ(installSwitchHelp(false), "Turn on automatic checks first");
    EXPECT_EQ(footer(), "Updates come from " + UpdateConfig::hostName() +
                            " and are installed only with a correct checksum and release signature, never while a "
                            "drive test runs.");
    // Even with a release available or downloading the command keeps its ordinary title; only the
    // ready phase changes it.
    for (const UpdatePhase& p :
         {UpdatePhase::idle(), UpdatePhase::checking(), UpdatePhase::upToDate(), UpdatePhase::failed("x"),
          UpdatePhase::available(release()), UpdatePhase::downloading(release())})
        EXPECT_EQ(menuTitle(p), "Check for Updates…") << p.name().toStdString();
    EXPECT_EQ(menuTitle(UpdatePhase::ready(release())), "Restart to Update…");
}

// A package's copy is updated by apt: every face says so, offers nothing to press but OK, and
// names no download page, whatever the phase or the preferences.
TEST(UpdateViewRules, APackagesCopySaysUpdatesComeWithTheSystem) {
    const QString sentence = "Updates come with your system’s updates.";
    // The flag for a package's copy is set together with supported being false, yet the panel must
    // show the package's sentence and not "This build doesn’t update itself". The download link of
    // the ordinary unsupported layout has to go as well.
    PanelState s = state(UpdatePhase::idle());
    s.supported = false;
    s.packaged = true;
    const Panel window = panel(s);
    EXPECT_EQ(lines(window), (std::vector<std::pair<IK, QString>>{{IK::title, sentence}}));
    EXPECT_EQ(row(window), (QStringList{"|", "OK!*"}));
    // These phases normally differ in status and actions, failed with a message and a retry, so
    // equal results for all three show that the package's sentence overrides the phase.
    for (const UpdatePhase& p : {UpdatePhase::idle(), UpdatePhase::upToDate(), UpdatePhase::failed("x")}) {
        EXPECT_EQ(status(p, false, true), (Status{Status::Kind::text, sentence, {}, Status::Tone::secondary, {}}));
        EXPECT_TRUE(actions(p, false, true).empty()) << p.name().toStdString();
        EXPECT_EQ(menuTitle(p, true), sentence);
    }
    // Both preferences are passed as on, and the switches still come out off and disabled, with
    // the package's sentence as their help.
    const SwitchView off{false, false, sentence};
    EXPECT_EQ(switches(true, true, false, true), (Switches{off, off}));
    // The usual footer names the host as the source of updates, which doesn't hold for this copy,
    // so it is left empty.
    EXPECT_EQ(footer(true), QString());
}

}  // namespace
}  // namespace halvora::updateviews_rules_test
