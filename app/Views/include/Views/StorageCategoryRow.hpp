// SPDX-License-Identifier: GPL-3.0-or-later
// One category of the System Data measurement on its page: the row (safety mark, title, subtitle,
// size) that opens into its detail: what it is, how safe removing it is, its items with their
// check boxes, its folders, and the buttons that ask for a clean, choose items, copy a Terminal
// command or open where the category is managed.
//
// Every view reads the storage centre it is given (the page passes the shared one) and changes it
// only through its operations: `toggle`, `requestClean`, `setChosen`, `copy`, `reveal`, and
// writes of `chosen` and `showAll`. Which rows are open, which items are chosen and which lists
// show in full live in the centre, so they survive a rebuild of the page. A row keeps itself in
// step with the centre's change signals; nothing polls.
//
// - `StorageCategoryRow(category, readsEveryFolder, center)`: the row; its detail exists only while
//   the category is open.
// - `StorageCategoryDetail`: the open part; `StorageItemList` and `StoragePaths` inside it.
// - `StorageItemList`: the item rows on an inset box, painted by one list view over an item model
//   (`StorageItemModel`), so a category with thousands of items costs no widget per item; then the
//   footer with "Show N more" / "Show Fewer" and "The largest N of M are listed.".
// - Small parts the page and the clean sheet share: `IconLabel`, `markColor`.
//
// Texts from the report (titles, file and folder names, notes, commands) are shown as plain text.
#pragma once

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <set>

#include "Model/StorageCenter.hpp"
#include "Views/Controls.hpp"
#include "ViewRules/StoragePageRules.hpp"

class QVBoxLayout;
class QVariantAnimation;

namespace halvora {

class Button;
class IconButton;

// The theme colour of a safety mark.
DynamicColor markColor(StoragePageRules::MarkColor color);

// A plain-text tooltip: text that Qt would take for rich text is shown as written.
QString plainToolTip(const QString& text);
// A text from outside on one line: line breaks of any kind read as blanks.
QString singleLine(QString text);

// A symbol beside a text that wraps, the symbol on the first line: a label with an icon.
class IconLabel : public QWidget {
    Q_OBJECT

public:
    IconLabel(const QString& symbol, Ink symbolInk, const QString& text, Theme::TextStyle style, Ink textInk,
              QWidget* parent = nullptr);
    TextLabel* label() const { return text_; }

private:
    TextLabel* text_;
};

// The listable items of a category, as the item list shows them. Row data: the title (display
// role), the check state while items are chosen one by one (a check box that cannot be ticked
// is still shown, but not checkable), the help of the check box (tooltip role).
class StorageItemModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit StorageItemModel(QObject* parent = nullptr);

    // `held` marks the items Halvora leaves alone (Rules::itemHeld), in the same order.
    void setItems(std::vector<StorageItem> items, bool perItem, std::vector<bool> held = {});
    void setChosen(const StorageRules::Chosen& chosen);
    // Called when a check box is ticked or cleared: item id, new state.
    std::function<void(const std::string&, bool)> onChoose;

    const StorageItem& item(int row) const { return items_[std::size_t(row)]; }
    // The row's texts, worked out once: its title on one line, the meta line, the size.
    const QString& title(int row) const { return texts_[std::size_t(row)].title; }
    const QString& meta(int row) const { return texts_[std::size_t(row)].meta; }
    // The meta line at `width` in `metrics`: only its detail (a name) is cut short, never a count.
    QString metaShown(int row, const QFontMetricsF& metrics, int width) const;
    const QString& size(int row) const { return texts_[std::size_t(row)].size; }
    int sizeWidth(int row) const { return texts_[std::size_t(row)].sizeWidth; }  // in the row's font
    bool perItem() const { return perItem_; }
    bool held(int row) const { return texts_[std::size_t(row)].held; }
    bool isChosen(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Texts {
        QString title;
        QString meta;
        QStringList metaParts;
        bool named;  // the first meta part is the item's detail
        QString size;
        int sizeWidth;
        bool held;
    };
    std::vector<StorageItem> items_;
    std::vector<Texts> texts_;
    bool perItem_ = false;
    StorageRules::Chosen chosen_;
};

// The list view of the item rows: as tall as its rows (it never scrolls itself; the page does),
// painting only the rows it shows.
class StorageItemRows : public QListView {
    Q_OBJECT

public:
    explicit StorageItemRows(StorageItemModel* model, std::function<void(const QString&)> reveal,
                             QWidget* parent = nullptr);

