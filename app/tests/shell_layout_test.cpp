// SPDX-License-Identifier: GPL-3.0-or-later
// The screens at the window widths people use, on the engine's demo: the System Data page with
// every category open, the Details tab of the demo's SATA drives and the Drives and Updates
// settings panes. Whatever the width, every wrapped text is as tall as its lines, no text that
// wraps is cut short, and every table column can be seen or scrolled to.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QHeaderView>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include "Shell/HalvoraApp.hpp"
#include "Shell/HelpView.hpp"
#include "Shell/Settings.hpp"
#include "Shell/ShellParts.hpp"
#include "UpdateViews/UpdateViews.hpp"
#include "Views/Controls.hpp"
#include "ViewRules/DetailRules.hpp"
#include "Views/DetailsTab.hpp"
#include "Views/DrivePage.hpp"
#include "Views/FocusRing.hpp"
#include "Views/OverviewTab.hpp"
#include "Views/PageComponents.hpp"
#include "Views/ResultsSheet.hpp"
#include "Views/Sidebar.hpp"
#include "Views/Snapshot.hpp"
#include "Views/StorageCategoryRow.hpp"
#include "Views/StoragePage.hpp"
#include "app_tests/views_support.hpp"
#include "app_tests/waits.hpp"
#include "app_tests/window_support.hpp"

namespace halvora::shell_layout_test {
namespace {

using testing::renderPath;
using testing::waitUntil;

// The window sizes of the table: the smallest window, a middling and a large one, then the
// smallest again, so every height is worked out anew as the width shrinks as well as grows.
const QSize kWindows[] = {{760, 520}, {1040, 700}, {1600, 1000}, {760, 520}};

// The demo's SATA drive whose reallocated sectors are failing now.
constexpr const char* kFailingDrive = "disk9";

// Lets every layout made or resized since the last turn settle, nested ones included.
void settleLayouts() {
    for (int i = 0; i < 30; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

QString describe(const QWidget* w) {
    QString path;
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        const QString name = p->objectName().isEmpty() ? QString::fromLatin1(p->metaObject()->className())
                                                       : p->objectName();
        path = path.isEmpty() ? name : name + u'/' + path;
        if (p->isWindow()) break;
    }
    if (const auto* label = qobject_cast<const TextLabel*>(w)) path += QStringLiteral(" \"") + label->text() + u'"';
    return path;
}

// The words of a text, blanks of any kind alike.
QString words(const QString& s) { return s.simplified(); }

// Every visible widget under `root` that lays itself out at a height for its width is at least
// that tall, and no text that may wrap is cut short.
void expectTextsWhole(QWidget* root, const QString& where) {
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root) || w->layout() || !w->hasHeightForWidth()) continue;
        EXPECT_GE(w->height(), w->heightForWidth(w->width()))
            << where.toStdString() << ": " << describe(w).toStdString() << " is " << w->width() << " wide";
    }
    for (auto* label : root->findChildren<TextLabel*>()) {
        if (!label->isVisibleTo(root) || label->maxLines() == 1) continue;
        EXPECT_EQ(words(label->lines(label->width()).join(u' ')), words(label->text()))
            << where.toStdString() << ": " << describe(label).toStdString();
    }
}

// One-line texts that must show every word: they sit where the room is theirs to take.
void expectWhole(TextLabel* label, const QString& where) {
    ASSERT_TRUE(label) << where.toStdString();
    EXPECT_EQ(words(label->lines(label->width()).join(u' ')), words(label->text()))
        << where.toStdString() << ": " << describe(label).toStdString();
}

// Whether the cell's text is whole in a cell `width` × `height`: on one line, or wrapped where its
// table wraps, each word on a line of the cell's width and the lines within its height.
bool wholeIn(const QTableView* table, const QModelIndex& index, int width, int height) {
    const QFontMetrics metrics(table->font());
    const QString text = index.data().toString();
    const int margins = table->sizeHintForIndex(index).width() - metrics.horizontalAdvance(text);
    if (table->sizeHintForIndex(index).width() <= width) return true;
    if (!table->wordWrap()) return false;
    const int room = width - margins;
    for (const QString& word : testing::unbreakable(text))
        if (metrics.horizontalAdvance(word) > room) return false;
    const QRect box = metrics.boundingRect(QRect(0, 0, room, 1 << 20), Qt::TextWordWrap, text);
    return box.height() <= height;
}

