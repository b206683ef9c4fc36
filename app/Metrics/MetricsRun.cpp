// SPDX-License-Identifier: GPL-3.0-or-later
// The metrics mode's run: its options, reading the drives, and where the text goes.
#include <sys/stat.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include "Metrics/Metrics.hpp"
#include "Bridge/DriveBridge.hpp"
#include "Metrics/MetricsClock.hpp"
#include "Metrics/MetricsForget.hpp"
#include "Metrics/MetricsHistory.hpp"
#include "Metrics/MetricsKept.hpp"
#include "Metrics/MetricsKeys.hpp"
#include "Metrics/MetricsLevel.hpp"
#include "Metrics/MetricsRestore.hpp"
#include "Metrics/MetricsSaid.hpp"
#include "Metrics/MetricsSchedule.hpp"
#include "Model/Background.hpp"
#include "Model/VerdictRules.hpp"
#include "os/regular_file.hpp"

namespace halvora::Metrics {

namespace {

const QString kRecordWord = QStringLiteral("--record");
const QString kOutputWord = QStringLiteral("--output");
const QString kOutputPrefix = QStringLiteral("--output=");
const QString kScheduleWord = QStringLiteral("--schedule-self-tests");
const QString kWakeWord = QStringLiteral("--wake-for-self-tests");
const QString kRetentionWord = QStringLiteral("--retention-days");
const QString kForgetWord = QStringLiteral("--forget");
const QString kForgetPrefix = QStringLiteral("--forget=");
constexpr int kMaxRetentionDays = 3650;

QString usageError(const QString& what) {
    return QStringLiteral("halvora --metrics: ") + what +
           QStringLiteral(
               " Usage: halvora --metrics [--record [--schedule-self-tests [--wake-for-self-tests]]] "
               "[--retention-days N] [--output FILE], or halvora --metrics --forget KEY...");
}

QString cannotWrite(const QString& file, const QString& why) {
    return QStringLiteral("Halvora couldn\u2019t write the metrics to ") + file + QStringLiteral(": ") + why +
           QStringLiteral(".");
}

// What the run says on standard error of a history it couldn't use: the engine's words, except
// where access was refused, which the mode says in its own words: on a server what helps is the
// file's owner and permissions, never a desktop setting.
QString refusedHistoryText(const std::filesystem::path& history) {
    return QStringLiteral("it may not read or write the history file ") + QString::fromStdString(history.string()) +
           QStringLiteral(
               " (look at the owner and permissions of the file and its folder, and whether the "
               "folder is on a read-only file system).");
}

QString historyProblemText(const std::filesystem::path& history, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const EngineError& e) {
        if (e.refused()) return refusedHistoryText(history);
    } catch (...) {
    }
    return failureText(error);
}

// Why a reading wasn't saved, in the words of a history that couldn't be used.
QString notRecordedText(const zelvar::health::NotRecorded& failure) {
    using zelvar::health::WriteFailure;
    switch (failure.failure) {
        case WriteFailure::ReadOnly:
        case WriteFailure::NotPermitted:
        case WriteFailure::NoAccess:
            return refusedHistoryText(failure.file);
        case WriteFailure::NoSpace:
        case WriteFailure::Other:
            break;
    }
    return QString::fromStdString(failure.message);
}

// One drive's check as the application's background checks run it, with the history for trends
// (and a sample added when recording), leaving a disk that has spun down asleep. When that fails,
// the drive is read again without the history, so a history that can't be read or written never
// hides the drive's health; the history counts as the problem only when the drive reads without
// it. Throws when the drive can't be read at all.
HealthReport checkDrive(const DriveEngine& engine, const Reading& reading, const DataFolder& data, bool record,
                        Problems& problems, bool& historyFailed) {
    std::exception_ptr historyProblem;
    if (data.history) {
        try {
            HealthReport report = engine.health(reading.drive.id, data.history, record, false);
            // The reading stands with the trends the file gave; only its sample wasn't kept. Said
            // once for the run, whichever drives it touched.
            if (report.not_recorded) {
                historyFailed = true;
                problems.insert(QStringLiteral("Halvora read the drives without saving their readings: ") +
                                notRecordedText(*report.not_recorded));
            }
            return report;
        } catch (...) {
            historyProblem = std::current_exception();
        }
    }
    HealthReport report = engine.health(reading.drive.id, std::nullopt, false, false);
    if (historyProblem) {
        historyFailed = true;
        problems.insert(QStringLiteral("Halvora read ") + reading.name + QStringLiteral(" without its history: ") +
                        historyProblemText(*data.history, historyProblem));
    }
    return report;
}

// A run's drives and what it keeps of them; its build and times are the caller's.
Run readDrives(const DriveEngine& engine, const std::vector<Drive>& all, bool record, int retentionDays,
               const std::optional<QString>& output, Problems& problems) {
    DataFolder data = readDataFolder(record, problems);
    Run out;
    bool historyFailed = false;
    const std::vector<Drive> listed = uniqueKeys(all, data, historyFailed, out.keyCollisions, problems);
    std::map<std::string, double> forgotten;
    const RunClock clock = readClock();
    const double began = clock.wall;
    takeClock(data, clock, double(retentionDays) * 86400, record, problems);
    takeFormerKeys(data, listed, began, forgotten, problems);
    if (data.cloned) data.lost["cloned"] = began;
    takeBack(data, output, record, listed, forgotten, began, retentionDays, problems);
    sayStampGone(data, problems);
    if (data.seen.reset && data.history) rebuildSeen(data, listed, forgotten, began, retentionDays, historyFailed, problems);
    for (const Drive& drive : listed) {
        Reading reading;
        reading.drive = drive;
        const auto known = data.records.find(drive.key);
        reading.name =
            VerdictRules::shownName(drive.key, known == data.records.end() ? nullptr : &known->second, drive);
        const std::vector<TestRecord>& driveTests = data.testsOf(drive.key);
        try {
            reading.report = checkDrive(engine, reading, data, record, problems, historyFailed);
            if (reading.report->standby) {
                reading.standby = true;
                if (const auto last = data.last.byDrive.find(drive.key); last != data.last.byDrive.end())
                    reading.report = last->second;
            }
        } catch (const EngineError& e) {
            reading.failure = QString::fromStdString(e.message());
            reading.failureCause = e.refused() ? Cause::Permission : Cause::Io;
        } catch (...) {
            reading.failure = failureText(std::current_exception());
        }
        // A drive that stops answering is judged by the last report a recording run kept of it, so its
        // alert holds at its severity while the unreadable series says why nothing newer is there;
        // with none kept, by the level remembered of it. A drive that reports no health data has
        // nothing of the kind: its level is its reading's.
        const bool unread = reading.healthUnread();
        if (unread && !reading.standby)
            if (const auto last = data.last.byDrive.find(drive.key); last != data.last.byDrive.end())
                reading.lastKnown = last->second;
        const std::optional<VerdictLevel> remembered =
            unread && !reading.judged() ? rememberedLevel(drive.key, data, historyFailed) : std::nullopt;
        const HealthReport* judged = reading.judged()               ? reading.judged()
                                     : unread || !reading.report ? nullptr
                                                                 : &*reading.report;
        reading.level = driveLevel(judged, unread, remembered, driveTests);
        reading.testFinding = VerdictRules::testFinding(driveTests).has_value();
        if (reading.judged()) reading.selfTestFailure = failureOf(*reading.judged(), drive.key, data, historyFailed);
        out.drives.push_back(std::move(reading));
    }
    if (record) keepLastReports(data, out.drives, problems);
    const double now = secondsSinceEpoch();
    for (Reading& reading : out.drives) reading.lastReadAt = lastRead(reading, data, now, historyFailed);
    takeUnreadableTimes(data, out.drives, now, clock, record, problems);
    // How long each drive that can't be read has gone unread, by this machine's own clock, so no
    // alert compares it with another's.
    for (Reading& r : out.drives)
        if (!r.healthRead() && !r.standby)
            if (const std::optional<double> since = r.lastReadAt ? r.lastReadAt : r.unreadableSince)
                r.unreadFor = std::max(now - *since, 0.0);
    out.seen = takeSeenDrives(data, out.drives, now, clock, retentionDays, record, forgotten, problems);
    out.forgotten = takeForgotten(data, std::move(forgotten), out.drives, now, retentionDays);
    if (record) keepSeenAndForgotten(data, out.seen, out.forgotten, clock, problems);
    const State state = takeState(data, resetsOf(data, now), clock, now, record, problems);
    out.stateCreated = state.created;
    out.stateResets = state.resets;
    out.stateLost = state.lost;
    out.clockStep = state.step;
    if (data.history) out.historyReadable = !historyFailed;
    return out;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::variant<Options, QString> options(const QStringList& arguments) {
    Options chosen;
    bool retentionGiven = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        if (word == QStringView(kWord)) continue;
        if (word == kRecordWord) {
            chosen.record = true;
            continue;
        }
        if (word == kScheduleWord) {
            chosen.selfTests.on = true;
            continue;
        }
        if (word == kWakeWord) {
            chosen.selfTests.wake = true;
            continue;
        }
        if (word == kRetentionWord) {
            bool number = false;
            const int days = i + 1 < arguments.size() ? arguments[i + 1].toInt(&number) : 0;
            if (!number || days < 1 || days > kMaxRetentionDays)
                return usageError(QStringLiteral("--retention-days needs a number of days from 1 to ") +
                                  QString::number(kMaxRetentionDays) + QStringLiteral("."));
            chosen.retentionDays = days;
            retentionGiven = true;
            ++i;
            continue;
        }
        if (word == kForgetWord || word.startsWith(kForgetPrefix)) {
            const bool joined = word != kForgetWord;
            if (!joined && i + 1 == arguments.size())
                return usageError(QStringLiteral("--forget needs a drive’s key."));
            const QString key = joined ? word.mid(kForgetPrefix.size()) : arguments[++i];
            if (key.trimmed().isEmpty()) return usageError(QStringLiteral("--forget needs a drive’s key."));
            chosen.forget.push_back(key.toStdString());
            continue;
        }
        QString file;
        if (word == kOutputWord) {
            if (i + 1 == arguments.size()) return usageError(QStringLiteral("--output needs a file name."));
            file = arguments[++i];
        } else if (word.startsWith(kOutputPrefix)) {
            file = word.mid(kOutputPrefix.size());
        } else {
            return usageError(QStringLiteral("\u201C") + word +
                              QStringLiteral("\u201D isn\u2019t one of its options."));
        }
        if (file.isEmpty()) return usageError(QStringLiteral("--output needs a file name."));
        if (chosen.output) return usageError(QStringLiteral("--output is given twice."));
        chosen.output = file;
    }
    // The schedule keeps when it last started each test in the data folder, which only a recording
    // run writes.
    if (chosen.selfTests.on && !chosen.record)
        return usageError(QStringLiteral("--schedule-self-tests needs --record."));
    if (chosen.selfTests.wake && !chosen.selfTests.on)
        return usageError(QStringLiteral("--wake-for-self-tests needs --schedule-self-tests."));
    // Forgetting changes only what the exporter remembers, once: no drive is read, nothing written for
    // the node exporter, and the retention is the timer's.
    if (!chosen.forget.empty() && (chosen.record || chosen.output || retentionGiven))
        return usageError(QStringLiteral("--forget goes alone: it changes only what the exporter remembers."));
    return chosen;
}

std::optional<QString> publish(const QString& file, std::string_view text) {
    const QByteArray path = QFile::encodeName(file);
    // A link is replaced by the rename; anything else but a file stays as it is.
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return cannotWrite(file, QStringLiteral("it is ") + notAFile(st.st_mode) + QStringLiteral(", not a file"));
    // A run killed while writing leaves its temporary file; where its process id comes round again
    // (a container started the same way each time) the name would be taken. Those of writers that
    // have ended go first, and a name still taken is passed over.
    zelvar::platform::os::remove_stale_temporaries(path.toStdString());
    if (const int error = zelvar::platform::os::write_replacing(path.toStdString(), text, 0644); error != 0)
        return cannotWrite(file, systemText(error));
    return std::nullopt;
}

std::variant<OpenedEngine, QString> openEngineWithDrives() {
    OpenedEngine opened;
    try {
        opened.engine = openEngine();
    } catch (...) {
        return QStringLiteral("Halvora couldn\u2019t open the drive engine: ") + failureText(std::current_exception());
    }
    try {
        opened.drives = opened.engine->drives();
    } catch (...) {
        return QStringLiteral("Halvora couldn\u2019t list the drives: ") + failureText(std::current_exception());
    }
    return opened;
}

int runMode(const QStringList& arguments, const Build& build) {
    const auto started = std::chrono::steady_clock::now();
    const auto parsed = options(arguments);
    if (const auto* usage = std::get_if<QString>(&parsed)) {
        sayOnStandardError(*usage);
        return 2;
    }
    const Options& chosen = std::get<Options>(parsed);

    auto opened = openEngineWithDrives();
    if (const auto* failed = std::get_if<QString>(&opened)) {
        sayOnStandardError(*failed);
        return 1;
    }
    auto& [engine, listed] = std::get<OpenedEngine>(opened);
    if (!chosen.forget.empty()) return forgetDrives(chosen.forget, listed);

    Problems problems;
    Run run = readDrives(*engine, listed, chosen.record, chosen.retentionDays, chosen.output, problems);
    run.build = build;
    if (chosen.selfTests.on) startScheduledDriveSelfTest(engine, run.drives, chosen.selfTests);
    run.seconds = secondsSince(started);
    run.finishedAt = secondsSinceEpoch();
    run.finishedAtBoot = bootClock();
    for (const QString& problem : problems.all()) sayOnStandardError(problem);

    const std::string text = exposition(run);
    if (chosen.output) {
        if (const auto failed = publish(*chosen.output, text)) {
            sayOnStandardError(*failed);
            return 1;
        }
        return 0;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        sayOnStandardError(cannotWrite(QStringLiteral("standard output"), systemText(errno)));
        return 1;
    }
    return 0;
}

}  // namespace halvora::Metrics

