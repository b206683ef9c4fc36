// SPDX-License-Identifier: GPL-3.0-or-later
#include "Metrics/MetricsRestore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>

#include "Metrics/MetricsClock.hpp"
#include "os/regular_file.hpp"
#include "posix/fd.hpp"

namespace halvora::Metrics {

namespace {

// The exporter's own last text at `file` (its --output): a regular file of this user's, never through
// a link, at most kMaxRecordBytes. Another's file there is never taken for its own: the node
// exporter's folder may be writable by an account that isn't this one. None, and why in words that
// quote nothing of it, else; none and no why where nothing is there.
std::optional<std::string> ownOutput(const QString& file, QString& why) {
    const zelvar::platform::os::OwnFile own(QFile::encodeName(file).toStdString());
    zelvar::platform::posix::Fd fd(own.open(O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno != ENOENT)
            why = errno == ELOOP ? QStringLiteral("it is a link, which Halvora doesn\u2019t follow") : systemText(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        why = systemText(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        why = QStringLiteral("it is ") + notAFile(st.st_mode);
        return std::nullopt;
    }
    if (st.st_uid != ::geteuid()) {
        why = QStringLiteral("it belongs to another account");
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = systemText(errno);
            return std::nullopt;
        }
        if (n == 0) return text;
        if (text.size() + std::size_t(n) > FileIO::kMaxRecordBytes) {
            why = QStringLiteral("it is larger than any Halvora writes");
            return std::nullopt;
        }
        text.append(buffer, std::size_t(n));
    }
}

// What the exporter's last text at `file` says it remembered; none where there is none, or it can't
// be read back (said, naming the fault but quoting nothing of the file). Its run is of the time before
// this one's, by the clock before any step the run found (`step`), and within the retention (`longest`
// seconds); its times are moved with the step, and none is after `now`.
std::optional<LastMetrics> lastMetrics(const QString& file, double step, double now, double longest,
                                       Problems& problems) {
    QString why;
    std::optional<std::string> text = ownOutput(file, why);
    if (text) {
        auto read = readBack(*text, now - step, longest);
        if (auto* last = std::get_if<LastMetrics>(&read)) {
            const auto move = [&](std::optional<double>& at) {
                if (at) at = std::max(std::min(*at + step, now), 0.0);
            };
            const auto moveAll = [&](std::map<std::string, double>& times) {
                for (auto& [key, at] : times) at = std::max(std::min(at + step, now), 0.0);
            };
            last->ranAt = std::min(last->ranAt + step, now);
            move(last->stateCreated);
            for (auto& [key, drive] : last->seen) forEachTime(drive, move);
            moveAll(last->forgotten);
            moveAll(last->unreadableSince);
            return std::move(*last);
        }
        why = QString::fromStdString(std::get<std::string>(read));
    }
    if (!why.isEmpty())
        problems.insert(QStringLiteral("Halvora couldn\u2019t read back its last metrics in ") + file +
                        QStringLiteral(" (") + why + QStringLiteral("), so it takes nothing from them."));
    return std::nullopt;
}

// What it remembered, lost, taken back from its last metrics: with its whole folder (`wiped`) every
// file of it; else the files it found damaged or gone. A drive remembered there that isn't listed now,
// wasn't forgotten and was listed within the retention is remembered again as the text gave it, its
// runs' times with it, and marked restored; said, as the history's rebuild is. The drives listed
// now keep the times of their runs in a row, and each drive when it was last read.
void restore(DataFolder& data, const LastMetrics& last, bool wiped, const QString& file,
             const std::vector<Drive>& listed, const std::map<std::string, double>& forgotten, double now,
             int retentionDays, Problems& problems) {
    // A listed drive whose key holds what no label can (a control character) comes back under its own
    // key, not as another drive gone under the key its label gave.
    std::map<std::string, std::string> labelled;
    for (const Drive& d : listed)
        if (std::string text = labelText(d.key); text != d.key) labelled.emplace(std::move(text), d.key);
    const auto keyOf = [&](const std::string& key) {
        const auto found = labelled.find(key);
        return found == labelled.end() ? key : found->second;
    };
    if (wiped || data.forgotten.reset)
        for (const auto& [key, at] : last.forgotten) data.forgotten.byDrive.emplace(key, at);
    if (wiped || data.unreadable.reset)
        for (const auto& [key, at] : last.unreadableSince) data.unreadable.byDrive.emplace(keyOf(key), at);
    if ((wiped || data.state.reset) && last.stateCreated) data.state.byDrive.emplace(kCreated, *last.stateCreated);
    if (!wiped && !data.seen.reset) return;
    QStringList rebuilt;
    for (auto [labelKey, drive] : last.seen) {
        const std::string key = keyOf(labelKey);
        if (data.forgotten.byDrive.count(key) || forgotten.count(key) ||
            now - drive.lastSeen > double(retentionDays) * 86400)
            continue;
        if (std::none_of(listed.begin(), listed.end(), [&](const Drive& d) { return d.key == key; })) {
            if (!drive.restored) drive.restored = now;
            rebuilt << said(drive.name) + QStringLiteral(" (") + said(drive.model) + QStringLiteral(", key ") +
                           said(key) + QStringLiteral(", ") + said(drive.level) + QStringLiteral(")");
        }
        data.seen.byDrive.insert_or_assign(key, std::move(drive));
    }
    if (!rebuilt.isEmpty())
        problems.insert(QStringLiteral("Halvora rebuilt what it remembered of ") + QString::number(rebuilt.size()) +
                        QStringLiteral(" drive(s) it no longer lists from its last metrics, ") + file +
                        QStringLiteral(": ") + rebuilt.join(QStringLiteral("; ")) +
                        QStringLiteral(". It exports them as gone, as they were then."));
}

// A file of times gone while others are there, which held times (`held`): as the last metrics show
// (`told`), else, without them, where the stamp went with it and nothing tells whether an older
// Halvora, which wrote it only once it held a time, had written one. Said, and counted as a reset.
template <class T>
void sayGoneTimes(Kept<T>& kept, bool held, bool told, const QString& what, Problems& problems) {
    if (!kept.file || kept.there || kept.reset || !held) return;
    problems.insert(QStringLiteral("Halvora found no file of ") + what + QStringLiteral(" at ") + *kept.file +
                    (told ? QStringLiteral(", though its last metrics show it kept one, so it takes them back from "
                                           "those metrics.")
                          : QStringLiteral(", nor the stamp that tells whether it kept one, so what it held, if "
                                           "anything, is lost.")));
    kept.reset = true;
}

}  // namespace

void takeBack(DataFolder& data, const std::optional<QString>& output, bool record, const std::vector<Drive>& listed,
              const std::map<std::string, double>& forgotten, double now, int retentionDays, Problems& problems) {
    if (data.cloned || !data.seen.file) return;
    const bool empty = !data.seen.there && !data.last.there && !data.unreadable.there && !data.forgotten.there &&
                       !data.state.there;
    // A file of times gone while others are there: an older Halvora wrote one only once it held a time,
    // so only the last metrics tell whether it was deleted.
    const auto timesGone = [](const auto& kept) { return !kept.there && !kept.reset; };
    const bool maybeGone = !empty && (timesGone(data.unreadable) || timesGone(data.forgotten));
    bool lostFiles = data.seen.reset || data.unreadable.reset || data.forgotten.reset || data.state.reset;
    std::optional<LastMetrics> last;
    if (output && ((record && empty) || lostFiles || maybeGone)) {
        // Where nothing is known lost, the text is read only for that evidence, and a fault of it is
        // said only once something is.
        Problems quiet;
        last = lastMetrics(*output, data.step, now, double(retentionDays) * 86400,
                           (record && empty) || lostFiles ? problems : quiet);
    }
    if (maybeGone) {
        const bool told = last.has_value();
        sayGoneTimes(data.unreadable, told ? !last->unreadableSince.empty() : data.state.reset, told, kUnreadableTimes,
                     problems);
        sayGoneTimes(data.forgotten, told ? !last->forgotten.empty() : data.state.reset, told, kForgottenDrives,
                     problems);
        lostFiles = lostFiles || data.unreadable.reset || data.forgotten.reset;
    }
    if (!last) return;
    const bool wiped = record && empty && last->stateCreated;
    if (wiped) {
        data.lost["wiped"] = now;
        problems.insert(QStringLiteral("Halvora found none of what it keeps in ") +
                        QFileInfo(*data.seen.file).absolutePath() + QStringLiteral(", though its last metrics in ") +
                        *output +
                        QStringLiteral(" show it kept it: its data folder was wiped (or Halvora purged and installed "
                                       "again). It takes back what it remembered from those metrics."));
    }
    if (wiped || lostFiles) restore(data, *last, wiped, *output, listed, forgotten, now, retentionDays, problems);
}

}  // namespace halvora::Metrics
