// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tray/ReportExport.hpp"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "Tray/TrayRules.hpp"
#include "ViewRules/ReportRules.hpp"
#include "Model/AppPaths.hpp"
#include "Model/Platform.hpp"
#include "Model/Toasts.hpp"
#include "Views/Controls.hpp"
#include "ViewRules/DateWords.hpp"
#include "ViewRules/DetailRules.hpp"
#include "Views/TestsSheet.hpp"

namespace halvora {

using Theme::TextStyle;

namespace {

// Turns what the store knows of a drive into files: a PDF with a plain-text twin, or a CSV of
// samples. An export asks choose() for a path and ends quietly without one, then builds its
// content in memory and hands it to save(). The PDF is a widget laid out without a window on
// screen and painted once per sheet, moved up a little further each time. The single-drive exports
// end with a toast that tells of success or failure.
TextLabel* wrapping(const QString& text, TextStyle style, Ink ink = Ink::primary(),
                    std::optional<QFont::Weight> weight = std::nullopt) {
    auto* label = new TextLabel(text, style, ink);
    if (weight) label->setTextStyle(style, weight);
    label->setMaxLines(0);
    return label;
}

// Null when the store has no report for the drive. The pointer leads into the store's own map, so
// use it at once and don't keep it.
const HealthReport* reportOf(const DriveStore& store, const std::string& key) {
    const auto it = store.reports().find(key);
    return it == store.reports().end() ? nullptr : &it->second;
}

std::vector<TestRecord> testsOf(const DriveStore& store, const std::string& key) {
    const auto it = store.tests().find(key);
    return it == store.tests().end() ? std::vector<TestRecord>{} : it->second;
}

// Goes to history.json through HistoryFile, not to the store. exportAllHistory calls it once for
// each recorded drive.
std::vector<Sample> samplesOf(const std::string& key) {
    try {
        return HistoryFile::samples(AppPaths::dataFile(QStringLiteral("history.json")).toStdString(), key);
    } catch (...) {
        return {};  // an unreadable history exports as none
    }
}

// Writes the file whole or not at all; the reason when it could not.
std::optional<QString> save(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and commit() puts it in place, so a file already at
    // `path` survives a failed write. A short write counts as a failure too, hence the comparison
    // with the full size.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) return std::nullopt;
    // Taken before the clean-up, while it still tells of the step that failed.
    const QString reason = file.errorString();
    file.cancelWriting();
    return QStringLiteral("\u201C") + QFileInfo(path).fileName() + QStringLiteral("\u201D couldn\u2019t be saved in \u201C") +
           QDir::toNativeSeparators(QFileInfo(path).absolutePath()) + QStringLiteral("\u201D: ") + reason + u'.';
}

// On failure `symbol` is ignored in favour of the warning triangle, which is why failing callers
// pass an empty one.
ToastItem toast(const QString& id, bool ok, const QString& symbol, const QString& title, const QString& detail) {
    ToastItem item;
    item.id = id;
    item.symbol = ok ? symbol : QStringLiteral("exclamationmark.triangle");
    item.title = title;
    item.detail = detail;
    item.tone = ok ? ToastItem::Tone::success : ToastItem::Tone::failure;
    item.canShow = true;
    return item;
}

}  // namespace

ReportPage::ReportPage(std::string key, const DriveStore& store, const QDateTime& now, TemperatureUnit unit,
                       QWidget* parent)
    : QWidget(parent) {
    // The page is drawn for paper, so it takes the light palette whatever appearance the
    // application has.
    setPalette(Theme::palette(Appearance::light));
    setAutoFillBackground(false);
    // The width has to be settled here, as pageHeight() works out the height of the wrapped texts
    // from it.
    setFixedWidth(int(ReportRules::kPageWidth));
    auto* column = new QVBoxLayout(this);
    const int pad = int(ReportRules::kPadding);
    column->setContentsMargins(pad, pad, pad, pad);
    column->setSpacing(14);

    const DriveState state = store.list().state(key);
    const TrayRules::StateLook look = TrayRules::stateLook(state);
    // The drive, its report and its tests may each be missing. The page then leaves out the facts
    // line, the NVMe grid or the test list and keeps the rest.
    const std::optional<Drive> drive = store.drive(key);
    const HealthReport* report = reportOf(store, key);
    const std::vector<TestRecord> tests = testsOf(store, key);

    column->addWidget(new TextLabel(QStringLiteral("Halvora report"), TextStyle::caption, Ink::secondary()));
    column->addWidget(wrapping(store.name(key), TextStyle::title, Ink::primary(), QFont::Bold));

    auto* verdict = new QHBoxLayout;
    verdict->setSpacing(10);
    verdict->addWidget(new SymbolView(look.symbol, 24, Ink(look.color)), 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(4);
    words->addWidget(wrapping(state.title(), TextStyle::title2, Ink::primary(), QFont::Bold));
    words->addWidget(wrapping(store.list().sentence(key), TextStyle::body));
    verdict->addLayout(words, 1);
    column->addLayout(verdict);

    if (drive) column->addWidget(wrapping(ReportRules::factsLine(*drive, false), TextStyle::callout, Ink::secondary()));

    if (report && report->nvme) {
        column->addWidget(new Divider);
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(16);
        grid->setVerticalSpacing(4);
        int row = 0;
        for (const DetailRow& r : DetailRules::nvme(*report->nvme, unit)) {
            grid->addWidget(new TextLabel(r.field, TextStyle::caption, Ink::secondary()), row, 0);
            grid->addWidget(new TextLabel(r.value, TextStyle::caption), row, 1);
            grid->addWidget(wrapping(r.meaning, TextStyle::caption, Ink::secondary()), row, 2);
            ++row;
        }
        // The meanings take all the spare width, so they wrap late while fields and values keep
        // their natural width.
        grid->setColumnStretch(2, 1);
        column->addLayout(grid);
    }

    if (!tests.empty()) {
        column->addWidget(new Divider);
        column->addWidget(new TextLabel(QStringLiteral("Tests"), TextStyle::headline));
        for (const TestRecord& t : ReportRules::lastTests(tests, ReportRules::kPdfTests))
            column->addWidget(wrapping(TestWords::summaryLine(t), TextStyle::caption));
    }

    auto* created =
        new TextLabel(QStringLiteral("Created ") + DateWords::longDateTime(now) + QStringLiteral(" by Halvora."),
                      TextStyle::caption, Ink::secondary());
    QFont small = Theme::font(TextStyle::caption);
    // Counts on Theme::font() sizing in pixels: pixelSize() is -1 for a font sized in points.
    small.setPixelSize(small.pixelSize() - 1);
    created->setFont(small);
    column->addWidget(created);
}

// Settles the layout and returns the full height, which writePDF cuts into sheets. Call it before
// rendering, since the children have no final places until then.
int ReportPage::pageHeight() {
    // Laid out as a window would be, without one on screen.
    setAttribute(Qt::WA_DontShowOnScreen);
    // Wrapped labels make the height depend on the width. A layout without such labels answers -1,
    // and the minimum height below then wins: -1 against 600 gives 600.
    const int height = layout()->totalHeightForWidth(width());
    resize(width(), std::max(height, layout()->totalMinimumSize().height()));
    if (!isVisible()) show();
    // Places the children now. A pending layout would otherwise wait for the event loop, which
    // doesn't run before the page is rendered.
    layout()->activate();
    return this->height();
}

// The page paints nothing itself; what reaches the PDF comes from its child widgets.
void ReportPage::paintEvent(QPaintEvent*) {}

namespace ReportExport {

// With HALVORA_EXPORT_DIR set, the file goes into that folder under the suggested name and no
// dialog opens. Otherwise the user picks the path, and cancelling gives no value.
std::optional<QString> choose(const QString& name, ContentType type) {
    if (const auto folder = AppPaths::folderFromEnvironment("HALVORA_EXPORT_DIR")) return QDir(*folder).filePath(name);
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const bool pdf = type == ContentType::pdf;
    dialog.setNameFilter(pdf ? QStringLiteral("PDF document (*.pdf)") : QStringLiteral("CSV document (*.csv)"));
    // Completes a name typed without an ending: "drive" becomes "drive.pdf".
    dialog.setDefaultSuffix(pdf ? QStringLiteral("pdf") : QStringLiteral("csv"));
    dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog.selectFile(name);
    // exec() runs its own event loop, so the store may change while the dialog is open. Callers
    // read reports and samples only after it returns.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front();
}

// Returns nothing on success, otherwise the reason. The PDF is finished in memory first, so a
// drawing failure never touches the file at `path`.
std::optional<QString> writePDF(const DriveStore& store, const std::string& key, const QDateTime& now,
                                TemperatureUnit unit, const QString& path) {
    ReportPage page(key, store, now, unit);
    const int height = page.pageHeight();

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        // Letter is 8.5 by 11 inches, which at 72 units to the inch gives 612 by 792 units to draw
        // on.
        writer.setPageSize(QPageSize(QPageSize::Letter));
        // The page widget brings its own padding, so the writer adds none and the origin is the
        // paper's corner.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(72);  // one unit is one point
        writer.setCreator(QString());
        // Declared after the writer so that it is destroyed first; an early return then ends the
        // painting while the writer still exists.
        QPainter painter;
        if (!painter.begin(&writer)) return QStringLiteral("The file couldn\u2019t be saved.");
        const int pages = ReportRules::pageCount(height);
        for (int i = 0; i < pages; ++i) {
            // begin() has already opened the first sheet, so three sheets need only two calls to
            // newPage().
            if (i > 0 && !writer.newPage()) return QStringLiteral("The file couldn\u2019t be saved.");
            painter.save();
            // Moves the widget up so that this sheet's part starts at the top: with an offset of
            // 700, row 700 lands on the upper edge. The save and restore around it keep the
            // offsets from adding up.
            painter.translate(0, -ReportRules::pageOffset(i));
            // The whole widget is drawn each time and the paper's edge cuts off the rest. Only the
            // children are asked for, without the window background, so the paper stays unfilled.
            page.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
            painter.restore();
        }
        if (!painter.end()) return QStringLiteral("The file couldn\u2019t be saved.");
    }
    // Read only after the block has closed the painter and the writer, when the document is
    // complete.
    return save(path, buffer.data());
}

QString plainText(const DriveStore& store, const std::string& key, const QDateTime& now, TemperatureUnit unit) {
    ReportRules::Report r;
    r.name = store.name(key);
    r.state = store.list().state(key);
    r.sentence = store.list().sentence(key);
    r.drive = store.drive(key);
    // Stays as constructed when the drive has no report.
    if (const HealthReport* report = reportOf(store, key)) r.health = *report;
    r.tests = testsOf(store, key);
    r.unit = unit;
    r.now = now;
    return ReportRules::plainText(r);
}

QString csv(const DriveStore& store, const std::vector<std::pair<std::string, std::vector<Sample>>>& entries) {
    std::vector<ReportRules::CsvEntry> named;
    named.reserve(entries.size());
    for (const auto& [key, samples] : entries) named.push_back({store.name(key), key, samples});
    return ReportRules::csv(named);
}

// Writes two files, the PDF and its text twin. The twin is tried only once the PDF is saved, and
// if the twin fails, the PDF stays on disk and the failure toast is shown.
void exportReport(const DriveStore& store, Toasts& toasts, const std::string& key, const QDateTime& now,
                  TemperatureUnit unit) {
    const QString id = QStringLiteral("report-") + QString::fromStdString(key);
    const auto path = choose(ReportRules::reportFileName(store.name(key), now), ContentType::pdf);
    if (!path) return;
    // Built after the dialog has closed, from the same store, time and unit as the PDF that
    // follows, so the two files agree.
    const QString text = plainText(store, key, now, unit);
    auto failed = writePDF(store, key, now, unit, *path);
    if (!failed) failed = save(ReportRules::textTwinPath(*path), text.toUtf8());
    if (failed) {
        toasts.show(toast(id, false, {}, QStringLiteral("The report wasn\u2019t saved"), *failed));
        return;
    }
    toasts.show(
        toast(id, true, QStringLiteral("doc.text"), QStringLiteral("Report exported"), QFileInfo(*path).fileName()));
}

void exportCSV(const DriveStore& store, Toasts& toasts, const std::string& key) {
    const QString id = QStringLiteral("csv-") + QString::fromStdString(key);
    const auto path = choose(ReportRules::historyFileName(store.name(key)), ContentType::csv);
    if (!path) return;
    // One drive goes through the same csv() as the export of all of them, as a list with one
    // entry.
    const auto failed = save(*path, csv(store, {{key, samplesOf(key)}}).toUtf8());
    if (failed) {
        toasts.show(toast(id, false, {}, QStringLiteral("The history wasn\u2019t saved"), *failed));
        return;
    }
    toasts.show(
        toast(id, true, QStringLiteral("tablecells"), QStringLiteral("History exported"), QFileInfo(*path).fileName()));
}

void exportAllHistory(const DriveStore& store) {
    const auto path = choose(QString::fromUtf16(ReportRules::kAllHistoryFileName), ContentType::csv);
    if (!path) return;
    std::vector<std::pair<std::string, std::vector<Sample>>> entries;
    // Every recorded drive gets an entry, even when its samples come back empty.
    for (const auto& [key, record] : store.records()) entries.emplace_back(key, samplesOf(key));
    save(*path, csv(store, entries).toUtf8());  // a failure here is not reported
}

}  // namespace ReportExport

}  // namespace halvora

#include "Tray/moc_ReportExport.cpp"
