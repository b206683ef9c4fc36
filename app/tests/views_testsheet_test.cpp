// SPDX-License-Identifier: GPL-3.0-or-later
// The tests sheet and the results sheet: rendered in light and dark at 1× and 2× with a look at
// what a user sees (the 820-point width, the prominent Start, an orange blocker, the live row, the
// demo's failing and watched drives with the backup first), their behaviour on runs set by hand
// (Cancel asks once a run is under way), that a progress update repaints only the rows it changed,
// and one whole test on the demo engine: plan a read test, start, pause, resume, finish, and find
// its record in the results sheet.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <map>

#include "Model/AppState.hpp"
#include "Model/DriveStore.hpp"
#include "Model/Platform.hpp"
#include "Model/Prefs.hpp"
#include "Model/TestCenter.hpp"
#include "Model/VerdictRules.hpp"
#include "Views/CancelQuestion.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/DrivePage.hpp"
#include "Views/DriveSelfTestSection.hpp"
#include "Views/MainWindow.hpp"
#include "Views/PageComponents.hpp"
#include "Views/ResultsSheet.hpp"
#include "Views/ReturnKey.hpp"
#include "Views/RunningView.hpp"
#include "Views/Snapshot.hpp"
#include "Views/TestsSheet.hpp"
#include "app_tests/drive_pages_support.hpp"
#include "app_tests/drive_self_test_samples.hpp"
#include "app_tests/page_samples.hpp"
#include "app_tests/stores_support.hpp"
#include "app_tests/views_support.hpp"
#include "app_tests/waits.hpp"

namespace halvora::views_testsheet_test {
namespace {

using testing::anyIn;
using testing::renderPath;
using testing::tinted;
using testing::waitUntil;
using Mode = TestsSheet::Mode;

// The stored record, the drive built by external() and the sheets share this key. With no drive
// listed under it, a sheet opens in Mode::notConnected, as ADriveThatIsNotConnected shows.
const std::string kKey = "X10|S1";
// A fixed moment in UTC. The fixture's clock returns it and the record dates are counted from it,
// so ages and elapsed times come out the same on each run.
const QDateTime kNow = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53), Qt::UTC);
// 2^30 bytes. It serves both as the size of the speed test in run() and, doubled, as the free
// space of the read-only volume.
constexpr std::int64_t GiB = 1'073'741'824;

// Builds a mounted volume of 2 TB. The free space is in bytes, and writable is true unless a test
// passes false to provoke a blocker.
Volume mounted(const char* bsd, const char* name, const char* mount, std::int64_t free, bool writable = true) {
    return pages::volume({.bsd = bsd, .name = name, .mount = mount, .filesystem = "apfs", .size = 2'000'000'000'000,
                          .free = free, .writable = writable});
}

// Wraps the volumes in a drive under kKey. An empty list is valid and means a connected drive with
// nothing mounted, which is not the same case as a drive missing from the list.
Drive external(std::vector<Volume> volumes) {
    return pages::drive({.key = kKey, .volumes = std::move(volumes)});
}

