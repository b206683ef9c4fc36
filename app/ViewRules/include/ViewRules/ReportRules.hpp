// SPDX-License-Identifier: GPL-3.0-or-later
// The pure rules of report export: the exported files' names, the text twin of a drive's report,
// the history CSV, and how a drawn report page is cut into Letter pages. No widgets, no files.
//
// File names use the drive's display name with "/", NUL and control characters replaced by "-"
// (they would make folders or reach outside the chosen folder); the texts inside the files keep
// the name as it is. Exported texts are UTF-8 with a line feed after every line.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "Bridge/DriveRecords.hpp"
#include "Model/Records.hpp"
#include "Model/VerdictRules.hpp"

namespace halvora::ReportRules {

// The display name as one file-name component.
QString fileNameComponent(const QString& name);

// "Halvora – <name> – 2025-01-31.pdf" (today in UTC), "Halvora – <name> – history.csv" and the
// file of all history.
QString reportFileName(const QString& name, const QDateTime& now);
QString historyFileName(const QString& name);
inline constexpr char16_t kAllHistoryFileName[] = u"Halvora \u2013 all history.csv";

// The text twin beside a PDF: the same path with its extension replaced by "txt" (added when it
// has none).
QString textTwinPath(const QString& pdfPath);

// The history CSV: the header line, then one line per sample of each entry in order.
inline constexpr char kCsvHeader[] =
    "drive,key,time,temperature_celsius,percentage_used,available_spare,power_on_hours,unsafe_shutdowns,bytes_read,"
    "bytes_written,media_errors,reallocated,pending,error_log_entries";
struct CsvEntry {
    QString name;  // the display name, as it is
    std::string key;
    std::vector<Sample> samples;
};
QString csv(const std::vector<CsvEntry>& entries);

// The report page: 540 points of content padded by 36 on every side, on US Letter pages.
inline constexpr double kPageWidth = 612;
inline constexpr double kPageHeight = 792;
inline constexpr double kContentWidth = 540;
inline constexpr double kPadding = 36;
// Pages for a drawn height: at least one, one more for every 792 points begun.
int pageCount(double height);
// How far up the drawing moves for a page: 792 points per page before it.
double pageOffset(int page);

// The last `count` tests in their kept order (all when there are fewer).
std::vector<TestRecord> lastTests(const std::vector<TestRecord>& tests, std::size_t count);
inline constexpr std::size_t kPdfTests = 6;
inline constexpr std::size_t kTextTests = 8;

// What the report says of one drive.
struct Report {
    QString name;
    DriveState state;
    QString sentence;
    std::optional<Drive> drive;
    std::optional<HealthReport> health;
    std::vector<TestRecord> tests;
    TemperatureUnit unit = TemperatureUnit::celsius;
    QDateTime now;
};

// The connected drive in one line: model · "Internal" or its interface label · capacity, and its
// firmware (and, for the text twin, its serial) when known.
QString factsLine(const Drive& drive, bool withSerial);

// The text twin: its lines joined by line feeds, with one more at the end.
QString plainText(const Report& report);

}  // namespace halvora::ReportRules
