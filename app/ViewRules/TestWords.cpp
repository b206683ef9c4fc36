// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewRules/TestWords.hpp"

#include <QStringList>
#include <algorithm>
#include <cmath>

#include "Model/Wording.hpp"
#include "ViewRules/DesignRules.hpp"

namespace halvora::TestWords {

namespace {

// Words the drive tests: their titles and symbols, the one-line summary of a kept record, and the
// facts shown while a test runs. A finished record goes through summaryLine, which asks foundIn
// for findings that depend on the result type; a running one goes through liveFacts, which reads
// the latest snapshot and copes with having none yet. Both end as short parts joined by the same
// separator. Nothing here holds state or touches a drive.
QString separator() { return QString::fromUtf16(kFactSeparator); }

// The findings of a completed test, by kind.
QStringList foundIn(const TestRecord& record, const JobResult& result) {
    // Used by the two tests that report an amount of data and the time it took; the speed and
    // filesystem findings leave it out.
    const QString took = duration(secondsOf(result));
    if (const auto* r = std::get_if<ReadFilesResult>(&result)) {
        // The unsigned counter is cast because counted takes a signed number. Zero gets its own
        // phrase, so the line never reads as "0 unreadable files".
        const auto unreadable = static_cast<std::int64_t>(r->unreadable_count);
        return {unreadable == 0 ? QStringLiteral("every file readable")
                                : counted(unreadable, QStringLiteral("unreadable file")),
                byteString(static_cast<std::int64_t>(r->bytes_read)) + QStringLiteral(" in ") + took};
    }
    if (const auto* r = std::get_if<FreeSpaceResult>(&result)) {
        const auto bad = static_cast<std::int64_t>(r->bad_blocks);
        return {bad == 0 ? QStringLiteral("no errors") : counted(bad, QStringLiteral("bad block")),
                byteString(static_cast<std::int64_t>(r->bytes_tested)) + QStringLiteral(" in ") + took};
    }
    // Write speed comes first, then read, and only the second carries the unit: "400 / 500 MB/s
    // sequential". The random speeds are not part of the summary.
    if (const auto* r = std::get_if<SpeedResult>(&result))
        return {QString::number(truncated(r->seq_write_mb_s)) + QStringLiteral(" / ") +
                withUnit(QString::number(truncated(r->seq_read_mb_s)), QStringLiteral("MB/s")) +
                QStringLiteral(" sequential")};
    // Holds only the opening quotation mark; each case below that names the volume closes it
    // within its own text. A new case that uses it has to do the same.
    const QString volume = QStringLiteral("\u201C") + QString::fromStdString(record.volume);
    // By now the other result types have returned, so this must be a filesystem check. std::get
    // throws if it is not, so a new result type needs its own branch above.
    switch (std::get<FsCheckResult>(result).outcome) {
        case CheckOutcome::NoErrors:
            return {volume + QStringLiteral("\u201D checks out")};
        case CheckOutcome::ErrorsFixed:
            return {volume + QStringLiteral("\u201D had errors, now fixed")};
        case CheckOutcome::ErrorsLeft:
            return {volume + QStringLiteral("\u201D has errors")};
        case CheckOutcome::NotRun:
            return {QStringLiteral("couldn\u2019t run")};
    }
    return {};
}

}  // namespace

// The switches over the kind have no default, which lets the compiler warn when a new kind is
// missing. The empty return after them serves only values outside the enumerators.
QString title(TestKind kind) {
    switch (kind) {
        case TestKind::readFiles: return QStringLiteral("Read test");
        case TestKind::freeSpace: return QStringLiteral("Free-space test");
        case TestKind::speed: return QStringLiteral("Speed test");
        case TestKind::fsCheck: return QStringLiteral("Filesystem check");
    }
    return {};
}

QString symbol(TestKind kind) {
    switch (kind) {
        case TestKind::readFiles: return QStringLiteral("magnifyingglass.circle");
        case TestKind::freeSpace: return QStringLiteral("square.and.arrow.down.on.square");
        case TestKind::speed: return QStringLiteral("speedometer");
        case TestKind::fsCheck: return QStringLiteral("checkmark.shield");
    }
    return {};
}

// Starts with the title and the date, then adds what the state allows. A completed record without
// a stored result stops after the date.
QString summaryLine(const TestRecord& record) {
    QStringList parts{title(record.kind), DesignRules::abbreviatedDate(record.date)};
    if (record.state == JobState::Completed) {
        if (record.result) parts << foundIn(record, *record.result);
    } else if (record.state == JobState::Failed) {
        parts << QStringLiteral("didn\u2019t run: ") +
                     (record.errorMessage ? QString::fromStdString(*record.errorMessage) : QStringLiteral("unknown error"));
    } else {
        // Every state other than completed or failed lands here. stoppedAt is a fraction, so 0.5
        // becomes 50 percent, and a missing one counts as 0.
        parts << QStringLiteral("stopped at ") + percentText(truncated(record.stoppedAt.value_or(0) * 100));
    }
    return parts.join(separator());
}

// The two kinds that write to the drive. whenStopped relies on it to promise that a temporary file
// is removed, so a new writing test has to be added here.
bool writesTestFile(TestKind kind) { return kind == TestKind::freeSpace || kind == TestKind::speed; }

QString whenStopped(TestKind kind) {
    if (writesTestFile(kind)) return QStringLiteral("The test stops and its temporary file is removed.");
    return kind == TestKind::fsCheck ? QStringLiteral("The check stops. It only reads, so it leaves nothing behind.")
                                     : QStringLiteral("The test stops. It only reads, so it leaves nothing behind.");
}

// Seconds below a minute, whole minutes below an hour, and hours with one decimal from there on:
// 7200 seconds gives "2.0 h".
QString duration(double seconds) {
    // Not-a-number has to be caught by name, since every comparison with it is false and it would
    // slip through to the hours. It reads as 1 s, as do zero and negative times, because the count
    // is held at 1 or more.
    if (std::isnan(seconds) || seconds < 60) {
        const std::int64_t n = std::isnan(seconds) ? 0 : rounded(seconds);
        return withUnit(QString::number(std::max<std::int64_t>(n, 1)), QStringLiteral("s"));
    }
    if (seconds < 3600) return withUnit(QString::number(rounded(seconds / 60)), QStringLiteral("min"));
    // Held at the 64-bit range's end, so an endless time still reads as a number of hours.
    return withUnit(QString::asprintf("%.1f", std::min(seconds, 9.2e18) / 3600), QStringLiteral("h"));
}

QStringList liveFacts(TestKind kind, const std::optional<JobSnapshot>& snapshot) {
    // Shared by the read and free-space tests: the amounts and the rate are worded by the same
    // function as copy progress, so all of them read alike.
    const auto bytes = [](const JobProgress& p) {
        return CopyProgressText::factParts(static_cast<std::int64_t>(p.bytes_done),
                                           static_cast<std::int64_t>(p.bytes_total), p.rate);
    };
    switch (kind) {
        case TestKind::readFiles: {
            if (!snapshot) return {QStringLiteral("Starting\u2026")};
            const JobProgress& p = snapshot->progress;
            return QStringList{counted(static_cast<std::int64_t>(p.files_done), QStringLiteral("file")) +
                               QStringLiteral(" read")} +
                   bytes(p);
        }
        case TestKind::freeSpace: {
            if (!snapshot) return {QStringLiteral("Starting\u2026")};
            const JobProgress& p = snapshot->progress;
            // Any phase but Verify reads as "Writing", so a snapshot from before the first block
            // does too.
            return QStringList{p.phase == JobPhase::Verify ? QStringLiteral("Reading back") : QStringLiteral("Writing")} +
                   bytes(p);
        }
        case TestKind::speed: {
            // Stays "Starting" without a snapshot and also in a phase not named below, so the line
            // always begins with some phase.
            QString phase = QStringLiteral("Starting");
            if (snapshot) {
                const JobPhase name = snapshot->progress.phase;
                if (name == JobPhase::SeqWrite) phase = QStringLiteral("Sequential write");
                if (name == JobPhase::SeqRead) phase = QStringLiteral("Sequential read");
                if (name == JobPhase::RandomWrite) phase = QStringLiteral("Random write");
                if (name == JobPhase::RandomRead) phase = QStringLiteral("Random read");
            }
            QStringList facts{phase};
            // The rate is optional and simply left out when absent. RunningRules uses this: it
            // clears the rate of a paused test so that no old speed stays on show.
            if (snapshot && snapshot->progress.rate)
                facts << byteString(truncated(*snapshot->progress.rate)) + QStringLiteral("/s");
            return facts;
        }
        case TestKind::fsCheck:
            // The check reports its current step as text, not as bytes, so that text is the whole
            // line once there is one.
            if (snapshot && snapshot->progress.current) return {QString::fromStdString(*snapshot->progress.current)};
            return {QStringLiteral("Starting the check\u2026")};
    }
    return {};
}

// The same facts as one string, for places that show a single line.
QString liveFinding(TestKind kind, const std::optional<JobSnapshot>& snapshot) {
    return liveFacts(kind, snapshot).join(separator());
}

}  // namespace halvora::TestWords