// Every cell of the table holds its text whole (on one line, or wrapped at its words within the
// cell's height), and every cell is in view or within reach of the sideways scroll bar; every
// column shown is as wide as its title. Where the table is `roomy` and shows one row a record,
// every text keeps the columns' gap clear before the next column. A cell that spans columns (the
// ATA table's Meaning line, when each attribute takes two lines) is measured across its span.
void expectCellsWhole(QTableView* table, const QString& where, bool roomy) {
    const std::string at = where.toStdString();
    QHeaderView* header = table->horizontalHeader();
    QScrollBar* bar = table->horizontalScrollBar();
    const QAbstractItemModel* model = table->model();
    const int viewport = table->viewport()->width();
    ASSERT_GT(viewport, 0) << at;
    const int reach = viewport + (bar->isVisibleTo(table) ? bar->maximum() : 0);
    // A row with something to read is never hidden.
    for (int r = 0; r < model->rowCount(); ++r) {
        bool text = false;
        for (int c = 0; c < model->columnCount(); ++c) text = text || !model->index(r, c).data().toString().isEmpty();
        if (text) {
            EXPECT_FALSE(table->isRowHidden(r)) << at << ": row " << r << " is hidden";
        }
    }
    bool spans = false;
    for (int c = 0; c < header->count(); ++c) {
        if (table->isColumnHidden(c)) continue;
        const std::string title = model->headerData(c, Qt::Horizontal).toString().toStdString();
        EXPECT_LE(header->sectionPosition(c) + header->sectionSize(c), reach) << at << ": column " << title;
        EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << at << ": title of " << title;
        for (int r = 0; r < model->rowCount(); ++r) {
            if (table->isRowHidden(r)) continue;
            const QModelIndex index = model->index(r, c);
            if (index.data().toString().isEmpty()) continue;
            const QRect cell = table->visualRect(index).translated(bar->value(), 0);
            spans = spans || table->columnSpan(r, c) > 1;
            EXPECT_TRUE(wholeIn(table, index, cell.width(), cell.height()))
                << at << ": \"" << index.data().toString().toStdString() << "\" is cut short in a cell "
                << cell.width() << " × " << cell.height();
            EXPECT_LE(cell.right() + 1, reach) << at << ": row " << r << ", " << title << " is out of reach";
            if (roomy && !spans && c + 1 < header->count() && table->columnSpan(r, c) == 1 &&
                table->sizeHintForIndex(index).width() <= cell.width()) {
                EXPECT_LE(table->sizeHintForIndex(index).width() + DetailRules::kCellGap, cell.width())
                    << at << ": " << title << " of row " << r << " runs into the next column";
            }
        }
    }
    // The rows are all in view, above the scroll bar: the table never scrolls up and down.
    const int rows = model->rowCount();
    if (rows > 0) {
        EXPECT_LE(table->rowViewportPosition(rows - 1) + table->rowHeight(rows - 1), table->viewport()->height())
            << at;
    }
}

// The ATA table opens with every "Failing now" in view, whatever the width (in Meaning's column,
// or on its attribute's second line), whole and in red, without scrolling sideways.
void expectMeaningInView(QTableView* table, const QString& where) {
    const std::string at = where.toStdString();
    EXPECT_EQ(table->horizontalScrollBar()->value(), 0) << at;
    const QImage picture = Snapshot::render(table, 2);
    int failing = 0;
    for (int r = 0; r < table->model()->rowCount(); ++r)
        for (int c = 0; c < table->model()->columnCount(); ++c) {
            const QModelIndex index = table->model()->index(r, c);
            if (!index.data().toString().endsWith(QStringLiteral("Failing now"))) continue;
            ++failing;
            const QRect cell = table->visualRect(index);
            EXPECT_TRUE(table->viewport()->rect().contains(cell)) << at << ": row " << r;
            const QRect shown(table->viewport()->mapTo(table, cell.topLeft()), cell.size());
            EXPECT_TRUE(testing::anyIn(picture, shown, [table](const QColor& px) {
                return testing::tinted(px, Theme::errorText().resolve(table));
            })) << at << ": row " << r << " shows no red";
        }
    EXPECT_GT(failing, 0) << at << ": the demo drive has an attribute failing now";
}

