// SPDX-License-Identifier: GPL-3.0-or-later
// The drive's own self-test in the window: the tests sheet's section (offers, running with Stop, a
// refusal, none offered) and the Details tab's log table, rendered in light and dark on a demo drive
// whose reading is given a self-test by hand, at a narrow and a wide size; the history's self-test
// lines and chart marks as tables, and a chart with its marks rendered.
#include <gtest/gtest.h>

#include <QLayout>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include "Model/DriveSelfTests.hpp"
#include "Model/Platform.hpp"
#include "Model/Toasts.hpp"
#include "ViewRules/DetailRules.hpp"
#include "ViewRules/HistoryRules.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/DetailsTab.hpp"
#include "Views/DrivePage.hpp"
#include "Views/DriveSelfTestSection.hpp"
#include "Views/HistoryChart.hpp"
#include "Views/MainWindow.hpp"
#include "Views/Sidebar.hpp"
#include "Views/Snapshot.hpp"
#include "Views/TestsSheet.hpp"
#include "app_tests/drive_pages_support.hpp"
#include "app_tests/drive_self_test_samples.hpp"

namespace halvora::views_drive_self_test_test {
namespace {

using testing::anyIn;
using testing::DemoRenderTest;
using testing::tinted;

DriveSelfTestEntry entry(std::string kind, std::string result, std::uint64_t hours,
                         std::optional<std::uint64_t> lba = std::nullopt) {
    return testing::selfTestEntry(std::move(kind), std::move(result), hours, lba);
}

DriveSelfTest offered() {
    return testing::offeringAll({entry("extended", "failed_read", 41'234, 1'953'525'167),
                                 entry("short", "aborted_by_host", 41'230), entry("short", "passed", 40'001)});
}

// Where a widget lies in the picture of `root`.
QRect placeOf(const QWidget* widget, const QWidget* root) {
    return {widget->mapTo(root, QPoint(0, 0)), widget->size()};
}

// The widget lies whole inside `root`'s own rectangle.
bool inside(const QWidget* widget, const QWidget* root) { return root->rect().contains(placeOf(widget, root)); }

class DriveSelfTestRender : public DemoRenderTest {
protected:
    // The demo's ATA drive, its reading given `test`.
    std::string give(const std::optional<DriveSelfTest>& test) {
        const std::string key = demo("disk9").key;
        auto reports = drives.reports();
        reports[key].drive_self_test = test;
        drives.kept().setReports(std::move(reports));
        return key;
    }
    // The sheet at its top, where the self-test section is, first of the tests.
    static DriveSelfTestSection* shownSection(TestsSheet& sheet) {
        // Shown once, so the choices built as the drive's reading came settle before any picture,
        // as the window's event loop would let them before it paints.
        (void)Snapshot::render(&sheet, 1);
        auto* view = static_cast<ConfigureView*>(sheet.view());
        QScrollArea* scroll = view->scaffold()->scrollArea();
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->minimum());
        DriveSelfTestSection* section = view->driveSelfTestSection();
        // First of the tests, under the failing drive's word to back up first.
        const QLayout* content = section->parentWidget()->layout();
        EXPECT_EQ(content->indexOf(view->backupFirstLine()), 0);
        EXPECT_EQ(content->indexOf(section), 1);
        return section;
    }
};

TEST_P(DriveSelfTestRender, TheSheetOffersTheDrivesOwnTestsAndShowsARefusal) {
    startDemo();
    const std::string key = give(offered());
    TestsSheet sheet(key, drives, tests, selfTests, services);
    ASSERT_EQ(sheet.mode(), TestsSheet::Mode::configure);
    sheet.adjustSize();
    auto* section = shownSection(sheet);
    ASSERT_TRUE(section->isVisibleTo(&sheet));
    QStringList lines;
    for (auto* c : section->choices()) lines << c->text();
    EXPECT_EQ(lines,
              (QStringList{"Short, about 2 minutes", "Extended, about 95 minutes", "Conveyance, about 5 minutes"}));
    EXPECT_TRUE(section->choices()[0]->isChecked());
    EXPECT_TRUE(section->introText()->isVisibleTo(&sheet));
    EXPECT_TRUE(section->startButton()->isVisibleTo(&sheet));
    EXPECT_FALSE(section->stopButton()->isVisibleTo(&sheet));
    EXPECT_FALSE(section->refusalText()->isVisibleTo(&sheet));
    const QImage image = picture(&sheet, QStringLiteral("drive-self-test-sheet-offers"));
    EXPECT_TRUE(inside(section->startButton(), &sheet));
    for (auto* choice : section->choices()) {
        EXPECT_TRUE(choice->isVisibleTo(&sheet));
        EXPECT_TRUE(inside(choice, &sheet)) << choice->text();
    }
    (void)image;

    // Return on a choice starts the self-test, the section's own default, never the sheet's Start.
    int sheetStarts = 0;
    auto* configure = static_cast<ConfigureView*>(sheet.view());
    QObject::connect(configure->startButton(), &QPushButton::clicked, [&] { ++sheetStarts; });
    drives.setEngine(nullptr);
    section->choices()[2]->setFocus();
    QTest::keyClick(section->choices()[2], Qt::Key_Return);
    EXPECT_EQ(sheetStarts, 0);
    ASSERT_EQ(selfTests.refusal(key), "The drive engine isn\u2019t running.");  // it asked the drive
    EXPECT_FALSE(tests.run());

    // A start that can't be sent: the sentence shows in the section, in orange.
    drives.setEngine(nullptr);
    section->choices()[1]->click();
    EXPECT_EQ(section->chosen(), "extended");
    section->startButton()->click();
    ASSERT_EQ(selfTests.refusal(key), "The drive engine isn\u2019t running.");
    EXPECT_TRUE(section->refusalText()->isVisibleTo(&sheet));
    EXPECT_EQ(section->refusalText()->text(), *selfTests.refusal(key));
    shownSection(sheet);
    const QImage refused = picture(&sheet, QStringLiteral("drive-self-test-sheet-refused"));
    EXPECT_TRUE(inside(section->refusalText(), &sheet));
    EXPECT_TRUE(anyIn(refused, placeOf(section->refusalText()->parentWidget(), &sheet),
                      [this](const QColor& c) { return tinted(c, Theme::orange().resolve(GetParam())); }));
}

TEST_P(DriveSelfTestRender, WhileTheDriveTestsTheSheetShowsItsProgressAndStop) {
    startDemo();
    DriveSelfTest test = offered();
    test.running = DriveSelfTestProgress{halvora::testing::kindOf("extended"), 40};
    const std::string key = give(test);
    TestsSheet sheet(key, drives, tests, selfTests, services);
    sheet.adjustSize();
    auto* section = shownSection(sheet);
    EXPECT_EQ(section->runningTitle()->text(), "Extended self-test running");
    EXPECT_EQ(section->progressText()->text(), "About 38 minutes left");
    EXPECT_TRUE(section->stopButton()->isVisibleTo(&sheet));
    EXPECT_FALSE(section->startButton()->isVisibleTo(&sheet));
    const QImage image = picture(&sheet, QStringLiteral("drive-self-test-sheet-running"));
    EXPECT_TRUE(inside(section->stopButton(), &sheet));
    EXPECT_TRUE(selfTests.polling());
    (void)image;

    // Escape closes the sheet, never the test, even with the focus on Stop.
    section->stopButton()->setFocus();
    QTest::keyClick(section->stopButton(), Qt::Key_Escape);
    EXPECT_FALSE(selfTests.busy(key));
    EXPECT_FALSE(selfTests.refusal(key));
    EXPECT_TRUE(selfTests.running(key));

    // Stop that can't be sent says so beside the running test.
    drives.setEngine(nullptr);
    section->stopButton()->click();
    EXPECT_TRUE(section->refusalText()->isVisibleTo(&sheet));
    EXPECT_TRUE(section->stopButton()->isVisibleTo(&sheet));
}

// While the drive tests, the sidebar row and the page's header say how far, with the sheet closed;
// at its end the sheet shows how it came out and a toast says it.
TEST_P(DriveSelfTestRender, TheWindowShowsARunningTestAndItsEnd) {
    startDemo();
    DriveSelfTest test = offered();
    test.running = DriveSelfTestProgress{halvora::testing::kindOf("extended"), 75};
    const std::string key = give(test);
    ui.setSelection(key);
    MainWindowView window(state, ui);
    for (const QSize size : {QSize(760, 520), QSize(1400, 900)}) {
        window.resize(size);
        const QImage image = picture(&window, QStringLiteral("drive-self-test-window-running-%1").arg(size.width()));
        DriveRow* row = window.sidebar()->row(key);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->mark().label, "25 %");
        EXPECT_EQ(row->mark().help, "Self-test 25 %");
        EXPECT_EQ(row->accessibleDescription(), "Self-test 25 %");
        EXPECT_GT(row->nameRect().width(), 0) << size.width();
        auto* page = window.detail()->findChild<DrivePage*>();
        ASSERT_TRUE(page);
        TextLabel* line = page->verdictCard()->selfTestLine();
        EXPECT_TRUE(line->isVisibleTo(&window));
        // 75 % of the drive's own 95 minutes are left.
        EXPECT_EQ(line->text(), "Extended self-test running \u00B7 25 % done \u00B7 About 72 minutes left");
        EXPECT_TRUE(inside(line, &window)) << size.width();
        (void)image;
    }

