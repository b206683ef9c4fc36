// SPDX-License-Identifier: GPL-3.0-or-later
// The drive page on stores filled by hand: rendered in light and dark at 1× and 2× with a look at
// what a user sees (the verdict band, the tile grid's columns, a red error glyph, the banner),
// and its behaviour: the first-run card, the tab picker and its hook, the last test's actions, a
// drive that is gone, and the overview reading history only when the revision changes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>

#include "Model/AppPaths.hpp"
#include "Model/AppState.hpp"
#include "Model/DriveStore.hpp"
#include "Model/Platform.hpp"
#include "Model/Prefs.hpp"
#include "Model/SystemTray.hpp"
#include "Model/TestCenter.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/DetailsTab.hpp"
#include "Views/DrivePage.hpp"
#include "Views/FocusRing.hpp"
#include "Views/MainWindow.hpp"
#include "Views/OverviewTab.hpp"
#include "Views/PageComponents.hpp"
#include "Views/VolumesSection.hpp"
#include "app_tests/page_samples.hpp"
#include "app_tests/stores_support.hpp"
#include "app_tests/views_support.hpp"
#include "app_tests/waits.hpp"

namespace halvora::views_drivepage_test {
namespace {

using testing::anyIn;
using testing::at;
using testing::near;
using testing::over;
using testing::tinted;

// The key ties together the listed drive, its record, reports, tests and history. A page made for
// this key finds them only because every store below is filled under the same string.
const std::string kInternal = "APPLE SSD|C02";
const std::string kUsb = "Portable|U1";
// The dates the tests expect are counted from this moment: a record seen now reads "Mar 14, 2026
// at 9:26 AM", and a test two days earlier reads "Mar 12, 2026". Changing it means changing those
// texts too.
const QDateTime kNow = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53), Qt::UTC);

using pages::volume;