// Keeps a picture of the widget as "<name>.png" in the build's renders/ folder, for people to look
// at, and returns it (at 2×).
QImage keepPicture(QWidget* widget, const QString& name) {
    const QImage picture = Snapshot::render(widget, 2);
    picture.save(renderPath(name + QStringLiteral(".png")));
    return picture;
}

// The top and bottom edges a card shows in the picture of `within`, along the vertical line
// through the middle of `card`: the first and last rows where it differs from the window colour.
std::pair<int, int> drawnEdges(const QImage& picture, const QWidget* card, const QWidget* within) {
    const QRect r(card->mapTo(within, QPoint()), card->size());
    const qreal ratio = picture.devicePixelRatio();
    const int x = int((r.center().x()) * ratio);
    const QColor window = within->palette().color(QPalette::Window);
    int top = -1, bottom = -1;
    for (int y = int((r.top() - 4) * ratio); y < int((r.bottom() + 5) * ratio); ++y) {
        if (y < 0 || y >= picture.height() || testing::near(picture.pixelColor(x, y), window, 1)) continue;
        if (top < 0) top = y;
        bottom = y;
    }
    return {top, bottom};
}

class LayoutTest : public testing::WindowTest {
protected:
    LayoutTest() {
        MainWindow::setHost(nullptr);
        shellParts().updatesPane = [this] { return new UpdatesSettings(updater); };
        startDemo();
        bool scanned = false;
        storage.scan([&] { scanned = true; });
        EXPECT_TRUE(waitUntil([&] { return scanned; }));
        StorageCenter::IdSet all;
        for (const auto& c : storage.report()->categories) all.insert(c.id);
        storage.setExpanded(all);
    }
    ~LayoutTest() override {
        window.reset();
        shellParts() = {};
        QApplication::setPalette(Theme::palette(Appearance::light));
    }

    Updater updater{Updater::Setup::standard(), state.services};

    // Light, then dark: the palette of the application in that look.
    static constexpr Appearance kLooks[] = {Appearance::light, Appearance::dark};
    static void lookAs(Appearance look) { QApplication::setPalette(Theme::palette(look)); }
    static QString lookName(Appearance look) { return look == Appearance::dark ? u"dark"_qs : u"light"_qs; }

    std::string keyOf(const char* id) const {
        for (const Drive& d : drives.drives())
            if (d.id == id) return d.key;
        return {};
    }

    // The main window at a size, showing the selection.
    MainWindowView& showAt(QSize size, const std::string& selection, PageTab tab = PageTab::overview) {
        if (!window) open();
        ui.setSelection(selection);
        ui.setTab(tab);
        window->resize(size);
        settleLayouts();
        return *window;
    }
    static QString at(QSize size, const char* what) {
        return QStringLiteral("%1 at %2 × %3").arg(QLatin1String(what)).arg(size.width()).arg(size.height());
    }
};

TEST_F(LayoutTest, SystemDataWithEveryCategoryOpen) {
    for (const QSize size : kWindows) {
        MainWindowView& w = showAt(size, std::string(WindowUI::kSystemData));
        auto* page = w.findChild<StoragePage*>();
        ASSERT_TRUE(page);
        ASSERT_FALSE(page->rows().empty());
        for (auto* row : page->rows()) ASSERT_TRUE(row->detail()) << std::string(row->id().word());
        expectTextsWhole(page, at(size, "System Data"));
        // A category's status note ("Some folders need read permission to measure.") stands alone
        // across the row: no settings button offers what only the folders' permissions decide.
        QWidget* detail = nullptr;
        for (auto* row : page->rows())
            for (auto* note : row->detail()->findChildren<IconLabel*>()) {
                if (!note->label()->text().contains(QStringLiteral("measure"))) continue;
                if (!detail) detail = row->detail();
                EXPECT_EQ(note->parentWidget(), row->detail()) << describe(note->label()).toStdString();
            }
        EXPECT_TRUE(page->findChildren<BesideOrUnder*>().empty()) << at(size, "System Data").toStdString();
        ASSERT_NE(detail, nullptr) << "the demo has a category measured in part";
        if (detail) {
            for (const Appearance look : kLooks) {
                lookAs(look);
                keepPicture(detail, QStringLiteral("layout-private-category-%1x%2-%3")
                                        .arg(size.width())
                                        .arg(size.height())
                                        .arg(lookName(look)));
            }
            lookAs(Appearance::light);
        }
        // The item boxes hold all their rows.
        for (auto* list : page->findChildren<StorageItemList*>()) {
            StorageItemRows* rows = list->rows();
            const int n = rows->model()->rowCount();
            if (n == 0) continue;
            const QRect last = rows->visualRect(rows->model()->index(n - 1, 0));
            EXPECT_LE(last.bottom(), rows->viewport()->height()) << at(size, "System Data").toStdString();
        }
    }
}