    // Where the parts of a row sit, in the row's own coordinates, at the view's width.
    struct RowParts {
        QRect check;   // the check box (empty without check boxes)
        QRect label;   // title, meta and note
        QRect size;    // the size text
        QRect folder;  // the 30-point folder button (empty without a path)
    };
    RowParts parts(int row, int width) const;
    int rowHeight(int row, int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    StorageItemModel* items() const { return model_; }
    void reveal(int row);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // Tab and Shift+Tab step to the next and previous item (a list moves by arrows alone), past
    // the dimmed ones.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    // A Tab stop only while some item isn't dimmed.
    void syncFocus();
    friend class StorageItemDelegate;
    StorageItemModel* model_;
    std::function<void(const QString&)> reveal_;
    int hovered_ = -1;  // the row whose folder button is under the pointer
    // Row heights at the widths last asked for (a layout asks at a few widths in turn).
    struct Heights {
        int width;
        std::vector<int> rows;
        int total;
    };
    const Heights& heights(int width) const;
    int labelContent(int row, int labelWidth) const;  // the label's own height
    int labelWidth(int row, int width) const;
    mutable std::vector<Heights> heights_;
};

class StorageItemList : public QWidget {
    Q_OBJECT

public:
    StorageItemList(const StorageCategory& category, StorageCenter& center, QWidget* parent = nullptr);

    StorageItemRows* rows() const { return rows_; }
    // The footer's toggle button, when there is one.
    Button* toggleButton() const { return toggle_; }
    TextLabel* listedText() const { return listed_; }
    const StoragePageRules::ItemList& shape() const { return shape_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    StorageCategory category_;
    StorageCenter& center_;
    StorageItemModel* model_;
    StorageItemRows* rows_;
    StoragePageRules::ItemList shape_;
    Divider* footerLine_;
    QWidget* footer_;
    Button* toggle_;
    TextLabel* listed_;
};

class StoragePaths : public QWidget {
    Q_OBJECT

public:
    StoragePaths(const std::vector<std::string>& paths, StorageCenter& center, QWidget* parent = nullptr);
};

class StorageCategoryDetail : public QWidget {
    Q_OBJECT

public:
    StorageCategoryDetail(const StorageCategory& category, bool readsEveryFolder, StorageCenter& center,
                          QWidget* parent = nullptr);

    StorageItemList* itemList() const { return items_; }
    Button* cleanButton() const { return clean_; }
    Button* chooseButton() const { return choose_; }
    Button* manageButton() const { return manage_; }
    TextLabel* footnote() const { return footnote_; }

private:
    void refreshActions();
    StorageCategory category_;
    StorageCenter& center_;
    StorageItemList* items_ = nullptr;
    Button* clean_ = nullptr;
    Button* choose_ = nullptr;
    Button* manage_ = nullptr;
    TextLabel* footnote_ = nullptr;
};

// The clickable top of a category row, painted in one piece.
class StorageRowHeader : public QAbstractButton {
    Q_OBJECT

public:
    StorageRowHeader(const StorageCategory& category, QWidget* parent = nullptr);
    void setOpen(bool open, bool animated);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int kMinHeight = 52;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StorageCategory category_;
    QStringList subtitle_;
    QString size_;
    qreal sizeWidth_;
    qreal turn_ = 0;  // the chevron's turn, 0 closed to 1 open
    QVariantAnimation* turning_;
};

class StorageCategoryRow : public QWidget {
    Q_OBJECT

public:
    StorageCategoryRow(const StorageCategory& category, bool readsEveryFolder, StorageCenter& center,
                       QWidget* parent = nullptr);

    const StorageCategoryId& id() const { return category_.id; }
    StorageRowHeader* header() const { return header_; }
    // The detail while the row is open, else none.
    StorageCategoryDetail* detail() const { return detail_; }
    // Whether opening and closing turns the chevron gradually (on by default).
    static void setAnimated(bool on);

private:
    void sync();
    StorageCategory category_;
    bool readsEveryFolder_;
    StorageCenter& center_;
    QVBoxLayout* layout_;
    StorageRowHeader* header_;
    QPointer<StorageCategoryDetail> detail_;
};

}  // namespace halvora
