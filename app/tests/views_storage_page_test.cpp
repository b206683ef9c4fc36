// SPDX-License-Identifier: GPL-3.0-or-later
// The System Data page as a user drives it, on the engine's demo analyser (or a storage fixture):
// the one scan per launch and the page's three states, opening categories, choosing items,
// copying and revealing, scrolling on request, the clean sheet from request to result (and its
// refusal to close half-way), and reports that are awkward to show.
#include <gtest/gtest.h>

#include <numeric>

#include <QAbstractItemView>
#include <QFileInfo>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include "Model/Wording.hpp"
#include "Views/CleanSheet.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/StorageCategoryRow.hpp"
#include "app_tests/views_storage_support.hpp"

namespace halvora::views_storage_page_test {
namespace {

using testing::sampleCategory;
using testing::sampleItem;
using testing::sampleReport;
using testing::ScopedEnv;
using testing::StoresTest;
using testing::waitUntil;

// Lets the layouts of views made since the last turn settle, as the event loop would: each
// nested view passes the news of its new size up one turn later.
void settle() {
    // Only LayoutRequest events are sent, to whichever widgets have them waiting, so other posted
    // events stay queued. The fixed number of passes lets a size change climb through nested views
    // and still ends if two layouts keep answering each other.
    for (int i = 0; i < 20; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Adds to the store fixture what a user does with the page: show it, find a row, click a widget or
// a part of an item. The tests read each result twice, from the page's widgets and from `storage`,
// the centre that the page is built on.
class StoragePageTest : public StoresTest {
protected:
    // The wait turns the scan's callback into a blocking step. A failed ASSERT here leaves only
    // this helper, so the calling test goes on with the failure recorded.
    void scanNow() {
        bool done = false;
        storage.scan([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    // A page in a window of its own, shown, its automatic scan over.
    std::unique_ptr<StoragePage> showPage(bool waitForScan = true) {
        auto page = std::make_unique<StoragePage>(storage, services);
        // With animation off, the tests can check a row's detail or a button's text straight after
        // a click, without waiting for a transition.
        page->setAnimated(false);
        page->resize(900, 700);
        page->show();
        if (waitForScan) {
            // Both halves are needed: `scanning()` is also false before the page's own scan has
            // begun, so alone it could end the wait too early. EXPECT is used because gtest's
            // ASSERT macros return without a value and can't stand in a function that returns one.
            EXPECT_TRUE(waitUntil([&] { return storage.scannedThisLaunch() && !storage.scanning(); }));
        }
        return page;
    }
    StorageCategoryRow* row(StoragePage& page, const StorageCategoryId& id) {
        // Matches by id and not by position, so a test can go from a category of the report to its
        // row. An unknown id marks the test as failed and gives null.
        for (auto* r : page.rows())
            if (r->id() == id) return r;
        ADD_FAILURE() << "no row " << std::string(id.word());
        return nullptr;
    }
    // The first category of the report that is cleaned item by item (or whole) and can be.
    const StorageCategory& cleanable(bool perItem) {
        // The category must also hold at least one cleanable item, otherwise its clean button
        // would have nothing to act on. Callers copy the result, which keeps their expected values
        // fixed when a later scan brings a new report.
        for (const auto& c : storage.report()->categories)
            if (c.clean && c.clean->per_item == perItem && c.safety != StorageSafety::System &&
                std::any_of(c.items.begin(), c.items.end(), [](const StorageItem& i) { return i.cleanable; }))
                return c;
        // The test has already failed at this point; the first category is returned only because a
        // reference needs something to refer to.
        ADD_FAILURE() << "no such category";
        return storage.report()->categories.front();
    }
    // Without a point the click goes to the middle of the widget. `QPoint::isNull` is true for (0,
    // 0), so that exact corner can't be asked for: it means the middle too.
    static void click(QWidget* w, QPoint at = {}) {
        ASSERT_TRUE(w);
        settle();  // a click lands where the user sees the view
        QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
    }
    // Clicks a part of an item row of a list.
    static void clickItem(StorageItemList* list, int row, QRect StorageItemRows::RowParts::*part) {
        // An item is no widget of its own, so its parts are found by geometry. `part` is a pointer
        // to member that picks one rectangle, such as `check` or `folder`. That rectangle is
        // relative to its row, so the row's top left is added to get a point in the viewport,
        // which is the widget that takes the mouse in an item view.
        StorageItemRows* rows = list->rows();
        const QModelIndex index = rows->model()->index(row, 0);
        const QRect rect = rows->visualRect(index);
        const QRect area = rows->parts(row, rect.width()).*part;
        click(rows->viewport(), rect.topLeft() + area.center());
    }
};

TEST_F(StoragePageTest, MeasuresOnceThenShowsTheReport) {
    StoragePage page(storage, services);
    page.setAnimated(false);
    EXPECT_EQ(page.state(), StoragePageRules::PageState::measuring);
    // At a count of zero the line holds a single space and not an empty text; the wording starts
    // with the first file, in the singular.
    EXPECT_EQ(page.measuringLine()->text(), " ");
    storage.setFilesSeen(1);
    EXPECT_EQ(page.measuringLine()->text(), "1 file so far");
    storage.setFilesSeen(0);

    // Nothing has been scanned up to here: building the page only sets its first state, and
    // showing it is what starts the launch's scan.
    page.resize(900, 700);
    page.show();
    // The report is checked as well as the scan's end, since "not scanning" already holds before
    // the scan starts.
    ASSERT_TRUE(waitUntil([&] { return storage.report().has_value() && !storage.scanning(); }));
    EXPECT_EQ(page.state(), StoragePageRules::PageState::report);
    EXPECT_EQ(page.rows().size(), storage.report()->categories.size());
    EXPECT_EQ(page.rows().front()->id(), storage.report()->categories.front().id);
    EXPECT_FALSE(page.againRow()->isVisible());

    // Shown again in the same launch: no second scan of its own.
    page.hide();
    page.show();
    // Gives the page a turn of the event loop in which it could start a scan. Without it the next
    // check would pass even if a scan were merely waiting to begin.
    QCoreApplication::processEvents();
    EXPECT_FALSE(storage.scanning());

    // A scan from elsewhere shows the "Measuring again…" row over the report it keeps.
    page.scanAgain();
    // Checked with no turn of the event loop in between: the row has to appear as soon as the scan
    // is asked for.
    EXPECT_TRUE(page.againRow()->isVisible());
    EXPECT_EQ(page.againLine()->text(), "Measuring again\u2026 0 files");
    EXPECT_EQ(page.state(), StoragePageRules::PageState::report);
    ASSERT_TRUE(waitUntil([&] { return !storage.scanning(); }));
    EXPECT_FALSE(page.againRow()->isVisible());
}

TEST_F(StoragePageTest, ACachedReportShowsAtOnceWhileTheLaunchsScanRuns) {
    // A real (not a demo) run: the cache counts, and the analyser reads a fixture.
    ScopedEnv real("HALVORA_FIXTURE", std::nullopt);
    // The variable names the source the analyser reads. Its result differs from the cached report,
    // which is how the end of the test can tell the two apart.
    ScopedEnv demo("HALVORA_STORAGE", QByteArray("demo"));
    StorageCategory cached = sampleCategory("cached", "Cached category", StorageSafety::Safe, 5'000'000);
    cached.items = {sampleItem("a", "A", 5'000'000)};
    // The cache has to be on disk before the page is made, because the rows are expected as soon
    // as `showPage` returns, with no scan finished.
    testing::writeAll(StorageCenter::cacheFile(), QByteArray::fromStdString(storageCacheText(sampleReport({cached}))));

    auto page = showPage(false);
    ASSERT_EQ(page->rows().size(), 1u);
    EXPECT_EQ(std::string(page->rows().front()->id().word()), "cached");
    EXPECT_EQ(page->state(), StoragePageRules::PageState::report);
    // `showPage(false)` didn't wait, so this turn lets the automatic scan get under way while the
    // cached row is still on show.
    QCoreApplication::processEvents();
    EXPECT_TRUE(storage.scanning());
    EXPECT_TRUE(page->againRow()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !storage.scanning(); }));
    EXPECT_GT(page->rows().size(), 1u);  // the demo's categories now
}

TEST_F(StoragePageTest, AFailedScanOffersScanAgainAndNeverHidesAReport) {
    // A value that can't be read as a report makes each scan in this test end in a problem. Such a
    // scan still counts as the launch's scan, or the wait in `showPage` would run out.
    ScopedEnv broken("HALVORA_STORAGE", QByteArray("{not a report"));
    auto page = showPage();
    EXPECT_EQ(page->state(), StoragePageRules::PageState::problem);
    ASSERT_TRUE(page->problemView());
    EXPECT_TRUE(page->problemView()->isVisible());
    EXPECT_EQ(page->problemView()->accessibleName(), "System Data can\u2019t be measured");
    ASSERT_TRUE(storage.problem());
    // The message is accepted with a typographic or a straight apostrophe.
    EXPECT_TRUE(storage.problem()->startsWith("The storage fixture isn\u2019t valid") ||
                storage.problem()->startsWith("The storage fixture isn't valid"))
        << *storage.problem();

    auto* retry = page->problemView()->findChild<Button*>();
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->text(), "Scan Again");
    // Connected after the first failure, so it counts only the changes that the retry causes.
    testing::Counter problems(&storage, &StorageCenter::problemChanged);
    click(retry);
    ASSERT_TRUE(waitUntil([&] { return !storage.scanning(); }));
    EXPECT_EQ(problems.count(), 2);  // cleared as the scan starts, set as it fails again
    EXPECT_EQ(page->state(), StoragePageRules::PageState::problem);

    // With a report at hand a failed scan changes nothing on the page.
    StorageCategory c = sampleCategory("kept", "Kept", StorageSafety::Safe, 1000);
    // The problem is still set when this report arrives, and the next scan sets it anew. The page
    // must let the report win: a problem takes over the page only when there is no report to show.
    storage.setReport(sampleReport({c}));
    scanNow();
    EXPECT_TRUE(storage.problem());
    EXPECT_EQ(page->state(), StoragePageRules::PageState::report);
    EXPECT_EQ(page->rows().size(), 1u);
}

TEST_F(StoragePageTest, OpenAllCloseAllAndOneRowByHand) {
    auto page = showPage();
    Button* all = page->openAllButton();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->text(), "Open All");
    // A row's `detail()` exists only while the row is open, so a null pointer is the test for
    // closed, here and in the single-row steps below.
    click(all);
    EXPECT_EQ(all->text(), "Close All");
    for (auto* r : page->rows()) EXPECT_TRUE(r->detail()) << std::string(r->id().word());
    click(all);
    EXPECT_EQ(all->text(), "Open All");
    for (auto* r : page->rows()) EXPECT_FALSE(r->detail()) << std::string(r->id().word());

    StorageCategoryRow* first = page->rows().front();
    click(first->header());
    EXPECT_TRUE(first->detail());
    // One open category is enough to turn the button into Close All; it doesn't wait until the
    // whole list is open.
    EXPECT_EQ(storage.expanded(), StorageCenter::IdSet{first->id()});
    EXPECT_EQ(all->text(), "Close All");
    EXPECT_EQ(first->header()->accessibleDescription(), "Hides the details");
    click(first->header());
    EXPECT_FALSE(first->detail());
    EXPECT_EQ(first->header()->accessibleDescription(), "Shows what it is and how to clean it");
}

// Opened, a category's controls follow its header for Tab, its items one Tab each, before the
// next category's header.
TEST_F(StoragePageTest, TabGoesThroughAnOpenCategorysItemsBeforeTheNext) {
    auto page = showPage();
    ASSERT_GE(page->rows().size(), 2u);
    StorageCategoryRow* first = nullptr;
    StorageCategoryRow* next = nullptr;
    // Stops one short of the end, because the chosen row needs a neighbour below it. The condition
    // is written as `i + 1 < size` since `size - 1` would wrap round for an empty list. Rows and
    // report categories share one order, so the same index serves both.
    for (std::size_t i = 0; i + 1 < page->rows().size() && !first; ++i)
        if (storage.report()->categories[i].items.size() >= 2) {
            first = page->rows()[i];
            next = page->rows()[i + 1];
        }
    ASSERT_TRUE(first && next);
    storage.toggle(first->id());
    settle();
    ASSERT_TRUE(first->detail() && first->detail()->itemList());
    StorageItemRows* items = first->detail()->itemList()->rows();
    const int count = items->model()->rowCount();

    first->header()->setFocus(Qt::TabFocusReason);
    std::vector<std::pair<QWidget*, int>> stops;  // the focus widget, and the current item in a list
    // The limit of 200 steps ends the loop if focus goes round without reaching the next header;
    // the check after the loop then fails instead of the test hanging.
    for (int step = 0; step < 200 && QApplication::focusWidget() != next->header(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        // The list keeps the focus while Tab moves from item to item, so the widget alone can't
        // tell two stops apart. The current row is recorded with it, and -1 stands for a stop
        // outside the list.
        stops.emplace_back(focus, focus == items ? items->currentIndex().row() : -1);
        EXPECT_TRUE(focus == next->header() || first->isAncestorOf(focus)) << "left the open category early";
    }
    EXPECT_EQ(QApplication::focusWidget(), next->header());
    std::vector<int> visited;
    for (const auto& [widget, item] : stops)
        if (widget == items) visited.push_back(item);
    std::vector<int> every;  // each item Halvora may clean; the dimmed ones are no stops
    // Built from the rows the model shows now, not from the whole category. With three rows of
    // which row 1 is held, the expected stops are 0 and 2; a row visited twice or out of order
    // makes the two vectors differ.
    for (int r = 0; r < count; ++r)
        if (!items->items()->held(r)) every.push_back(r);
    EXPECT_EQ(visited, every) << "each item once, in order";
}

TEST_F(StoragePageTest, ChoosingItemsRevealingAndCopying) {
    auto page = showPage();
    // A copy, used below to work out the expected button text and the full choice.
    const StorageCategory category = cleanable(true);
    storage.toggle(category.id);
    StorageCategoryDetail* detail = row(*page, category.id)->detail();
    ASSERT_TRUE(detail && detail->itemList() && detail->cleanButton() && detail->chooseButton());
    // Opening a category chooses nothing, and a category cleaned item by item has nothing to
    // remove until something is chosen. The tool tip and the footnote give the reason for the
    // disabled button.
    EXPECT_FALSE(detail->cleanButton()->isEnabled());
    EXPECT_EQ(detail->cleanButton()->toolTip(), "Choose the items to remove first");
    EXPECT_EQ(detail->footnote()->text(), "Choose the items to remove first: tick the ones you don\u2019t need.");

    // Ticking an item's check box chooses it; the clean button counts it.
    StorageItemList* list = detail->itemList();
    int cleanableRow = -1;
    for (int r = 0; r < list->rows()->items()->rowCount(); ++r)
        if (list->rows()->items()->item(r).cleanable) {
            cleanableRow = r;
            break;
        }
    ASSERT_GE(cleanableRow, 0);
    const std::string id = list->rows()->items()->item(cleanableRow).id;
    clickItem(list, cleanableRow, &StorageItemRows::RowParts::check);
    EXPECT_TRUE(storage.isChosen(category.id, id));
    EXPECT_TRUE(detail->cleanButton()->isEnabled());
    // The expected text comes from the same rule with a choice of exactly this one id, so a click
    // that chose another item, or more than one, would show up here.
    EXPECT_EQ(detail->cleanButton()->text(), StorageRules::cleanButton(category, {id}));
    // One chosen item already turns the button to Choose None, even when others are still free.
    EXPECT_EQ(detail->chooseButton()->text(), "Choose None");
    EXPECT_FALSE(detail->footnote()->isVisible());
    EXPECT_EQ(list->rows()->model()->index(cleanableRow, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(),
              Qt::Checked);

    // While a scan runs the clean button waits.
    storage.setScanning(true);
    EXPECT_FALSE(detail->cleanButton()->isEnabled());
    EXPECT_EQ(detail->cleanButton()->toolTip(), "Wait for the scan to finish");
    storage.setScanning(false);

    click(detail->chooseButton());  // Choose None
    // Choosing none leaves an empty set under the category's id. `at` would throw if the entry had
    // been removed instead.
    EXPECT_TRUE(storage.chosen().at(category.id).empty());
    click(detail->chooseButton());  // Choose All: the cleanable ones only
    StorageRules::Chosen all;
    for (const auto& i : category.items)
        if (i.cleanable) all.insert(i.id);
    EXPECT_EQ(storage.chosen().at(category.id), all);

    // The folder button of an item reveals it.
    int withPath = -1;
    // There is no break, so the last row with a path is the one used; any row with a path would
    // do.
    for (int r = 0; r < list->rows()->items()->rowCount(); ++r)
        if (list->rows()->items()->item(r).path) withPath = r;
    ASSERT_GE(withPath, 0);
    clickItem(list, withPath, &StorageItemRows::RowParts::folder);
    const QFileInfo revealed(QString::fromStdString(*list->rows()->items()->item(withPath).path));
    // An existing file is selected in its folder. For a missing one the folder that would hold it
    // is opened: a missing "/a/b/c" gives "open /a/b". The test follows the disk because the
    // demo's paths may or may not exist on the machine that runs it.
    EXPECT_EQ(workspace->log, (std::vector<QString>{revealed.exists() ? "select " + revealed.absoluteFilePath()
                                                                      : "open " + revealed.absolutePath()}));

    // A command to copy: "Copied" for 2 seconds.
    for (const auto& c : storage.report()->categories) {
        // The first category with a command is enough: the test returns from inside the loop, and
        // getting past it means that none was found.
        if (!c.manage || !c.manage->command) continue;
        storage.toggle(c.id);
        StorageCategoryDetail* managed = row(*page, c.id)->detail();
        ASSERT_TRUE(managed && managed->manageButton());
        const QString title = managed->manageButton()->text();
        click(managed->manageButton());
        EXPECT_EQ(pasteboard->texts, (std::vector<QString>{QString::fromStdString(*c.manage->command)}));
        EXPECT_EQ(managed->manageButton()->text(), "Copied");
        // The fixture's timers are moved forward by hand, so the two seconds pass at once and the
        // button's own title must come back.
        timers->advance(std::chrono::seconds(2));
        EXPECT_EQ(managed->manageButton()->text(), title);
        return;
    }
    ADD_FAILURE() << "the demo has no command to copy";
}

TEST_F(StoragePageTest, ScrollsToWhatTheCentreAsksAndClearsIt) {
    // Set before the page exists, to show that a target left over from earlier neither scrolls a
    // new page nor is cleared by it.
    storage.setScrollTarget(QStringLiteral("top"));
    auto page = showPage();
    // A low window with all categories open makes the content taller than the view. The check on
    // the bar's maximum below guards this: without room to scroll, every value would be 0 and the
    // test would prove nothing.
    page->resize(900, 400);
    storage.setExpanded(StoragePageRules::allCategoryIds(*storage.report()));
    QScrollBar* bar = page->scroll()->verticalScrollBar();
    QCoreApplication::processEvents();
    EXPECT_EQ(storage.scrollTarget(), "top");  // already set when the page appeared: no scroll
    ASSERT_GT(bar->maximum(), 0);

    const std::string last(storage.report()->categories.back().id.word());
    page->scrollTo(QString::fromStdString(last));
    EXPECT_EQ(storage.scrollTarget(), std::nullopt);
    QWidget* element = page->element(QString::fromStdString(last));
    ASSERT_TRUE(element);
    // Mapped to the scrolled content and not to the viewport, so the position doesn't depend on
    // how far the page has scrolled already.
    const int top = element->mapTo(page->scroll()->widget(), QPoint()).y();
    EXPECT_EQ(bar->value(), StoragePageRules::scrollValue(top, element->height(), page->scroll()->viewport()->height(),
                                                          bar->maximum()));
    // Rules out the case where the rule and the bar agree on 0 and the page never moved.
    EXPECT_GT(bar->value(), 0);
    page->scrollTo(QStringLiteral("top"));
    EXPECT_EQ(bar->value(), 0);
}

// The end-to-end clean: a category's clean button, the sheet, the engine, the banner.
TEST_F(StoragePageTest, CleansADemoCategoryThroughTheSheet) {
    auto page = showPage();
    // A category cleaned as a whole needs no choice of items, so its clean button is enabled as
    // soon as the detail opens.
    const StorageCategory category = cleanable(false);
    storage.toggle(category.id);
    StorageCategoryDetail* detail = row(*page, category.id)->detail();
    ASSERT_TRUE(detail && detail->cleanButton());
    ASSERT_TRUE(detail->cleanButton()->isEnabled());
    click(detail->cleanButton());

    ASSERT_TRUE(storage.confirming());
    CleanSheet* sheet = page->sheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // Titled for what it does, and Ctrl+W would close it as Escape does.
    EXPECT_EQ(sheet->windowTitle(), StorageRules::confirmButton(*storage.confirming()) + QStringLiteral(" \u2014 ") +
                                        QString::fromStdString(storage.confirming()->category.title));
    EXPECT_EQ(sheet->windowType(), Qt::Dialog);
    EXPECT_EQ(sheet->cleanButton()->text(), StorageRules::confirmButton(*storage.confirming()));
    // The warning is there only for a removal for good; a clean that moves things to the trash
    // shows no note.
    EXPECT_EQ(sheet->status()->note(),
              category.clean->moves_to_trash ? std::nullopt : std::optional<QString>("This can\u2019t be undone."));

    bool measuredAgain = false;
    // The receiver of the connection. It is declared after `measuredAgain` and so destroyed before
    // it, which ends the connection while the variables the lambda refers to are still alive.
    QObject probe;
    QObject::connect(&storage, &StorageCenter::scanningChanged, &probe, [&] {
        // The signal comes at the start and at the end of a scan, and only the start is recorded,
        // so the end can't overwrite the answer. Qt calls slots in the order they were connected,
        // so this one runs after those the page connected when it was built.
        if (storage.scanning()) measuredAgain = page->againRow()->isVisible();
    });
    click(sheet->cleanButton());
    ASSERT_TRUE(storage.cleaning());
    // Half-way it can be neither cancelled nor closed nor started twice.
    EXPECT_FALSE(sheet->cancelButton()->isEnabled());
    EXPECT_FALSE(sheet->cleanButton()->isEnabled());
    EXPECT_TRUE(sheet->cleanButton()->busy());
    // Escape and `close()` are two ways out of a dialog, and both have to be refused while the
    // engine works. `close()` returns false when the widget turns the close event down.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->close());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(storage.confirming());

    // Success ends the request and takes the sheet away; the outcome then lives in `lastResult`,
    // which feeds both the banner and the toast with the same line.
    ASSERT_TRUE(waitUntil([&] { return !storage.cleaning(); }));
    EXPECT_EQ(storage.confirming(), std::nullopt);
    EXPECT_FALSE(page->sheet());
    ASSERT_TRUE(storage.lastResult());
    ASSERT_TRUE(page->banner());
    EXPECT_FALSE(page->banner()->failed());
    EXPECT_EQ(page->banner()->accessibleName(), storage.lastResult()->line);
    EXPECT_EQ(page->scroll()->verticalScrollBar()->value(), 0);
    ASSERT_EQ(state.toasts.items().size(), 1u);
    EXPECT_EQ(state.toasts.items().front().title, storage.lastResult()->line);
    ASSERT_TRUE(waitUntil([&] { return !storage.scanning(); }));
    EXPECT_TRUE(measuredAgain);  // the page measured again after the clean, over the report
    EXPECT_TRUE(page->banner());  // a new measurement keeps the banner

    // Closing the banner clears the centre's last result, and the page drops the banner because
    // that result is gone.
    click(page->banner()->closeButton());
    EXPECT_EQ(storage.lastResult(), std::nullopt);
    EXPECT_FALSE(page->banner());
}

// A removal for good opens on its Cancel button, so Return presses Cancel: it removes nothing.
TEST_F(StoragePageTest, TheCleanSheetOpensOnCancelAndReturnRemovesNothing) {
    auto page = showPage();
    StorageCategory ghost = sampleCategory("ghost", "Ghost files", StorageSafety::Safe, 2000, false, false);
    ghost.items = {sampleItem("g1", "Ghost", 100)};
    // Sets the request on the centre directly, as the page shows a sheet for whatever plan is
    // there. The empty choice goes with a category that is cleaned as a whole.
    storage.setConfirming(StorageRules::plan(ghost, {}));
    CleanSheet* sheet = page->sheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->status()->note(), std::optional<QString>("This can\u2019t be undone."));
    EXPECT_EQ(sheet->focusWidget(), sheet->cancelButton());
    // In a Qt dialog Return presses the default button, and a button with `autoDefault` becomes
    // the default when it gets the focus. Both must be off, or Return could start the removal.
    EXPECT_FALSE(sheet->cleanButton()->isDefault());
    EXPECT_FALSE(sheet->cleanButton()->autoDefault());

    // Sent to the focused widget, as a real key press would be, and not to the sheet.
    QTest::keyClick(sheet->focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(storage.cleaning());
    EXPECT_EQ(storage.cleanError(), std::nullopt);  // no clean was tried
    EXPECT_EQ(storage.confirming(), std::nullopt);  // the focused Cancel gave up
}

TEST_F(StoragePageTest, AFailedCleanKeepsTheSheetAndEscapeGivesUp) {
    auto page = showPage();
    // A plan for a category the analyser doesn't hold fails in the engine.
    StorageCategory ghost = sampleCategory("ghost", "Ghost files", StorageSafety::Safe, 2000, false, false);
    // Eleven items are one more than the sheet lists: ten get a row and the last is counted in the
    // "and 1 more item" line.
    for (int i = 0; i < 11; ++i) ghost.items.push_back(sampleItem("g" + std::to_string(i), "Ghost", 100));
    storage.setConfirming(StorageRules::plan(ghost, {}));
    CleanSheet* sheet = page->sheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->itemRows(), 10);
    ASSERT_TRUE(sheet->moreLine());
    EXPECT_EQ(sheet->moreLine()->text(), "and 1 more item");

    click(sheet->cleanButton());
    ASSERT_TRUE(waitUntil([&] { return !storage.cleaning(); }));
    ASSERT_TRUE(storage.cleanError());
    // After a failure the plan stays and the buttons work again, so the user can retry from the
    // same sheet or give up.
    EXPECT_EQ(sheet->status()->error(), storage.cleanError());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->cancelButton()->isEnabled());
    EXPECT_TRUE(sheet->cleanButton()->isEnabled());
    EXPECT_FALSE(sheet->cleanButton()->busy());

    // A QPointer turns null when its object is destroyed, which makes the deletion itself
    // testable.
    QPointer<CleanSheet> gone(sheet);
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(storage.confirming(), std::nullopt);
    EXPECT_FALSE(page->sheet());
    // The page lets go of the sheet at once, but the object goes through `deleteLater`. That
    // deletion waits for an event loop, which a test body doesn't run, so the event is sent by
    // hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(gone);
}

TEST_F(StoragePageTest, APlanForAnotherCategoryReplacesTheSheet) {
    auto page = showPage();
    StorageCategory a = sampleCategory("a", "Alpha", StorageSafety::Safe, 2000, false, true);
    a.items = {sampleItem("a1", "One", 1000), sampleItem("a2", "Two", 1000)};
    StorageCategory b = sampleCategory("b", "Beta", StorageSafety::Safe, 2000, false, false);
    b.items = {sampleItem("b1", "One", 1000)};
    storage.setConfirming(StorageRules::plan(a, {}));
    // Held weakly because replacing the plan may destroy this sheet. If it has gone by the later
    // comparison, `data()` is null, and that still differs from the new sheet, which is checked to
    // exist first.
    QPointer<CleanSheet> first = page->sheet();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->itemRows(), 2);

    // The same category with fewer items: the same sheet, its content anew.
    StorageCategory fewer = a;
    fewer.items.pop_back();
    storage.setConfirming(StorageRules::plan(fewer, {}));
    EXPECT_EQ(page->sheet(), first.data());
    EXPECT_EQ(first->itemRows(), 1);

    storage.setConfirming(StorageRules::plan(b, {}));
    ASSERT_TRUE(page->sheet());
    EXPECT_NE(page->sheet(), first.data());
    EXPECT_EQ(std::string(page->sheet()->plan().id().word()), "b");
    EXPECT_TRUE(storage.confirming());  // closing the old one left the new plan alone
    storage.setConfirming(std::nullopt);
    EXPECT_FALSE(page->sheet());
}

TEST_F(StoragePageTest, ACleanWhoseEveryItemFailed) {
    auto page = showPage();
    StorageCleanResult result;
    result.message = "None of the 5 items could be removed.";
    // Five failures are more than the three the banner lists. Each name carries a line break and a
    // right-to-left override, to see what they do to the text and the height of a line.
    for (int i = 1; i <= 5; ++i)
        result.failures.push_back({"Backup " + std::to_string(i) + "\n\u202Eevil", "Operation not permitted"});
    storage.setLastResult(CleanOutcome{"iOS backups", StorageRules::resultLine(result, "iOS backups"), result.failures});
    CleanResultBanner* banner = page->banner();
    ASSERT_TRUE(banner);
    EXPECT_TRUE(banner->failed());
    EXPECT_EQ(banner->accessibleName(), "None of the 5 items could be removed.");
    ASSERT_EQ(banner->failureLines().size(), 3u);
    // The line break becomes a space, while the direction mark stays in the text.
    EXPECT_EQ(banner->failureLines()[0]->text(), "Backup 1 \u202Eevil: Operation not permitted");
    // Each line keeps to its two lines, whatever the name holds.
    const int line = QFontMetrics(Theme::font(Theme::TextStyle::callout)).lineSpacing();
    // The height may be two lines of the callout font, with two pixels to spare for rounding.
    for (auto* l : banner->failureLines()) EXPECT_LE(l->height(), 2 * line + 2);
}

TEST_F(StoragePageTest, AReportWithoutCategories) {
    auto page = showPage();
    StorageReport empty = sampleReport({});
    // A category that wasn't found gets no row; it only feeds the footnote checked below.
    empty.not_found = {{StorageCategoryKind::Mail, "Mail downloads"}};
    storage.setReport(empty);
    EXPECT_EQ(page->state(), StoragePageRules::PageState::report);
    EXPECT_TRUE(page->rows().empty());
    EXPECT_FALSE(page->categoryCard());
    EXPECT_FALSE(page->summary()->bar());
    ASSERT_TRUE(page->openAllButton());
    // With nothing to open the click must leave the label alone: it follows the open categories,
    // not the number of clicks.
    click(page->openAllButton());
    EXPECT_EQ(page->openAllButton()->text(), "Open All");
    ASSERT_EQ(page->footnotes().size(), 1u);
    EXPECT_EQ(page->footnotes().front()->text(), "Not on this computer: Mail downloads.");
    const auto* title = page->findChild<PageSectionTitle*>();
    ASSERT_TRUE(title);
    QStringList texts;
    for (const auto* label : title->findChildren<TextLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("0 categories, largest first")) << texts.join(" | ");
}

TEST_F(StoragePageTest, ThousandsOfItemsCostNoWidgetEach) {
    auto page = showPage();
    StorageCategory huge = sampleCategory("huge", "Huge cache", StorageSafety::Safe, 5'000'000'000);
    for (int i = 0; i < 5000; ++i)
        huge.items.push_back(sampleItem("h" + std::to_string(i), "Entry " + std::to_string(i), 1'000'000));
    // The count is larger than the list of items, as in a report that names only the largest. The
    // toggle counts from the 5000 listed (5000 - 8 = 4992), the text below it from all 120000.
    huge.item_count = 120000;
    storage.setReport(sampleReport({huge}));
    storage.toggle(StorageCategoryId::from_word(std::string("huge")));
    StorageItemList* list = page->rows().front()->detail()->itemList();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->rows()->model()->rowCount(), 8);
    EXPECT_EQ(list->toggleButton()->text(), "Show 4992 more");
    EXPECT_EQ(list->listedText()->text(), "The largest 5000 of 120000 are listed.");
    // Counted while the list is short and again when it is full. Equal numbers show that items are
    // rows of a model drawn by one view, with no widget made for any of them.
    const int widgetsBefore = int(page->findChildren<QWidget*>().size());

    click(list->toggleButton());
    EXPECT_EQ(list->rows()->model()->rowCount(), 5000);
    EXPECT_EQ(list->toggleButton()->text(), "Show Fewer");
    EXPECT_EQ(int(page->findChildren<QWidget*>().size()), widgetsBefore);
    // The list gets its new height from its layout, so the heights below hold only after the
    // pending layout events. At 48 pixels or more a row, 5000 rows need at least 240000.
    settle();
    EXPECT_EQ(list->rows()->height(), list->rows()->heightForWidth(list->rows()->width()));
    EXPECT_GE(list->rows()->height(), 5000 * 48);
    click(list->toggleButton());
    EXPECT_EQ(list->rows()->model()->rowCount(), 8);
}

TEST_F(StoragePageTest, NamesWithLineBreaksAndRightToLeftMarks) {
    auto page = showPage();
    StorageCategory odd = sampleCategory("odd", "Caches\nof \u202Eevil.exe", StorageSafety::Safe, 3000);
    // Covers a bare line feed, a carriage return with a line feed, a right-to-left name and
    // markup. Each break character becomes one space, so "\r\n" leaves two, as the expected title
    // shows.
    odd.items = {sampleItem("x", "line one\nline two\r\nthree", 1000), sampleItem("y", "\u200F\u05D0\u05D1 report", 1000),
                 sampleItem("z", "<b>bold</b>", 1000, false)};
    odd.items[2].note = "<i>kept</i> by\nthe system";
    storage.setReport(sampleReport({odd}));
    storage.toggle(StorageCategoryId::from_word(std::string("odd")));
    settle();
    StorageCategoryRow* r = page->rows().front();
    // A line break in the category's title mustn't make its header taller than the minimum.
    EXPECT_EQ(r->header()->height(), StorageRowHeader::kMinHeight);
    StorageItemRows* rows = r->detail()->itemList()->rows();
    const int width = rows->width();
    // One-line titles stay one line: the plain rows are as tall as any plain row.
    EXPECT_EQ(rows->rowHeight(0, width), 48);
    EXPECT_EQ(rows->rowHeight(1, width), 48);
    EXPECT_EQ(rows->model()->index(0, 0).data().toString(), "line one line two  three");
    // The size column lines up whatever the names hold.
    EXPECT_EQ(rows->parts(0, width).size.right(), rows->parts(1, width).size.right());
    // Markup in a name or note is text, in the row and in its help.
    EXPECT_EQ(rows->model()->index(2, 0).data().toString(), "<b>bold</b>");
    EXPECT_EQ(rows->model()->index(2, 0).data(Qt::ToolTipRole).toString(), "<i>kept</i> by\nthe system");
    // Qt may take a tool tip that looks like markup for rich text. Escaping the text inside a
    // paragraph of its own makes the tags show as typed, and `pre-wrap` keeps the line breaks of
    // the note.
    EXPECT_EQ(plainToolTip("<i>kept</i>"), "<p style='white-space:pre-wrap'>&lt;i&gt;kept&lt;/i&gt;</p>");
}

TEST_F(StoragePageTest, SidebarRowFollowsTheCentre) {
    StorageSidebarRow sidebar(storage);
    sidebar.resize(232, 36);
    sidebar.show();
    EXPECT_GE(sidebar.height(), 36);
    EXPECT_FALSE(sidebar.spinner()->isVisible());
    // With no report there is no total to show, and the accessible description is empty instead of
    // naming a size.
    EXPECT_FALSE(sidebar.total()->isVisible());
    EXPECT_EQ(sidebar.accessibleName(), "System Data");
    EXPECT_EQ(sidebar.accessibleDescription(), "");
    // The row changes as soon as the centre starts scanning, so the next checks need no wait.
    storage.scan();
    EXPECT_TRUE(sidebar.spinner()->isVisible());
    EXPECT_TRUE(sidebar.spinner()->turning());
    EXPECT_EQ(sidebar.accessibleDescription(), "Measuring");
    // The menu is made without a parent, so the test owns it. Its action takes its enabled state
    // from the moment it is made, which is why a second menu is built once the scan is over.
    std::unique_ptr<QMenu> busy(sidebar.makeMenu(nullptr));
    ASSERT_EQ(busy->actions().size(), 1);
    EXPECT_EQ(busy->actions().front()->text(), "Scan Again");
    EXPECT_FALSE(busy->actions().front()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !storage.scanning(); }));
    EXPECT_FALSE(sidebar.spinner()->isVisible());
    EXPECT_FALSE(sidebar.spinner()->turning());
    std::unique_ptr<QMenu> idle(sidebar.makeMenu(nullptr));
    EXPECT_TRUE(idle->actions().front()->isEnabled());
    idle->actions().front()->trigger();
    EXPECT_TRUE(storage.scanning());
    // Waits for the scan started from the menu, so that the total is compared with the report that
    // scan leaves behind.
    ASSERT_TRUE(waitUntil([&] { return !storage.scanning(); }));
    EXPECT_TRUE(sidebar.total()->isVisible());
    EXPECT_EQ(sidebar.total()->text(), byteString(storage.report()->found_total));
    EXPECT_EQ(sidebar.accessibleDescription(), byteString(storage.report()->found_total));
}

}  // namespace
}  // namespace halvora::views_storage_page_test