// The container and the Data volume inside it have the same size. Only Data has a mount point and
// a free figure, so the space tile counts 994,662,584,320 less 402,653,184,000 bytes, which is
// 592.01 GB used. Data must stay second, because the running test takes it as volumes[1].
Drive internalDrive() {
    return pages::drive({.id = "disk0",
                         .key = kInternal,
                         .model = "APPLE SSD AP1024Z",
                         .firmware = "874.100",
                         .interface = Interface::AppleFabric,
                         .label = "Built-in SSD",
                         .capacity = 1'000'000'000'000,
                         .internal = true,
                         .volumes = {volume({.bsd = "disk3", .kind = Volume::Kind::Container, .size = 994'662'584'320}),
                                     volume({.bsd = "disk3s5",
                                             .parent = "disk3",
                                             .name = "Data",
                                             .mount = "/System/Volumes/Data",
                                             .filesystem = "apfs",
                                             .size = 994'662'584'320,
                                             .free = 402'653'184'000})}});
}

// One mounted and one unmounted partition on a drive that gives no health data. Backup has 1.5 TB
// with 500 GB free, so 1 TB is used. Spare has neither a mount point nor a free figure, which
// gives the volume list a row that can only offer Mount.
Drive usbDrive() {
    Drive d = pages::drive({.id = "disk6",
                            .key = kUsb,
                            .model = "Portable",
                            .interface = Interface::Usb,
                            .label = "USB",
                            .health = HealthSupport::Kind::None,
                            .volumes = {volume({.bsd = "disk6s1",
                                                .kind = Volume::Kind::Partition,
                                                .name = "Backup",
                                                .mount = "/Volumes/Backup",
                                                .filesystem = "exfat",
                                                .size = 1'500'000'000'000,
                                                .free = 500'000'000'000}),
                                        volume({.bsd = "disk6s2",
                                                .kind = Volume::Kind::Partition,
                                                .name = "Spare",
                                                .filesystem = "exfat",
                                                .size = 500'000'000'000})}});
    d.volumes[0].roles = std::vector<std::string>{"Backup"};
    return d;
}

// The report is filed under the internal drive's key and timed at the fixed clock. A test that
// needs one for the USB drive has to call pages::nvmeReport itself with that key.
HealthReport report(const char* verdict, std::uint64_t mediaErrors = 0) {
    return pages::nvmeReport(kInternal, verdict, kNow.toSecsSinceEpoch(), mediaErrors);
}

// Stores filled by hand, a fixed clock and an empty data folder; the pages are made over them.
class PageFixture {
protected:
    // The body runs once every member below is built, so the stores can be filled here. Each test
    // starts with both drives connected, no reports, no tests and the first-run card switched on;
    // a test adds only what it is about, mostly before it makes its page.
    PageFixture() {
        // Stored settings could outlast a single test, and some checks depend on a setting never
        // having been written, so they are cleared both before and after.
        prefs.store()->clear();
        ui.setSheet(std::nullopt);
        DriveRecord record;
        record.key = kInternal;
        record.model = "APPLE SSD AP1024Z";
        record.capacity = 1'000'000'000'000;
        record.autoName = "Macintosh SSD";
        record.lastSeen = kNow;
        // 300 seconds before the clock is what the verdict card words as "checked 5 minutes ago".
        // The USB record is given no last check, so a test that wants those words for it must set
        // one.
        record.lastCheck = kNow.addSecs(-300);
        DriveRecord usb;
        usb.key = kUsb;
        usb.model = "Portable";
        usb.autoName = "Portable";
        usb.lastSeen = kNow;
        drives.kept().setRecords({{kInternal, record}, {kUsb, usb}});
        drives.list().setDrives({internalDrive(), usbDrive()});
        drives.setFirstRunCard(true);
    }
    ~PageFixture() {
        // Widgets released with deleteLater() are destroyed here, while the stores they were made
        // over still exist. The members go only after this body ends, so a widget left waiting
        // would otherwise outlive them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        prefs.store()->clear();
        ui.setSheet(std::nullopt);
    }

    // Writes count samples an hour apart, oldest first, the newest one hour before the clock. With
    // a count of 6 they run from six hours ago to one hour ago, with temperatures 35, 36, 37, 38,
    // 35 and 36, and 1 GB more written each time.
    void recordSamples(const std::string& key, int count) {
        for (int i = 0; i < count; ++i) {
            Sample s;
            s.time = kNow.toSecsSinceEpoch() - (count - i) * 3600;
            s.values.temperature_celsius = 35 + i % 4;
            s.values.percentage_used = 3;
            s.values.bytes_written = 41'000'000'000'000ull + std::uint64_t(i) * 1'000'000'000;
            HistoryFile::record(AppPaths::dataFile("history.json").toStdString(), key, "Model", s);
        }
        // Writing the file alone changes nothing on a tab, since history is read again only for a
        // new revision. One step after the loop is enough for all the samples, and it has to come
        // after them.
        drives.kept().setHistoryRevision(drives.kept().historyRevision() + 1);
    }

    // A finished read test with no failures filled in. 412 GB in 2280 seconds is worded as "412 GB
    // in 38 min" (2280 / 60), and two days before the clock gives Mar 12.
    TestRecord readRecord() const {
        TestRecord r;
        r.id = QUuid::createUuid();
        r.kind = TestKind::readFiles;
        r.volume = "Data";
        r.date = kNow.addDays(-2);
        r.state = JobState::Completed;
        ReadFilesResult found;
        found.bytes_read = 412'000'000'000;
        found.seconds = 2280;
        r.result = found;
        return r;
    }

    // The order of these members matters. The data folder is ready before any store is built and
    // goes last, the time exists before the clock that returns it, and the window's state comes
    // after the two stores it is built on.
    testing::DataDir data;
    QDateTime now = kNow;
    // The clock returns the member above each time it is called, so assigning to now would move
    // the time for whatever asks this clock afterwards.
    Platform::Services services{[this] { return now; }, Timers::continuous(), &Shell::run};
    Preferences& prefs = services.prefs;
    // The application's objects of this test's own, in place of the program's while it lasts.
    AppState state{services};
    // These two refer to parts of state and own nothing. They must stay below it and above ui,
    // which is built from them.
    DriveStore& drives = state.drives;
    TestCenter& tests = state.tests;
    WindowUI ui{drives, tests};
};

// RenderTest is the first base, so it is built before the stores and destroyed after them.
// GetParam() is the appearance, and the expected colours are resolved with it so that one test
// body serves both light and dark.
class DrivePageRender : public testing::RenderTest, protected PageFixture {};

// Gives w's rectangle in top's coordinates, so that it can be looked up in a picture of top.
// mapTo() requires top to be an ancestor of w.
QRect in(const QWidget* w, const QWidget* top) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); }

TEST_P(DrivePageRender, AGoodInternalDrive) {
    // The samples are there for the sparkline checked further down: without history the tile would
    // have no points to draw.
    recordSamples(kInternal, 6);
    drives.kept().setReports({{kInternal, report("good")}});
    DrivePage page(kInternal, state, ui);
    page.resize(940, 860);
    const QImage image = picture(&page, QStringLiteral("drive-page-good"));

    VerdictCard* card = page.verdictCard();
    EXPECT_EQ(card->headline()->text(), "Good");
    EXPECT_FALSE(card->sentence()->text().isEmpty());
    EXPECT_EQ(card->metaLine()->text(), "APPLE SSD AP1024Z \u00B7 firmware 874.100 \u00B7 checked 5 minutes ago");
    EXPECT_FALSE(card->actionButton()->isVisibleTo(&page));
    const QRect c = in(card->card(), &page);
    EXPECT_LE(c.width(), DrivePage::kMaxWidth);
    // Two points in from the card's left edge, at half its height, is inside the verdict band and
    // away from the corners. The other render tests look at the same spot: red for replace soon,
    // and the card's plain fill where there is no verdict.
    EXPECT_TRUE(near(at(image, c.x() + 2, c.center().y()), Theme::green().resolve(GetParam())));
    EXPECT_TRUE(page.firstRunCard()->isVisibleTo(&page));
    EXPECT_FALSE(page.testBanner()->isVisibleTo(&page));
    EXPECT_TRUE(page.tabButton(PageTab::overview)->isChecked());

    TileGrid* grid = page.overview()->grid();
    ASSERT_NE(grid, nullptr);
    // At this width tiles 0 to 3 fill the first row and tile 4 starts the next. The space tile
    // lines up with the third column, after tiles 4 and 5.
    EXPECT_EQ(grid->columns(), 4);
    const auto& tiles = grid->tiles();
    EXPECT_EQ(tiles[0]->geometry().top(), tiles[3]->geometry().top());
    EXPECT_GT(tiles[4]->geometry().top(), tiles[0]->geometry().top());
    EXPECT_EQ(tiles[0]->fields().value, "3 % used");
    EXPECT_FALSE(tiles[0]->fields().dimmed);
    EXPECT_TRUE(tiles[1]->sparkline()->isVisibleTo(tiles[1]));
    EXPECT_EQ(grid->spaceTile()->space().value, "592.01 GB used \u00B7 402.65 GB free");
    EXPECT_EQ(grid->spaceTile()->height(), SpaceTile::kHeight);
    EXPECT_EQ(grid->spaceTile()->geometry().left(), tiles[2]->geometry().left());
    const QRect spark = in(tiles[1]->sparkline(), &page);
    // A sparkline is thin and its edges are blended, so no single point is sure to have its
    // colour. One tinted pixel anywhere in its rectangle is enough.
    EXPECT_TRUE(anyIn(image, spark, [](const QColor& px) { return tinted(px, QColor(78, 123, 166)); }));
    // The internal drive's mounted volume has no eject button.
    ASSERT_EQ(page.overview()->volumes()->rows().size(), 1);
    EXPECT_TRUE(page.overview()->volumes()->rows()[0]->findChildren<IconButton*>().isEmpty());
    // No test record was put in the store for this drive, so there is no last test to show.
    EXPECT_FALSE(page.overview()->lastTest()->isVisibleTo(&page));

    // Narrower than four columns need: two, laid out again on the resize.
    page.resize(600, 900);
    const QImage narrow = picture(&page, QStringLiteral("drive-page-narrow"));
    // With two columns tile 2 moves under tile 0, and the space tile goes below tile 5 and takes
    // the full width. The grid's height has to be worked out anew from its width, since fewer
    // columns mean more rows.
    EXPECT_EQ(grid->columns(), 2);
    EXPECT_GT(tiles[2]->geometry().top(), tiles[0]->geometry().top());
    EXPECT_EQ(tiles[2]->geometry().left(), tiles[0]->geometry().left());
    EXPECT_EQ(grid->height(), grid->heightForWidth(grid->width()));
    EXPECT_GT(grid->spaceTile()->geometry().top(), tiles[5]->geometry().top());
    EXPECT_EQ(grid->spaceTile()->width(), grid->width());
}

TEST_P(DrivePageRender, ADriveWithoutHealthData) {
    drives.kept().setTests({{kUsb, {readRecord()}}});
    DrivePage page(kUsb, state, ui);
    page.resize(940, 760);
    const QImage image = picture(&page, QStringLiteral("drive-page-no-data"));

    VerdictCard* card = page.verdictCard();
    EXPECT_EQ(card->headline()->text(), "No health data");
    EXPECT_EQ(card->metaLine()->text(), "Portable \u00B7 USB \u00B7 2 TB");
    ASSERT_TRUE(card->actionButton()->isVisibleTo(&page));
    EXPECT_EQ(card->actionButton()->text(), "Run Read Test");
    const QRect c = in(card->card(), &page);
    // The raised colour is laid over the window's colour first, because the picture holds the
    // blended result and not the theme's own value.
    const QColor fill = over(Theme::raised().resolve(GetParam()), window());
    EXPECT_TRUE(near(at(image, c.x() + 2, c.center().y()), fill));  // no band
    // The fixture has switched the card on, so its absence here is the page's choice for this
    // drive and not an empty flag.
    EXPECT_FALSE(page.firstRunCard()->isVisibleTo(&page));

    OverviewTab* overview = page.overview();
    EXPECT_EQ(overview->block(), OverviewRules::Block::noData);
    // There is no tile grid in this block. The space tile sits in the no-data block instead, so it
    // has to be searched for there, and grid() must be checked for null before use.
    EXPECT_EQ(overview->grid(), nullptr);
    ASSERT_TRUE(overview->noDataBlock());
    const auto spaces = overview->noDataBlock()->findChildren<SpaceTile*>();
    ASSERT_EQ(spaces.size(), 1);
    // Only Backup is counted: 1.5 TB less 500 GB free is 1 TB. If Spare's 500 GB were taken as
    // used, this would read 1.5 TB.
    EXPECT_EQ(spaces[0]->space().value, "1 TB used \u00B7 500 GB free");

    const auto& rows = overview->volumes()->rows();
    ASSERT_EQ(rows.size(), 2);
    // Rows follow the order of the drive's volumes. The mounted Backup offers only an eject
    // button, and the unmounted Spare only a Mount button.
    const auto ejects = rows[0]->findChildren<IconButton*>();
    ASSERT_EQ(ejects.size(), 1);
    EXPECT_EQ(ejects[0]->toolTip(), "Eject \u201CBackup\u201D");
    const auto mount = rows[1]->findChildren<Button*>();
    ASSERT_EQ(mount.size(), 1);
    EXPECT_EQ(mount[0]->text(), "Mount");

    LastTestSection* last = overview->lastTest();
    ASSERT_TRUE(last->isVisibleTo(&page));
    EXPECT_EQ(last->summary()->text(),
              "Read test \u00B7 Mar 12, 2026 \u00B7 every file readable \u00B7 412 GB in 38 min");
    EXPECT_TRUE(last->runAgain()->isEnabled());
    last->showResults()->click();
    EXPECT_EQ(ui.sheet(), WindowUI::Sheet::results(kUsb));

    // Run Read Test opens the tests sheet for the selected drive.
    ui.setSelection(kUsb);
    card->actionButton()->click();
    EXPECT_EQ(ui.sheet(), WindowUI::Sheet::tests(kUsb));
}

TEST_P(DrivePageRender, ReplaceSoonWithARunningTest) {
    HealthReport worn = report("replace_soon", 3);
    worn.assessment.reasons = {{ReasonCode::MediaErrors, zelvar::verdict::Level::Replace, "The drive found 3 media errors."}};
    drives.kept().setReports({{kInternal, worn}});
    Volume data = internalDrive().volumes[1];
    // The run is put together by hand and never started, so its figures stand still while the page
    // is checked. The snapshot is filed under the name of its test, "read_files", and that is
    // where the banner's progress comes from.
    TestRun run;
    run.driveKey = kInternal;
    run.driveName = "Macintosh SSD";
    run.tests = {{TestKind::readFiles, data, 0}};
    // The time left comes from the bytes: 60 GB still to read at 200 MB a second is 300 seconds,
    // or 5 minutes. The percentage comes from the fraction, 0.42, and deliberately differs from 40
    // of 100 GB, so a banner that worked it out from the bytes would say 40 %.
    run.snapshots["read_files"] = pages::reading(
        {.files = 1204, .done = 40'000'000'000, .total = 100'000'000'000, .rate = 200'000'000, .fraction = 0.42});
    tests.setRun(run);

    DrivePage page(kInternal, state, ui);
    page.resize(940, 900);
    const QImage image = picture(&page, QStringLiteral("drive-page-replace-soon"));

    const QRect c = in(page.verdictCard()->card(), &page);
    EXPECT_TRUE(near(at(image, c.x() + 2, c.center().y()), Theme::red().resolve(GetParam())));
    EXPECT_FALSE(page.verdictCard()->actionButton()->isVisibleTo(&page));  // no backup tool to offer
    ASSERT_TRUE(page.testBanner()->isVisibleTo(&page));
    // This pointer is used again after the banner has been hidden and shown, so the page has to
    // keep the same banner widget and only change its visibility.
    auto* banner = page.testBanner()->banner();
    EXPECT_EQ(banner->findChildren<TextLabel*>()[0]->text(), "Read test \u00B7 42 % \u00B7 about 5 minutes left");
    EXPECT_TRUE(banner->pauseButton()->isEnabled());

    // Tile 5 is the one for media errors. Its value is the count given to report() above, and its
    // glyph is set because that count is not zero.
    FactTile* errors = page.overview()->grid()->tiles()[5];
    EXPECT_EQ(errors->fields().value, "3");
    EXPECT_EQ(errors->fields().glyph, "exclamationmark.triangle");
    const QRect tile = in(errors, &page);
    // Only the small area where the tile's value line begins is searched, so red elsewhere on the
    // page, such as the verdict band, can't satisfy the check.
    EXPECT_TRUE(anyIn(image, QRectF(tile.x() + 10, tile.y() + 28, 40, 24),
                      [this](const QColor& px) { return tinted(px, Theme::red().resolve(GetParam())); }));

    // With the tests sheet open the banner goes; pausing shows on it.
    tests.setSheetOpen(true);
    EXPECT_FALSE(page.testBanner()->isVisibleTo(&page));
    tests.setSheetOpen(false);
    banner->pauseButton()->click();
    EXPECT_TRUE(tests.paused());
    EXPECT_EQ(banner->pauseButton()->text(), "Resume");
    EXPECT_EQ(banner->findChildren<TextLabel*>()[0]->text(), "Read test \u00B7 42 % \u00B7 paused");
    picture(&page, QStringLiteral("drive-page-paused"));
}

TEST_P(DrivePageRender, CheckingADriveForTheFirstTime) {
    // The drive is marked as being checked while no report exists for it, which is what makes this
    // a first check: there are no earlier values to go on showing.
    drives.kept().setChecking({kInternal});
    DrivePage page(kInternal, state, ui);
    page.resize(940, 700);
    const QImage image = picture(&page, QStringLiteral("drive-page-checking"));
    VerdictCard* card = page.verdictCard();
    EXPECT_EQ(card->headline()->text(), "Checking\u2026");
    EXPECT_EQ(card->sentence()->text(), "Reading health data.");
    EXPECT_TRUE(card->metaLine()->text().endsWith("checking\u2026"));
    EXPECT_FALSE(card->actionButton()->isVisibleTo(&page));
    const QRect c = in(card->card(), &page);
    EXPECT_TRUE(near(at(image, c.x() + 2, c.center().y()), over(Theme::raised().resolve(GetParam()), window())));
    const auto& tiles = page.overview()->grid()->tiles();
    // A tile that waits for its first value shows an ellipsis and counts as not reported, but it
    // isn't dimmed. Dimming is kept for the old values of a drive that is gone.
    for (auto* t : tiles) {
        EXPECT_EQ(t->fields().value, "\u2026");
        EXPECT_FALSE(t->fields().reported);
        EXPECT_FALSE(t->fields().dimmed);
    }
}

// An NVMe drive in a USB enclosure, read through its bridge's tunnel: an NVMe drive like any other,
// its bridge named; and the same drive once the tunnel failed: no verdict, the bridge's failure,
// and what can still be checked.
TEST_P(DrivePageRender, ADriveBehindAUsbBridge) {
    // The drive keeps the USB key, so the fixture's record still belongs to it. Its health support
    // must be replaced as well: usbDrive() says None, which leads to the no-data page.
    Drive bridged = usbDrive();
    bridged.model = "Portable SSD T7";
    bridged.firmware = "SVT02B6Q";
    bridged.protocol = Protocol::Nvme;
    bridged.health_support = {HealthSupport::Kind::Nvme, std::nullopt, std::nullopt, BridgeFamily::Asmedia};
    drives.list().setDrives({internalDrive(), bridged});
    drives.editRecord(kUsb, [](DriveRecord& r) { r.lastCheck = kNow.addSecs(-300); });
    drives.kept().setReports({{kUsb, pages::nvmeReport(kUsb, "good", kNow.toSecsSinceEpoch())}});
    {
        // This page is closed before the reports change, so the failed read below is shown by a
        // page made fresh over it.
        DrivePage page(kUsb, state, ui);
        page.resize(940, 700);
        picture(&page, QStringLiteral("drive-page-usb-bridge"));
        EXPECT_EQ(page.verdictCard()->headline()->text(), "Good");
        EXPECT_EQ(page.verdictCard()->metaLine()->text(),
                  "Portable SSD T7 \u00B7 firmware SVT02B6Q \u00B7 through the USB bridge (ASMedia) \u00B7 checked 5 "
                  "minutes ago");
        ASSERT_NE(page.overview()->grid(), nullptr);
        EXPECT_EQ(page.overview()->grid()->tiles()[0]->fields().value, "3 % used");
    }

    const QString why = QStringLiteral(
        "Linux can't read health data from this drive over USB: its ASMedia bridge returned less of the NVMe health "
        "log than was asked for. It isn't asked again until the drive is plugged in again.");
    // A failed read is a report too, with no source, an Unknown verdict and the reason in
    // unavailable. The card shows that reason word for word, and the overview falls back to its
    // no-data block although a report is in the store.
    HealthReport failed;
    failed.drive_key = kUsb;
    failed.time = kNow.toSecsSinceEpoch();
    failed.source = Source::None;
    failed.unavailable = Unavailable{why.toStdString(), std::nullopt, Cause::Bridge};
    failed.assessment.verdict = zelvar::verdict::Verdict::Unknown;
    drives.kept().setReports({{kUsb, failed}});
    DrivePage page(kUsb, state, ui);
    page.resize(760, 520);
    const QImage image = picture(&page, QStringLiteral("drive-page-usb-bridge-failed"));
    VerdictCard* card = page.verdictCard();
    EXPECT_EQ(card->headline()->text(), "No health data");
    EXPECT_EQ(card->sentence()->text(), why);
    const QRect c = in(card->card(), &page);
    EXPECT_TRUE(near(at(image, c.x() + 2, c.center().y()), over(Theme::raised().resolve(GetParam()), window())));
    EXPECT_EQ(page.overview()->block(), OverviewRules::Block::noData);
}

// In the narrowest window a sentence wraps, never between a number and its unit, though the
// sentence holds plain blanks: its filler is grown until, laid out with those blanks, its first
// line would end on "13".
TEST_P(DrivePageRender, NoLineEndsBetweenANumberAndItsUnitAt760) {
    HealthReport watch = report("watch", 0);
    // Puts the message into the one report and stores it again. It has to run before the page is
    // made, as sentenceAt760() does.
    const auto show = [&](const QString& message) {
        watch.assessment.reasons = {{ReasonCode::SpareLow, zelvar::verdict::Level::Watch, message.toStdString()}};
        drives.kept().setReports({{kInternal, watch}});
    };
    const QString tail = QStringLiteral(" 13 % of its rated life used, and it runs at 39 \u00B0C.");
    // The page is pictured before it is returned, so it is laid out and its widths can be
    // measured. The caller holds it, because the labels read from it die with it.
    const auto sentenceAt760 = [&](const QString& message, const QString& name) {
        show(message);
        auto page = std::make_unique<DrivePage>(kInternal, state, ui);
        page->resize(760, 520);
        picture(page.get(), name);
        return page;
    };
    // This first page serves only to learn how wide the sentence is at 760. The number of filler
    // words doesn't matter here.
    const auto probe =
        sentenceAt760(QStringLiteral("The drive reports that it has used") + QStringLiteral(" a").repeated(20) + tail,
                      QStringLiteral("drive-page-units-probe"));
    TextLabel* sentence = probe->verdictCard()->sentence();
    ASSERT_TRUE(sentence->text().contains(tail)) << sentence->text().toStdString();
    const int width = sentence->width();
    // Breaks the text as an ordinary layout would, in the label's font and width, and returns its
    // first line. The trailing blank is trimmed, or a line that ends on "13 " would not be seen to
    // end on "13".
    const auto plainFirstLine = [&](const QString& text) {
        QTextLayout layout(text, Theme::font(Theme::TextStyle::body));
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(width);
        layout.endLayout();
        return text.left(line.textLength()).trimmed();
    };
    QString message;
    // Each round adds one " a", moving the number slightly to the right until "13" is the last
    // word that fits and "%" falls to the next line. The limit ends the search if no length does
    // that.
    for (int n = 0; n < 200 && message.isEmpty(); ++n) {
        const QString candidate =
            QStringLiteral("The drive reports that it has used") + QStringLiteral(" a").repeated(n) + tail;
        if (plainFirstLine(candidate).endsWith(u"13")) message = candidate;
    }
    ASSERT_FALSE(message.isEmpty()) << "no filler ends the first line on the number at " << width;

    const auto page = sentenceAt760(message, QStringLiteral("drive-page-units-760"));
    sentence = page->verdictCard()->sentence();
    // The filler was fitted to the width of the first page. At any other width the line might
    // break elsewhere, and the checks below would pass without testing anything.
    ASSERT_EQ(sentence->width(), width);
    EXPECT_TRUE(sentence->text().startsWith(message)) << sentence->text().toStdString();  // plain bytes
    const QStringList lines = sentence->lines(width);
    ASSERT_GE(lines.size(), 2);
    EXPECT_FALSE(lines[0].endsWith(u"13")) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("13\u00A0%"))) << lines.join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Looks, DrivePageRender, ::testing::Values(Appearance::light, Appearance::dark),
                         testing::lookName);

class DrivePageBehaviour : public ::testing::Test, protected PageFixture {};

TEST_F(DrivePageBehaviour, TheFirstRunCardTellsThePreferencesAndGoes) {
    DrivePage page(kInternal, state, ui);
    // isVisible() is true only inside a window that is shown, unlike the isVisibleTo() used in the
    // render tests, so the page must be shown first.
    page.show();
    FirstRunCard* card = page.firstRunCard();
    ASSERT_TRUE(card->isVisible());
    EXPECT_FALSE(card->menuBarSwitch()->isChecked());
    EXPECT_EQ(card->menuBarSwitch()->text(), "Keep watching from the system tray");
    // Offered only while the desktop has a tray, following it as it comes and goes.
    state.tray.setAvailable(false);
    EXPECT_FALSE(card->menuBarSwitch()->isVisible());
    state.tray.setAvailable(true);
    ASSERT_TRUE(card->menuBarSwitch()->isVisible());
    // Keeping watching from the tray keeps Halvora when the window closes; unticked, neither.
    card->menuBarSwitch()->click();
    // storedBool() tells a setting stored as false from one never stored. Unticking has to write
    // false to both, not remove them.
    EXPECT_EQ(prefs.storedBool(Prefs::kShowInMenuBar), true);
    EXPECT_EQ(prefs.storedBool(Prefs::kKeepRunningInMenuBar), true);
    card->menuBarSwitch()->click();
    EXPECT_EQ(prefs.storedBool(Prefs::kShowInMenuBar), false);
    EXPECT_EQ(prefs.storedBool(Prefs::kKeepRunningInMenuBar), false);
    card->menuBarSwitch()->click();
    // Notifications are offered ticked and stay off until Done.
    EXPECT_EQ(card->notifySwitch()->text(), "Tell me when a drive needs attention");
    EXPECT_TRUE(card->notifySwitch()->isChecked());
    // The tick is only an offer: until Done is clicked no cause may be on in the preferences.
    for (const NotificationCause cause : allNotificationCauses) EXPECT_FALSE(prefs.notify(cause));
    card->doneButton()->click();
    EXPECT_FALSE(drives.firstRunCard());
    EXPECT_EQ(prefs.storedBool(Prefs::kFirstRunDone), true);
    EXPECT_FALSE(card->isVisible());
    for (const NotificationCause cause : allNotificationCauses) {
        // Done turns on the causes that mean a drive needs attention. Wear and tests stay off, so
        // a new cause would be expected on here unless it is added to this line.
        const bool attention = cause != NotificationCause::wear && cause != NotificationCause::tests;
        EXPECT_EQ(prefs.notify(cause), attention) << rawValue(cause);
    }
}

// Done switches the notifications on: a drive already in trouble is told of at once, not at the
// next check minutes later, and only once.
TEST_F(DrivePageBehaviour, DoneTellsOfADriveAlreadyInTroubleAtOnce) {
    const auto notifications = std::make_shared<testing::RecordingNotifications>();
    // The recorder is put in after the stores were built, so it must be in place before Done is
    // clicked. The test keeps its own pointer to read what was posted.
    services.notifications = notifications;
    drives.kept().setReports({{kInternal, report("watch")}});
    // The drive is shown at watch but no told level is set, and that difference is what makes it
    // untold. Posting sets toldLevel to watch, so the second tellUntold() finds nothing left to
    // say.
    drives.kept().editRecord(kInternal, [](DriveRecord& r) { r.shownLevel = VerdictLevel::watch; });
    DrivePage page(kInternal, state, ui);
    page.show();
    page.firstRunCard()->doneButton()->click();
    ASSERT_EQ(notifications->posted.size(), 1u);
    EXPECT_EQ(notifications->posted[0].title, "Macintosh SSD: Watch");
    EXPECT_EQ(notifications->posted[0].driveKey, kInternal);
    EXPECT_EQ(drives.kept().recordOf(kInternal)->toldLevel, VerdictLevel::watch);
    drives.tellUntold();
    EXPECT_EQ(notifications->posted.size(), 1u);
}

TEST_F(DrivePageBehaviour, TheFirstRunCardUntickedLeavesNotificationsOff) {
    DrivePage page(kInternal, state, ui);
    page.show();
    FirstRunCard* card = page.firstRunCard();
    card->notifySwitch()->click();
    card->doneButton()->click();
    EXPECT_EQ(prefs.storedBool(Prefs::kFirstRunDone), true);
    for (const NotificationCause cause : allNotificationCauses) EXPECT_FALSE(prefs.notify(cause));
    // The tray switch was never clicked, so Done must leave its setting unwritten. An empty value,
    // not false, is the proof.
    EXPECT_EQ(prefs.storedBool(Prefs::kKeepRunningInMenuBar), std::nullopt);
}

TEST_F(DrivePageBehaviour, TheTabPickerWritesTheStoreAndFillsTheTab) {
    DrivePage page(kInternal, state, ui);
    page.tabButton(PageTab::history)->click();
    EXPECT_EQ(ui.tab(), PageTab::history);
    // overview() is null while another tab shows, so callers must check it or choose the overview
    // first.
    EXPECT_EQ(page.overview(), nullptr);
    ASSERT_NE(page.tabView(), nullptr);

    // The other direction: the tab is chosen in the store, and the page follows with both its view
    // and its checked button.
    ui.setTab(PageTab::details);
    const auto* details = qobject_cast<DetailsTab*>(page.tabView());
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->key(), kInternal);
    EXPECT_TRUE(page.tabButton(PageTab::details)->isChecked());

    // The chosen tab stays for the next drive's page.
    DrivePage other(kUsb, state, ui);
    EXPECT_TRUE(other.tabButton(PageTab::details)->isChecked());
    ui.setTab(PageTab::overview);
    EXPECT_NE(other.overview(), nullptr);
}

// The tab picker is one stop for Tab, at the segment that shows, whichever way it was chosen, and
// its arrows choose the next segment with the focus following.
TEST_F(DrivePageBehaviour, TabReachesTheSelectedSegmentAndArrowsMoveIt) {
    // The ring's keyboard state is shared by the whole program, not held by this window. It is
    // reset here and again at the end so that tests don't affect each other.
    FocusRing::setKeyboard(false);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* before = new QPushButton(QStringLiteral("Check All"));
    column->addWidget(before);
    auto* page = new DrivePage(kInternal, state, ui);
    column->addWidget(page);
    window.show();
    window.activateWindow();
    // Without an active window there is no focus widget, and the key clicks below would have no
    // target, so the test stops here.
    ASSERT_TRUE(testing::windowActive(&window));

    ui.setTab(PageTab::details);  // as Ctrl+3 does
    const auto segment = [&](const QWidget* w) {
        for (const PageTab tab : allPageTabs)
            if (page->tabButton(tab) == w) return true;
        return false;
    };
    before->setFocus(Qt::TabFocusReason);
    // Other stops may lie between the button and the picker, so Tab is pressed until a segment has
    // the focus. Ten presses at most keep a picker that can't be reached from looping for ever.
    for (int stops = 0; stops < 10 && !segment(QApplication::focusWidget()); ++stops)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), page->tabButton(PageTab::details));
    EXPECT_TRUE(FocusRing::shown(page->tabButton(PageTab::details)));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_FALSE(segment(QApplication::focusWidget())) << "no other segment is a stop";

    // The arrows choose, and the ring goes with the choice; chosen elsewhere, the focus follows.
    page->tabButton(PageTab::details)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(ui.tab(), PageTab::history);
    EXPECT_EQ(QApplication::focusWidget(), page->tabButton(PageTab::history));
    // The focus is on a segment when the tab changes, so it moves along with the choice and the
    // next arrow starts from the segment that shows.
    ui.setTab(PageTab::overview);
    EXPECT_EQ(QApplication::focusWidget(), page->tabButton(PageTab::overview));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(ui.tab(), PageTab::overview) << "the first stays chosen";
    FocusRing::setKeyboard(false);
}

// Focus in a tab that goes stays with the tabs, rather than passing on round the window to the
// first button there is (the sidebar's).
TEST_F(DrivePageBehaviour, FocusInATabThatGoesStaysWithTheTabs) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* first = new QPushButton(QStringLiteral("Check All"));
    column->addWidget(first);
    auto* page = new DrivePage(kInternal, state, ui);
    column->addWidget(page);
    ui.setTab(PageTab::details);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(testing::windowActive(&window));
    auto* details = qobject_cast<DetailsTab*>(page->tabView());
    ASSERT_TRUE(details);
    // A button of the tab's own (the demo drive has no serial to copy).
    auto* inside = new QPushButton(QStringLiteral("Copy"), details);
    inside->show();
    inside->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(inside->hasFocus());

    ui.setTab(PageTab::overview);
    EXPECT_EQ(QApplication::focusWidget(), page->tabButton(PageTab::overview));
    EXPECT_FALSE(first->hasFocus());
}

TEST_F(DrivePageBehaviour, ADriveThatIsGone) {
    drives.kept().setReports({{kInternal, report("good")}});
    drives.kept().setTests({{kInternal, {readRecord()}}});
    // The drive leaves only the list. Its record, report and test stay in the kept store, and the
    // page is built from those.
    drives.list().setDrives({usbDrive()});
    DrivePage page(kInternal, state, ui);
    VerdictCard* card = page.verdictCard();
    EXPECT_EQ(card->headline()->text(), "Not connected");
    // Some locale data puts a narrow no-break space before AM or PM. It is turned into a plain one
    // so the text matches either way.
    EXPECT_EQ(QString(card->sentence()->text()).replace(u'\u202F', u' '),
              "Last seen Mar 14, 2026 at 9:26 AM. History is kept until you forget the drive.");
    EXPECT_EQ(card->metaLine()->text(), "APPLE SSD AP1024Z \u00B7 1 TB");
    EXPECT_FALSE(card->actionButton()->isVisibleTo(&page));
    EXPECT_FALSE(page.firstRunCard()->isVisibleTo(&page));
    OverviewTab* overview = page.overview();
    EXPECT_EQ(overview->block(), OverviewRules::Block::report);
    EXPECT_TRUE(overview->grid()->tiles()[0]->fields().dimmed);
    EXPECT_EQ(overview->grid()->spaceTile()->space().value, "Not connected");
    EXPECT_FALSE(overview->volumes()->isVisibleTo(&page));
    // A new test needs the drive, but old results don't, so only Run Again is disabled.
    EXPECT_FALSE(overview->lastTest()->runAgain()->isEnabled());
    overview->lastTest()->showResults()->click();
    EXPECT_EQ(ui.sheet(), WindowUI::Sheet::results(kInternal));

    // It comes back: live again.
    drives.list().setDrives({internalDrive(), usbDrive()});
    EXPECT_EQ(card->headline()->text(), "Good");
    EXPECT_FALSE(overview->grid()->tiles()[0]->fields().dimmed);
    EXPECT_TRUE(overview->volumes()->isVisibleTo(&page));
    EXPECT_TRUE(overview->lastTest()->runAgain()->isEnabled());
}

TEST_F(DrivePageBehaviour, HistoryIsReadAgainOnlyWhenTheRevisionChanges) {
    drives.kept().setReports({{kInternal, report("good")}});
    recordSamples(kInternal, 2);
    OverviewTab tab(kInternal, drives, ui, services);
    // Asks the tab for its grid on each call and keeps no tile, so the count is right even if the
    // grid has been made again in between.
    auto points = [&](const OverviewTab& t) { return t.grid()->tiles()[1]->fields().points.size(); };
    EXPECT_EQ(points(tab), 2u);

    // A new sample in the file, but no new revision: neither this tab nor a new one reads it.
    Sample s;
    // One minute before the clock is later than both recorded samples, the newest of which is an
    // hour old, so this is a third point and not a repeat.
    s.time = kNow.toSecsSinceEpoch() - 60;
    s.values.temperature_celsius = 40;
    HistoryFile::record(AppPaths::dataFile("history.json").toStdString(), kInternal, "Model", s);
    // A new report makes the tab refresh without touching the revision. If the refresh read the
    // file, the count would already be 3.
    drives.kept().setReports({{kInternal, report("watch")}});
    EXPECT_EQ(points(tab), 2u);
    OverviewTab again(kInternal, drives, ui, services);
    EXPECT_EQ(points(again), 2u);
    drives.kept().setHistoryRevision(drives.kept().historyRevision() + 1);
    EXPECT_EQ(points(tab), 3u);

    // A history file that does not read gives no history, and the tiles still show the report.
    testing::writeAll(AppPaths::dataFile("history.json"), "{ not history");
    drives.kept().setHistoryRevision(drives.kept().historyRevision() + 1);
    EXPECT_EQ(points(tab), 0u);
    // This value comes from the report, so losing the history empties the sparkline's points and
    // leaves the tile's text alone.
    EXPECT_EQ(tab.grid()->tiles()[0]->fields().value, "3 % used");

    // Without a report, a drive that is gone shows its newest sample.
    QFile::remove(AppPaths::dataFile("history.json"));
    drives.list().setDrives({usbDrive()});
    drives.kept().setReports({});
    // Comes last because it also raises the revision, which makes the open tab read the new file.
    // Its single sample is an hour before the clock, at 8:26.
    recordSamples(kInternal, 1);
    EXPECT_EQ(tab.block(), OverviewRules::Block::sample);
    EXPECT_TRUE(tab.grid()->tiles()[0]->fields().dimmed);
    // The expected time is formatted with the same default locale as the running program, so the
    // check doesn't depend on a 12-hour or 24-hour clock.
    EXPECT_TRUE(tab.grid()->tiles()[0]->fields().help->endsWith(" \u00B7 at " +
                                                               QLocale().toString(kNow.addSecs(-3600).time(), QLocale::ShortFormat)));
}

}  // namespace
}  // namespace halvora::views_drivepage_test