// Holds the stores without deriving from a gtest class, so that the parameterised SheetRender and
// the plain SheetBehaviour can both mix it in. The order of the members matters: the state is
// built from the services, the references point into the state, and the window's UI takes those
// references.
class SheetFixture {
protected:
    // Fills two stores that are set apart from each other: the kept record, which carries the
    // name, and the list of connected drives. That is why a test can empty the list and still read
    // "Test Work SSD" in the header. The second volume is read-only and comes second in the list,
    // so the defaults settle on "Work".
    SheetFixture() {
        DriveRecord record;
        record.key = kKey;
        record.autoName = "Work SSD";
        record.lastSeen = kNow;
        drives.kept().setRecords({{kKey, record}});
        drives.list().setDrives({external({mounted("disk4s1", "Work", "/Volumes/Work", 600'000'000'000),
                                           mounted("disk4s2", "Media", "/Volumes/Media", 2 * GiB, false)})});
    }
    // Widgets given to deleteLater() wait for an event loop that a test doesn't run. Delivering
    // those events here, in the destructor's body, deletes them while the stores they refer to
    // still exist, since members are destroyed after the body.
    ~SheetFixture() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // A run of three tests on the drive, the second one going.
    TestRun run() const {
        // Builds the run by hand, with no engine behind it. Index 1 makes the speed test the
        // current one. The read test has a completed snapshot, and the check has none, which is
        // what makes its section show as waiting. The start time is left unset, which matters to
        // the tests that press Cancel.
        TestRun r;
        r.driveKey = kKey;
        r.driveName = "Work SSD";
        // A copy of the first listed volume, so a drive with at least one volume has to be in the
        // list when run() is called.
        const Volume work = drives.drives()[0].volumes[0];
        r.tests = {{TestKind::readFiles, work, 0}, {TestKind::speed, work, GiB}, {TestKind::fsCheck, work, 0}};
        r.index = 1;
        JobSnapshot read;
        read.kind = JobKind::ReadFiles;
        read.state = JobState::Completed;
        ReadFilesResult found;
        found.files_read = 1204;
        found.bytes_read = 412'000'000'000;
        found.seconds = 2280;
        found.read_mb_s = 180;
        read.result = found;
        // Snapshots are filed under the kind's text name, not under its position in the list of
        // tests. Tests that change the speed test's progress write to the same "speed" key.
        r.snapshots["read_files"] = read;
        r.snapshots["speed"] = progress(0.42);
        return r;
    }
    // Makes a running speed-test snapshot whose numbers agree with each other. For 0.42, 42 GB of
    // 100 GB are done; the remaining 58 GB at 200 MB/s take 290 seconds, which the sheet words as
    // "About 5 minutes left".
    static JobSnapshot progress(double fraction) {
        JobSnapshot s;
        s.kind = JobKind::Speed;
        s.state = JobState::Running;
        s.progress.phase = JobPhase::SeqRead;
        s.progress.bytes_total = 100'000'000'000;
        s.progress.bytes_done = static_cast<std::uint64_t>(fraction * 1e11);
        s.progress.rate = 200'000'000;
        s.progress.fraction = fraction;
        return s;
    }

    // Declared ahead of the state, so it is set up before the stores are built and is taken down
    // after they are gone.
    testing::DataDir data;
    // A clock that stands at kNow.
    Platform::Services services{[] { return kNow; }, Timers::continuous(), &Shell::run};
    // The application's objects of this test's own, in place of the program's while it lasts.
    AppState state{services};
    // Shorthand for the stores inside state, not copies: what a test sets through them is what the
    // sheets see.
    DriveStore& drives = state.drives;
    TestCenter& tests = state.tests;
    WindowUI ui{drives, tests};
};

// The test parameter is the look, light or dark. It is read through GetParam() where an expected
// colour depends on it.
class SheetRender : public testing::RenderTest, protected SheetFixture {};

// Checks the plan twice: as it opens, with two tests ticked, and after a third is ticked that
// can't run on its volume.
TEST_P(SheetRender, PlanningTests) {
    TestsSheet sheet(kKey, drives, tests, state.driveSelfTests, services);
    ASSERT_EQ(sheet.mode(), Mode::configure);
    // The cast is unchecked and relies on the mode asserted just above. The sheet puts a different
    // class of view in place for each mode, so a wrong mode would make this pointer invalid to
    // use.
    auto* view = static_cast<ConfigureView*>(sheet.view());
    const QImage image = picture(&sheet, QStringLiteral("tests-sheet-plan"));

    EXPECT_EQ(sheet.width(), TestsSheet::kWidth);
    EXPECT_LE(view->scaffold()->scrollArea()->height(), TestsSheet::kMaxContentHeight);
    EXPECT_EQ(view->scaffold()->header()->findChildren<TextLabel*>()[0]->text(), "Test Work SSD");
    // Shown, the defaults picked the first writable volume and kept read and speed tests.
    EXPECT_EQ(view->state().chosen, (std::set<TestKind>{TestKind::readFiles, TestKind::speed}));
    EXPECT_EQ(view->section(TestKind::speed).volume->currentText(), "Work");
    EXPECT_TRUE(view->section(TestKind::readFiles).toggle->isChecked());
    // An unticked test keeps its controls disabled, while the ticked speed test below has them
    // enabled.
    EXPECT_FALSE(view->section(TestKind::freeSpace).controls->isEnabled());
    EXPECT_TRUE(view->section(TestKind::speed).controls->isEnabled());
    EXPECT_FALSE(view->noVolumeError()->isVisibleTo(view));
    EXPECT_TRUE(view->footer()->isVisibleTo(view));
    EXPECT_TRUE(view->footer()->text().startsWith("2 tests \u00B7 about "));
    EXPECT_TRUE(view->startButton()->isEnabled());
    // The picture is of the whole sheet, so the button's own rectangle has to be moved into the
    // sheet's coordinates before its pixels are searched.
    const QRect start(view->startButton()->mapTo(&sheet, QPoint(0, 0)), view->startButton()->size());
    EXPECT_TRUE(anyIn(image, start, [](const QColor& c) { return tinted(c, Theme::actionColor()); }));

    // Tick the free-space test on the read-only volume: its section says why, Start still runs
    // the other two.
    view->section(TestKind::freeSpace).toggle->click();
    // Entry 1 is "Media", the read-only volume, because the picker follows the order of the
    // drive's volumes set in the fixture.
    auto* picker = view->section(TestKind::freeSpace).volume;
    picker->setCurrentIndex(1);
    // QComboBox emits activated() for a choice made by the user and not for setCurrentIndex(), so
    // the signal is sent by hand to stand for the click.
    emit picker->activated(1);
    const auto& blocked = view->section(TestKind::freeSpace);
    ASSERT_TRUE(blocked.blocker->isVisibleTo(view));
    EXPECT_EQ(blocked.blockerText->text(), "\u201CMedia\u201D is read-only");
    // Three tests are ticked but two are planned. A blocked test keeps its tick and is left out of
    // the plan.
    EXPECT_EQ(view->plan().size(), 2u);
    // Said beside Start as well, where the plan leaves it out.
    EXPECT_TRUE(view->footer()->text().endsWith("\u00B7 Free-space test can\u2019t run as chosen"))
        << view->footer()->text().toStdString();
    // A second picture is needed, because the first was taken before the blocker appeared.
    const QImage warned = picture(&sheet, QStringLiteral("tests-sheet-blocked"));
    const QRect warning(blocked.blocker->mapTo(&sheet, QPoint(0, 0)), blocked.blocker->size());
    EXPECT_TRUE(anyIn(warned, warning, [this](const QColor& c) { return tinted(c, Theme::orange().resolve(GetParam())); }));
}

// A file-system check that would only refuse the volume as it is mounted is said before the run,
// with what to do, and Start leaves it out.
TEST_P(SheetRender, ACheckThatCantRunIsSaidBeforeTheRun) {
    // A system volume as Linux has it: ext4, mounted at "/" and writable. Being mounted for
    // writing is what stops the check, and the expected message names that reason along with the
    // file system.
    Volume root = pages::volume({.bsd = "nvme0n1p2", .kind = Volume::Kind::Partition, .name = "271 GB Volume", .mount = "/", .filesystem = "ext4",
                                 .size = 486'000'000'000, .free = 200'000'000'000, .writable = true});
    drives.list().setDrives({external({root})});
    TestsSheet sheet(kKey, drives, tests, state.driveSelfTests, services);
    auto* view = static_cast<ConfigureView*>(sheet.view());
    sheet.show();
    view->section(TestKind::fsCheck).toggle->click();
    const auto& check = view->section(TestKind::fsCheck);
    ASSERT_TRUE(check.blocker->isVisibleTo(view));
    EXPECT_EQ(check.blockerText->text(),
              "\u201C271 GB Volume\u201D is mounted for writing, and its ext4 file system can\u2019t be judged while it "
              "may change: check it from a live system, or mount it read-only");
    EXPECT_TRUE(view->footer()->text().endsWith("Filesystem check can\u2019t run as chosen"));
    for (const auto& test : view->plan()) EXPECT_NE(test.kind, TestKind::fsCheck);
    // The check's section may lie below the visible part of the scrolling content, so it is
    // brought into view for the picture.
    view->scaffold()->scrollArea()->ensureWidgetVisible(check.box);
    picture(&sheet, QStringLiteral("tests-sheet-check-refused"));
}

TEST_P(SheetRender, FollowingARun) {
    // The run is set before the sheet is built, so the sheet opens straight on the running view
    // instead of the plan.
    tests.setRun(run());
    TestsSheet sheet(kKey, drives, tests, state.driveSelfTests, services);
    ASSERT_EQ(sheet.mode(), Mode::running);
    auto* view = static_cast<RunningView*>(sheet.view());
    const QImage image = picture(&sheet, QStringLiteral("tests-sheet-running"));

    EXPECT_EQ(sheet.width(), TestsSheet::kWidth);
    const auto& sections = view->sections();
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0]->phase(), RunningRules::Phase::ended);
    // Once a test has ended its section's body is a ResultView, the same widget the finished sheet
    // and the results sheet use. The qobject_cast gives null for another class, so this proves the
    // swap took place.
    EXPECT_NE(qobject_cast<ResultView*>(sections[0]->body()), nullptr);
    EXPECT_EQ(sections[1]->percentLabel()->text(), "42 %");
    // At 42 percent, 58 GB remain; at 200 MB/s that is 290 seconds, rounded to 5 minutes. The same
    // time is repeated in the accessible description below.
    EXPECT_EQ(sections[1]->liveLine()->text(), "Sequential read \u00B7 200 MB/s \u00B7 About 5 minutes left");
    EXPECT_EQ(sections[1]->body()->accessibleDescription(), "42 percent, About 5 minutes left");
    EXPECT_EQ(sections[2]->phase(), RunningRules::Phase::waiting);
    EXPECT_EQ(view->pauseButton()->text(), "Pause");
    EXPECT_TRUE(view->pauseButton()->isEnabled());
    EXPECT_EQ(view->pauseButton()->toolTip(), "Pause between blocks");
    const QRect bar(sections[1]->bar()->mapTo(&sheet, QPoint(0, 0)), sections[1]->bar()->size());
    EXPECT_TRUE(anyIn(image, bar, [this](const QColor& c) { return tinted(c, Domain::tint().resolve(GetParam())); }));

    // The click changes the test centre's state, and the labels follow from there. The snapshot
    // itself still says Running, so the word "paused" comes from the centre and not from the job's
    // state.
    view->pauseButton()->click();
    EXPECT_TRUE(tests.paused());
    EXPECT_EQ(view->pauseButton()->text(), "Resume");
    EXPECT_EQ(view->status()->text(), "Paused. The drive stays usable.");
    EXPECT_EQ(sections[1]->liveLine()->text(), "Sequential read \u00B7 paused");
    EXPECT_EQ(sections[1]->body()->accessibleDescription(), "42 percent, paused");
    picture(&sheet, QStringLiteral("tests-sheet-paused"));
    view->pauseButton()->click();
    EXPECT_EQ(sections[1]->liveLine()->text(), "Sequential read \u00B7 200 MB/s \u00B7 About 5 minutes left");

    // The check can't be paused; cancelling skips what is left.
    TestRun next = *tests.run();
    next.index = 2;
    tests.setRun(next);
    EXPECT_FALSE(view->pauseButton()->isEnabled());
    EXPECT_EQ(view->pauseButton()->toolTip(), "The filesystem check can\u2019t be paused");
    // A check reports no fraction, so its section has no percent label at all and callers must
    // expect null here. With no snapshot yet, the live line falls back to the starting text.
    EXPECT_EQ(sections[2]->percentLabel(), nullptr);
    EXPECT_EQ(sections[2]->liveLine()->text(), "Starting the check\u2026");
    picture(&sheet, QStringLiteral("tests-sheet-checking"));
    // Goes back to the speed test so that the check is still ahead when Cancel is pressed and can
    // turn up as skipped.
    next.index = 1;
    tests.setRun(next);
    // The run has no start time, and the click stops it at once, with no question.
    // CancelAsksOnceTheRunIsUnderWay sets a start beyond the quiet period to bring the question
    // up.
    view->cancelButton()->click();
    EXPECT_TRUE(tests.run()->stopped);
    EXPECT_EQ(sections[2]->phase(), RunningRules::Phase::skipped);
}

