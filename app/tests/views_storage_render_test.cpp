// SPDX-License-Identifier: GPL-3.0-or-later
// The System Data page, its clean sheets, result banners and sidebar row rendered offscreen in
// the light and the dark palette at 1× and 2×, with a look at what a user would notice: the
// breakdown bar's colours, the safety marks, the inset box of items, the tint of a clean button,
// the banner's wash.
#include <gtest/gtest.h>

#include "Model/Toasts.hpp"
#include "Views/CleanSheet.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/MainWindow.hpp"
#include "Views/StorageCategoryRow.hpp"
#include "app_tests/views_storage_support.hpp"
#include "app_tests/views_support.hpp"

namespace halvora::views_storage_render_test {
namespace {

using testing::anyIn;
using testing::at;
using testing::near;
using testing::over;
using testing::RenderTest;
using testing::sampleCategory;
using testing::sampleItem;
using testing::sampleReport;
using testing::tinted;

class StorageRender : public RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        stores = std::make_unique<testing::StorageStores>();
        stores->scanNow();  // the launch's scan is over: showing the page starts none
        ASSERT_TRUE(stores->storage.report());
    }
    void TearDown() override {
        stores.reset();
        RenderTest::TearDown();
    }
    StorageCenter& center() { return stores->storage; }
    // Where a widget sits in another, in points.
    static QRectF in(const QWidget* w, const QWidget* root) {
        return QRectF(QRect(w->mapTo(root, QPoint()), w->size()));
    }
    std::unique_ptr<testing::StorageStores> stores;
};

TEST_P(StorageRender, PageWithAnOpenCategory) {
    const StorageReport& report = *center().report();
    StoragePage page(center(), stores->services);
    page.setAnimated(false);
    const StorageCategoryId open = report.categories.front().id;
    center().setExpanded({open});
    // One ticked item, when the category is cleaned item by item.
    const StorageCategory& largest = report.categories.front();
    const bool perItem =
        largest.clean && largest.clean->per_item && !largest.items.empty() && largest.items.front().cleanable;
    if (perItem) center().setChosen(open, largest.items.front().id, true);
    page.resize(900, 1300);
    const QImage image = picture(&page, QStringLiteral("storage-page"));

    // The summary card on its raised surface; the bar starts in its first segment's colour.
    StorageSummaryCard* summary = page.summary();
    ASSERT_TRUE(summary && summary->bar());
    const QRectF card = in(summary, &page);
    EXPECT_TRUE(near(at(image, card.right() - 20, card.top() + 20), over(Theme::raised().resolve(GetParam()), window())));
    const auto segments = StorageRules::segments(report);
    const QRectF bar = in(summary->bar(), &page);
    EXPECT_TRUE(tinted(at(image, bar.left() + 6, bar.top() + 9), segmentColor(segments.front().color).resolve(GetParam())));
    EXPECT_EQ(summary->bar()->height(), 12);
    ASSERT_EQ(summary->legend()->cells().size(), segments.size());

    // Every row shows its safety mark in the mark's colour, 16 + 12 + 12 points in.
    for (StorageCategoryRow* row : page.rows()) {
        const QRectF header = in(row->header(), &page);
        if (header.bottom() > page.height()) break;
        const auto mark = StoragePageRules::safetyMark(*categoryIn(report, row->id()));
        const QColor colour = markColor(mark.color).resolve(GetParam());
        if (mark.color == StoragePageRules::MarkColor::grey) continue;  // grey has no hue to look for
        EXPECT_TRUE(anyIn(image, QRectF(header.left() + 40, header.top() + 16, 22, 20), [&](const QColor& c) {
            return tinted(c, colour);
        })) << std::string(row->id().word());
    }

    // The open row's items sit on the inset box.
    StorageCategoryRow* first = page.rows().front();
    ASSERT_TRUE(first->detail());
    EXPECT_EQ(first->header()->height(), StorageRowHeader::kMinHeight);
    if (StorageItemList* list = first->detail()->itemList()) {
        const QRectF box = in(list, &page);
        EXPECT_GE(box.left() - in(first, &page).left(), 74);
        const QColor inset = over(Theme::inset().resolve(GetParam()), over(Theme::raised().resolve(GetParam()), window()));
        EXPECT_TRUE(near(at(image, box.left() + 4, box.top() + 12), inset, 4));
        if (perItem) {
            // The ticked box is filled with the accent colour, 12 points into the first row.
            const QColor accent = Theme::accent(&page);
            EXPECT_TRUE(anyIn(image, QRectF(box.left() + 12, box.top() + 17, 14, 14),
                              [&](const QColor& c) { return near(c, accent, 8); }));
        }
    }
}

