// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/TestWords.hpp"

#include <QStringList>
#include <algorithm>
#include <cmath>

#include "Model/Wording.hpp"
#include "Views/DesignRules.hpp"

namespace halvora::TestWords {

namespace {

// Turns test kinds, stored records and live job snapshots into the short phrases the tests screens
// show. The summary line joins a title, a date and the findings of a completed test; the live line
// does the same job for a test under way. Nothing here keeps state: each call builds its text from
// its arguments, and a missing number is read as zero. The facts of one line are held apart by the
// shared separator, kept as UTF-16 and converted on each call.
QString separator() { return QString::fromUtf16(kFactSeparator); }

// The findings of a completed test, by kind.
QStringList findings(TestKind kind, const TestRecord& record, const JobResult& r) {
    // Worked out before the switch, though just the two byte-counting kinds use it. A missing time
    // goes in as 0 and comes out as "1 s".
    const QString took = duration(r.seconds.value_or(0));
    switch (kind) {
        case TestKind::readFiles: {
            const std::int64_t unreadable = r.unreadableCount.value_or(0);
            return {unreadable == 0 ? QStringLiteral("every file readable") : counted(unreadable, QStringLiteral("unreadable file")),
                    byteString(r.bytesRead.value_or(0)) + QStringLiteral(" in ") + took};
        }
        case TestKind::freeSpace: {
            const std::int64_t bad = r.badBlocks.value_or(0);
            return {bad == 0 ? QStringLiteral("no errors") : counted(bad, QStringLiteral("bad block")),
                    byteString(r.bytesTested.value_or(0)) + QStringLiteral(" in ") + took};
        }
        case TestKind::speed:
            // Both rates form a single finding, write first and read second, so the list separator
            // never splits the pair.
            return {QString::number(truncated(r.seqWriteMbS.value_or(0))) + QStringLiteral(" / ") +
                    QString::number(truncated(r.seqReadMbS.value_or(0))) + QStringLiteral(" MB/s sequential")};
        case TestKind::fsCheck: {
            // The opening quote is added here and the closing one in each ending below, so a
            // volume called Data reads “Data” checks out.
            const QString volume = QStringLiteral("\u201C") + QString::fromStdString(record.volume);
            // The wording follows the outcome of the check, not the record's state, so a completed
            // record can still say the check couldn't run.
            switch (checkOutcome(r)) {
                case CheckOutcome::noErrors:
                    return {volume + QStringLiteral("\u201D checks out")};
                case CheckOutcome::errorsFixed:
                    return {volume + QStringLiteral("\u201D had errors, now fixed")};
                case CheckOutcome::errorsLeft:
                    return {volume + QStringLiteral("\u201D has errors")};
                case CheckOutcome::notRun:
                    return {QStringLiteral("couldn\u2019t run")};
            }
            return {};
        }
    }
    // Reached for a value outside the listed kinds; an empty list adds nothing to the summary
    // line.
    return {};
}

}  // namespace

QString title(TestKind kind) {
    switch (kind) {
        case TestKind::readFiles: return QStringLiteral("Read test");
        case TestKind::freeSpace: return QStringLiteral("Free-space test");
        case TestKind::speed: return QStringLiteral("Speed test");
        case TestKind::fsCheck: return QStringLiteral("Filesystem check");
    }
    return {};
}

// These are symbol names handed to the icon lookup, not words to show or translate.
QString symbol(TestKind kind) {
    switch (kind) {
        case TestKind::readFiles: return QStringLiteral("magnifyingglass.circle");
        case TestKind::freeSpace: return QStringLiteral("square.and.arrow.down.on.square");
        case TestKind::speed: return QStringLiteral("speedometer");
        case TestKind::fsCheck: return QStringLiteral("checkmark.shield");
    }
    return {};
}

QString summaryLine(const TestRecord& record) {
    // A kind that can't be recognised is treated as a read test, which settles both the title and
    // the findings.
    const TestKind kind = testKind(record.kind).value_or(TestKind::readFiles);
    QStringList parts{title(kind), DesignRules::abbreviatedDate(record.date)};
    if (record.state == "completed") {
        // A completed record without a result keeps just its title and date.
        if (record.result) parts << findings(kind, record, *record.result);
    } else if (record.state == "failed") {
        parts << QStringLiteral("didn\u2019t run: ") +
                     (record.errorMessage ? QString::fromStdString(*record.errorMessage) : QStringLiteral("unknown error"));
    } else {
        // Every state other than "completed" and "failed" lands here. The stopping point is a
        // fraction, so 0.5 reads "stopped at 50 %", and a missing one counts as 0.
        parts << QStringLiteral("stopped at ") + QString::number(truncated(record.stoppedAt.value_or(0) * 100)) +
                     QStringLiteral(" %");
    }
    return parts.join(separator());
}

// The unit is picked from the unrounded time: below 60 in seconds, below 3600 in minutes, else in
// hours with one decimal. So 120 gives "2 min" and 5400 gives "1.5 h".
QString duration(double seconds) {
    // NaN fails every comparison, so without its own test it would fall through to the hours
    // branch.
    if (std::isnan(seconds) || seconds < 60) {
        const std::int64_t n = std::isnan(seconds) ? 0 : rounded(seconds);
        // The floor of 1 keeps zero, negative and NaN times from reading "0 s" or less.
        return QString::number(std::max<std::int64_t>(n, 1)) + QStringLiteral(" s");
    }
    if (seconds < 3600) return QString::number(rounded(seconds / 60)) + QStringLiteral(" min");
    // Held at the 64-bit range's end, so an endless time still reads as a number of hours.
    return QString::asprintf("%.1f h", std::min(seconds, 9.2e18) / 3600);
}

QString liveFinding(TestKind kind, const std::optional<JobSnapshot>& snapshot) {
    switch (kind) {
        case TestKind::readFiles: {
            if (!snapshot) return QStringLiteral("Starting\u2026");
            const JobProgress& p = snapshot->progress;
            QStringList parts{counted(p.filesDone, QStringLiteral("file")) + QStringLiteral(" read")};
            const QString facts = CopyProgressText::facts(p.bytesDone, p.bytesTotal, p.rate);
            // Empty facts are left out, or the line would end in a bare separator.
            if (!facts.isEmpty()) parts << facts;
            return parts.join(separator());
        }
        case TestKind::freeSpace: {
            if (!snapshot) return QStringLiteral("Starting\u2026");
            const JobProgress& p = snapshot->progress;
            // Any phase but "verify" reads as writing.
            return (p.phase == "verify" ? QStringLiteral("Reading back") : QStringLiteral("Writing")) + separator() +
                   CopyProgressText::facts(p.bytesDone, p.bytesTotal, p.rate);
        }
        case TestKind::speed: {
            // The default stands both before the first snapshot and for a phase name not matched
            // below.
            QString phase = QStringLiteral("Starting");
            if (snapshot) {
                const std::string& name = snapshot->progress.phase;
                if (name == "seq_write") phase = QStringLiteral("Sequential write");
                if (name == "seq_read") phase = QStringLiteral("Sequential read");
                if (name == "random_write") phase = QStringLiteral("Random write");
                if (name == "random_read") phase = QStringLiteral("Random read");
            }
            // The rate is added whenever there is one, whatever the phase.
            if (snapshot && snapshot->progress.rate)
                phase += separator() + byteString(truncated(*snapshot->progress.rate)) + QStringLiteral("/s");
            return phase;
        }
        case TestKind::fsCheck:
            // The job's own text for its current step is shown as it is.
            if (snapshot && snapshot->progress.current) return QString::fromStdString(*snapshot->progress.current);
            return QStringLiteral("Starting the check\u2026");
    }
    return {};
}

}  // namespace halvora::TestWords