// Follows a stopped run to its closing view and through Done, then fills the kept records by hand
// to check which of them the results sheet picks.
TEST_P(SheetRender, TheRunsEndAndTheResults) {
    TestRun finished = run();
    finished.index = 2;
    finished.stopped = true;
    finished.finished = true;
    // Reuses the running snapshot and changes its state alone, so the fraction of 0.38 survives to
    // give "Stopped at 38 %".
    JobSnapshot cancelled = progress(0.38);
    cancelled.state = JobState::Cancelled;
    finished.snapshots["speed"] = cancelled;
    tests.setRun(finished);
    // Marks the sheet as open first; otherwise the later check that Done clears the flag would
    // prove nothing.
    tests.setSheetOpen(true);
    TestsSheet sheet(kKey, drives, tests, state.driveSelfTests, services);
    ASSERT_EQ(sheet.mode(), Mode::finished);
    auto* view = static_cast<FinishedView*>(sheet.view());
    picture(&sheet, QStringLiteral("tests-sheet-finished"));
    EXPECT_EQ(view->scaffold()->header()->findChildren<TextLabel*>()[1]->text(), "Stopped");
    // Three results come back although the check never began: the finished view gives a test
    // without a snapshot a result of its own, worded "Waiting".
    const auto ended = view->findChildren<ResultView*>();
    ASSERT_EQ(ended.size(), 3);
    EXPECT_EQ(ended[0]->content().items[0].text, "Every file readable");
    EXPECT_EQ(ended[1]->content().items[0].text, "Stopped at 38 %. The test file was removed.");
    EXPECT_EQ(ended[2]->content().items[0].text, "Waiting");

    // Done drops the run and closes the sheet.
    sheet.show();
    view->doneButton()->click();
    EXPECT_FALSE(tests.run());
    EXPECT_FALSE(tests.sheetOpen());
    EXPECT_FALSE(sheet.isVisible());

    // The results sheet: the newest of each kind, newest first.
    TestRecord older;
    // This record also serves as the pattern for the two copied from it. Each copy gets an id of
    // its own, since the copied one would stand for the same record.
    older.id = QUuid::createUuid();
    older.kind = TestKind::readFiles;
    older.volume = "Work";
    older.date = kNow.addDays(-9);
    older.state = JobState::Completed;
    TestRecord read = older;
    read.id = QUuid::createUuid();
    read.date = kNow.addDays(-1);
    ReadFilesResult found;
    found.unreadable_count = 7;
    // Seven entries, IMG_001 to IMG_007, matching unreadable_count. The headline states the
    // number, and the list supplies the rows counted at the end.
    for (int i = 1; i <= 7; ++i)
        found.unreadable.push_back(
            {"/Volumes/Work/Photos/IMG_00" + std::to_string(i) + ".heic", "Input/output error", std::nullopt});
    read.result = found;
    TestRecord check = older;
    check.id = QUuid::createUuid();
    check.kind = TestKind::fsCheck;
    check.date = kNow;
    // Failed and without a result, which the sheet words as "The test didn't run."
    check.state = JobState::Failed;
    // The records are stored oldest first, so the expected order shows that the sheet sorts them.
    // The check from kNow leads, the read test from one day before follows, and the read test from
    // nine days before gives way to the newer one of its kind.
    drives.kept().setTests({{kKey, {older, read, check}}});
    ResultsSheet results(kKey, drives, services);
    const QImage image = picture(&results, QStringLiteral("results-sheet"));
    EXPECT_EQ(results.width(), ResultsSheet::kWidth);
    EXPECT_LE(results.scaffold()->scrollArea()->height(), ResultsSheet::kMaxContentHeight);
    const auto shown = results.results();
    // Two results are shown while the status line says three tests are kept: the older read test
    // is hidden here but still counted.
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0]->content().items[0].text, "The test didn\u2019t run.");
    EXPECT_EQ(shown[1]->content().items[0].text, "7 unreadable files");
    EXPECT_EQ(results.status()->text(), "3 tests kept");
    // Asks for the full list of files the way the result's own button would; afterwards each
    // unreadable file has a row.
    shown[1]->perform(ResultRules::Action::showAll);
    int rows = 0;
    // The comparison adds 1 for a file row and 0 for other items, such as the headline.
    for (const auto& item : shown[1]->content().items) rows += item.type == ResultRules::Item::Type::fileRow;
    EXPECT_EQ(rows, 7);
    (void)image;
}

