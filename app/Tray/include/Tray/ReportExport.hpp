// SPDX-License-Identifier: GPL-3.0-or-later
// Report export: what the application knows about one drive, written to files the user keeps or
// sends on. The drive's health report as a PDF on US Letter pages with a plain-text twin beside
// it, one drive's history as CSV, and the history of every remembered drive as one CSV. Every
// export reads the drive store it is given and the history file at the moment it runs; files are
// written atomically (a temporary file renamed into place), so a failed export never leaves a
// half-written file.
//
// Entry points (main thread; each returns once the files are written):
// Each takes the application's drive store, and the toasts where it shows one.
// - `exportReport(key)`: asks where to save "Halvora – <name> – <UTC day>.pdf", writes the PDF and
//   the ".txt" twin beside it, and shows the toast "Report exported" (or "The report wasn’t
//   saved" with the reason; a PDF already written stays). The drive menu, the toolbar's More
//   menu and the tests and results sheets call it (the views through ShellServices).
// - `exportCSV(key)`: "Halvora – <name> – history.csv", with the toast "History exported" or
//   "The history wasn’t saved". The History tab's "Export CSV…" calls it.
// - `exportAllHistory()`: "Halvora – all history.csv" over every remembered drive, keys in
//   ascending order; no toast, a failed write is ignored. The settings window calls it.
// - `choose(name, type)`: the destination: with HALVORA_EXPORT_DIR set to a folder (not empty) that folder
//   and `name`, no dialog and no folder made; else a modal save dialog; none when cancelled.
// - `writePDF(key, now, unit, path)`: draws the report page into a PDF; the reason as text when it fails.
// - `plainText(key, now, unit)`, `csv(entries)`: the text twin and the CSV text, for the self-test too.
//
// `ReportPage` is the page drawn into the PDF: 540 points of content padded by 36, always in the
// light palette.
#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Bridge/DriveRecords.hpp"
#include "Model/DriveStore.hpp"
#include "Model/VerdictRules.hpp"

namespace halvora {

class Toasts;

class ReportPage : public QWidget {
    Q_OBJECT

public:
    ReportPage(std::string key, const DriveStore& store, const QDateTime& now, TemperatureUnit unit,
               QWidget* parent = nullptr);
    // The page's height at its width once laid out: its content plus the padding.
    int pageHeight();

protected:
    void paintEvent(QPaintEvent* event) override;
};

namespace ReportExport {

enum class ContentType { pdf, csv };

std::optional<QString> choose(const QString& name, ContentType type);

// The report is dated `now`: its file's name, the PDF and the text twin name the same moment; its
// temperatures are in `unit`.
void exportReport(const DriveStore& store, Toasts& toasts, const std::string& key, const QDateTime& now,
                  TemperatureUnit unit);
void exportCSV(const DriveStore& store, Toasts& toasts, const std::string& key);
void exportAllHistory(const DriveStore& store);

// None when the PDF was written, else why it was not.
std::optional<QString> writePDF(const DriveStore& store, const std::string& key, const QDateTime& now,
                                TemperatureUnit unit, const QString& path);
QString plainText(const DriveStore& store, const std::string& key, const QDateTime& now, TemperatureUnit unit);
QString csv(const DriveStore& store, const std::vector<std::pair<std::string, std::vector<Sample>>>& entries);

}  // namespace ReportExport

}  // namespace halvora
