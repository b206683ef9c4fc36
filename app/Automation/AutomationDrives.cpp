// SPDX-License-Identifier: GPL-3.0-or-later
// The drive commands: choosing the drive and the tab, the first-run card, checking every drive,
// fixture commands to the demo engine, scripted drive states, and printing every drive's state and
// every mounted volume's space.
#include <QString>

#include "Automation/AutomationCommands.hpp"
#include "Bridge/EngineCall.hpp"
#include "Model/AppState.hpp"
#include "Model/DriveStore.hpp"
#include "Model/Platform.hpp"
#include "Model/Prefs.hpp"
#include "Views/MainWindow.hpp"

namespace halvora::Automation {

namespace {

// Seconds that a command lets pass before calling `done`, which holds back the script's next line
// for that long.
constexpr double kSelectSettle = 0.5;
constexpr double kTabSettle = 0.6;
constexpr double kFixtureSettle = 0.4;
constexpr double kCheckAllPoll = 0.1;
// "check-all" waits until every pass over the drives has ended, the one the start began too, however
// long a slow build on a busy machine takes: a reading that came after it would undo what the
// script's next commands set.
constexpr double kCheckAllSettle = 0.3;
// The scripted "asleep" state dates the last check 47 minutes back.
constexpr qint64 kAsleepCheckAge = 2820;

std::string text(const QString& s) { return s.toStdString(); }

// The first argument word, or the empty text.
QString argument(const Line& line, qsizetype index) { return index < line.args.size() ? line.args[index] : QString(); }

// A text from outside on one output line: its line breaks written out, so it cannot end the line.
QString oneLine(const QString& s) {
    // Only line breaks are rewritten. Unlike quoted(), this adds no quotes and leaves backslashes
    // alone, so the result is for reading and cannot be turned back exactly.
    QString out;
    out.reserve(s.size());
    for (const QChar c : s) {
        switch (c.unicode()) {
            case '\n': out += QStringLiteral("\\n"); break;
            case '\r': out += QStringLiteral("\\r"); break;
            case 0x0B: case 0x0C: case 0x85: case 0x2028: case 0x2029:
                out += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
                break;
            default: out += c;
        }
    }
    return out;
}

void pollCheckAll(const DriveStore& store, Done done) {
    if (store.passRunning()) {
        // The store is kept by address from one poll to the next, so it must outlive the whole
        // wait.
        after(kCheckAllPoll, [store = &store, done = std::move(done)] { pollCheckAll(*store, done); });
        return;
    }
    after(kCheckAllSettle, std::move(done));
}

}  // namespace

// Turns what a script calls a drive into the drive's key. Comparison is exact, including upper and
// lower case, and nothing is returned when no drive or record matches.
std::optional<std::string> key(const DriveStore& store, const QString& argument) {
    const std::string wanted = text(argument);
    // Listed drives go first, so a text that fits both a drive's id and some record's name means
    // the drive.
    for (const Drive& drive : store.drives())
        if (drive.id == wanted || drive.key == wanted) return drive.key;
    for (const auto& [recordKey, record] : store.records()) {
        // A custom name hides the automatic one: a renamed drive no longer answers to its
        // autoName. Among records showing the same name the first in the map's order wins.
        const std::string& shown = record.customName ? *record.customName : record.autoName;
        if (record.key == wanted || shown == wanted) return record.key;
    }
    return std::nullopt;
}

namespace Commands {

void select(Context context, const Line& line, Done done) {
    // The whole rest is the name, so names with blanks work. A name that matches nothing passes on
    // an empty selection.
    context.ui.setSelection(key(context.state.drives, line.rest));
    after(kSelectSettle, std::move(done));
}

void tab(Context context, const Line& line, Done done) {
    // An unknown tab name leads to the overview and not to an error.
    context.ui.setTab(pageTab(text(line.rest)).value_or(PageTab::overview));
    after(kTabSettle, std::move(done));
}

void firstRun(Context context, const Line& line, Done done) {
    // Only the exact word "off" hides the card; anything else, or nothing, shows it. The stored
    // preference has the opposite sense: "off" sets the card to false and kFirstRunDone to true.
    const bool off = line.rest == QLatin1String("off");
    context.state.drives.setFirstRunCard(!off);
    context.state.prefs.set(Prefs::kFirstRunDone, off);
    done();
}

void checkAll(Context context, const Line&, Done done) {
    // `done` waits for the poll, so no later line runs while a pass is still reported as running.
    context.state.drives.checkAll();
    pollCheckAll(context.state.drives, std::move(done));
}

void fixture(Context context, const Line& line, Done done) {
    DriveStore& store = context.state.drives;
    // Without an engine no command is sent, but the delay and the refresh below still take place.
    if (const auto& engine = store.engine()) {
        try {
            // Both kinds of error are printed and the script carries on to the refresh;
            // EngineError comes first so that its own message() is used. Anything else thrown
            // reaches dispatch(), which ends the line without the refresh.
            engine->fixtureCommand(text(line.rest));
        } catch (const EngineError& error) {
            print(QString::fromStdString(error.message()));
        } catch (const std::exception& error) {
            print(QString::fromUtf8(error.what()));
        }
    }
    after(kFixtureSettle, [&store = context.state.drives, done = std::move(done)] {
        store.refreshDrives();
        done();
    });
}

void state(Context context, const Line& line, Done done) {
    DriveStore& store = context.state.drives;
    // Only the first argument word names the drive, so a name with blanks cannot be used here as
    // it can with "select"; the id or key can. An unknown drive ends the command without a change.
    const auto drive = key(store, argument(line, 0));
    if (!drive) {
        done();
        return;
    }
    const QString word = argument(line, 1);
    if (word == QLatin1String("asleep")) {
        // Each branch copies the kept collection, changes the copy and hands it back through the
        // setter, leaving the other drives' entries as they were. A missing or unknown state word
        // changes nothing.
        auto asleep = store.kept().asleep();
        asleep.insert(*drive);
        store.kept().setAsleep(std::move(asleep));
        // A drive without a record is still marked asleep; only the back-dated check is left out.
        if (store.records().count(*drive)) {
            const QDateTime checked = context.state.services.now().addSecs(-kAsleepCheckAge);
            store.editRecord(*drive, [&checked](DriveRecord& record) { record.lastCheck = checked; });
        }
    } else if (word == QLatin1String("awake")) {
        // Lifts only the mark: a lastCheck that "asleep" dated back stays as it is.
        auto asleep = store.kept().asleep();
        asleep.erase(*drive);
        store.kept().setAsleep(std::move(asleep));
    } else if (word == QLatin1String("failed")) {
        auto failures = store.kept().failures();
        // The message is every word from the third on, joined by single blanks, so repeated blanks
        // shrink to one. Without such words an empty message is stored.
        failures[*drive] = line.args.mid(2).join(u' ');
        store.kept().setFailures(std::move(failures));
    } else if (word == QLatin1String("checking")) {
        // The report is removed before the drive is marked as checking, so no earlier result
        // stands beside the mark.
        auto reports = store.reports();
        reports.erase(*drive);
        store.kept().setReports(std::move(reports));
        auto checking = store.kept().checking();
        checking.insert(*drive);
        store.kept().setChecking(std::move(checking));
    }
    done();
}

void printState(Context context, const Line&, Done done) {
    const DriveStore& store = context.state.drives;
    for (const std::string& k : store.list().orderedKeys()) {
        const QString name = store.name(k);
        const QString state = store.list().state(k).title();
        // The level is wrapped in a Verdict state just to get its title, so that state and level
        // are both worded by title().
        const QString level = DriveState{DriveState::Verdict{store.list().level(k)}}.title();
        const QString sentence = store.list().sentence(k);
        // Key, name and sentence go through oneLine() so that each drive stays on one line. They
        // are not quoted: a name may hold blanks and runs up to " state=".
        print(oneLine(QString::fromStdString(k)) + QStringLiteral(" name=") + oneLine(name) + QStringLiteral(" state=") +
              state + QStringLiteral(" level=") + level + QStringLiteral(" sentence=") + oneLine(sentence));
    }
    done();
}

void printVolumes(Context context, const Line&, Done done) {
    for (const Drive& drive : context.state.drives.drives())
        for (const Volume& v : drive.volumes) {
            // Volumes without a mount point are left out, which also makes the dereference below
            // valid.
            if (!v.mount_point) continue;
            QString line = QStringLiteral("volume ") + oneLine(QString::fromStdString(v.device_name)) +
                           QStringLiteral(" drive=") + oneLine(QString::fromStdString(drive.id)) +
                           QStringLiteral(" mount=") + quoted(QString::fromStdString(*v.mount_point)) +
                           QStringLiteral(" size=") + QString::number(v.size);
            // A figure that is not known drops its field, so a missing "used=" differs from
            // "used=0".
            if (v.used) line += QStringLiteral(" used=") + QString::number(*v.used);
            if (v.free) line += QStringLiteral(" free=") + QString::number(*v.free);
            if (v.reserved) line += QStringLiteral(" reserved=") + QString::number(*v.reserved);
            print(line);
        }
    done();
}

}  // namespace Commands

}  // namespace halvora::Automation