TEST_F(LayoutTest, TheHealthTablesOfTheSataAndNvmeDrives) {
    for (const char* id : {"disk8", "disk9", "disk0"}) {
        const std::string key = keyOf(id);
        ASSERT_FALSE(key.empty()) << id;
        for (const QSize size : kWindows) {
            MainWindowView& w = showAt(size, key, PageTab::details);
            DetailsTab* tab = nullptr;
            for (auto* t : w.findChildren<DetailsTab*>())
                if (t->key() == key && t->isVisibleTo(&w)) tab = t;
            ASSERT_TRUE(tab) << id;
            QTableView* table = tab->ataTable()->isVisibleTo(tab) ? tab->ataTable() : tab->nvmeTable();
            ASSERT_TRUE(table->isVisibleTo(tab)) << id;
            for (const Appearance look : kLooks) {
                lookAs(look);
                settleLayouts();
                const QString where = at(size, id) + u' ' + lookName(look);
                expectTextsWhole(tab, where);
                expectCellsWhole(table, where, size.width() >= 1040);
                if (std::string(id) == kFailingDrive) expectMeaningInView(table, where);
                keepPicture(tab, QStringLiteral("layout-details-%1-%2x%3-%4")
                                     .arg(id)
                                     .arg(size.width())
                                     .arg(size.height())
                                     .arg(lookName(look)));
            }
            lookAs(Appearance::light);
        }
    }
}

TEST_F(LayoutTest, TheDrivesAndUpdatesPanes) {
    // The settings window's own width, then the table's.
    for (const int width : {SettingsView::kWidth, 760, 1040, 1600}) {
        const QString where = QStringLiteral(" at %1 wide").arg(width);
        DrivesSettings drivesPane(drives, ui);
        drivesPane.resize(width, drivesPane.height());
        drivesPane.show();
        settleLayouts();
        expectTextsWhole(&drivesPane, QStringLiteral("Drives") + where);
        for (auto* detail : drivesPane.findChildren<TextLabel*>(QStringLiteral("detail")))
            expectWhole(detail, QStringLiteral("Drives") + where);

        std::unique_ptr<QWidget> updates(shellParts().updatesPane());
        updates->resize(width, updates->height());
        updates->show();
        settleLayouts();
        expectTextsWhole(updates.get(), QStringLiteral("Updates") + where);
        for (auto* label : updates->findChildren<TextLabel*>()) expectWhole(label, QStringLiteral("Updates") + where);
        // The status beside "Not checked yet" keeps its line; its action goes under it if need be.
        auto* status = updates->findChild<QWidget*>(QStringLiteral("status"));
        ASSERT_TRUE(status);
        QList<TextLabel*> labels = status->findChildren<TextLabel*>();
        if (auto* own = qobject_cast<TextLabel*>(status)) labels << own;
        for (TextLabel* label : labels)
            EXPECT_EQ(label->lines(label->width()).size(), 1)
                << where.toStdString() << ": " << label->text().toStdString();
    }
}