INSTANTIATE_TEST_SUITE_P(Looks, SheetRender, ::testing::Values(Appearance::light, Appearance::dark), testing::lookName);

// A drive in trouble on the recorded demo: the failing disk opens with nothing long or writing
// ticked, says to back up first, chooses its own short self-test and leaves Return to nothing; the
// one at Watch says the same of the writing tests. Any test can still be ticked by hand.
class TroubleRender : public testing::DemoRenderTest {
protected:
    // Returns the first drive at this level that also has a volume to test, since a drive without
    // one couldn't show the plan these tests look at. The pointer leads into the store's own list
    // and holds until that list is replaced. When nothing fits, the test is marked as failed and
    // null comes back, so callers must check it before use.
    const Drive* at(VerdictLevel level) {
        for (const Drive& d : drives.drives())
            if (drives.list().level(d.key) == level && !VerdictRules::testVolumes(d).empty()) return &d;
        ADD_FAILURE() << "no demo drive at " << rawValue(level);
        return nullptr;
    }
    // The sheet at its top, where the line and the self-test are.
    static ConfigureView* shown(TestsSheet& sheet) {
        // Sizes the sheet and renders it once, dropping the image, so that layout has happened and
        // the scroll bar has its range before it is set to the top. The caller must have made sure
        // the sheet is in configure mode, because the cast isn't checked.
        sheet.adjustSize();
        (void)Snapshot::render(&sheet, 1);
        auto* view = static_cast<ConfigureView*>(sheet.view());
        QScrollBar* bar = view->scaffold()->scrollArea()->verticalScrollBar();
        bar->setValue(bar->minimum());
        return view;
    }
};