    TestsSheet sheet(key, drives, tests, selfTests, services);
    DriveSelfTest done = offered();
    done.log->insert(done.log->begin(), entry("extended", "passed", 41'300));
    give(done);
    auto* section = shownSection(sheet);
    EXPECT_TRUE(section->resultText()->isVisibleTo(&sheet));
    EXPECT_EQ(section->resultText()->text(), "Self-test passed on \u201C" + drives.name(key) +
                                                 "\u201D \u00B7 Extended self-test \u00B7 41,300 power-on hours");
    EXPECT_TRUE(section->startButton()->isVisibleTo(&sheet));
    const QImage ended = picture(&sheet, QStringLiteral("drive-self-test-sheet-ended"));
    EXPECT_TRUE(inside(section->resultText(), &sheet));
    (void)ended;
    ASSERT_EQ(state.toasts.items().size(), 1u);
    EXPECT_EQ(state.toasts.items()[0].title, "Self-test passed on \u201C" + drives.name(key) + "\u201D");
    EXPECT_FALSE(window.sidebar()->row(key)->mark().label.size());
    EXPECT_FALSE(window.detail()->findChild<DrivePage*>()->verdictCard()->selfTestLine()->isVisibleTo(&window));
}

TEST_P(DriveSelfTestRender, ADriveThatOffersNoneSaysWhyAndOneWithoutAWordShowsNoSection) {
    startDemo();
    DriveSelfTest none;
    none.why_not = "The ASMedia ASM2362 bridge can\u2019t pass a self-test to its drive.";
    const std::string key = give(none);
    TestsSheet sheet(key, drives, tests, selfTests, services);
    sheet.adjustSize();
    auto* section = shownSection(sheet);
    EXPECT_TRUE(section->whyNotText()->isVisibleTo(&sheet));
    EXPECT_EQ(section->whyNotText()->text(), "The ASMedia ASM2362 bridge can\u2019t pass a self-test to its drive.");
    // Not "You can keep using it…" ahead of saying it can't run.
    EXPECT_FALSE(section->introText()->isVisibleTo(&sheet));
    EXPECT_TRUE(section->choices().empty());
    picture(&sheet, QStringLiteral("drive-self-test-sheet-none"));

    // A drive whose readings never spoke of a self-test (a reading that fails later keeps what the
    // last one said).
    give(std::nullopt);
    EXPECT_TRUE(section->isVisibleTo(&sheet));
    DriveSelfTestCenter fresh(drives, state.toasts, services);
    DriveSelfTestSection silent(key, drives.list(), fresh);
    EXPECT_TRUE(silent.isHidden());
}

TEST_P(DriveSelfTestRender, TheDetailsListTheLogNewestFirstAtEverySize) {
    startDemo();
    const std::string key = give(offered());
    for (const int width : {480, 1300}) {
        DetailsTab tab(key, drives.list(), services);
        tab.resize(width, 1400);
        tab.adjustSize();
        tab.resize(width, tab.sizeHint().height());
        const QImage image = picture(&tab, QStringLiteral("drive-self-test-details-%1").arg(width));
        QTableView* table = tab.selfTestTable();
        ASSERT_TRUE(table->isVisibleTo(&tab));
        ASSERT_EQ(table->model()->rowCount(), 3);
        EXPECT_EQ(table->model()->index(0, 2).data().toString(), "Failed: read");
        EXPECT_EQ(table->model()->index(0, 3).data().toString(), "1,953,525,167");
        EXPECT_EQ(table->model()->index(2, 3).data().toString(), "\u2014");
        EXPECT_TRUE(inside(table, &tab)) << width;
        // Every column's title shows whole, and the failure is in the error colour.
        int columns = 0;
        for (int c = 0; c < 4; ++c) columns += table->columnWidth(c);
        EXPECT_LE(columns, table->width()) << width;
        const QRect firstRow(table->mapTo(&tab, QPoint(table->columnViewportPosition(2), 32)),
                             QSize(table->columnWidth(2), 24));
        EXPECT_TRUE(anyIn(image, firstRow, [this](const QColor& c) {
            return tinted(c, Theme::errorText().resolve(GetParam()));
        })) << width;
    }
    // A drive whose log holds nothing yet says so; a reading without a log shows no section.
    DriveSelfTest empty = offered();
    empty.log = std::vector<DriveSelfTestEntry>{};
    give(empty);
    DetailsTab tab(key, drives.list(), services);
    EXPECT_FALSE(tab.selfTestTable()->isVisibleTo(&tab));
    EXPECT_TRUE(tab.selfTestEmpty()->isVisibleTo(&tab));
    DriveSelfTest unread = offered();
    unread.log.reset();
    give(unread);
    EXPECT_FALSE(tab.selfTestEmpty()->isVisibleTo(&tab));
    EXPECT_FALSE(tab.selfTestTable()->isVisibleTo(&tab));
}

TEST_P(DriveSelfTestRender, AChartMarksTheSelfTestsInItsSpan) {
    ChartSpec spec;
    spec.title = QStringLiteral("Temperature");
    spec.summary = QStringLiteral("Between 30 and 40");
    spec.height = 100;
    for (int i = 0; i <= 24; ++i) spec.points.push_back({1'700'000'000.0 + i * 3600.0, 30.0 + (i % 7), 0});
    spec.events = {
        {1'700'000'000.0 + 6 * 3600.0, false}, {1'700'000'000.0 + 18 * 3600.0, true}, {1'600'000'000.0, true}};
    HistoryChart chart(spec);
    chart.resize(600, 160);
    const QImage image = picture(&chart, QStringLiteral("drive-self-test-chart-marks"));
    const QColor red = Theme::errorText().resolve(GetParam());
    EXPECT_TRUE(anyIn(image, QRectF(0, 0, 600, 160), [&](const QColor& c) { return tinted(c, red); }));
}

INSTANTIATE_TEST_SUITE_P(Looks, DriveSelfTestRender, ::testing::Values(Appearance::light, Appearance::dark),
                         testing::lookName);

TEST(DriveSelfTestWords, TheLogRowsAndTheHistoryLines) {
    EXPECT_EQ(
        DetailRules::selfTestRows({entry("extended", "failed_read", 41'234, 12'345), entry("unknown", "passed", 7)}),
        (std::vector<DetailRules::DriveSelfTestRow>{{"41,234", "Extended", "Failed: read", "12,345", true},
                                                    {"7", "Self-test", "Passed", "\u2014", false}}));
    EXPECT_TRUE(DetailRules::selfTestRows({}).empty());

    // Kept when Halvora first saw them, dated by the drive's hours: the first two seen together at
    // its start, a week and a day before; the third seen, and run, later.
    const double now = 1'700'172'800.0 + 3600.0;
    const std::vector<DriveSelfTestLine> kept{
        {1'700'172'800, halvora::testing::kindOf("extended"), halvora::testing::outcomeOf("failed_read"), 1258, 5,
         1'700'172'800 - 7 * 86'400},
        {1'700'172'800, halvora::testing::kindOf("short"), halvora::testing::outcomeOf("passed"), 1234, std::nullopt,
         1'700'172'800 - 86'400},
        {1'700'176'000, halvora::testing::kindOf("short"), halvora::testing::outcomeOf("aborted_by_host"), 1282,
         std::nullopt, 1'700'176'000 - 1800},
        {1'700'176'000, halvora::testing::kindOf("short"), halvora::testing::outcomeOf("passed"), 99'999, std::nullopt,
         std::nullopt}};
    const auto lines = HistoryRules::selfTestLines(kept, now - 3 * 86'400.0, now);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].words, "Short self-test: Stopped \u00B7 1,282 power-on hours");
    EXPECT_EQ(lines[0].date, "in the last hour");
    EXPECT_FALSE(lines[0].failed);
    EXPECT_EQ(lines[1].words, "Short self-test: Passed \u00B7 1,234 power-on hours");
    EXPECT_EQ(lines[1].date, "about 25 hours ago");
    const auto all = HistoryRules::selfTestLines(kept, std::nullopt, now);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[2].words, "Extended self-test: Failed: read at block 5 \u00B7 1,258 power-on hours");
    EXPECT_EQ(all[2].date, "about 7 days ago");
    EXPECT_EQ(all[2].time, 1'700'172'800.0 - 7 * 86'400);
    EXPECT_TRUE(all[2].failed);
    EXPECT_EQ(all[3].date, "date unknown");

    // On the charts only what ran within the range and the drive's history: not the failure from
    // before the first sample, nor the one without a date.
    EXPECT_EQ(HistoryRules::selfTestEvents(kept, std::nullopt, 1'700'172'800.0 - 2 * 86'400),
              (std::vector<ChartEvent>{{1'700'172'800.0 - 86'400, false}, {1'700'176'000.0 - 1800, false}}));
    EXPECT_EQ(HistoryRules::selfTestEvents(kept, now - 3600, 1'700'000'000.0),
              (std::vector<ChartEvent>{{1'700'176'000.0 - 1800, false}}));
    EXPECT_TRUE(HistoryRules::selfTestEvents(kept, std::nullopt, std::nullopt).empty());

    struct Case {
        double hoursAgo;
        const char* words;
    } cases[] = {{0, "in the last hour"},         {1, "about 1 hour ago"},        {47.4, "about 47 hours ago"},
                 {168, "about 7 days ago"},       {59 * 24, "about 59 days ago"}, {90 * 24, "about 3 months ago"},
                 {800 * 24, "about 2 years ago"}, {-5, "in the last hour"}};
    for (const Case& c : cases)
        EXPECT_EQ(HistoryRules::ranWhen(1'000'000'000, 1'000'000'000 + c.hoursAgo * 3600), c.words) << c.hoursAgo;
    EXPECT_EQ(HistoryRules::ranWhen(std::nullopt, now), "date unknown");
}

}  // namespace
}  // namespace halvora::views_drive_self_test_test
