// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewRules/ReportRules.hpp"

#include <QFileInfo>
#include <cmath>

#include "Model/Wording.hpp"
#include "ViewRules/DateWords.hpp"
#include "ViewRules/DetailRules.hpp"
#include "ViewRules/TestWords.hpp"

namespace halvora::ReportRules {

namespace {

const QString kDash = QStringLiteral(" \u2013 ");

// A CSV field in double quotes, each quote inside doubled.
QString quoted(const QString& s) {
    QString inner = s;
    // Doubling comes before wrapping, or the outer quotes would be doubled too: 5" disk becomes
    // "5"" disk".
    inner.replace(u'"', QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

// An absent value becomes an empty field, so the later columns keep their places. QString::number
// ignores the user's locale, so no grouping comma can split a field.
template <class T>
QString field(const std::optional<T>& v) {
    return v ? QString::number(*v) : QString();
}

// ISO 8601 in UTC to the second ("2025-01-31T09:05:00Z"); a time outside the years ISO 8601
// writes stays the number of seconds it is.
QString isoTime(std::int64_t seconds) {
    // Qt gives an empty string for years outside 0 to 9999, and the fallback below relies on that.
    const QString iso = dateFromSeconds(seconds).toString(Qt::ISODate);
    return iso.isEmpty() ? QString::number(seconds) : iso;
}

}  // namespace

// A slash would start a new directory and a control character has no place in a name, so both
// become hyphens, one for one: "a/b" gives "a-b". The length stays the same and an empty name
// stays empty.
QString fileNameComponent(const QString& name) {
    QString out = name;
    for (QChar& c : out)
        if (c == u'/' || c.category() == QChar::Other_Control) c = u'-';
    return out;
}

// The name is the one free text here, so it alone goes through fileNameComponent; the day is
// inserted as DateWords words it.
QString reportFileName(const QString& name, const QDateTime& now) {
    return QStringLiteral("Halvora") + kDash + fileNameComponent(name) + kDash + DateWords::utcDay(now) +
           QStringLiteral(".pdf");
}

QString historyFileName(const QString& name) {
    return QStringLiteral("Halvora") + kDash + fileNameComponent(name) + kDash + QStringLiteral("history.csv");
}

// The suffix is what follows the last dot of the file name, and the extra 1 takes off the dot
// itself: "a.b.pdf" gives "a.b.txt". A dot in a directory does not count, so "/x.y/report" gives
// "/x.y/report.txt".
QString textTwinPath(const QString& pdfPath) {
    const QFileInfo info(pdfPath);
    const QString suffix = info.suffix();
    const QString stem = suffix.isEmpty() ? pdfPath : pdfPath.left(pdfPath.size() - suffix.size() - 1);
    return stem + QStringLiteral(".txt");
}

// One row per sample, with the drive's name and key repeated on each. An entry without samples
// adds no row, and no entries at all leave the header alone.
QString csv(const std::vector<CsvEntry>& entries) {
    QStringList lines{QString::fromLatin1(kCsvHeader)};
    for (const CsvEntry& e : entries) {
        const QString prefix = quoted(e.name) + u',' + quoted(qstr(e.key)) + u',';
        for (const Sample& s : e.samples) {
            // These values must stay in the order of the columns in kCsvHeader; nothing checks the
            // two against each other. They are numbers or times, so unlike the name and key they
            // go unquoted.
            lines << prefix + QStringList{isoTime(s.time),
                                          field(s.values.temperature_celsius),
                                          field(s.values.percentage_used),
                                          field(s.values.available_spare),
                                          field(s.values.power_on_hours),
                                          field(s.values.unsafe_shutdowns),
                                          field(s.values.bytes_read),
                                          field(s.values.bytes_written),
                                          field(s.values.media_errors),
                                          field(s.values.reallocated),
                                          field(s.values.pending),
                                          field(s.values.error_log_entries)}
                                  .join(u',');
        }
    }
    return lines.join(u'\n') + u'\n';
}

int pageCount(double height) {
    // The negated comparison also catches not-a-number, so such a height, like zero or a negative
    // one, gives one page.
    if (!(height > kPageHeight)) return 1;
    const double pages = std::ceil(height / kPageHeight);
    // The cap is applied while the count is still a double, because casting a value an int cannot
    // hold is undefined. An infinite height ends here as well.
    return pages >= 10'000 ? 10'000 : static_cast<int>(pages);
}

double pageOffset(int page) { return kPageHeight * page; }

// Takes the tail of the list in its given order, so these are the latest tests if the caller keeps
// the newest last. Sizes are compared before subtracting because an unsigned difference would
// wrap. With 5 tests and a count of 3, copying starts at index 2.
std::vector<TestRecord> lastTests(const std::vector<TestRecord>& tests, std::size_t count) {
    const std::size_t from = tests.size() > count ? tests.size() - count : 0;
    return {tests.begin() + static_cast<std::ptrdiff_t>(from), tests.end()};
}

// An internal drive shows "Internal" in place of its interface label. The serial needs both the
// caller's consent and a drive that reports one.
QString factsLine(const Drive& drive, bool withSerial) {
    QStringList parts{qstr(drive.model), drive.internal ? QStringLiteral("Internal") : qstr(drive.interface_label),
                      byteString(drive.capacity)};
    QString line = parts.join(QString::fromUtf16(kFactSeparator));
    if (drive.firmware) line += QStringLiteral(" \u00B7 firmware ") + qstr(*drive.firmware);
    if (withSerial && drive.serial) line += QStringLiteral(" \u00B7 serial ") + qstr(*drive.serial);
    return line;
}

// Every optional block brings its own blank line before it, so a block that is left out leaves no
// gap of its own.
QString plainText(const Report& r) {
    QStringList lines;
    lines << QStringLiteral("Halvora report") + kDash + r.name + kDash + DateWords::abbreviatedDateTime(r.now);
    lines << QString();
    lines << r.state.title() + QStringLiteral(": ") + r.sentence;
    if (r.drive) lines << factsLine(*r.drive, true);
    if (const auto& health = r.health) {
        lines << QString();
        // NVMe values come first, then ATA attributes, and the reason for missing health data is
        // printed when there are neither. The assessment's reasons and the life sentence below do
        // not depend on which of these was taken.
        if (health->nvme) {
            for (const DetailRow& row : DetailRules::nvme(*health->nvme, r.unit))
                lines << row.field + QStringLiteral(": ") + row.value +
                             (row.meaning.isEmpty() ? QString() : QStringLiteral(" (") + row.meaning + u')');
        } else if (health->ata) {
            // The figure after "raw" is the decoded value where there is one, and the undecoded
            // number otherwise.
            for (const AtaAttribute& a : health->ata->attributes)
                lines << QString::number(a.id) + u' ' + qstr(a.name) + QStringLiteral(": value ") +
                             QString::number(a.value) + QStringLiteral(", worst ") + QString::number(a.worst) +
                             QStringLiteral(", threshold ") + QString::number(a.threshold) + QStringLiteral(", raw ") +
                             QString::number(a.decoded.value_or(a.raw)) +
                             (a.failing_now ? QStringLiteral(" FAILING") : QString());
        } else if (health->unavailable) {
            lines << qstr(health->unavailable->reason);
        }
        if (!health->assessment.reasons.empty()) {
            lines << QString() << QStringLiteral("Reasons:");
            for (const Reason& reason : health->assessment.reasons)
                lines << QStringLiteral("- [") + qstr(std::string(zelvar::verdict::name(reason.level))) +
                             QStringLiteral("] ") + qstr(reason.message);
        }
        if (health->trends) lines << QString() << QStringLiteral("Life: ") + qstr(health->trends->life.message);
    }
    if (!r.tests.empty()) {
        lines << QString() << QStringLiteral("Tests:");
        for (const TestRecord& t : lastTests(r.tests, kTextTests)) lines << QStringLiteral("- ") + TestWords::summaryLine(t);
    }
    return lines.join(u'\n') + u'\n';
}

}  // namespace halvora::ReportRules