TEST_F(LayoutTest, TheSpaceTileLinesUpWithTheFactTiles) {
    for (const char* id : {"disk0", "disk9"}) {
        const std::string key = keyOf(id);
        ASSERT_FALSE(key.empty()) << id;
        for (const QSize size : kWindows) {
            MainWindowView& w = showAt(size, key);
            OverviewTab* overview = nullptr;
            for (auto* t : w.findChildren<OverviewTab*>())
                if (t->isVisibleTo(&w)) overview = t;
            ASSERT_TRUE(overview && overview->grid()) << id;
            TileGrid* grid = overview->grid();
            const auto& tiles = grid->tiles();
            const std::string where = at(size, id).toStdString();
            for (const Appearance look : kLooks) {
                lookAs(look);
                const QImage picture = keepPicture(
                    grid, QStringLiteral("layout-tiles-%1-%2x%3-%4").arg(id).arg(size.width()).arg(size.height()).arg(lookName(look)));
                // As drawn: in four columns the space tile shares the errors tile's row, top and
                // bottom; in two it has a row of its own, as tall as a fact tile.
                const auto space = drawnEdges(picture, grid->spaceTile(), grid);
                const auto errors = drawnEdges(picture, tiles[5], grid);
                ASSERT_GE(space.first, 0) << where;
                if (grid->columns() == 4) {
                    EXPECT_EQ(space, errors) << where << " " << lookName(look).toStdString();
                } else {
                    EXPECT_GT(space.first, errors.second) << where;
                    EXPECT_EQ(space.second - space.first, errors.second - errors.first) << where;
                }
            }
            lookAs(Appearance::light);
            EXPECT_EQ(grid->spaceTile()->height(), FactTile::kHeight) << where;
        }
    }
}

// What a widget and its surroundings look like with the keyboard focus, as the keyboard and as
// the pointer left it: its window drawn over the widget's place and 6 points round it, where a
// ring drawn outside a control shows.
struct FocusLooks {
    QImage keyboard;
    QImage pointer;
};
QImage around(QWidget* widget) {
    QWidget* window = widget->window();
    const QRect place = QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()).adjusted(-6, -6, 6, 6);
    QImage image(place.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    window->render(&painter, QPoint(), QRegion(place));
    return image;
}
FocusLooks focusLooks(QWidget* widget) {
    FocusLooks looks;
    looks.keyboard = around(widget);
    FocusRing::setKeyboard(false);
    looks.pointer = around(widget);
    FocusRing::setKeyboard(true);
    return looks;
}

// Whether the keyboard's picture shows a ring the pointer's lacks: pixels that differ, in the
// accent colour.
bool showsRing(const FocusLooks& looks, const QColor& accent) {
    if (looks.keyboard.size() != looks.pointer.size()) return false;
    for (int y = 0; y < looks.keyboard.height(); ++y)
        for (int x = 0; x < looks.keyboard.width(); ++x) {
            const QColor px = looks.keyboard.pixelColor(x, y);
            if (px != looks.pointer.pixelColor(x, y) && testing::tinted(px, accent)) return true;
        }
    return false;
}

// Tab by Tab from `first` round to it again, `rounds` times: Tab is never held, every stop draws
// its ring where its window shows it (a stop out of sight shows none), and each round passes the
// same stops. Returns the stops of one round.
std::vector<QWidget*> expectEveryStopRinged(QWidget* first, const QString& where, int rounds = 1) {
    const std::string at = where.toStdString();
    first->setFocus(Qt::OtherFocusReason);
    FocusRing::setKeyboard(false);
    std::vector<QWidget*> round, stops;
    for (int r = 0; r < rounds; ++r) {
        stops.clear();
        for (int step = 0; step < 400 && (stops.empty() || stops.back() != first); ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            settleLayouts();
            QWidget* stop = QApplication::focusWidget();
            EXPECT_TRUE(stop) << at;
            if (!stop) return stops;
            // A list that Tab steps through item by item holds the focus until its last item.
            if (auto* list = qobject_cast<QAbstractItemView*>(stop);
                list && list->tabKeyNavigation() && !stops.empty() && stops.back() == stop)
                continue;
            EXPECT_TRUE(std::find(stops.begin(), stops.end(), stop) == stops.end())
                << at << ": Tab is held at " << describe(stop).toStdString();
            if (std::find(stops.begin(), stops.end(), stop) != stops.end()) return stops;
            stops.push_back(stop);
            EXPECT_TRUE(FocusRing::keyboard());
            EXPECT_TRUE(showsRing(focusLooks(stop), Theme::accent(stop)))
                << at << ", round " << r + 1 << ": stop " << stops.size() << ", " << describe(stop).toStdString();
        }
        EXPECT_EQ(stops.back(), first) << at << ": Tab comes round";
        if (r > 0) {
            EXPECT_EQ(stops, round) << at << ": round " << r + 1 << " passes other stops";
        }
        round = stops;
    }
    FocusRing::setKeyboard(false);
    return round;
}