TEST_P(TroubleRender, AFailingDrivePutsTheBackupFirst) {
    // Fills the stores with the demo's drives, so it has to come before the search by verdict.
    startDemo();
    const Drive* failing = at(VerdictLevel::replaceSoon);
    ASSERT_NE(failing, nullptr);
    // The drive lists its extended test first: the short one is chosen all the same.
    auto reports = drives.reports();
    // Starts from a report that offers the self-tests, then puts Extended before Short. If the
    // section just took the first entry, it would pick the long test and the checks on choices[1]
    // would fail.
    DriveSelfTest offers = testing::offeringAll({});
    offers.offered.kinds = {DriveSelfTestKind::Extended, DriveSelfTestKind::Short};
    reports[failing->key].drive_self_test = offers;
    drives.kept().setReports(std::move(reports));
    // The report was just replaced, and the verdict could have moved with it. The rest of the test
    // means nothing unless the drive still counts as failing.
    ASSERT_EQ(drives.list().level(failing->key), VerdictLevel::replaceSoon);

    TestsSheet sheet(failing->key, drives, tests, selfTests, services);
    ASSERT_EQ(sheet.mode(), Mode::configure);
    auto* view = shown(sheet);
    const QImage image = picture(&sheet, QStringLiteral("tests-sheet-replace-soon"));
    EXPECT_TRUE(view->state().chosen.empty());
    for (const TestKind kind : allTestKinds) EXPECT_FALSE(view->section(kind).toggle->isChecked());
    ASSERT_TRUE(view->backupFirstLine()->isVisibleTo(&sheet));
    EXPECT_EQ(view->backupFirstText()->text(),
              "Back up first: reading the whole drive puts hours of load on a failing disk");
    // Position 0 in the parent's layout means that nothing, not even the self-test section, is
    // placed above the warning.
    auto* content = view->backupFirstLine()->parentWidget()->layout();
    EXPECT_EQ(content->indexOf(view->backupFirstLine()), 0) << "said first";
    const auto& choices = view->driveSelfTestSection()->choices();
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_TRUE(choices[1]->isChecked()) << choices[1]->text().toStdString();
    EXPECT_EQ(view->driveSelfTestSection()->chosen(), "short");
    // Two separate rules: Start is disabled because nothing is ticked, and it is not the default
    // because the drive is failing. Ticking a test below lifts the first and leaves the second.
    EXPECT_FALSE(view->startButton()->isDefault());
    EXPECT_FALSE(view->startButton()->isEnabled());
    EXPECT_EQ(view->emptyNote()->note(), "Tick a test");
    const QRect line(view->backupFirstLine()->mapTo(&sheet, QPoint(0, 0)), view->backupFirstLine()->size());
    EXPECT_TRUE(anyIn(image, line, [this](const QColor& c) { return tinted(c, Theme::orange().resolve(GetParam())); }));

    // Ticked by hand, the read test plans; Start runs it, but Return still doesn't.
    view->section(TestKind::readFiles).toggle->click();
    EXPECT_EQ(view->plan().size(), 1u);
    EXPECT_TRUE(view->startButton()->isEnabled());
    EXPECT_FALSE(view->startButton()->isDefault());

    // The milder case differs in three ways: the read test stays ticked, the warning speaks of
    // writing instead of reading, and Start remains the default button.
    const Drive* watched = at(VerdictLevel::watch);
    ASSERT_NE(watched, nullptr);
    TestsSheet watch(watched->key, drives, tests, selfTests, services);
    auto* watchView = shown(watch);
    picture(&watch, QStringLiteral("tests-sheet-watch"));
    EXPECT_EQ(watchView->state().chosen, std::set<TestKind>{TestKind::readFiles});
    ASSERT_TRUE(watchView->backupFirstLine()->isVisibleTo(&watch));
    EXPECT_EQ(watchView->backupFirstText()->text(),
              "Back up first: writing test files puts extra load on a disk that needs watching");
    EXPECT_TRUE(watchView->startButton()->isDefault());
}

INSTANTIATE_TEST_SUITE_P(Looks, TroubleRender, ::testing::Values(Appearance::light, Appearance::dark),
                         testing::lookName);

// The same stores without the look as a parameter, for tests of behaviour that need to run once.
class SheetBehaviour : public ::testing::Test, protected SheetFixture {};