TEST_P(StorageRender, AwkwardNamesAndNotes) {
    StorageCategory odd = sampleCategory("odd", "Caches\nof \u202Eexe.txt", StorageSafety::Review, 3'000'000);
    odd.items = {sampleItem("x", "line one\nline two", 1'000'000),
                 sampleItem("y", "\u200F\u05D3\u05D5\u05D7 report \u05E9\u05E0\u05EA\u05D9", 1'000'000),
                 sampleItem("z", "<b>kept</b>", 1'000'000, false)};
    odd.items[2].note =
        "Kept by the system while it runs; it goes away by itself once the computer restarts, and a long note "
        "like this one wraps onto as many lines as it needs under the item's name.";
    odd.item_count = 1200;
    odd.paths = {"/home/demo/.cache"};
    center().setReport(sampleReport({odd}));
    center().setExpanded({StorageCategoryId::from_word(std::string("odd"))});
    StoragePage page(center(), stores->services);
    page.setAnimated(false);
    page.resize(760, 640);
    const QImage image = picture(&page, QStringLiteral("storage-awkward"));
    StorageCategoryRow* row = page.rows().front();
    EXPECT_EQ(row->header()->height(), StorageRowHeader::kMinHeight);
    StorageItemRows* rows = row->detail()->itemList()->rows();
    // The row with a note grows to show it; the others keep their height.
    EXPECT_EQ(rows->rowHeight(0, rows->width()), 48);
    EXPECT_EQ(rows->rowHeight(1, rows->width()), 48);
    EXPECT_GT(rows->rowHeight(2, rows->width()), 48);
    EXPECT_EQ(rows->height(), rows->heightForWidth(rows->width()));

    // The box of the item that can't be ticked still stands out from the well by 3:1 or more:
    // its edge is the most contrasting pixel across it, the well is just outside it.
    const QRect check = rows->parts(2, rows->width()).check;
    const QPointF origin = rows->viewport()->mapTo(&page, rows->visualRect(rows->model()->index(2, 0)).topLeft());
    const QRectF box = QRectF(check).translated(origin);
    const QColor well = at(image, box.left() - 4, box.center().y());
    double edge = 1;
    for (qreal x = box.left() - 1; x <= box.left() + 2; x += 0.5)
        edge = std::max(edge, testing::contrast(at(image, x, box.center().y()), well));
    EXPECT_GE(edge, 3.0);
}

// A clean that works item by item, its choice and a command to copy (what is root's) all stay in
// sight on the page a 760-point window leaves beside its sidebar, with items chosen too.
TEST_P(StorageRender, EveryActionFitsANarrowPage) {
    StorageCategory held =
        sampleCategory("installers", "Downloaded packages and installers", StorageSafety::Review, 90'000'000);
    held.noun = "file";
    for (int i = 0; i < 12; ++i)
        held.items.push_back(sampleItem("d" + std::to_string(i), "tool_" + std::to_string(i) + ".deb", 7'000'000));
    held.manage = StorageManage{"Copy Clean-up Command", std::string("sudo apt-get clean"), std::nullopt};
    center().setReport(sampleReport({held}));
    center().setExpanded({StorageCategoryKind::Installers});
    StorageRules::Chosen all;
    for (const auto& i : held.items) all.insert(i.id);
    center().setChosen({{StorageCategoryKind::Installers, all}});
    StoragePage page(center(), stores->services);
    page.setAnimated(false);
    page.resize(MainWindowView::kMinWidth - MainWindowView::kSidebarIdeal, 900);
    picture(&page, QStringLiteral("storage-narrow-actions"));
    StorageCategoryDetail* detail = page.rows().front()->detail();
    ASSERT_NE(detail, nullptr);
    for (const Button* b : {detail->cleanButton(), detail->chooseButton(), detail->manageButton()}) {
        ASSERT_NE(b, nullptr);
        EXPECT_LE(in(b, &page).right(), page.width()) << b->text().toStdString();
    }
    EXPECT_EQ(detail->cleanButton()->text(), "Move 12 to Trash\u2026");
}

