// SPDX-License-Identifier: GPL-3.0-or-later
// What the update window, the Updates settings pane and the update command show, as plain
// functions of the updater's state: the layouts with their texts, symbols and buttons, the pane's
// status and action by phase, and the menu title. The widgets (UpdateViews.hpp) draw exactly
// this. Every text from the update host (versions, release notes, messages) is shown as plain
// text and bounded (HostText), so no label lays out an unbounded word from outside.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "Model/Wording.hpp"
#include "Update/Updater.hpp"

namespace halvora::UpdateViewRules {

// What a control asks of the updater when pressed.
enum class Action {
    close,               // close the update window
    installUpdate,       // Updater::installAvailable
    showWindow,          // the update window, activated, not critical
    restartToUpdate,     // Updater::restartToUpdate
    dontRestart,         // Updater::setWaitingToRestart(none)
    check,               // Updater::check(true), not waited for
    acknowledgeReport,   // Updater::setReport(none), then close the window
    download,            // open the download page
};

// ---- The update window ----

// The updater's fields the window reads.
struct PanelState {
    std::optional<InstallReport> report;
    UpdatePhase phase;
    InstallLocation location;
    std::optional<QString> waitingToRestart;
    InstalledApp running;
    bool supported = false;
    bool packaged = false;  // Updater::isPackaged

    static PanelState of(const Updater& updater);
};

enum class Layout {
    checking,
    unsupported,
    upToDate,
    failed,
    available,
    downloading,
    ready,
    reportInstalled,
    reportNotInstalled
};

// One line of the content column, top to bottom.
struct Item {
    enum class Kind {
        title,      // title 3, semibold, wrapping
        secondary,  // secondary colour, wrapping
        callout,    // callout font, secondary colour, wrapping
        caption,    // caption font, secondary colour, wrapping
        progress,   // an indeterminate linear progress bar
        badge,      // "exclamationmark.octagon.fill" and the text, white on red
        problem,    // "exclamationmark.triangle.fill" and the text, callout, orange
        waiting,    // "hourglass" and the text, callout, secondary colour
        notes,      // the "What’s New" box of `notes`
    };
    Kind kind;
    QString text;
    QStringList notes;

    bool operator==(const Item&) const = default;
};

// One place of the button row, leading to trailing.
struct Control {
    enum class Kind { link, space, button };
    Kind kind = Kind::space;
    QString title;
    Action action = Action::close;
    bool isDefault = false;  // Return
    bool isCancel = false;   // Escape
    bool prominent = false;
    QString help;  // tooltip

    bool operator==(const Control&) const = default;
};

struct Panel {
    Layout layout;
    std::vector<Item> items;
    std::vector<Control> controls;
};

// The layout the state shows: the report while there is one, else the phase's.
Layout layout(const PanelState& state);
Panel panel(const PanelState& state, const QLocale& locale = wordingLocale());

// "You have 1.1.0." and, with a publication time that is an internet date-time, " Released " and
// its date in the long style.
QString subtitle(const UpdateManifest& manifest, const InstalledApp& running, const QLocale& locale = wordingLocale());
// The notes the box lists: the first 12, within HostText::kNotes characters in all.
QStringList shownNotes(const QStringList& notes);
inline constexpr int kMaxNotes = int(HostText::kNoteCount);
// An ISO 8601 internet date-time ("2026-11-01T12:00:00Z", "…+01:00"); none for anything else.
std::optional<QDateTime> internetDateTime(const QString& text);
// A date in the locale's long style without the day of the week ("November 1, 2026").
QString longDate(const QDate& date, const QLocale& locale = wordingLocale());

// "Only release builds of Halvora check <host> for updates. You have 1.1.0 (202610010000)."
QString unsupportedSentence(const InstalledApp& running);
// "Download from <host>", the link's fixed text.
QString downloadFrom();
// What a package's copy says wherever another says how it updates itself.
QString packagedSentence();
// What Help says of the network: "The only network use is the update check on <host>, which you
// can turn off in Settings › Updates."
QString networkUse();

// ---- The Updates settings pane ----

struct PaneState {
    UpdatePhase phase;
    std::optional<QDateTime> lastCheck;
    InstalledApp running;
    std::optional<QString> problem;  // InstallLocation::problem of the location; none for a package
    bool checkAutomatically = true;
    bool installAutomatically = true;
    bool supported = false;
    bool packaged = false;  // Updater::isPackaged

    static PaneState of(const Updater& updater);
};

// The status beside the status row's label.
struct Status {
    enum class Kind { text, spinner, label };
    enum class Tone { plain, medium, secondary, orange, green };
    Kind kind = Kind::text;
    QString text;
    QString symbol;  // for a label
    Tone tone = Tone::plain;
    QString help;  // tooltip

    bool operator==(const Status&) const = default;
};

// A package's copy shows packagedSentence() and no action, whatever the phase.
Status status(const UpdatePhase& phase, bool supported, bool packaged = false);
// The failure's message as the pane shows it (its own row, the status's help); empty unless failed.
QString failure(const UpdatePhase& phase);
// The controls after the status: none, a button, or a button and a link.
std::vector<Control> actions(const UpdatePhase& phase, bool supported, bool packaged = false);

// "1.1.0 (202610010000) · x86_64".
QString installedText(const InstalledApp& running);
// "Not checked yet", or "Last checked " and the date and time in the abbreviated style.
QString statusCaption(const std::optional<QDateTime>& lastCheck, const QLocale& locale = wordingLocale());
// The tooltip of "Download and install updates automatically".
QString installSwitchHelp(bool checkAutomatically);

// What the two switches show. A build that can't update itself shows both off and disabled,
// whatever the preferences hold, with the status's reason as their help; otherwise each shows its
// preference, and the second one is usable only while the first is on.
struct SwitchView {
    bool on = false;
    bool enabled = false;
    QString help;
    bool operator==(const SwitchView&) const = default;
};
struct Switches {
    SwitchView check;
    SwitchView install;
    bool operator==(const Switches&) const = default;
};
Switches switches(bool checkAutomatically, bool installAutomatically, bool supported, bool packaged = false);
// Where updates come from; empty for a package's copy, whose status already says it.
QString footer(bool packaged = false);

// ---- The update command ----

// "Restart to Update…" while the phase is ready, else "Check for Updates…"; a package's copy
// says packagedSentence(), on an item that does nothing.
QString menuTitle(const UpdatePhase& phase, bool packaged = false);

}  // namespace halvora::UpdateViewRules
