// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdateViews/UpdateViewRules.hpp"

#include <QRegularExpression>

#include "ViewRules/DesignRules.hpp"

namespace halvora::UpdateViewRules {

namespace {

using Kind = UpdatePhase::Kind;

// Covers the kinds that carry at most a text. The third field, the list of notes, stays empty
// here, so the notes items are built in place where they are needed.
Item item(Item::Kind kind, const QString& text = {}) { return {kind, text, {}}; }

// Sets the four fields shared by links and buttons. isDefault, isCancel and prominent keep their
// declared defaults, and the helpers below switch them on where a role calls for it.
Control control(Control::Kind kind, const QString& title, Action action, const QString& help = {}) {
    Control c;
    c.kind = kind;
    c.title = title;
    c.action = action;
    c.help = help;
    return c;
}
// A default-constructed Control stands for the stretch between controls. This relies on the
// default kind being space, which UpdatePanel::rebuild tests for before it makes any button.
Control space() { return {}; }
// The link to the download page, with its full address as help text.
Control link() {
    return control(Control::Kind::link, downloadFrom(), Action::download, UpdateConfig::downloadPage().toString());
}
Control button(const QString& title, Action action) { return control(Control::Kind::button, title, action); }
// The button that Escape clicks. Its action is close, which just hides the window: whatever the
// updater is doing at that moment goes on.
Control cancel(const QString& title) {
    Control c = button(title, Action::close);
    c.isCancel = true;
    return c;
}
// The default button: Return, drawn prominent.
Control main(const QString& title, Action action) {
    Control c = button(title, action);
    c.isDefault = true;
    c.prominent = true;
    return c;
}

// For example, version 2.3 with build 41 reads "2.3 (41)".
QString versionBuild(const InstalledApp& running) {
    return running.version + QStringLiteral(" (") + QString::number(running.build) + u')';
}

// The release block: headline, subtitle, the critical badge, the notes.
std::vector<Item> release(const UpdateManifest& manifest, const QString& headline, const InstalledApp& running,
                          const QLocale& locale) {
    // The order of this list is the order on screen, from top to bottom. Callers append their own
    // items after it, so a problem, a progress bar or a callout ends up below the notes.
    std::vector<Item> items{item(Item::Kind::title, headline),
                            item(Item::Kind::secondary, subtitle(manifest, running, locale))};
    // The badge comes before the notes, so a long list of notes can't push it down.
    if (manifest.critical)
        items.push_back(item(Item::Kind::badge, QStringLiteral("Important update: please install it soon.")));
    // A release without notes gets no item at all, since an empty list would still draw the box
    // with its title.
    if (!manifest.notes.isEmpty()) items.push_back({Item::Kind::notes, {}, shownNotes(manifest.notes)});
    return items;
}

}  // namespace

PanelState PanelState::of(const Updater& u) {
    // The values are matched to the fields by position, so their order has to follow the
    // declaration of PanelState. The result is a snapshot: later changes in the updater show up
    // only when a new one is taken.
    return {u.report(), u.phase(), u.location(), u.waitingToRestart(), u.running(), u.isSupported(), u.isPackaged()};
}

// Picks the one face the window shows. A report on an earlier installation goes before any phase,
// so it stays up until it is acknowledged, even if a check has already moved the phase on.
Layout layout(const PanelState& s) {
    if (s.report) return s.report->installed ? Layout::reportInstalled : Layout::reportNotInstalled;
    switch (s.phase.kind) {
        case Kind::checking:
            return Layout::checking;
        case Kind::idle:
            // Idle has no face of its own. A copy that can update is shown as checking, and one
            // that can't gets the explanation instead.
            return s.supported ? Layout::checking : Layout::unsupported;
        case Kind::upToDate:
            return Layout::upToDate;
        case Kind::failed:
            return Layout::failed;
        case Kind::available:
            return Layout::available;
        case Kind::downloading:
            return Layout::downloading;
        case Kind::ready:
            return Layout::ready;
    }
    // Reached only by a kind outside the cases above. The switch has no default, so a compiler can
    // warn when a new kind is added without a layout.
    return Layout::checking;
}

// Turns a snapshot into items and controls without touching the updater or a widget.
// UpdatePanel::rebuild draws the result from top to bottom and, for the controls, along the row.
Panel panel(const PanelState& s, const QLocale& locale) {
    Panel p{layout(s), {}, {}};
    // Phases without a manifest get an empty one. The layouts that print release details are those
    // for available, downloading and ready; the others don't read it, apart from the version just
    // below.
    const UpdateManifest manifest = s.phase.manifest.value_or(UpdateManifest{});
    // The host's texts, bounded (HostText).
    const QString version = HostText::name(s.report ? s.report->version : manifest.version);
    // Appends rather than assigns, so a layout can put further items under the release block.
    const auto add = [&p](std::vector<Item> items) { p.items.insert(p.items.end(), items.begin(), items.end()); };
    switch (p.layout) {
        case Layout::checking:
            p.items = {item(Item::Kind::title, QStringLiteral("Checking for updates…")), item(Item::Kind::progress)};
            // Cancel here carries the close action: it puts the window away and does not stop the
            // check.
            p.controls = {space(), cancel(QStringLiteral("Cancel"))};
            break;
        case Layout::unsupported:
            // A packaged copy gets a single sentence and no download link, since its updates
            // arrive through the system.
            if (s.packaged) {
                p.items = {item(Item::Kind::title, packagedSentence())};
                p.controls = {space(), main(QStringLiteral("OK"), Action::close)};
                break;
            }
            p.items = {item(Item::Kind::title, QStringLiteral("This build doesn’t update itself")),
                       item(Item::Kind::secondary, unsupportedSentence(s.running))};
            // The link stands before the space and the button after it, which puts them at
            // opposite ends of the row.
            p.controls = {link(), space(), main(QStringLiteral("OK"), Action::close)};
            break;
        case Layout::upToDate:
            p.items = {item(Item::Kind::title, QStringLiteral("Halvora is up to date")),
                       item(Item::Kind::secondary, QStringLiteral("Version ") + versionBuild(s.running) +
                                                       QStringLiteral(" is the newest version."))};
            p.controls = {space(), main(QStringLiteral("OK"), Action::close)};
            break;
        case Layout::failed:
            p.items = {item(Item::Kind::title, QStringLiteral("Couldn’t update Halvora")),
                       item(Item::Kind::secondary, HostText::message(s.phase.message))};
            // Three controls follow the space or stand before it: the link on one side, Try Again
            // and OK on the other. OK is the default, so Return closes the window instead of
            // starting another check.
            p.controls = {link(), space(), button(QStringLiteral("Try Again"), Action::check),
                          main(QStringLiteral("OK"), Action::close)};
            break;
        case Layout::available: {
            add(release(manifest, QStringLiteral("Halvora ") + version + QStringLiteral(" is available"),
                        s.running, locale));
            // The problem is shown whether or not the location is writable. The buttons are
            // decided separately, by isWritable.
            if (const auto problem = s.location.problem()) p.items.push_back(item(Item::Kind::problem, *problem));
            // Install Update is offered only where the location can be written to. Otherwise the
            // row has the link and a lone Later.
            if (s.location.isWritable) {
                p.controls = {space(), cancel(QStringLiteral("Later")),
                              main(QStringLiteral("Install Update"), Action::installUpdate)};
            } else {
                // Nothing here can install it: the download page can.
                Control later = main(QStringLiteral("Later"), Action::close);
                // Later is the only button in this row, so it answers both Return, through main,
                // and Escape, through this flag.
                later.isCancel = true;
                p.controls = {link(), space(), later};
            }
            break;
        }
        case Layout::downloading:
            add(release(manifest, QStringLiteral("Downloading Halvora ") + version + u'…', s.running, locale));
            p.items.push_back(item(Item::Kind::progress));
            p.items.push_back(item(Item::Kind::caption, QStringLiteral("It is checked before it is installed: size, "
                                                                       "checksum and the release signature.")));
            // Hide is a close action under another title: the window goes away while the download
            // continues. It is also the cancel control, so Escape hides the window too.
            p.controls = {space(), cancel(QStringLiteral("Hide"))};
            break;
        case Layout::ready:
            add(release(manifest,
                        QStringLiteral("Halvora ") + version + QStringLiteral(" is ready — Restart to Update"),
                        s.running, locale));
            // A restart that was asked for but has to wait carries its reason as a sentence. The
            // reason comes first, and the promise to restart is added behind it.
            if (s.waitingToRestart) {
                p.items.push_back(
                    item(Item::Kind::waiting,
                         *s.waitingToRestart + QStringLiteral(" Halvora restarts as soon as it finishes.")));
                // This row has neither a default nor a cancel control, so Return and Escape don't
                // call off the pending restart by accident. Clearing the wait brings back the
                // other form of this layout.
                p.controls = {space(), button(QStringLiteral("Don’t Restart"), Action::dontRestart)};
            } else {
                p.items.push_back(item(Item::Kind::callout,
                                       QStringLiteral("If you don’t restart now, it is installed when you quit.")));
                p.controls = {space(), cancel(QStringLiteral("Later")),
                              main(QStringLiteral("Restart to Update"), Action::restartToUpdate)};
            }
            break;
        case Layout::reportInstalled:
            // The version is the report's, not the manifest's, as chosen at the top of this
            // function.
            p.items = {item(Item::Kind::title, QStringLiteral("Halvora was updated to ") + version)};
            if (!s.report->notes.isEmpty()) p.items.push_back({Item::Kind::notes, {}, shownNotes(s.report->notes)});
            // The action clears the report as well as closing the window. With a plain close,
            // layout() would pick this same face at the next opening.
            p.controls = {space(), main(QStringLiteral("OK"), Action::acknowledgeReport)};
            break;
        case Layout::reportNotInstalled:
            // The message is optional. Without one an empty text goes through HostText::message,
            // so the item keeps its place in the list.
            p.items = {item(Item::Kind::title, QStringLiteral("Halvora ") + version + QStringLiteral(" wasn’t installed")),
                       item(Item::Kind::secondary, HostText::message(s.report->message.value_or(QString()))),
                       item(Item::Kind::callout, QStringLiteral("You are still using ") + versionBuild(s.running) +
                                                     QStringLiteral(", unchanged."))};
            p.controls = {link(), space(), main(QStringLiteral("OK"), Action::acknowledgeReport)};
            break;
    }
    return p;
}

// Builds one or two sentences: the running version, and the release date if the manifest has one
// that can be read. A missing or malformed date drops the second sentence and nothing else.
QString subtitle(const UpdateManifest& manifest, const InstalledApp& running, const QLocale& locale) {
    QString text = QStringLiteral("You have ") + running.version + u'.';
    if (manifest.publishedAt)
        if (const auto published = internetDateTime(*manifest.publishedAt))
            text += QStringLiteral(" Released ") + longDate(published->toLocalTime().date(), locale) + u'.';
    return text;
}

QStringList shownNotes(const QStringList& notes) { return HostText::notes(notes); }

// Reads a strict subset of what Qt accepts. "2025-03-01T10:00:00Z" and "2025-03-01T10:00:00+02:00"
// pass; "2025-03-01", a time without a zone and "10:00:00.5Z" are turned down by the pattern.
std::optional<QDateTime> internetDateTime(const QString& text) {
    // Whole seconds and a zone, as the internet date-time form without fractions has it.
    static const QRegularExpression form(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    const QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    // The pattern checks only the shape, so a month 13 gets past it and is caught here.
    if (!date.isValid()) return std::nullopt;
    return date;
}

QString longDate(const QDate& date, const QLocale& locale) {
    // The long form without its day of the week, wherever the locale puts it.
    static const QRegularExpression weekday(QStringLiteral(R"(\s*,?\s*dddd\s*,?\s*)"));
    QString format = locale.dateFormat(QLocale::LongFormat);
    // A space goes in rather than nothing, so that two parts with the weekday between them don't
    // run together. At either end of the format the trimming removes it again.
    format.replace(weekday, QStringLiteral(" "));
    return locale.toString(date, format.trimmed());
}

QString unsupportedSentence(const InstalledApp& running) {
    return QStringLiteral("Only release builds of Halvora check ") + UpdateConfig::hostName() +
           QStringLiteral(" for updates. You have ") + versionBuild(running) + u'.';
}

QString downloadFrom() { return QStringLiteral("Download from ") + UpdateConfig::hostName(); }

QString packagedSentence() { return QStringLiteral("Updates come with your system’s updates."); }

QString networkUse() {
    return QStringLiteral("The only network use is the update check on ") + UpdateConfig::hostName() +
           QStringLiteral(", which you can turn off in Settings › Updates.");
}

// ---- The pane ----

PaneState PaneState::of(const Updater& u) {
    // Filled by position, like PanelState. The location's problem is left out for a packaged copy,
    // which doesn't write its own updates, so the pane hides that row.
    return {u.phase(),
            u.lastCheck(),
            u.running(),
            u.isPackaged() ? std::nullopt : u.location().problem(),
            u.checkAutomatically(),
            u.installAutomatically(),
            u.isSupported(),
            u.isPackaged()};
}

// The status line of the settings pane. Being packaged outranks every phase, and the phase is then
// not looked at.
Status status(const UpdatePhase& phase, bool supported, bool packaged) {
    if (packaged) return {Status::Kind::text, packagedSentence(), {}, Status::Tone::secondary, {}};
    const QString version = phase.manifest ? HostText::name(phase.manifest->version) : QString();
    switch (phase.kind) {
        case Kind::available:
            return {Status::Kind::text, version + QStringLiteral(" is available"), {}, Status::Tone::plain, {}};
        case Kind::downloading:
            return {Status::Kind::spinner,
                    QStringLiteral("Downloading ") + version + u'…',
                    {},
                    Status::Tone::secondary,
                    {}};
        case Kind::ready:
            return {Status::Kind::text, version + QStringLiteral(" is ready"), {}, Status::Tone::medium, {}};
        case Kind::failed:
            // The short label stays the same for every failure. The reason goes into the last
            // field, which the pane shows as a tool tip; the pane also prints it in a row of its
            // own.
            return {Status::Kind::label, QStringLiteral("Check failed"),
                    QStringLiteral("exclamationmark.triangle.fill"), Status::Tone::orange, failure(phase)};
        case Kind::checking:
            return {Status::Kind::spinner, QStringLiteral("Checking…"), {}, Status::Tone::secondary, {}};
        case Kind::upToDate:
            return {Status::Kind::label,
                    QStringLiteral("Up to date"),
                    QStringLiteral("checkmark.circle.fill"),
                    Status::Tone::green,
                    {}};
        case Kind::idle:
            // A copy that can update but hasn't checked yet has nothing to report, so it gets an
            // empty Status. The caption beside it says "Not checked yet".
            if (supported) return {};
            return {Status::Kind::text,
                    QStringLiteral("This build doesn’t update itself"),
                    {},
                    Status::Tone::secondary,
                    {}};
    }
    return {};
}

// Returns an empty text in any phase but failed, so a message left in another phase is not shown
// as an error.
QString failure(const UpdatePhase& phase) {
    return phase.is(Kind::failed) ? HostText::message(phase.message) : QString();
}

// The controls that go with the status text. An empty list is a normal answer: for a packaged
// copy, and while a check or a download is running.
std::vector<Control> actions(const UpdatePhase& phase, bool supported, bool packaged) {
    if (packaged) return {};
    const auto prominent = [](const QString& title, Action action) {
        Control c = button(title, action);
        c.prominent = true;
        return c;
    };
    switch (phase.kind) {
        case Kind::available:
            // Opens the window rather than installing, so the notes and any problem with the
            // location are seen first.
            return {prominent(QStringLiteral("Install Update…"), Action::showWindow)};
        case Kind::ready:
            return {prominent(QStringLiteral("Restart to Update"), Action::restartToUpdate)};
        case Kind::failed: {
            return {button(QStringLiteral("Try Again"), Action::check),
                    control(Control::Kind::link, QStringLiteral("Download"), Action::download,
                            QStringLiteral("Download the newest version from ") + UpdateConfig::hostName())};
        }
        case Kind::downloading:
        case Kind::checking:
            return {};
        case Kind::idle:
        case Kind::upToDate:
            // Where checking is unsupported the link to the download page takes the place of the
            // button.
            if (supported) return {button(QStringLiteral("Check Now"), Action::check)};
            return {link()};
    }
    return {};
}

QString installedText(const InstalledApp& running) {
    return versionBuild(running) + QStringLiteral(" · ") + UpdateConfig::architecture();
}

QString statusCaption(const std::optional<QDateTime>& lastCheck, const QLocale& locale) {
    if (!lastCheck) return QStringLiteral("Not checked yet");
    return QStringLiteral("Last checked ") + DesignRules::abbreviatedDate(*lastCheck) + QStringLiteral(", ") +
           locale.toString(lastCheck->toLocalTime().time(), QLocale::ShortFormat);
}

QString installSwitchHelp(bool checkAutomatically) {
    return checkAutomatically ? QStringLiteral("Install new versions without asking first")
                              : QStringLiteral("Turn on automatic checks first");
}

// Gives each switch as on, enabled and help text. With checks off and installing on, the install
// switch still shows on but is disabled and says to turn on checks first: the user's choice stays
// visible.
Switches switches(bool checkAutomatically, bool installAutomatically, bool supported, bool packaged) {
    if (!supported || packaged) {
        // Borrows the sentence from status(), so switches and status line give the same reason.
        // Passing idle and unsupported selects the packaged sentence or the one about this build.
        const QString why = status(UpdatePhase::idle(), false, packaged).text;
        return {{false, false, why}, {false, false, why}};
    }
    return {{checkAutomatically, true, {}},
            {installAutomatically, checkAutomatically, installSwitchHelp(checkAutomatically)}};
}

QString footer(bool packaged) {
    if (packaged) return {};
    return QStringLiteral("Updates come from ") + UpdateConfig::hostName() +
           QStringLiteral(
               " and are installed only with a correct checksum and release signature, never while a drive "
               "test runs.");
}

// The title has to match what UpdateCommands::makeAction does when triggered: restart in the ready
// phase, check in all others.
QString menuTitle(const UpdatePhase& phase, bool packaged) {
    if (packaged) return packagedSentence();
    return phase.is(Kind::ready) ? QStringLiteral("Restart to Update…") : QStringLiteral("Check for Updates…");
}

}  // namespace halvora::UpdateViewRules
