// The screens at the window widths people use, on the engine's demo: the System Data page with
// every category open, the Details tab of the demo's SATA drives and the Drives and Updates
// settings panes. Whatever the width, every wrapped text is as tall as its lines, no text that
// wraps is cut short, and every table column can be seen or scrolled to.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include "App/HalvoraApp.hpp"
#include "App/Settings.hpp"
#include "App/ShellParts.hpp"
#include "Update/UpdateViews.hpp"
#include "Views/Controls.hpp"
#include "Views/DetailsTab.hpp"
#include "Views/DrivePage.hpp"
#include "Views/ResultsSheet.hpp"
#include "Views/StorageCategoryRow.hpp"
#include "Views/StoragePage.hpp"
#include "window_support.hpp"

namespace halvora::shell_layout_test {
namespace {

using testing::waitUntil;

// The window sizes of the table: the smallest window, a middling and a large one, then the
// smallest again, so every height is worked out anew as the width shrinks as well as grows.
const QSize kWindows[] = {{760, 520}, {1040, 700}, {1600, 1000}, {760, 520}};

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

// Every column of the table is in view or within reach of its scroll bar, and is as wide as its
// title and its texts need; a text cut short (an attribute's long note) is whole in its tooltip.
void expectColumnsReachable(QTableView* table, const QString& where) {
    const std::string at = where.toStdString();
    QHeaderView* header = table->horizontalHeader();
    QScrollBar* bar = table->horizontalScrollBar();
    const QAbstractItemModel* model = table->model();
    const int viewport = table->viewport()->width();
    ASSERT_GT(viewport, 0) << at;
    for (int c = 0; c < header->count(); ++c) {
        const std::string title = model->headerData(c, Qt::Horizontal).toString().toStdString();
        const int right = header->sectionPosition(c) + header->sectionSize(c);
        const bool reachable = right <= viewport || (bar->isVisibleTo(table) && right <= viewport + bar->maximum());
        EXPECT_TRUE(reachable) << at << ": column " << title << " ends at " << right << " of " << viewport;
        EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << at << ": title of " << title;
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex index = model->index(r, c);
            if (header->sectionSize(c) >= table->sizeHintForIndex(index).width()) continue;
            EXPECT_EQ(index.data(Qt::ToolTipRole).toString(), index.data().toString())
                << at << ": " << title << " of row " << r << " is cut short";
        }
    }
    // The rows are all in view, above the scroll bar: the table never scrolls up and down.
    const int rows = model->rowCount();
    if (rows > 0) {
        EXPECT_LE(table->rowViewportPosition(rows - 1) + table->rowHeight(rows - 1), table->viewport()->height())
            << at;
    }
}

class LayoutTest : public testing::WindowTest {
protected:
    LayoutTest() {
        MainWindow::setHost(nullptr);
        shellParts().updatesPane = [] { return new UpdatesSettings(Updater::shared()); };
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
    }

    // The main window at a size, showing the selection.
    MainWindowView& showAt(QSize size, const std::string& selection, PageTab tab = PageTab::overview) {
        if (!window) open();
        drives.setSelection(selection);
        drives.setTab(tab);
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
        MainWindowView& w = showAt(size, std::string(DriveStore::kSystemData));
        auto* page = w.findChild<StoragePage*>();
        ASSERT_TRUE(page);
        ASSERT_FALSE(page->rows().empty());
        for (auto* row : page->rows()) ASSERT_TRUE(row->detail()) << row->id();
        expectTextsWhole(page, at(size, "System Data"));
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
        std::string key;
        for (const Drive& d : drives.drives())
            if (d.id == id) key = d.key;
        ASSERT_FALSE(key.empty()) << id;
        for (const QSize size : kWindows) {
            MainWindowView& w = showAt(size, key, PageTab::details);
            DetailsTab* tab = nullptr;
            for (auto* t : w.findChildren<DetailsTab*>())
                if (t->key() == key && t->isVisibleTo(&w)) tab = t;
            ASSERT_TRUE(tab) << id;
            QTableView* table = tab->ataTable()->isVisibleTo(tab) ? tab->ataTable() : tab->nvmeTable();
            ASSERT_TRUE(table->isVisibleTo(tab)) << id;
            const QString where = at(size, id);
            expectTextsWhole(tab, where);
            expectColumnsReachable(table, where);
        }
    }
}

TEST_F(LayoutTest, TheDrivesAndUpdatesPanes) {
    // The settings window's own width, then the table's.
    for (const int width : {SettingsView::kWidth, 760, 1040, 1600}) {
        const QString where = QStringLiteral(" at %1 wide").arg(width);
        DrivesSettings drivesPane;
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
    }
}

}  // namespace
}  // namespace halvora::shell_layout_test
