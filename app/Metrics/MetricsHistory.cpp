// SPDX-License-Identifier: GPL-3.0-or-later
#include "Metrics/MetricsHistory.hpp"

#include <QStringList>
#include <algorithm>

#include "Model/VerdictRules.hpp"

namespace halvora::Metrics {

// Fills gaps in what the data folder remembers of drives by reading the history file: when a drive
// was last read, its failed self-tests, and whole entries for drives no longer listed. The history
// only adds to what is at hand, so each lookup has a fallback when it is absent or can't be read.
// The functions share the caller's historyFailed flag: the first read that throws sets it, and
// later calls given the same flag skip the file. rebuildSeen writes into data.seen, which
// takeSeenDrives later carries on, so it has to run before that.
std::optional<double> lastRead(const Reading& reading, const DataFolder& data, double now, bool& historyFailed) {
    if (reading.healthRead()) return double(reading.report->time);
    const auto seen = data.seen.byDrive.find(reading.drive.key);
    const std::optional<double> remembered = seen == data.seen.byDrive.end() ? std::nullopt : seen->second.lastRead;
    if (remembered || !data.history || historyFailed) return remembered;
    try {
        const std::vector<Sample> samples = HistoryFile::samples(*data.history, reading.drive.key);
        if (samples.empty()) return remembered;
        // The newest time is searched for, so the result doesn't depend on the order of the
        // samples.
        std::int64_t newest = samples.front().time;
        for (const Sample& s : samples) newest = std::max(newest, s.time);
        // A sample stamped ahead of the clock counts as read now: newest 1700 with now 1600 gives
        // 1600.
        return std::min(double(newest), now);
    } catch (...) {
        historyFailed = true;
        return remembered;
    }
}

std::optional<DriveSelfTestFailure> failureOf(const HealthReport& report, const std::string& key,
                                              const DataFolder& data, bool& historyFailed) {
    // Judged from the report alone first, so there is an answer to return if the history's
    // self-tests can't be read.
    std::optional<DriveSelfTestFailure> failure = selfTestFailure(report, {});
    if (!failure || !data.history || historyFailed) return failure;
    try {
        return selfTestFailure(report, HistoryFile::selfTests(*data.history, key));
    } catch (...) {
        historyFailed = true;
        return failure;
    }
}

const std::map<std::string, HistoryDrive>& historyDrives(DataFolder& data, bool& historyFailed) {
    if (!data.historyDrives) {
        // The map is set before the read, so a failed read leaves it empty and later calls return
        // it without trying again.
        data.historyDrives.emplace();
        if (data.history && !historyFailed) try {
                for (HistoryDrive& line : HistoryFile::drives(*data.history))
                    data.historyDrives->emplace(line.key, std::move(line));
            } catch (...) {
                historyFailed = true;
            }
    }
    return *data.historyDrives;
}

std::optional<VerdictLevel> historyVerdict(const HistoryDrive& line) {
    if (!line.verdict) return std::nullopt;
    return verdictLevelFromEngine(*line.verdict);
}

void rebuildSeen(DataFolder& data, const std::vector<Drive>& listed, const std::map<std::string, double>& forgotten,
                 double now, int retentionDays, bool& historyFailed, Problems& problems) {
    QStringList rebuilt, older;
    for (const auto& [key, line] : historyDrives(data, historyFailed)) {
        // Skips drives that are listed, forgotten, already remembered or without a last read. The
        // age limit is in seconds: with 30 days, a drive last read 2592000 seconds ago is still
        // rebuilt, one second more and it isn't.
        if (std::any_of(listed.begin(), listed.end(), [&](const Drive& d) { return d.key == key; }) ||
            data.forgotten.byDrive.count(key) || forgotten.count(key) || data.seen.byDrive.count(key) || !line.last ||
            now - double(*line.last) > double(retentionDays) * 86400)
            continue;
        const std::optional<VerdictLevel> verdict = historyVerdict(line);
        if (!verdict || !line.internal) {
            older << said(key);
            continue;
        }
        const std::string level = levelWord(driveLevel(nullptr, true, verdict, data.testsOf(key)));
        const auto record = data.records.find(key);
        const std::string name =
            record == data.records.end() ? line.model : VerdictRules::recordName(record->second).toStdString();
        // The history's last read stands as the time last seen, not now, so the retention in
        // takeSeenDrives goes on counting from then.
        data.seen.byDrive[key] = {name, line.model, {}, *line.internal, level, double(*line.last), line.place, now};
        rebuilt << said(name) + QStringLiteral(" (") + said(line.model) + QStringLiteral(", key ") + said(key) +
                       QStringLiteral(", ") + QString::fromStdString(level) + QStringLiteral(")");
    }
    const QString history = QString::fromStdString(data.history->string());
    if (!rebuilt.isEmpty())
        problems.insert(QStringLiteral("Halvora rebuilt what it remembered of ") + QString::number(rebuilt.size()) +
                        QStringLiteral(" drive(s) it no longer lists from its history, ") + history +
                        QStringLiteral(": ") + rebuilt.join(QStringLiteral("; ")) +
                        QStringLiteral(". It exports them as gone, as they were at their last read."));
    if (!older.isEmpty())
        problems.insert(QStringLiteral("Halvora couldn\u2019t rebuild ") + QString::number(older.size()) +
                        QStringLiteral(" drive(s) its history kept before it kept where each was (key ") +
                        older.join(QStringLiteral(", key ")) +
                        QStringLiteral("): only Prometheus remembers those now."));
}

}  // namespace halvora::Metrics
