// SPDX-License-Identifier: GPL-3.0-or-later
#include "DriveSelfTest/DriveSelfTestMode.hpp"

#include <QFileInfo>
#include <cstdio>

#include "Metrics/Metrics.hpp"
#include "Bridge/DriveBridge.hpp"
#include "Model/AppPaths.hpp"
#include "Model/Background.hpp"
#include "Model/VerdictRules.hpp"

namespace halvora::DriveSelfTestMode {

namespace {

const QString kWakeWord = QStringLiteral("--wake");
// Compared letter for letter, so "Short" is turned away. The chosen word is also handed to the
// engine as it stands.
const QStringList kActions{QStringLiteral("short"), QStringLiteral("extended"), QStringLiteral("abort")};

QString quoted(const QString& text) { return QStringLiteral("\u201C") + text + QStringLiteral("\u201D"); }

QString usageError(const QString& what) {
    return QStringLiteral("halvora --drive-self-test: ") + what +
           QStringLiteral(" Usage: halvora --drive-self-test DRIVE short|extended|abort [--wake]");
}

// The line and its line break go out in one write of UTF-8 bytes, and the flush puts them out at
// once, even where the stream is a pipe or a file that would hold them back.
void say(std::FILE* stream, const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

// "sda (“Backup”)": how the drives are named back to the person.
QString described(const Drive& drive, const QString& name) {
    return QString::fromStdString(drive.id) + QStringLiteral(" (") + quoted(name) + u')';
}

// The records of the data folder, when there is one; the mode makes nothing.
DriveRecords knownRecords() {
    // Without a data folder the records are empty, and find() then gets each drive's shown name
    // without a record.
    const auto folder = AppPaths::dataLocation();
    if (!folder || !QFileInfo(*folder).isDir()) return {};
    return RecordStore::loadDrives();
}

}  // namespace

// Sorts the words into the wake option and the operands, wherever each stands, then checks the
// operands' number before their content, so that the reads of operands[0] and operands[1] further
// down are in range. "sda --wake short" gives drive "sda", action "short" and wake true.
std::variant<Request, QString> request(const QStringList& arguments) {
    Request chosen;
    QStringList operands;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        // The mode's own word is still in the list and may stand anywhere: "sda --drive-self-test
        // short" leaves the operands "sda" and "short".
        if (word == QStringView(kWord)) continue;
        if (word == kWakeWord) {
            chosen.wake = true;
            continue;
        }
        // A drive's name may start with a dash, but never with two: those are options.
        if (word.startsWith(QStringLiteral("--")))
            return usageError(quoted(word) + QStringLiteral(" isn\u2019t one of its options."));
        operands << word;
    }
    if (operands.isEmpty())
        return usageError(QStringLiteral("it needs a drive and what to do: short, extended or abort."));
    if (operands.size() == 1) {
        // A lone action word is taken for the action, so the line asks for the drive, even if a
        // drive has that name.
        if (kActions.contains(operands[0]))
            return usageError(QStringLiteral("it needs the drive before ") + quoted(operands[0]) + u'.');
        return usageError(QStringLiteral("it needs what to do with ") + quoted(operands[0]) +
                          QStringLiteral(": short, extended or abort."));
    }
    if (operands.size() > 2)
        return usageError(QStringLiteral("it takes one drive and one action, and ") + quoted(operands[2]) +
                          QStringLiteral(" is one word too many (quote a name that has spaces)."));
    // An empty argument counts as an operand, so "" followed by short passes the checks on the
    // number and is caught here.
    if (operands[0].isEmpty()) return usageError(QStringLiteral("the drive\u2019s name is empty."));
    // Swapped operands end here too: "short sda" is told that "sda" is no action.
    if (!kActions.contains(operands[1]))
        return usageError(quoted(operands[1]) + QStringLiteral(" isn\u2019t short, extended or abort."));
    chosen.drive = operands[0];
    chosen.action = operands[1];
    return chosen;
}

// Looks in three passes over the listed drives, by device, by key, then by shown name, so a drive
// that is shown as "sda" can't take the place of the one whose device is sda. A drive that the
// rules don't list is neither found nor named in the error.
std::variant<Found, QString> find(const QString& named, const std::vector<Drive>& listed, const DriveRecords& records) {
    std::vector<Found> drives;
    for (const Drive& drive : listed) {
        if (!VerdictRules::lists(drive)) continue;
        const auto known = records.find(drive.key);
        drives.push_back(
            {drive, VerdictRules::shownName(drive.key, known == records.end() ? nullptr : &known->second, drive)});
    }
    // Only the device comparison drops the prefix: "/dev/sda" is looked up as "sda", while keys
    // and names are compared with the whole word.
    const QString device = named.startsWith(QStringLiteral("/dev/")) ? named.mid(5) : named;
    for (const Found& found : drives)
        if (QString::fromStdString(found.drive.id) == device) return found;
    for (const Found& found : drives)
        if (QString::fromStdString(found.drive.key) == named) return found;
    // Points into `drives`, which must not grow from here on; the match is returned as a copy.
    std::vector<const Found*> byName;
    for (const Found& found : drives)
        if (found.name == named) byName.push_back(&found);
    if (byName.size() == 1) return *byName.front();

    QStringList all;
    for (const Found& found : drives) all << described(found.drive, found.name);
    const QString which =
        all.isEmpty() ? QStringLiteral("there are none here.")
                      : QStringLiteral("name one by its device or key: ") + all.join(QStringLiteral(", ")) + u'.';
    if (byName.size() > 1)
        return usageError(quoted(named) + QStringLiteral(" is the name of more than one drive; ") + which);
    return usageError(QStringLiteral("no drive here is ") + quoted(named) + QStringLiteral("; ") + which);
}

int runMode(const QStringList& arguments) {
    const auto parsed = request(arguments);
    if (const auto* usage = std::get_if<QString>(&parsed)) {
        say(stderr, *usage);
        return 2;
    }
    const Request& asked = std::get<Request>(parsed);

    // The arguments are read first, so a usage error ends the mode before an engine is opened.
    // `opened` owns the engine and the list that the names below refer to, and has to outlive
    // them.
    auto opened = Metrics::openEngineWithDrives();
    if (const auto* failed = std::get_if<QString>(&opened)) {
        say(stderr, *failed);
        return 1;
    }
    auto& [engine, listed] = std::get<Metrics::OpenedEngine>(opened);
    const auto found = find(asked.drive, listed, knownRecords());
    if (const auto* usage = std::get_if<QString>(&found)) {
        say(stderr, *usage);
        return 2;
    }
    const Found& drive = std::get<Found>(found);
    const bool stop = asked.action == QStringLiteral("abort");
    try {
        // The engine tells of failure in two ways: an answer that isn't done, with its own
        // sentence or an empty one that gets a general line here, and an exception, caught below.
        // Both end with status 1.
        const DriveSelfTestAnswer answer =
            engine->driveSelfTest(drive.drive.key, asked.action.toStdString(), asked.wake, true);
        if (!answer.done) {
            say(stderr, !answer.refused.empty() ? QString::fromStdString(answer.refused)
                                                : described(drive.drive, drive.name) + QStringLiteral(" refused it."));
            return 1;
        }
    } catch (...) {
        say(stderr,
            QStringLiteral("Halvora couldn\u2019t %1 the self-test on %2: ")
                    .arg(stop ? QStringLiteral("stop") : QStringLiteral("start"), described(drive.drive, drive.name)) +
                failureText(std::current_exception()));
        return 1;
    }
    if (stop)
        say(stdout, QStringLiteral("The self-test on %1 was stopped.").arg(described(drive.drive, drive.name)));
    else
        say(stdout, QStringLiteral("The %1 self-test started on %2. The drive runs it on its own; Halvora\u2019s "
                                   "window and halvora --metrics show how far it is and its result.")
                        .arg(asked.action, described(drive.drive, drive.name)));
    return 0;
}

}  // namespace halvora::DriveSelfTestMode