// Logs of the system's beside the user's own, on the page a 760 × 520 window leaves: the system's
// rows read dimmed, with who clears them, and the count says what Halvora cleans.
TEST_P(StorageRender, RowsHalvoraLeavesReadDimmed) {
    StorageCategory logs = sampleCategory("logs", "System and app logs", StorageSafety::Safe, 5'000'000, false, false);
    logs.clean->method = StorageCleanMethod::DeleteContents;
    logs.clean->title = "Delete Logs";
    logs.items = {sampleItem("xsession", ".xsession-errors", 2'000'000),
                  sampleItem("journal", "System journal", 1'500'000, false),
                  sampleItem("syslog", "syslog", 1'000'000, false), sampleItem("xorg", "Xorg logs", 500'000)};
    logs.items[1].path = "/var/log/journal";
    logs.items[1].note =
        "The system\u2019s journal is cleared by journalctl: \u201csudo journalctl --vacuum-time=2weeks\u201d "
        "removes what is older than two weeks.";
    logs.items[2].path = "/var/log/syslog";
    logs.items[2].note =
        "The system\u2019s logs in /var/log are kept by logrotate, which removes old ones on its own; no "
        "command clears them.";
    logs.item_count = 4;
    logs.cleanable_items = 2;
    logs.cleanable_size = 2'500'000;
    logs.manage =
        StorageManage{"Copy Clean-up Command", std::string("sudo journalctl --vacuum-time=2weeks"), std::nullopt};
    center().setReport(sampleReport({logs}));
    center().setExpanded({StorageCategoryKind::Logs});
    StoragePage page(center(), stores->services);
    page.setAnimated(false);
    page.resize(MainWindowView::kMinWidth - MainWindowView::kSidebarIdeal, 520);
    picture(&page, QStringLiteral("storage-held-rows"));
    StorageCategoryDetail* detail = page.rows().front()->detail();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->footnote()->text(), "Halvora cleans 2.5 MB here; the dimmed items are left alone.");

    // Taller, so that every row is in sight: a held row's title is drawn in a fainter ink than a
    // row Halvora cleans.
    page.resize(MainWindowView::kMinWidth - MainWindowView::kSidebarIdeal, 1000);
    const QImage image = picture(&page, QStringLiteral("storage-held-rows-tall"));
    StorageItemRows* rows = detail->itemList()->rows();
    auto titleInk = [&](int r) {
        const auto parts = rows->parts(r, rows->width());
        const QPointF origin = rows->viewport()->mapTo(&page, rows->visualRect(rows->model()->index(r, 0)).topLeft());
        const QRectF title = QRectF(parts.label.left(), parts.label.top(), 60, 14).translated(origin);
        const QColor well = at(image, title.left() - 6, title.center().y());
        double most = 1;
        for (qreal x = title.left(); x < title.right(); x += 1)
            for (qreal y = title.top(); y < title.bottom(); y += 1)
                most = std::max(most, testing::contrast(at(image, x, y), well));
        return most;
    };
    ASSERT_EQ(rows->model()->rowCount(), 4);
    EXPECT_GT(titleInk(0), titleInk(1) + 1.5);
    EXPECT_GT(titleInk(3), titleInk(2) + 1.5);
    EXPECT_EQ(rows->model()->index(1, 0).data(Qt::AccessibleTextRole).toString(),
              "System journal, 1.5 MB, left alone by Halvora");

    // The dimmed rows, whose boxes can't be ticked, are no Tab stops: Tab comes into the list on
    // the first row Halvora cleans, goes to the next, then finds none past it (and leaves).
    QFocusEvent tabbedIn(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(rows, &tabbedIn);
    std::vector<int> stops{rows->currentIndex().row()};
    for (int i = 0; i < 2; ++i) {
        QTest::keyClick(rows, Qt::Key_Tab);
        stops.push_back(rows->currentIndex().row());
    }
    EXPECT_EQ(stops, (std::vector<int>{0, 3, 3}));
    QTest::keyClick(rows, Qt::Key_Backtab);
    EXPECT_EQ(rows->currentIndex().row(), 0);
    // A list of dimmed rows alone takes no focus at all.
    StorageItemModel dimmed;
    dimmed.setItems({logs.items[1], logs.items[2]}, true, {true, true});
    StorageItemRows none(&dimmed, [](const QString&) {});
    EXPECT_EQ(none.focusPolicy(), Qt::NoFocus);
}

TEST_P(StorageRender, MeasuringAndProblemStates) {
    Toasts toasts{Timers::continuous()};
    Platform::Services platform = Platform::Services::system();
    StorageCenter fresh{toasts, platform};  // nothing measured yet
    StoragePage page(fresh, platform);
    page.resize(700, 500);
    const QImage measuring = picture(&page, QStringLiteral("storage-measuring"));
    // The empty state's disc is tinted with the application's tint.
    EXPECT_TRUE(anyIn(measuring, QRectF(300, 100, 100, 200),
                      [&](const QColor& c) { return tinted(c, Domain::tint().resolve(GetParam())); }));
    fresh.setProblem(QStringLiteral("The storage scanner didn\u2019t start."));
    EXPECT_EQ(page.state(), StoragePageRules::PageState::problem);
    picture(&page, QStringLiteral("storage-problem"));
}

TEST_P(StorageRender, CleanSheetsIntoTheTrashAndForGood) {
    StorageCategory trash = sampleCategory("ios_backups", "iOS backups", StorageSafety::Review, 76'000'000'000);
    trash.noun = "backup";
    trash.clean->note = "Backups you still need can be made again from the device.";
    for (int i = 0; i < 12; ++i)
        trash.items.push_back(sampleItem("b" + std::to_string(i), "iPhone backup " + std::to_string(i), 4'000'000'000));
    StorageCategory forGood = sampleCategory("xcode_derived_data", "Xcode derived data", StorageSafety::Rebuilds,
                                             21'000'000'000, false, false);
    forGood.items = {sampleItem("w", "Weather-bxqkzjvfhgtnmcdwpqaoeyrlsiuz", 11'200'000'000),
                     sampleItem("n", "Notebook", 6'800'000'000)};
    StorageRules::Chosen all;
    for (const auto& i : trash.items) all.insert(i.id);

    for (const auto& [plan, name] : {std::pair{*StorageRules::plan(trash, all), "clean-sheet-trash"},
                                     std::pair{*StorageRules::plan(forGood, {}), "clean-sheet-permanent"}}) {
        CleanSheet sheet(plan, center());
        const QImage image = picture(&sheet, QString::fromLatin1(name));
        const bool toTrash = plan.category.clean->moves_to_trash;
        EXPECT_EQ(sheet.width(), 560);
        EXPECT_EQ(sheet.itemRows(), toTrash ? 10 : 2);
        EXPECT_EQ(sheet.moreLine() != nullptr, toTrash);
        EXPECT_EQ(sheet.status()->note(), toTrash ? std::nullopt : std::optional<QString>("This can\u2019t be undone."));
        // The clean button's fill: the action colour into the Trash, red for good (near its bottom,
        // under the gradient's lighter top).
        const QRectF button = in(sheet.cleanButton(), &sheet);
        const QColor fill = at(image, button.left() + 4, button.bottom() - 3);
        EXPECT_TRUE(toTrash ? near(fill, Theme::actionColor(), 12) : tinted(fill, Theme::red().resolve(GetParam())))
            << name;
    }
}

// Emptying the Trash removes for good, and its clean says so in a note of its own: the sheet says
// it once.
TEST_P(StorageRender, EachWarningOnceInTheEmptyTrashSheet) {
    StorageCategory trash = sampleCategory("trash", "Trash", StorageSafety::Safe, 2'000'000, false, false);
    trash.clean->title = "Empty Trash";
    trash.clean->note = "This can\u2019t be undone.";
    trash.clean->confirm_title = "Empty the Trash?";
    trash.clean->confirm_button = "Empty Trash";
    trash.items = {sampleItem("a", "holiday.jpg", 1'500'000), sampleItem("b", "report-draft.odt", 500'000)};
    CleanSheet sheet(*StorageRules::plan(trash, {}), center());
    sheet.resize(560, 400);
    picture(&sheet, QStringLiteral("clean-sheet-empty-trash"));
    int said = 0;
    for (const TextLabel* label : sheet.findChildren<TextLabel*>())
        said += label->isVisibleTo(&sheet) && label->text().contains(QStringLiteral("undone"));
    EXPECT_EQ(said, 1);
}

TEST_P(StorageRender, ResultBanners) {
    StorageCleanResult result;
    result.freed = 2'100'000'000;
    result.failures = {{"Cache.db", "Operation not permitted"}, {"Index", "In use"}, {"A name that goes on\nand on", "No"},
                       {"Fourth", "Hidden"}};
    const QString line = StorageRules::resultLine(result, "App caches");
    auto* good = new CleanResultBanner(QStringLiteral("Freed 2.1 GB from app caches."), {}, center());
    auto* bad = new CleanResultBanner(line, result.failures, center());
    QWidget box;
    auto* v = new QVBoxLayout(&box);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(12);
    v->addWidget(good);
    v->addWidget(bad);
    box.resize(620, 240);
    const QImage image = picture(&box, QStringLiteral("clean-result-banners"));
    EXPECT_EQ(bad->failureLines().size(), 3u);
    // The clean result's icon, line and close button share the banner's middle line.
    const qreal middle = in(good, &box).center().y();
    for (QWidget* part : {static_cast<QWidget*>(good->findChild<SymbolView*>()),
                          static_cast<QWidget*>(good->findChild<TextLabel*>()),
                          static_cast<QWidget*>(good->closeButton())}) {
        ASSERT_NE(part, nullptr);
        EXPECT_NEAR(in(part, &box).center().y(), middle, 1.0) << part->metaObject()->className();
    }
    for (auto [banner, tone] : {std::pair{good, Theme::green()}, std::pair{bad, Theme::orange()}}) {
        const QRectF r = in(banner, &box);
        const QColor wash = over(tone.withOpacity(0.08).resolve(GetParam()), window());
        EXPECT_TRUE(near(at(image, r.right() - 60, r.bottom() - 4), wash)) << banner->accessibleName();
        EXPECT_TRUE(anyIn(image, QRectF(r.left() + 12, banner == good ? r.center().y() - 10 : r.top() + 12, 20, 20),
                          [&](const QColor& c) { return tinted(c, tone.resolve(GetParam())); }));
    }
}

TEST_P(StorageRender, SidebarRow) {
    StorageSidebarRow row(center());
    row.resize(232, 36);
    const QImage image = picture(&row, QStringLiteral("storage-sidebar-row"));
    EXPECT_EQ(row.height(), 36);
    EXPECT_TRUE(row.total()->isVisible());
    // The symbol in the tint, 14 points in.
    EXPECT_TRUE(anyIn(image, QRectF(14, 8, 18, 20),
                      [&](const QColor& c) { return tinted(c, Domain::tint().resolve(GetParam())); }));
    // The total ends near the row's trailing edge.
    EXPECT_GT(in(row.total(), &row).right(), 200);
}

INSTANTIATE_TEST_SUITE_P(Looks, StorageRender, ::testing::Values(Appearance::light, Appearance::dark), testing::lookName);

}  // namespace
}  // namespace halvora::views_storage_render_test
