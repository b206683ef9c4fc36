// SPDX-License-Identifier: GPL-3.0-or-later
// The main window rendered offscreen in the light and the dark palette: the sidebar as wide as
// its names ask where the window has room, with its hairline, the selected row highlighted and no
// other, the status bar's top line, the filled Run Tests… button, and a name from outside with a
// line break and a right-to-left override kept on its one row; an asleep drive raised by a finding,
// with its level in the sidebar and its cause on its page; a running test's facts line kept whole;
// the rename sheet.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QTest>
#include <QToolTip>
#include <functional>

#include "Model/AppState.hpp"
#include "Model/DriveStore.hpp"
#include "Model/StorageCenter.hpp"
#include "Model/TestCenter.hpp"
#include "Model/Toasts.hpp"
#include "Model/Wording.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/DrivePage.hpp"
#include "Views/FocusRing.hpp"
#include "Views/MainWindow.hpp"
#include "Views/PageComponents.hpp"
#include "Views/RenameSheet.hpp"
#include "Views/Sidebar.hpp"
#include "Views/StatusBar.hpp"
#include "Views/Toolbar.hpp"
#include "app_tests/page_samples.hpp"
#include "app_tests/views_support.hpp"
#include "app_tests/waits.hpp"
#include "app_tests/window_support.hpp"

namespace halvora::views_window_render_test {
namespace {

using testing::anyIn;
using testing::at;
using testing::near;
using testing::over;
using testing::tinted;

Drive drive(const std::string& key, const std::string& model, bool internal) {
    return testing::connectedDrive(key, internal, model);
}

class WindowRender : public testing::RenderTest {
protected:
    WindowRender() {
        HealthReport good, watch, bad;
        good.assessment.verdict = zelvar::verdict::Verdict::Good;
        watch.assessment.verdict = zelvar::verdict::Verdict::Watch;
        bad.assessment.verdict = zelvar::verdict::Verdict::ReplaceSoon;
        drives.list().setDrives({drive("I", "APPLE SSD", true), drive("E", "PSSD T7", false),
                                 drive("W", "WD Red", false),
                                 drive("N", "Name with\nline break and \u202Eoverride left open, and long", false)});
        DriveRecord gone;
        gone.key = "G";
        gone.autoName = "Old Backup";
        drives.kept().setRecords({{"G", gone}});
        drives.kept().setReports({{"I", good}, {"E", good}, {"W", watch}, {"N", bad}});
        ui.setSelection("E");
        state.schedule.setNextCheck(QDateTime::currentDateTimeUtc().addSecs(600));
    }
    ~WindowRender() override { view.reset(); }

    // Shows the window at the narrowest size and a large one, and runs `look` at each.
    void atTwoSizes(const std::function<void(QSize)>& look) {
        view = std::make_unique<MainWindowView>(state, ui);
        view->show();
        for (const QSize size : {QSize(760, 520), QSize(1600, 1000)}) {
            SCOPED_TRACE(size.width());
            view->resize(size);
            QApplication::processEvents();
            look(size);
        }
    }