TEST_F(LayoutTest, EveryKeyboardFocusStopOfTheMainWindowDrawsItsRing) {
    struct Page {
        const char* what;
        std::string selection;
        PageTab tab;
    };
    const Page pages[] = {
        {"the overview", keyOf("disk9"), PageTab::overview},
        {"the history", keyOf("disk0"), PageTab::history},
        {"the details", keyOf("disk9"), PageTab::details},
        {"System Data", std::string(WindowUI::kSystemData), PageTab::overview},
    };
    for (const Appearance look : kLooks) {
        lookAs(look);
        for (const Page& page : pages) {
            MainWindowView& w = showAt({1040, 700}, page.selection, page.tab);
            w.activateWindow();
            ASSERT_TRUE(testing::windowActive(&w));
            const QString where = QStringLiteral("%1 (%2)").arg(QLatin1String(page.what), lookName(look));
            // From the window's first stop, the drive list, Tab by Tab round to it again.
            EXPECT_GE(expectEveryStopRinged(w.sidebar()->list(), where).size(), 5u) << where.toStdString();
        }
    }
    lookAs(Appearance::light);
}

// The tests sheet on the smallest window, where its sections scroll: twice round, so the first
// check box comes back into sight from the action row.
TEST_F(LayoutTest, EveryStopOfTheTestsSheetShowsTwiceRound) {
    for (const Appearance look : kLooks) {
        lookAs(look);
        MainWindowView& w = showAt({760, 520}, keyOf("disk0"));
        ui.setSheet(WindowUI::Sheet::tests(keyOf("disk0")));
        settleLayouts();
        QDialog* sheet = w.sheetDialog();
        ASSERT_TRUE(sheet);
        sheet->activateWindow();
        ASSERT_TRUE(testing::windowActive(sheet));
        auto* first = sheet->findChild<QCheckBox*>();
        ASSERT_TRUE(first);
        const QString where = QStringLiteral("the tests sheet (%1)").arg(lookName(look));
        EXPECT_GE(expectEveryStopRinged(first, where, 2).size(), 6u) << where.toStdString();
        ui.setSheet(std::nullopt);
        settleLayouts();
    }
    lookAs(Appearance::light);
}

// Each pane of the settings window and each topic of Help: every stop shows its ring; a pane or
// topic that fits is no stop, and the panes' bar is one stop at the chosen pane.
TEST_F(LayoutTest, EveryStopOfSettingsAndHelpDrawsItsRing) {
    for (const Appearance look : kLooks) {
        lookAs(look);
        SettingsView settings(state, ui);
        settings.show();
        settings.activateWindow();
        ASSERT_TRUE(testing::windowActive(&settings));
        for (const QString& pane : settings.titles()) {
            settings.select(pane);
            settleLayouts();
            const QString where = QStringLiteral("Settings \u203A %1 (%2)").arg(pane, lookName(look));
            QWidget* chosen = nullptr;
            for (auto* b : settings.findChildren<QAbstractButton*>())
                if (b->text() == pane && b->isCheckable()) chosen = b;
            ASSERT_TRUE(chosen) << where.toStdString();
            const auto stops = expectEveryStopRinged(chosen, where);
            EXPECT_EQ(std::count_if(stops.begin(), stops.end(),
                                    [&](QWidget* stop) {
                                        const auto* button = qobject_cast<QAbstractButton*>(stop);
                                        return button && button->isCheckable() &&
                                               settings.titles().contains(button->text());
                                    }),
                      1)
                << where.toStdString() << ": the panes' bar is one stop";
        }

        HelpView help;
        help.resize(820, 600);
        help.show();
        help.activateWindow();
        ASSERT_TRUE(testing::windowActive(&help));
        for (const HelpRules::Topic topic : HelpRules::allTopics) {
            help.setTopic(topic);
            settleLayouts();
            expectEveryStopRinged(help.sidebar(),
                                  QStringLiteral("Help \u203A %1 (%2)").arg(HelpRules::title(topic), lookName(look)));
        }
    }
    lookAs(Appearance::light);
}

}  // namespace
}  // namespace halvora::shell_layout_test