TEST_F(SheetBehaviour, ADriveThatIsNotConnected) {
    // Disconnects the drive but leaves its kept record, from which the notice still takes the
    // name.
    drives.list().setDrives({});
    TestsSheet sheet(kKey, drives, tests, state.driveSelfTests, services);
    ASSERT_EQ(sheet.mode(), Mode::notConnected);
    // In this mode the view is a bare SheetScaffold, with no plan or run behind it.
    auto* notice = static_cast<SheetScaffold*>(sheet.view());
    EXPECT_EQ(notice->header()->findChildren<TextLabel*>()[0]->text(), "Test Work SSD");
    EXPECT_EQ(sheet.width(), TestsSheet::kWidth);
    sheet.show();
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());

    // The drive arrives while the notice shows: the plan.
    drives.list().setDrives({external({mounted("disk4s1", "Work", "/Volumes/Work", 600'000'000'000)})});
    EXPECT_EQ(sheet.mode(), Mode::configure);
}

// From Start, Tab goes on to the first check box: the scrolling content is no stop of its own.
TEST_F(SheetBehaviour, TabGoesFromStartToTheFirstCheckBox) {
    TestsSheet sheet(kKey, drives, tests, state.driveSelfTests, services);
    sheet.show();
    sheet.activateWindow();
    // Keyboard focus is given to widgets of an active window, so without this wait the Tab below
    // might go nowhere.
    ASSERT_TRUE(testing::windowActive(&sheet));
    auto* view = static_cast<ConfigureView*>(sheet.view());
    view->startButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view->startButton(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), view->section(allTestKinds.front()).toggle);
    // Going back from the check box must land on Start again, so the order holds in both
    // directions.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), view->startButton());
}

TEST_F(SheetBehaviour, NothingMounted) {
    // The drive is connected but has no volumes, so the sheet opens on the plan and not on the
    // notice.
    drives.list().setDrives({external({})});
    TestsSheet sheet(kKey, drives, tests, state.driveSelfTests, services);
    sheet.show();
    auto* view = static_cast<ConfigureView*>(sheet.view());
    EXPECT_TRUE(view->noVolumeError()->isVisible());
    EXPECT_EQ(view->noVolumeError()->error(), TestPlanRules::noVolumeError());
    // With no volume to write to, the speed test drops out of the defaults and the read test stays
    // ticked, though blocked.
    EXPECT_EQ(view->state().chosen, (std::set<TestKind>{TestKind::readFiles}));
    EXPECT_EQ(view->section(TestKind::readFiles).blockerText->text(), "No mounted volume");
    EXPECT_FALSE(view->footer()->isVisible());
    // The note names the step that is missing. A ticked test without a volume asks for a volume;
    // once the tick is gone, a few lines below, it asks for a test.
    EXPECT_EQ(view->emptyNote()->note(), "Choose a volume");
    EXPECT_FALSE(view->startButton()->isEnabled());
    view->section(TestKind::readFiles).toggle->click();
    EXPECT_EQ(view->emptyNote()->note(), "Tick a test");

    // The volume appears while the plan shows: the view keeps its state and plans on it.
    drives.list().setDrives({external({mounted("disk4s1", "Work", "/Volumes/Work", 600'000'000'000)})});
    // It must be the same view object, since a rebuilt one would lose the ticks. Here the read
    // test is still unticked from before, which is why the footer counts one test after the check
    // is ticked.
    EXPECT_EQ(sheet.view(), view);
    EXPECT_FALSE(view->noVolumeError()->isVisible());
    view->section(TestKind::fsCheck).toggle->click();
    EXPECT_TRUE(view->startButton()->isEnabled());
    EXPECT_EQ(view->footer()->text(), "1 test \u00B7 about 1 min \u00B7 you can keep using the drive");
}

// Return presses what the sheet draws as its default: Start, which the sheet opens on, for a drive
// in good health; Cancel, which it opens on, for a failing one, whose Start is drawn plain.
TEST_F(SheetBehaviour, ReturnPressesWhatTheSheetDrawsAsItsDefault) {
    // The handling of Return has to be installed before the key is sent, as this test doesn't go
    // through the program's own start.
    ReturnKey::install();
    // Another drive's run is unfinished, so a pressed Start starts nothing.
    TestRun other;
    other.driveKey = "other";
    other.tests = {{TestKind::fsCheck, {}, 0}};
    tests.setRun(other);
    for (const VerdictLevel level : {VerdictLevel::good, VerdictLevel::replaceSoon}) {
        SCOPED_TRACE(rawValue(level));
        // Sets the level kept in the record, which decides the verdict here without building
        // reports for it.
        drives.kept().editRecord(kKey, [level](DriveRecord& r) { r.shownLevel = level; });
        ASSERT_EQ(drives.list().level(kKey), level);
        TestsSheet sheet(kKey, drives, tests, state.driveSelfTests, services);
        sheet.show();
        // Puts the focus where the sheet opens, which is what decides the button that receives
        // Return below.
        Sheets::focusFirst(&sheet);
        auto* view = static_cast<ConfigureView*>(sheet.view());
        // A failing drive opens with nothing ticked and Start disabled. Ticking a test enables it,
        // so that Return passing it by is due to its not being the default and not to its being
        // disabled.
        if (level == VerdictLevel::replaceSoon) view->section(TestKind::readFiles).toggle->click();
        ASSERT_TRUE(view->startButton()->isEnabled());
        const bool startIsDefault = level == VerdictLevel::good;
        EXPECT_EQ(view->startButton()->isDefault(), startIsDefault);
        int started = 0, cancelled = 0;
        QObject::connect(view->startButton(), &QPushButton::clicked, [&started] { ++started; });
        QObject::connect(view->cancelButton(), &QPushButton::clicked, [&cancelled] { ++cancelled; });
        // Asks the sheet, not the application, for its focus widget, which works even when the
        // window isn't the active one.
        ASSERT_TRUE(sheet.focusWidget());
        QTest::keyClick(sheet.focusWidget(), Qt::Key_Return);
        // The two counters always add up to one press: 1 and 0 for the good drive, 0 and 1 for the
        // failing one.
        EXPECT_EQ(started, startIsDefault ? 1 : 0);
        EXPECT_EQ(cancelled, startIsDefault ? 0 : 1);
    }
}

TEST_F(SheetBehaviour, StartHandsThePlanToTheTestCentre) {
    // Another drive's run is unfinished: Start is ignored, but the sheet counts as open.
    TestRun other;
    other.driveKey = "other";
    other.tests = {{TestKind::fsCheck, {}, 0}};
    tests.setRun(other);
    TestsSheet sheet(kKey, drives, tests, state.driveSelfTests, services);
    sheet.show();
    auto* view = static_cast<ConfigureView*>(sheet.view());
    view->startButton()->click();
    EXPECT_EQ(tests.run()->driveKey, "other");
    EXPECT_TRUE(tests.sheetOpen());
    EXPECT_EQ(sheet.mode(), Mode::configure);

    // Hiding a running sheet leaves the run going; opening it again shows the run.
    TestRun mine = run();
    // Replaces the other drive's run with one on this drive. The open sheet recognises its own key
    // and changes to the running view by itself.
    tests.setRun(mine);
    ASSERT_EQ(sheet.mode(), Mode::running);
    static_cast<RunningView*>(sheet.view())->hideButton()->click();
    EXPECT_FALSE(tests.sheetOpen());
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_TRUE(tests.isTesting(kKey));
    // A new sheet on the same key finds the unfinished run in the test centre, so the run belongs
    // to the centre and not to the sheet that showed it.
    TestsSheet again(kKey, drives, tests, state.driveSelfTests, services);
    again.show();
    EXPECT_EQ(again.mode(), Mode::running);
    EXPECT_TRUE(tests.sheetOpen());
    // Escape hides it the same way.
    QTest::keyClick(&again, Qt::Key_Escape);
    EXPECT_FALSE(tests.sheetOpen());
    EXPECT_TRUE(tests.isTesting(kKey));
}

// A run under way is never thrown away by one click: the banner's Cancel and the running sheet's
// ask first, "Keep Testing" keeps it going and only "Stop Test" stops it.
TEST_F(SheetBehaviour, CancelAsksOnceTheRunIsUnderWay) {
    TestRun mine = run();
    // The clock stands still at kNow, so the run is one second older than the quiet period, just
    // enough for Cancel to ask.
    mine.started = kNow.addSecs(-(CancelRules::kQuietSeconds + 1));
    tests.setRun(mine);
    // Finds the open question in the window of the given widget, checks its wording, saves it in
    // both looks and presses the named button. The events are processed first to let the question
    // open. An ASSERT inside leaves this lambda and not the test around it.
    const auto answer = [](QWidget* over, const QString& button) {
        QCoreApplication::processEvents();
        auto* question = over->window()->findChild<QMessageBox*>(QStringLiteral("cancelQuestion"));
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->text(), "A speed test is running on Work SSD (42\u00A0%). Stop it?");
        EXPECT_EQ(question->informativeText(), "The test stops and its temporary file is removed.");
        // Escape has to mean keeping the run, so that dismissing the question can't stop a test.
        EXPECT_EQ(question->escapeButton()->text(), "Keep Testing");
        // The question as the person sees it, in both looks.
        for (const Appearance look : {Appearance::light, Appearance::dark}) {
            QApplication::setPalette(Theme::palette(look));
            question->adjustSize();
            Snapshot::render(question, 2)
                .save(renderPath(QStringLiteral("cancel-question-%1.png")
                                     .arg(look == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        }
        // The palette belongs to the whole application, so it is put back to light before other
        // widgets are drawn.
        QApplication::setPalette(Theme::palette(Appearance::light));
        for (auto* b : question->buttons())
            if (b->text() == button) b->click();
        // Delivers the pending deletion, so that the next search by name can't find the question
        // just answered.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };

    TestBanner banner(tests, ui, services);
    banner.show();
    banner.banner()->cancelButton()->click();
    EXPECT_FALSE(tests.run()->stopped) << "it asks first";
    answer(&banner, QStringLiteral("Keep Testing"));
    EXPECT_FALSE(tests.run()->stopped);
    EXPECT_TRUE(tests.isTesting(kKey));

    TestsSheet sheet(kKey, drives, tests, state.driveSelfTests, services);
    sheet.show();
    ASSERT_EQ(sheet.mode(), Mode::running);
    static_cast<RunningView*>(sheet.view())->cancelButton()->click();
    EXPECT_FALSE(tests.run()->stopped);
    answer(&sheet, QStringLiteral("Stop Test"));
    EXPECT_TRUE(tests.run()->stopped);

    // A question left open goes once the run it names has ended.
    tests.setRun(mine);
    banner.banner()->cancelButton()->click();
    QCoreApplication::processEvents();
    ASSERT_NE(banner.findChild<QMessageBox*>(QStringLiteral("cancelQuestion")), nullptr);
    // The end of the run takes the question away without an answer, and the run isn't marked as
    // stopped by that.
    mine.finished = true;
    tests.setRun(mine);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(banner.findChild<QMessageBox*>(QStringLiteral("cancelQuestion")), nullptr);
    EXPECT_FALSE(tests.run()->stopped);
}

// Counts the paint events each watched widget receives.
class PaintCounter : public QObject {
public:
    // Registers the widget with a count of zero. It must come before of(), which uses at() and
    // throws std::out_of_range for a widget not watched.
    void watch(QWidget* w) {
        w->installEventFilter(this);
        counts[w] = 0;
    }
    int of(QWidget* w) const { return counts.at(w); }
    // Sets the counts back but keeps the widgets registered, so counting starts afresh without
    // installing the filters again.
    void reset() {
        for (auto& [w, n] : counts) n = 0;
    }
    // Keyed by QObject because that is what the event filter receives; the widgets convert to it.
    std::map<QObject*, int> counts;

protected:
    // Returning false lets the event go on to the widget. Returning true would swallow the paint
    // event and change what is being measured.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++counts[watched];
        return false;
    }
};

TEST_F(SheetBehaviour, AProgressUpdateRepaintsOnlyTheRowsThatChanged) {
    tests.setRun(run());
    TestsSheet sheet(kKey, drives, tests, state.driveSelfTests, services);
    sheet.show();
    // A window that isn't exposed gets no paint events, and the zero counts below would then prove
    // nothing.
    ASSERT_TRUE(testing::windowExposed(&sheet));
    auto* view = static_cast<RunningView*>(sheet.view());
    const auto& sections = view->sections();
    PaintCounter paints;
    // Watches the widgets inside the ended and the waiting sections, and in the live section just
    // the two labels whose text changes.
    for (auto* w : sections[0]->findChildren<QWidget*>()) paints.watch(w);
    for (auto* w : sections[2]->findChildren<QWidget*>()) paints.watch(w);
    paints.watch(sections[1]->liveLine());
    paints.watch(sections[1]->percentLabel());
    // Lets the paints from the first showing pass before the counts are cleared, so what is
    // counted afterwards comes from the update.
    QCoreApplication::processEvents();
    paints.reset();

    TestRun next = *tests.run();
    next.snapshots["speed"] = progress(0.625);
    tests.setRun(next);
    // A repaint is scheduled and arrives through the event loop, so the test waits for the first
    // one. The events processed next give unwanted repaints of other rows time to show up before
    // the zeros are checked.
    EXPECT_TRUE(testing::waitUntil([&] { return paints.of(sections[1]->percentLabel()) > 0; }));
    QCoreApplication::processEvents();
    EXPECT_GT(paints.of(sections[1]->liveLine()), 0);
    for (auto* w : sections[0]->findChildren<QWidget*>()) EXPECT_EQ(paints.of(w), 0) << w->metaObject()->className();
    for (auto* w : sections[2]->findChildren<QWidget*>()) EXPECT_EQ(paints.of(w), 0) << w->metaObject()->className();
    // 62.5 percent is shown as 62, not rounded up to 63.
    EXPECT_EQ(sections[1]->percentLabel()->text(), "62 %");
}

TEST_F(SheetBehaviour, OpenDiskToolAsksTheWorkspace) {
    JobSnapshot check;
    check.kind = JobKind::FsCheck;
    check.state = JobState::Completed;
    FsCheckResult found;
    // Errors left on the volume are the outcome for which the result offers to open the disk tool.
    found.outcome = CheckOutcome::ErrorsLeft;
    found.message = "Found 2 errors.";
    check.result = found;
    // Looks the button up by its label and returns null when the result doesn't offer it.
    const auto opener = [&](const ResultView& view) -> QPushButton* {
        for (auto* button : view.findChildren<QPushButton*>())
            if (button->text() == "Open Disks") return button;
        return nullptr;
    };
    {
        // Without a workspace there is no disk tool to open, so nothing offers one.
        ResultView view(TestKind::fsCheck, QStringLiteral("Work"), check, false, kKey, drives, services);
        EXPECT_EQ(opener(view), nullptr);
    }
    const auto workspace = std::make_shared<testing::RecordingWorkspace>();
    // Set before the second view is built. The fixture fills the first three services and leaves
    // this one unset, which is the case checked above.
    services.workspace = workspace;
    ResultView view(TestKind::fsCheck, QStringLiteral("Work"), check, false, kKey, drives, services);
    QPushButton* open = opener(view);
    ASSERT_NE(open, nullptr);
    open->click();
    // Comparing the whole log shows that one click made one call and nothing else was asked of the
    // workspace.
    EXPECT_EQ(workspace->log, std::vector<QString>{"disk tool"});
}

// --- The whole road on the demo engine.

class EndToEnd : public testing::StoresTest {};

TEST_F(EndToEnd, PlanStartPauseResumeFinishAndFindTheRecord) {
    startDemo();
    const std::string t7 = "PSSD T7|S5SXNS0R000000";
    // The demo's T7 volume, mounted on a folder of real files.
    QTemporaryDir scratch;
    // 400 files of 64 KiB make 26,214,400 bytes, which the result words as "26.2 MB". The fill
    // letter repeats after 26 files, so photo-0 and photo-26 have the same content.
    for (int i = 0; i < 400; ++i) {
        QFile f(scratch.filePath(QString("photo-%1.jpg").arg(i)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(64 * 1024, char('a' + i % 26)));
    }
    // A copy of the list, changed and set again as a whole, so that the store announces the new
    // mount point.
    std::vector<Drive> list = drives.drives();
    for (auto& d : list)
        if (d.key == t7) d.volumes[0].mount_point = scratch.path().toStdString();
    drives.list().setDrives(list);
    ASSERT_TRUE(drives.drive(t7));

    TestsSheet sheet(t7, drives, tests, state.driveSelfTests, services);
    sheet.show();
    ASSERT_EQ(sheet.mode(), Mode::configure);
    auto* plan = static_cast<ConfigureView*>(sheet.view());
    EXPECT_EQ(plan->section(TestKind::readFiles).volume->currentText(), "T7");
    plan->section(TestKind::speed).toggle->click();  // the read test alone
    ASSERT_EQ(plan->plan().size(), 1u);
    EXPECT_EQ(plan->footer()->text().left(8), "1 test \u00B7");
    // Kept by value, because the plan's view is replaced once the run starts. It is compared with
    // a newly opened sheet at the end.
    const TestPlanRules::PlanState chosen = plan->state();

    plan->startButton()->click();
    ASSERT_EQ(sheet.mode(), Mode::running);
    EXPECT_TRUE(tests.sheetOpen());
    auto* running = static_cast<RunningView*>(sheet.view());
    running->pauseButton()->click();  // before its job has even begun
    EXPECT_TRUE(tests.paused());
    // The centre counts as paused at once, but the job starts and reaches its own Paused state
    // later. Until it begins there may be no current snapshot, so the condition tests for one
    // before reading its state.
    ASSERT_TRUE(waitUntil([this] {
        const auto s = tests.run()->currentSnapshot();
        return s && s->state == JobState::Paused;
    }));
    EXPECT_EQ(running->pauseButton()->text(), "Resume");
    EXPECT_EQ(running->status()->text(), "Paused. The drive stays usable.");

    running->pauseButton()->click();  // resumes
    EXPECT_FALSE(tests.paused());
    // Resuming lets the engine read the files to the end, and the sheet moves to the finished view
    // on its own.
    ASSERT_TRUE(waitUntil([this] { return tests.run()->finished; }));
    ASSERT_EQ(sheet.mode(), Mode::finished);
    auto* finished = static_cast<FinishedView*>(sheet.view());
    const auto results = finished->findChildren<ResultView*>();
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0]->content().items[0].text, "Every file readable");
    // The time taken varies from run to run, so the text is compared up to the point where it
    // begins.
    EXPECT_TRUE(results[0]->content().items[1].text.startsWith("400 files \u00B7 26.2 MB in "));
    finished->doneButton()->click();
    EXPECT_FALSE(tests.run());
    EXPECT_FALSE(sheet.isVisible());

    // Opened again after the run, the sheet offers what the run was started with.
    TestsSheet again(t7, drives, tests, state.driveSelfTests, services);
    again.show();
    ASSERT_EQ(again.mode(), Mode::configure);
    EXPECT_EQ(static_cast<ConfigureView*>(again.view())->state(), chosen);
    EXPECT_FALSE(static_cast<ConfigureView*>(again.view())->section(TestKind::speed).toggle->isChecked());

    // Nothing was handed to this sheet by the run: it reads the record that the test centre stored
    // when the test ended.
    ResultsSheet kept(t7, drives, services);
    const auto shown = kept.results();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0]->content().items[0].text, "Every file readable");
    EXPECT_EQ(kept.status()->text(), "1 test kept");
    // at() throws if no record was kept under the drive's key. The stored volume is the name "T7",
    // not the temporary folder it was mounted on.
    const auto& records = drives.tests().at(t7);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].volume, "T7");
    EXPECT_EQ(records[0].state, JobState::Completed);
}

}  // namespace
}  // namespace halvora::views_testsheet_test