    testing::DataDir data;
    Platform::Services services = Platform::Services::system();
    // The application's objects of this test's own.
    AppState state{services};
    DriveStore& drives = state.drives;
    TestCenter& tests = state.tests;
    StorageCenter& storage = state.storage;
    WindowUI ui{drives, tests};
    std::unique_ptr<MainWindowView> view;
};

TEST_P(WindowRender, SidebarWidthSelectionAndBars) {
    view = std::make_unique<MainWindowView>(state, ui);
    view->show();
    QApplication::processEvents();
    const QImage image = picture(view.get(), QStringLiteral("main-window"));
    ASSERT_EQ(image.width(), 2 * 1040);

    // As wide as its longest name asks, up to its widest (this one is longer still).
    Sidebar* side = view->sidebar();
    ASSERT_EQ(side->width(), MainWindowView::kSidebarMax);
    const QColor sidebar = over(Theme::inset().resolve(GetParam()), window());
    const QColor line = over(Theme::hairline().resolve(GetParam()), window());
    const qreal y = 600;  // below the rows, above the status bar
    EXPECT_TRUE(near(at(image, 299.5, y), sidebar));
    EXPECT_TRUE(near(at(image, 300.5, y), line));
    EXPECT_TRUE(near(at(image, 302.5, y), window()));

    const auto middleOf = [&](QWidget* row) {
        const QPoint p = row->mapTo(view.get(), QPoint(0, row->height() / 2));
        return QPointF(p.x() + 10.5, p.y() + 0.5);  // inside the highlight, before the icon
    };
    const QPointF selected = middleOf(side->row("E"));
    EXPECT_TRUE(near(at(image, selected.x(), selected.y()), over(Sidebar::selectionFill().resolve(GetParam()), sidebar)));
    for (const char* key : {"I", "W", "N", "G"}) {
        const QPointF other = middleOf(side->row(key));
        EXPECT_TRUE(near(at(image, other.x(), other.y()), sidebar)) << key;
    }
    // Every row keeps its one line, whatever its name holds.
    for (QWidget* row : side->rows()) EXPECT_EQ(row->height(), DriveRow::kMinHeight);

    const QColor bar = over(Theme::material().resolve(GetParam()), window());
    EXPECT_TRUE(near(at(image, 600, 700 - 27.5), over(Theme::hairline().resolve(GetParam()), bar)));
    EXPECT_TRUE(near(at(image, 600, 700 - 14), bar));

    ToolbarButton* run = view->toolbar()->runTestsButton();
    const QPoint fill = run->mapTo(view.get(), QPoint(4, run->height() / 2));
    EXPECT_TRUE(tinted(at(image, fill.x(), fill.y()), Theme::actionColor()));

    // Reached by the keyboard, its ring goes around the fill in the ring's colour.
    view->activateWindow();
    ASSERT_TRUE(testing::windowActive(view.get()));
    run->setFocus(Qt::TabFocusReason);
    FocusRing::setKeyboard(true);
    const QImage ringed = picture(view.get(), QStringLiteral("main-window-run-tests-focused"));
    FocusRing::setKeyboard(false);
    QColor ring = Theme::accent(run);
    ring.setAlphaF(0.6f);
    const QPoint above = run->mapTo(view.get(), QPoint(run->width() / 2, -2));
    EXPECT_TRUE(tinted(at(ringed, above.x(), above.y()), ring)) << "above the button";
    EXPECT_FALSE(tinted(at(image, above.x(), above.y()), ring)) << "no ring before the keyboard";
}

// A drive's name shows whole in the sidebar where the window has room for it; where it has not,
// it is cut short with one "…" and whole in the row's tooltip.
TEST_P(WindowRender, SidebarNamesShowWholeWhereTheWindowHasRoom) {
    drives.list().setDrives({drive("I", "APPLE SSD", true), drive("E", "Samsung Portable SSD T7 Shield", false)});
    view = std::make_unique<MainWindowView>(state, ui);
    view->show();
    Sidebar* side = view->sidebar();
    DriveRow* row = side->row("E");
    ASSERT_TRUE(row);
    const int need = row->neededWidth();
    ASSERT_GT(need, MainWindowView::kSidebarIdeal);
    ASSERT_LE(need, MainWindowView::kSidebarMax);
    const auto tooltip = [&] {
        const QPoint at(int(row->nameRect().center().x()), row->height() / 2);
        QHelpEvent help(QEvent::ToolTip, at, row->mapToGlobal(at));
        QApplication::sendEvent(row, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    struct Case {
        QSize size;
        int sidebar;
        bool whole;
    } cases[] = {
        {{1600, 1000}, need, true}, {{1040, 700}, need, true}, {{760, 520}, MainWindowView::kSidebarIdeal, false}};
    for (const Case& c : cases) {
        view->resize(c.size);
        QApplication::processEvents();
        const std::string at = std::to_string(c.size.width());
        EXPECT_EQ(side->width(), c.sidebar) << at;
        EXPECT_EQ(row->nameRect().width() >= QFontMetricsF(Theme::font(Theme::TextStyle::body))
                                                 .horizontalAdvance(QStringLiteral("Samsung Portable SSD T7 Shield")),
                  c.whole)
            << at;
        EXPECT_EQ(tooltip(), c.whole ? QString() : QStringLiteral("Samsung Portable SSD T7 Shield")) << at;
        picture(view.get(), QStringLiteral("main-window-names-%1").arg(c.size.width()));
    }
    QToolTip::hideText();
}

// A drive whose test is paused shows it in the sidebar: "Paused" beside a ring that stands still
// out of the accent colour, where a running test's ring is drawn in it.
TEST_P(WindowRender, APausedTestLooksPausedInTheSidebar) {
    TestRun run;
    run.driveKey = "W";  // not the selected row, whose highlight is tinted
    run.tests = {{TestKind::readFiles, Volume{}, 0}};
    JobSnapshot half;
    half.progress.fraction = 0.6;
    run.snapshots["read_files"] = half;
    tests.setRun(run);
    view = std::make_unique<MainWindowView>(state, ui);
    view->resize(760, 520);
    view->show();
    DriveRow* row = view->sidebar()->row("W");
    ASSERT_TRUE(row);
    const auto ringInAccent = [&](const QString& name) {
        const QImage image = picture(view.get(), name);
        const QRectF mark = row->markRect().translated(row->mapTo(view.get(), QPoint(0, 0)));
        return anyIn(image, mark, [&](const QColor& c) { return tinted(c, Theme::accent(row)); });
    };
    EXPECT_TRUE(ringInAccent(QStringLiteral("main-window-test-running")));
    EXPECT_EQ(row->mark().label, "");
    tests.setPaused(true);
    EXPECT_EQ(row->mark().label, "Paused");
    EXPECT_EQ(row->accessibleDescription(), "Read test, 60 percent, paused");
    EXPECT_FALSE(ringInAccent(QStringLiteral("main-window-test-paused")));
}

// An asleep disk a read test's finding raised to Replace soon shows the level beside its moon in
// the sidebar, and says why on its page with what its last check read itself (Watch), in the
// narrowest window and a large one; a drive whose read failed shows its level beside its mark too.
TEST_P(WindowRender, ARaisedAsleepDriveSaysWhy) {
    const QString finding =
        QStringLiteral("The read test found 12 files that can\u2019t be read. Back it up now and plan a replacement.");
    Drive sleepy = drive("S", "ST4000VN008", false);
    sleepy.health_support.kind = HealthSupport::Kind::Ata;
    drives.list().setDrives({drive("I", "APPLE SSD", true), sleepy, drive("F", "Flaky SSD", false)});
    DriveRecord record;
    record.key = "S";
    record.autoName = "Sleepy Disk";
    record.lastCheck = QDateTime(QDate(2026, 3, 14), QTime(8, 25), Qt::LocalTime);
    record.lastRawLevel = record.lastCheckLevel = VerdictLevel::watch;
    record.shownLevel = VerdictLevel::replaceSoon;
    record.shownSentence = finding.toStdString();
    // And one its last read failed, which it showed at Watch before.
    DriveRecord flaky;
    flaky.key = "F";
    flaky.autoName = "Flaky SSD";
    flaky.shownLevel = flaky.lastRawLevel = flaky.lastCheckLevel = VerdictLevel::watch;
    drives.kept().setRecords({{"S", record}, {"F", flaky}});
    drives.kept().setAsleep({"S"});
    drives.kept().setFailures({{"F", "The drive stopped answering."}});
    ui.setSelection("S");

    atTwoSizes([&](QSize size) {
        DriveRow* row = view->sidebar()->row("S");
        ASSERT_TRUE(row);
        const QImage image = picture(view.get(), QStringLiteral("main-window-asleep-raised-%1").arg(size.width()));
        EXPECT_EQ(row->mark().symbol, "moon.zzz");
        ASSERT_TRUE(row->mark().level);
        const QRectF level = row->levelRect().translated(row->mapTo(view.get(), QPoint(0, 0)));
        EXPECT_TRUE(anyIn(image, level, [&](const QColor& c) { return tinted(c, Theme::red().resolve(row)); }));
        EXPECT_GE(row->levelRect().left(), row->nameRect().right());
        DriveRow* failed = view->sidebar()->row("F");
        ASSERT_TRUE(failed && failed->mark().level);
        EXPECT_EQ(failed->mark().level->help, "Watch");
        auto* page = qobject_cast<DrivePage*>(view->pageView());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->verdictCard()->headline()->text(), "Asleep");
        EXPECT_EQ(QString(page->verdictCard()->sentence()->text()).replace(u'\u202F', u' '),
                  finding + " The last check was at 8:25 AM: Watch. Checking now would wake the drive.");
    });
}

// A running test's facts line, in the narrowest window and a large one, drops whole facts, never a
// unit: at 760 points it once read "112,377 files read · 228…".
TEST_P(WindowRender, ATestsFactsStayWhole) {
    TestRun run;
    run.driveKey = "I";
    run.tests = {{TestKind::readFiles, Volume{}, 0}};
    run.snapshots["read_files"] = pages::reading(
        {.files = 112'377, .done = 228'400'000'000, .total = 1'000'000'000'000, .rate = 83'000'000, .fraction = 0.23});
    tests.setRun(run);
    ui.setSelection("I");
    const QStringList facts{"112,377 files read", "228.4 GB of 1 TB", "83 MB/s"};
    const QString dot = QString::fromUtf16(kFactSeparator);

    atTwoSizes([&](QSize size) {
        auto* page = qobject_cast<DrivePage*>(view->pageView());
        ASSERT_TRUE(page && page->testBanner()->isVisibleTo(page));
        picture(view.get(), QStringLiteral("main-window-test-facts-%1").arg(size.width()));
        TextLabel* detail = page->testBanner()->banner()->detailLabel();
        const QStringList shown = detail->lines(detail->width());
        ASSERT_EQ(shown.size(), 1);
        // Whole facts in their order: at least the first, and the others whole or gone.
        const QStringList parts = shown[0].split(dot);
        EXPECT_EQ(parts[0], facts[0]) << shown[0].toStdString();
        for (const QString& part : parts) EXPECT_TRUE(facts.contains(part)) << shown[0].toStdString();
        if (size.width() > 760) {
            EXPECT_EQ(shown[0], facts.join(dot));
        }
    });
    tests.setRun(std::nullopt);
}

TEST_P(WindowRender, RenameSheet) {
    DriveRecord record;
    record.key = "E";
    record.model = "PSSD T7";
    record.autoName = "Samsung PSSD T7";
    record.customName = "Travel";
    drives.kept().setRecords({{"E", record}});
    RenameSheet sheet("E", drives, {});
    sheet.adjustSize();
    const QImage image = picture(&sheet, QStringLiteral("rename-sheet"));
    EXPECT_EQ(sheet.width(), 460);
    EXPECT_EQ(sheet.nameField()->text(), "Travel");
    Button* rename = sheet.renameButton();
    const QPoint fill = rename->mapTo(&sheet, QPoint(6, rename->height() / 2));
    EXPECT_TRUE(tinted(at(image, fill.x(), fill.y()), Theme::actionColor()));
    // The note wraps inside the sheet, below the field.
    EXPECT_GT(sheet.note()->mapTo(&sheet, QPoint(0, 0)).y(), sheet.nameField()->mapTo(&sheet, QPoint(0, 0)).y());
    EXPECT_LE(sheet.note()->mapTo(&sheet, QPoint(sheet.note()->width(), 0)).x(), 460 - 24);
}

INSTANTIATE_TEST_SUITE_P(Looks, WindowRender, ::testing::Values(Appearance::light, Appearance::dark), testing::lookName);

}  // namespace
}  // namespace halvora::views_window_render_test
