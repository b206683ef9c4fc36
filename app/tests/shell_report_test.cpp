// SPDX-License-Identifier: GPL-3.0-or-later
// Report export: file names, the CSV, the text twin and the page cut as tables of exact texts
// (English locale, UTC); then the exports on the demo into a folder named by HALVORA_EXPORT_DIR,
// with their files and toasts, and what a missing folder or an unwritable twin does.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <cmath>
#include <limits>

#include "Tray/DesktopParts.hpp"
#include "Tray/Tray.hpp"
#include "Tray/ReportExport.hpp"
#include "ViewRules/ReportRules.hpp"
#include "Bridge/DriveBridge.hpp"
#include "Model/AppPaths.hpp"
#include "Model/Prefs.hpp"
#include "app_tests/drive_pages_support.hpp"

namespace halvora::shell_report_test {
namespace {

using testing::DemoRenderTest;
using testing::readAll;
using testing::ScopedEnv;
using testing::StoresTest;

// Each name is compared as a whole text, so the en dashes with their spaces, the ISO date and the
// extension are all fixed. The name is put through fileNameComponent in the history name too,
// which the loop below relies on.
TEST(ReportRules, FileNames) {
    // Half an hour before midnight in UTC: a name dated in a zone an hour ahead would read
    // 2025-02-01 and fail the comparison.
    const QDateTime late = QDateTime::fromString("2025-01-31T23:30:00Z", Qt::ISODate);
    EXPECT_EQ(ReportRules::reportFileName("Work SSD", late), "Halvora \u2013 Work SSD \u2013 2025-01-31.pdf");
    EXPECT_EQ(ReportRules::historyFileName("Work SSD"), "Halvora \u2013 Work SSD \u2013 history.csv");
    EXPECT_EQ(QString::fromUtf16(ReportRules::kAllHistoryFileName), "Halvora \u2013 all history.csv");

    // A slash and each control character become one hyphen apiece, so "../../etc" keeps its dots
    // and turns into "..-..-etc". Line feed, NUL, 0x7F and 0x85 count as control characters;
    // letters beyond ASCII, curly quotes, the middle dot and the backslash stay. The NUL is joined
    // in as a QChar because a plain literal would end there.
    const std::pair<QString, QString> names[] = {
        {"Backup/2024", "Backup-2024"},
        {"../../etc", "..-..-etc"},
        {QString("a") + QChar(0) + "b", "a-b"},
        {"tab\there\nline\x7F", "tab-here-line-"},
        {QString::fromUtf8("Gr\u00FC\u00DFe \u201CX\u201D \u00B7 \\"), QString::fromUtf8("Gr\u00FC\u00DFe \u201CX\u201D \u00B7 \\")},
        {QString(QChar(0x85)) + "x", "-x"},
    };
    for (const auto& [name, component] : names) {
        EXPECT_EQ(ReportRules::fileNameComponent(name), component) << name;
        // A slash left in the finished name would make the part before it a folder, and the file
        // would land somewhere else or nowhere.
        EXPECT_FALSE(ReportRules::historyFileName(name).contains(u'/'));
    }
    // Only the last extension is exchanged: the dot inside "A.B" stays, and ".pdf" becomes ".txt".
    EXPECT_EQ(ReportRules::textTwinPath("/x/Halvora \u2013 A.B \u2013 2025-01-31.pdf"), "/x/Halvora \u2013 A.B \u2013 2025-01-31.txt");
    // With no extension in the file name, ".txt" is added. The dot in the folder's name must not
    // be taken for one, which would cut the path to "/x.txt".
    EXPECT_EQ(ReportRules::textTwinPath("/x.y/report"), "/x.y/report.txt");
}

// A sample with every CSV column filled, each in the order of the header. The zeros matter as much
// as the numbers: a reported 0 has to be written as 0, while a value that is absent leaves its
// field empty.
Sample full(std::int64_t time) {
    Sample s;
    s.time = time;
    s.values.temperature_celsius = 41;
    s.values.percentage_used = 3;
    s.values.available_spare = 100;
    s.values.power_on_hours = 1200;
    s.values.unsafe_shutdowns = 7;
    s.values.bytes_read = 1;
    // The largest unsigned 64-bit number, 18446744073709551615. Passing through a signed type
    // would print -1, and passing through a double would lose the last digits.
    s.values.bytes_written = std::numeric_limits<std::uint64_t>::max();
    s.values.media_errors = 0;
    s.values.reallocated = 0;
    s.values.pending = 0;
    s.values.error_log_entries = 11;
    return s;
}

TEST(ReportRules, HistoryCsv) {
    const QString header = QString::fromLatin1(ReportRules::kCsvHeader);
    EXPECT_EQ(header,
              "drive,key,time,temperature_celsius,percentage_used,available_spare,power_on_hours,unsafe_shutdowns,"
              "bytes_read,bytes_written,media_errors,reallocated,pending,error_log_entries");
    // No drives at all, and a drive without samples, both give the header and its line feed, so
    // the file is a valid table even when there is nothing to tell.
    EXPECT_EQ(ReportRules::csv({}), header + "\n");
    EXPECT_EQ(ReportRules::csv({{"Empty", "k", {}}}), header + "\n");

    // Only the time is set, so the row must end in eleven commas, one before each of the eleven
    // empty value fields. The number of columns stays the same in every row.
    Sample onlyTime;
    // Seconds since 1970: 1,738,314,300 is 2025-01-31T09:05:00Z, and the sample sixty seconds
    // later reads 09:06:00Z.
    onlyTime.time = 1'738'314'300;
    // Name and key are written in quotes, with a quote inside doubled: My "Fast" SSD becomes "My
    // ""Fast"" SSD". The second drive's key, B,2, shows that a comma inside the quotes starts no
    // new field.
    const QString text = ReportRules::csv({{"My \"Fast\" SSD", "APPLE-1", {onlyTime, full(1'738'314'360)}},
                                           {"Second", "B,2", {full(0)}}});
    EXPECT_EQ(text, header + "\n" +
                        "\"My \"\"Fast\"\" SSD\",\"APPLE-1\",2025-01-31T09:05:00Z,,,,,,,,,,,\n"
                        "\"My \"\"Fast\"\" SSD\",\"APPLE-1\",2025-01-31T09:06:00Z,41,3,100,1200,7,1,"
                        "18446744073709551615,0,0,0,11\n"
                        "\"Second\",\"B,2\",1970-01-01T00:00:00Z,41,3,100,1200,7,1,18446744073709551615,0,0,0,11\n");
    Sample far;
    // No calendar date reaches this many seconds, so the time can't be formatted like the others.
    // The row is kept, with the bare number in the time field.
    far.time = std::numeric_limits<std::int64_t>::max();
    EXPECT_TRUE(ReportRules::csv({{"x", "k", {far}}}).contains(",9223372036854775807,"))
        << "a time beyond any date stays a number";
}

TEST(ReportRules, PagesOfLetterHeight) {
    // A page holds 792 points and a started page counts whole: 792 fits on one, 793 needs two,
    // 1585 needs three. An empty page and a height that is not a number still give one page, and
    // an endless height stops at 10,000, so a loop over the pages comes to an end.
    const std::pair<double, int> cases[] = {{0, 1},    {100, 1},  {792, 1}, {793, 2},
                                            {1584, 2}, {1585, 3}, {std::nan(""), 1},
                                            {std::numeric_limits<double>::infinity(), 10'000}};
    for (const auto& [height, pages] : cases) EXPECT_EQ(ReportRules::pageCount(height), pages) << height;
    EXPECT_EQ(ReportRules::pageOffset(0), 0);
    // The page index counts from zero and each page starts 792 points further down, so the third
    // one starts at 2 × 792 = 1584.
    EXPECT_EQ(ReportRules::pageOffset(2), 1584);
}

// A finished speed test that can be told apart by its day: both the date and the write speed carry
// it, so day 3 reads 1003 MB/s. That lets the text twin's test see which records were kept and in
// what order.
TestRecord test(int day) {
    TestRecord t;
    t.kind = TestKind::speed;
    t.state = JobState::Completed;
    // The day is padded to two digits, 3 becoming "03", because the ISO form needs them; an
    // unpadded day would give an invalid date.
    t.date = QDateTime::fromString(QStringLiteral("2025-01-%1T10:00:00Z").arg(day, 2, 10, QChar('0')), Qt::ISODate);
    SpeedResult found;
    found.seq_write_mb_s = 1000 + day;
    found.seq_read_mb_s = 2000;
    t.result = found;
    return t;
}

// The least a report can hold: a name, a verdict with its sentence, and the time. Drive, health
// and tests are left empty, and each test fills in just the parts whose lines it checks.
ReportRules::Report report() {
    ReportRules::Report r;
    r.name = "Work SSD";
    r.state.value = DriveState::Verdict{VerdictLevel::good};
    r.sentence = "Nothing to worry about.";
    r.now = QDateTime::fromString("2025-01-31T09:05:00Z", Qt::ISODate);
    return r;
}

TEST(ReportRules, TextTwinOfAnNvmeDrive) {
    ReportRules::Report r = report();
    Drive d;
    d.model = "Acme X1";
    d.interface_label = "Thunderbolt";
    d.capacity = 2'000'398'934'016;
    d.firmware = "4B2QJXD7";
    d.serial = "S7";
    r.drive = d;
    HealthReport h;
    h.nvme = NvmeHealth{};
    // The reading is in kelvin and the text shows both units: 310 K less 273 is 37 °C.
    h.nvme->smart.temperature_kelvin = 310;
    h.assessment.reasons = {{ReasonCode::UnsafeShutdowns, zelvar::verdict::Level::Info, "3% of rated life used."},
                            {ReasonCode::Temperature, zelvar::verdict::Level::Watch, "Warm."}};
    h.trends = Trends{};
    h.trends->life.message = "About 12 years left.";
    r.health = h;
    // Ten tests go in, oldest first. The text keeps the last eight in the same order, so days 1
    // and 2 drop out and the list runs from day 3 to day 10.
    for (int day = 1; day <= 10; ++day) r.tests.push_back(test(day));
    const QStringList lines = ReportRules::plainText(r).split(u'\n');
    // The text has 38 lines that each end in a line feed, and splitting leaves one empty piece
    // after the last. The size is asserted rather than expected because the fixed indexes below
    // would otherwise reach past the end.
    ASSERT_EQ(lines.size(), 39);
    EXPECT_EQ(lines[0], "Halvora report \u2013 Work SSD \u2013 Jan 31, 2025, 9:05 AM");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Good: Nothing to worry about.");
    EXPECT_EQ(lines[3], "Acme X1 \u00B7 Thunderbolt \u00B7 2 TB \u00B7 firmware 4B2QJXD7 \u00B7 serial S7");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "Critical warning: 0x00 (Nothing flagged)");
    EXPECT_EQ(lines[6], "Composite temperature: 310 K (37 \u00B0C)");
    EXPECT_EQ(lines[21], "Temperature sensors 1\u20138: Not reported") << "17 health lines without Identify data";
    EXPECT_EQ(lines.mid(22, 5), (QStringList{"", "Reasons:", "- [info] 3% of rated life used.", "- [watch] Warm.", ""}));
    EXPECT_EQ(lines[27], "Life: About 12 years left.");
    EXPECT_EQ(lines[28], "");
    EXPECT_EQ(lines[29], "Tests:");
    // The write speed comes first and the read speed second, which the helper's differing numbers
    // make visible.
    EXPECT_EQ(lines[30], "- Speed test \u00B7 Jan 3, 2025 \u00B7 1003 / 2000 MB/s sequential") << "the last eight";
    EXPECT_EQ(lines[37], "- Speed test \u00B7 Jan 10, 2025 \u00B7 1010 / 2000 MB/s sequential");
    EXPECT_EQ(lines[38], "") << "a line feed ends the text";
}

TEST(ReportRules, TextTwinOfAtaUnavailableAndDisconnectedDrives) {
    ReportRules::Report r = report();
    r.state.value = DriveState::NotConnected{};
    HealthReport h;
    h.ata = AtaHealth{};
    AtaAttribute a;
    a.id = 5;
    a.name = "Reallocated_Sector_Ct";
    a.value = 5;
    a.worst = 5;
    a.threshold = 10;
    a.raw = 3816;
    a.failing_now = true;
    // A copy that still has value 5 under threshold 10 but with failing_now off. Its line carries
    // no FAILING, so the word follows the flag and not a comparison of the numbers. With a decoded
    // value set, the raw column shows 38 in place of 3816.
    AtaAttribute b = a;
    b.id = 194;
    b.name = "Temperature_Celsius";
    b.failing_now = false;
    b.decoded = 38;
    h.ata->attributes = {a, b};
    r.health = h;
    // There is no drive, trend or test here, so their lines and headings are left out entirely,
    // and the attributes follow the verdict after one blank line.
    EXPECT_EQ(ReportRules::plainText(r),
              "Halvora report \u2013 Work SSD \u2013 Jan 31, 2025, 9:05 AM\n\nNot connected: Nothing to worry about.\n\n"
              "5 Reallocated_Sector_Ct: value 5, worst 5, threshold 10, raw 3816 FAILING\n"
              "194 Temperature_Celsius: value 5, worst 5, threshold 10, raw 38\n");

    // Neither NVMe nor ATA data, only the reason for their absence. The message closes the text,
    // and the second string, "detail", doesn't follow it.
    HealthReport none;
    none.unavailable = Unavailable{"The enclosure doesn\u2019t pass health data through.", "detail"};
    r.health = none;
    EXPECT_TRUE(ReportRules::plainText(r).endsWith("\n\nThe enclosure doesn\u2019t pass health data through.\n"));
    r.health.reset();
    // Without health the text is the heading, a blank line and the verdict, each with its line
    // feed, which makes three.
    EXPECT_EQ(ReportRules::plainText(r).count(u'\n'), 3);
}

// Exports on the demo into a folder of the test's own.
class ReportExportTest : public StoresTest {
protected:
    // The unit is stored outright so that Temperature::current doesn't depend on the system's
    // setting.
    ReportExportTest() { prefs.set(Prefs::kTemperatureUnit, "celsius"); }
    QString out(const QString& name) const { return exports.filePath(name); }
    // Finds a toast by its id, or gives null when there is none. The address belongs to the list
    // as it is at that moment, so tests look the toast up again after another export.
    const ToastItem* toast(const QString& id) const {
        for (const ToastItem& t : state.toasts.items())
            if (t.id == id) return &t;
        return nullptr;
    }
    // Exports, toasts and records go by a drive's key, while the demo's drives are easier to name
    // by id. An unknown id gives an empty key.
    std::string key(const char* id) {
        for (const Drive& d : drives.drives())
            if (d.id == id) return d.key;
        return {};
    }
    // The number of pages a PDF file holds.
    static int pages(const QByteArray& pdf) {
        // In a PDF each page object says "/Type /Page", while the tree above them says "/Type
        // /Pages"; asking for a character other than "s" leaves the tree out. Latin-1 turns every
        // byte into one character, so the binary parts can't upset the search.
        return int(QString::fromLatin1(pdf).count(QRegularExpression(QStringLiteral("/Type\\s*/Page[^s]"))));
    }

    QTemporaryDir exports;
    // Declared after the folder because members are set up in the order of their declaration, and
    // this one reads the folder's path.
    ScopedEnv exportDir{"HALVORA_EXPORT_DIR", exports.path().toUtf8()};
};

TEST_F(ReportExportTest, ChoosingWithTheExportFolderAsksNothing) {
    EXPECT_EQ(ReportExport::choose("a.csv", ReportExport::ContentType::csv), out("a.csv"));
    // Covers the fixture's own value until the test ends. The path is built without looking
    // whether the folder exists, and choosing must not create it; the failure belongs to the
    // export that writes there.
    ScopedEnv missing("HALVORA_EXPORT_DIR", QByteArray("/no/such/folder"));
    EXPECT_EQ(ReportExport::choose("a.pdf", ReportExport::ContentType::pdf), "/no/such/folder/a.pdf");
    EXPECT_FALSE(QDir("/no/such/folder").exists());
}

TEST_F(ReportExportTest, TheReportAndItsTwinWithTheirToast) {
    startDemo();
    const std::string k = key("disk0");
    // The slash tells the two uses of the name apart: the file name needs a hyphen in its place,
    // while the text inside keeps the name as the user wrote it.
    drives.rename(k, "Mac/Internal");
    const QString name = QStringLiteral("Halvora \u2013 Mac-Internal \u2013 ") + now.date().toString(Qt::ISODate);
    testing::writeAll(out(name + ".pdf"), "old");

    ReportExport::exportReport(drives, state.toasts, k, now, Temperature::current(prefs));
    const QByteArray pdf = readAll(out(name + ".pdf"));
    ASSERT_TRUE(pdf.startsWith("%PDF")) << "an existing file of that name is replaced";
    EXPECT_EQ(pages(pdf), 1);
    // The numbers may be written as 612 or 612.0, so the pattern takes both. At 72 points to the
    // inch, 612 by 792 is 8.5 by 11 inches.
    EXPECT_TRUE(QString::fromLatin1(pdf).contains(QRegularExpression(QStringLiteral("/MediaBox \\[0 0 612(\\.0+)? 792(\\.0+)?\\]"))))
        << "US Letter in points";
    const QString text = QString::fromUtf8(readAll(out(name + ".txt")));
    EXPECT_TRUE(text.startsWith("Halvora report \u2013 Mac/Internal \u2013 ")) << "the name inside stays as it is";
    EXPECT_TRUE(text.contains("\nCritical warning: 0x00 (Nothing flagged)\n"));
    EXPECT_TRUE(text.endsWith(u'\n'));
    EXPECT_EQ(QDir(exports.path()).entryList(QDir::Files).size(), 2) << "nothing else is left in the folder";

    const ToastItem* t = toast(QStringLiteral("report-") + QString::fromStdString(k));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->title, "Report exported");
    EXPECT_EQ(t->symbol, "doc.text");
    EXPECT_EQ(t->detail, name + ".pdf");
    EXPECT_EQ(t->tone, ToastItem::Tone::success);
    EXPECT_TRUE(t->canShow);
    // The export is over when its toast appears, so there is nothing left to pause or cancel; the
    // toast only offers to show the file.
    EXPECT_FALSE(t->canPause || t->canCancel || t->paused);
}

TEST_F(ReportExportTest, ALongReportRunsOntoASecondPage) {
    startDemo();
    const std::string k = key("disk0");
    // A copy of the records, which is changed and then handed back whole with setTests; changing
    // the copy alone would leave the store as it was.
    auto tests = drives.tests();
    for (int i = 0; i < 10; ++i) {
        TestRecord t;
        t.kind = TestKind::fsCheck;
        t.state = JobState::Completed;
        t.volume = std::string(200, 'v');  // wraps over several lines
        t.date = now;
        FsCheckResult found;
        found.ok = true;
        found.outcome = CheckOutcome::NoErrors;
        t.result = found;
        tests[k].push_back(t);
    }
    drives.kept().setTests(tests);
    ReportPage page(k, drives, now, Temperature::current(prefs));
    const int height = page.pageHeight();
    // Proves that the ten added tests really overflow the first page. Without it, the page count
    // at the end could agree at one page and show nothing.
    ASSERT_GT(height, 792);
    EXPECT_EQ(page.width(), 612);
    ReportExport::exportReport(drives, state.toasts, k, now, Temperature::current(prefs));
    // Only the PDFs are listed, since the export also leaves the text twin in the folder.
    const auto files = QDir(exports.path()).entryList({"*.pdf"});
    ASSERT_EQ(files.size(), 1);
    // The expected count comes from the same rule as the cut, applied to the height measured
    // above: anything from 793 to 1584 points gives two pages.
    EXPECT_EQ(pages(readAll(out(files[0]))), ReportRules::pageCount(height));
}

TEST_F(ReportExportTest, AMissingFolderOrAnUnwritableTwinFails) {
    startDemo();
    const std::string k = key("disk8");
    const QString id = QStringLiteral("report-") + QString::fromStdString(k);
    {
        // The braces around this end the missing folder's reign before the second half, which
        // needs the fixture's folder again.
        ScopedEnv missing("HALVORA_EXPORT_DIR", (exports.path() + "/gone").toUtf8());
        ReportExport::exportReport(drives, state.toasts, k, now, Temperature::current(prefs));
    }
    const ToastItem* t = toast(id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->title, "The report wasn\u2019t saved");
    EXPECT_EQ(t->symbol, "exclamationmark.triangle");
    EXPECT_EQ(t->tone, ToastItem::Tone::failure);
    EXPECT_TRUE(t->detail->contains("gone")) << t->detail->toStdString();
    // Counts folders as well as files, so it also shows that the missing folder was not created on
    // the way.
    EXPECT_TRUE(QDir(exports.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    // A folder where the twin should go: the PDF stays, the toast says why.
    const QString stem = ReportRules::reportFileName(drives.name(k), now).chopped(4);
    // A folder can't be opened for writing as a file, not even by root, so the twin fails under
    // any user.
    QDir(exports.path()).mkdir(stem + ".txt");
    ReportExport::exportReport(drives, state.toasts, k, now, Temperature::current(prefs));
    EXPECT_TRUE(readAll(out(stem + ".pdf")).startsWith("%PDF"));
    t = toast(id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->title, "The report wasn\u2019t saved");
    EXPECT_EQ(state.toasts.items().size(), 1u) << "one toast per drive";
}

TEST_F(ReportExportTest, OneDrivesHistoryAndAllHistory) {
    const QString file = AppPaths::dataFile(QStringLiteral("history.json"));
    startDemo();  // every check recorded a sample
    const std::string a = key("disk0"), b = key("disk8");
    drives.rename(b, "Archive \"HDD\"");
    ReportExport::exportCSV(drives, state.toasts, b);
    const QString csv = QString::fromUtf8(readAll(out("Halvora \u2013 Archive \"HDD\" \u2013 history.csv")));
    const QStringList lines = csv.split(u'\n');
    // At least the header, one row and the empty piece after the last line feed, which the two
    // indexes below depend on.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], QString::fromLatin1(ReportRules::kCsvHeader));
    EXPECT_TRUE(lines[1].startsWith("\"Archive \"\"HDD\"\"\",\"" + QString::fromStdString(b) + "\","));
    const ToastItem* t = toast(QStringLiteral("csv-") + QString::fromStdString(b));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->title, "History exported");
    EXPECT_EQ(t->symbol, "tablecells");

    ReportExport::exportAllHistory(drives);
    const QStringList all = QString::fromUtf8(readAll(out("Halvora \u2013 all history.csv"))).split(u'\n');
    const auto withHealth = std::count_if(drives.drives().begin(), drives.drives().end(), [](const Drive& d) {
        return d.health_support.kind == HealthSupport::Kind::Nvme || d.health_support.kind == HealthSupport::Kind::Ata;
    });
    // The header and the empty piece after the final line feed are not samples, hence the two
    // taken off.
    EXPECT_EQ(all.size() - 2, withHealth) << "one sample per drive with health data";
    EXPECT_EQ(state.toasts.items().size(), 1u) << "exporting all history shows no toast";
    std::vector<std::string> keys;
    // Matches the quoted name first, treating a doubled quote as part of it, and captures the
    // second field, the key. Simply splitting at commas or quotes would go wrong on names like the
    // renamed drive's.
    const QRegularExpression keyField(QStringLiteral("^\"(?:[^\"]|\"\")*\",\"((?:[^\"]|\"\")*)\","));
    for (const QString& line : all.mid(1, all.size() - 2)) keys.push_back(keyField.match(line).captured(1).toStdString());
    // The rows come in the order of the keys, not in the order in which the drives are connected.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_NE(std::find(keys.begin(), keys.end(), a), keys.end());

    // An unreadable history exports the header alone; a failed write of one drive's CSV says so.
    testing::writeAll(file, "{ broken");
    ReportExport::exportCSV(drives, state.toasts, a);
    EXPECT_EQ(QString::fromUtf8(readAll(out(ReportRules::historyFileName(drives.name(a))))),
              QString::fromLatin1(ReportRules::kCsvHeader) + "\n");
    // Stays in force to the end of the test, so the last call below meets the missing folder as
    // well.
    ScopedEnv missing("HALVORA_EXPORT_DIR", (exports.path() + "/gone").toUtf8());
    ReportExport::exportCSV(drives, state.toasts, a);
    t = toast(QStringLiteral("csv-") + QString::fromStdString(a));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->title, "The history wasn\u2019t saved");
    // All history has no toast to carry a failure, so the only demand here is that the call
    // returns.
    ReportExport::exportAllHistory(drives);  // ignored
}

TEST_F(ReportExportTest, AllHistoryOfNoDrivesIsTheHeaderAlone) {
    // The demo is not started, so the store has no drives; the file is still written.
    ReportExport::exportAllHistory(drives);
    EXPECT_EQ(QString::fromUtf8(readAll(out("Halvora \u2013 all history.csv"))),
              QString::fromLatin1(ReportRules::kCsvHeader) + "\n");
    EXPECT_TRUE(ReportExport::csv(drives, {}).startsWith(QString::fromLatin1(ReportRules::kCsvHeader)));
}

TEST_F(ReportExportTest, TheViewsReachTheExport) {
    startDemo();
    const std::string k = key("disk0");
    // Goes the way the views go, through the shell services, instead of calling ReportExport
    // directly. The file in the folder shows that the two are connected.
    TrayItem tray(state, ui);
    DesktopShellServices services(tray, state);
    services.exportCSV(k);
    EXPECT_TRUE(QFile::exists(out(ReportRules::historyFileName(drives.name(k)))));
}

// The page drawn into the PDF is light whatever the application's look.
using ReportPageRender = DemoRenderTest;

TEST_P(ReportPageRender, LightPageWithTheStateGlyph) {
    startDemo();
    ReportPage page(demo("disk0").key, drives, now, Temperature::current(prefs));
    // Called for its effect on the page's layout; the height it returns isn't needed here.
    page.pageHeight();
    const QImage image = picture(&page, QStringLiteral("report-page"));
    // Pictures are taken at two pixels per point, so the 612 points of the page are 1224 pixels
    // wide, while the places looked at below are given in points.
    EXPECT_EQ(image.width(), 2 * 612);
    const QColor paper = Theme::palette(Appearance::light).color(QPalette::Window);
    EXPECT_TRUE(testing::near(testing::at(image, 10, 10), paper));
    const QColor green = Theme::green().resolve(Appearance::light);
    EXPECT_TRUE(testing::anyIn(image, QRectF(36, 60, 40, 60), [&](const QColor& c) { return testing::tinted(c, green); }))
        << "the good drive's check mark";
}

// The dark run is the one that matters most: the expected colours are the light ones in both, so a
// page that took on the application's look would fail there.
INSTANTIATE_TEST_SUITE_P(Looks, ReportPageRender, ::testing::Values(Appearance::light, Appearance::dark),
                         testing::lookName);

}  // namespace
}  // namespace halvora::shell_report_test
