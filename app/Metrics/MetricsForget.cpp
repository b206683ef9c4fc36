// SPDX-License-Identifier: GPL-3.0-or-later
#include "Metrics/MetricsForget.hpp"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>

#include "Metrics/MetricsClock.hpp"
#include "Metrics/MetricsKept.hpp"
#include "Model/AppPaths.hpp"
#include "Model/Background.hpp"
#include "Model/FileSteps.hpp"
#include "os/locked_file.hpp"
#include "os/regular_file.hpp"

namespace halvora::Metrics {

namespace {

// Writes back what `file` held before a change (`before`, as FileIO::look found it): its bytes, or
// no file where none was there. Why it couldn't; none when it is as it was.
FileSteps::Refused putBack(const QString& file, const FileIO::Found& before) {
    const std::string path = QFile::encodeName(file).toStdString();
    int error = 0;
    // Text that was read is written back even if empty. A file already gone counts as put back,
    // since none was there before.
    if (before.text)
        error = zelvar::platform::os::replace_file(path, *before.text);
    else if (before.there)
        return QStringLiteral("what was there wasn\u2019t a file it could read: ") + before.why;
    else if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        error = errno;
    if (error == 0) return std::nullopt;
    return systemText(error);
}

}  // namespace

// Forgets all the keys or reports why not: it reads what is kept, refuses if any key is still
// listed, queues one change per file, then has FileSteps make them in order. Returns 0 when no
// problem was met, else 1.
int forgetDrives(const std::vector<std::string>& keys, const std::vector<Drive>& listed) {
    const std::optional<QString> location = AppPaths::dataLocation();
    if (!location || !QFileInfo(*location).isDir()) {
        sayOnStandardError(location ? QStringLiteral("Halvora remembers no drives: it has no data folder at ") +
                                          *location + QStringLiteral(".")
                                    : QStringLiteral("Halvora can’t tell where its data folder is (HOME "
                                                     "isn’t set), so it remembers no drives."));
        return 1;
    }
    const QDir dir(*location);
    const QString seenFile = dir.filePath(kSeenFile);
    // Held until the function returns, so the reading, the changes and any putting back happen
    // under one lock, taken on the file of seen drives for the other files too.
    const FileIO::Lock lock(seenFile);
    Problems problems;
    // Only this read reports into `problems`, so trouble with the seen drives stops everything
    // before a change is queued.
    Kept<SeenDrive> seen =
        readKept<SeenDrive>(seenFile, kSeenDrives, QStringLiteral("it forgot nothing"), false, problems);
    // A damaged file of reports or times is left for the next recording run to set aside.
    Problems ignored;
    Kept<HealthReport> last = readKept<HealthReport>(dir.filePath(kLastFile), kLastReports, QString(), false, ignored);
    Kept<double> unreadable =
        readKept<double>(dir.filePath(kUnreadableFile), kUnreadableTimes, QString(), false, ignored);
    Kept<double> forgotten =
        readKept<double>(dir.filePath(kForgottenFile), kForgottenDrives, QString(), false, ignored);
    // Every key is checked before anything is written: one listed drive among several keys refuses
    // the whole request, and each such key gets its own message.
    for (const std::string& key : keys) {
        if (std::any_of(listed.begin(), listed.end(), [&](const Drive& d) { return d.key == key; }))
            problems.insert(QStringLiteral("Halvora lists the drive with the key ") + said(key) +
                            QStringLiteral(" on this machine now: only a drive no longer listed can be forgotten."));
    }
    if (problems.empty()) {
        // Each file is changed in turn, and put back as it was where a later one refuses. Its history
        // goes too, so nothing is rebuilt of it should what the exporter remembers be lost; that
        // can't be put back, so it goes last.
        std::vector<FileSteps::Change> changes;
        // Runs parallel to `changes`: entry 2 here names the file of change 2. A change queued
        // without an entry must come after all that have one, or the messages below would name the
        // wrong file.
        std::vector<std::pair<QString, QString>> files;  // each change's file and what it holds
        // Only queues the change; nothing is written until makeAll runs. The step holds `kept` and
        // `problems` by reference, so both must outlive that call, while the new contents are
        // moved into it. A set with no file is skipped.
        const auto change = [&](auto& kept, auto now, const QString& what) {
            if (!kept.file) return;
            // Looked at now, before any queued change has run, so that putting back restores the
            // file's earlier contents rather than a version rebuilt from the parsed map.
            const FileIO::Found before = FileIO::look(*kept.file);
            files.emplace_back(*kept.file, what);
            changes.push_back({[&kept, now = std::move(now), what, &problems]() -> FileSteps::Refused {
                                   // `keep` is handed `problems` for the reason, so the refusal
                                   // carries empty text; it still counts as one because it isn't
                                   // nullopt.
                                   if (keep(kept, now, what, problems)) return std::nullopt;
                                   return QString();
                               },
                               [file = *kept.file, before] { return putBack(file, before); }});
        };
        // Works on a copy, leaving the loaded map as read. Every key gets the same time, one
        // already forgotten gets the newer time, and a key no file knows is added as well.
        auto now = forgotten.byDrive;
        const double at = secondsSinceEpoch();
        for (const std::string& key : keys) now[key] = at;
        // A damaged file of forgotten drives is written anew with these: Prometheus keeps the others.
        forgotten.reset = false;
        change(forgotten, std::move(now), kForgottenDrives);
        const auto forget = [&](auto& kept, const QString& what) {
            // A set marked for reset is left out, since writing its map would replace the damaged
            // file. Erasing a key that isn't there changes nothing.
            if (kept.reset) return;
            auto now = kept.byDrive;
            for (const std::string& key : keys) now.erase(key);
            change(kept, std::move(now), what);
        };
        forget(seen, kSeenDrives);
        forget(last, kLastReports);
        forget(unreadable, kUnreadableTimes);
        const QString history = dir.filePath(QStringLiteral("history.json"));
        // No history file means nothing to forget, which counts as success. An exception is turned
        // into a refusal here, so the changes made before it can be put back.
        const auto forgetHistory = [&]() -> FileSteps::Refused {
            if (!QFileInfo::exists(history)) return std::nullopt;
            try {
                for (const std::string& key : keys) HistoryFile::forget(history.toStdString(), key);
                return std::nullopt;
            } catch (...) {
                const QString why = failureText(std::current_exception());
                problems.insert(QStringLiteral("Halvora couldn\u2019t forget the drive in its history: ") + why);
                return why;
            }
        };
        // Has no step for putting back, and no entry in `files`, so it has to stay the last
        // change.
        changes.push_back({forgetHistory, {}});
        for (const auto& [index, why] : FileSteps::makeAll(changes).notPutBack)
            problems.insert(QStringLiteral("Halvora couldn\u2019t put back ") + files[index].second +
                            QStringLiteral(" in ") + files[index].first + QStringLiteral(" as it was (") + why +
                            QStringLiteral("), so the drive is forgotten there all the same."));
    }
    // One test covers a failed read, a listed drive, a refused change and a file not put back, so
    // no message of success follows any of them.
    if (!problems.empty()) {
        for (const QString& problem : problems.all()) sayOnStandardError(problem);
        return 1;
    }
    // The erasing above worked on a copy of this map, which is how a forgotten drive's name and
    // model can still be said.
    for (const std::string& key : keys) {
        const auto drive = seen.byDrive.find(key);
        // An unknown key isn't a failure: its time was still written among the forgotten drives,
        // and the result stays 0.
        if (drive == seen.byDrive.end())
            sayOnStandardError(QStringLiteral("Halvora remembers no drive with the key ") + said(key) +
                               QStringLiteral(" in ") + seenFile +
                               QStringLiteral("; it keeps it as forgotten all the same, so alerts Prometheus holds of "
                                              "it end at its next run."));
        else
            sayOnStandardError(QStringLiteral("Halvora forgot the drive ") + said(drive->second.name) +
                               QStringLiteral(" (") + said(drive->second.model) + QStringLiteral(", key ") + said(key) +
                               QStringLiteral("): its next run exports nothing of it, so its alerts end."));
    }
    return 0;
}

}  // namespace halvora::Metrics
