// SPDX-License-Identifier: GPL-3.0-or-later
// The shared components of sheets, forms and empty pages, and the small shared views. Each is a
// widget built from its own fields; none reads or changes application state, and every action is
// a closure its caller passes in. Colours are resolved when painting (DesignSystem.hpp), texts
// are plain text.
//
// Sheets and forms:
// - `SheetScaffold(fields, content, status, actions)`: the frame of every sheet: a `SheetHeader`,
//   the content area (padded 24, scrolling up to `maxContentHeight` when `scrolls`), and the
//   action row (status at the leading side, actions at the trailing side). Exactly `width` wide,
//   unless its window leaves less room (`fitInto`). The sheet dialogs put one scaffold in a
//   window-modal QDialog, hung on the window with `Sheets::attach`.
// - `SheetHeader(title, subtitle, symbol, tint)`: badge, title and subtitle over a tinted wash.
// - `SheetStatus`: the action row's status: an error (red, with a warning symbol) or a note.
// - `IconButton(symbol, help, tint, size, action)`: an icon-only button taking `size` × `size`
//   in a layout and clickable over at least 44 × 44 (add it with `addWithOutset`).
// - `FormSection(title, symbol, tint, content, accessory)`: a titled group on a raised surface.
// - `MoreMenu(help)`: the "…" button with a pull-down menu; fill `menu()` with actions.
// - `TapToExplain::attach(view, text)`: clicking the view shows `text` in a popover below it.
// - `EmptyStateView(title, message, symbol, tint, actions)`: the centred empty or problem state.
// - `IconBadge(symbol, tint, size)`: the rounded, tinted symbol tile of sheet headers.
//
// Small shared views:
// - `InfoGrid` with `addRow(label, value)`: a two-column label / value grid.
// - `ShortcutTable(rows)`: (action, keys) pairs in two balanced columns.
// - `PathText(path, placeholder)`: a path on one line, home as "~", shortened in the middle.
// - `ToolbarButton(label)`: a plain toolbar button; `ToolbarButton(label, fill)`: the toolbar's
//   filled primary button; both show a `ToolbarLabel`.
// - `PageSectionTitle(title, detail, trailing)`: the heading of a page section.
// - `WindowAccessor::request(view, onWindow)`: hands the view's window to `onWindow` once, one
//   turn of the event loop later, if the view still exists and sits in a window by then.
// The toast record `ToastItem` lives with the toast list (Model/Toasts.hpp); per-view state is a
// widget's own members.
#pragma once

#include <QAbstractButton>
#include <QGridLayout>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "Views/Controls.hpp"
#include "ViewRules/DesignRules.hpp"
#include "Views/DesignSystem.hpp"

class QDialog;
class QScrollArea;
class QVariantAnimation;

namespace halvora {

class SheetHeader : public QWidget {
    Q_OBJECT

public:
    SheetHeader(const QString& title, const std::optional<QString>& subtitle, const QString& symbol,
                const DynamicColor& tint, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    // None or empty shows the title alone.
    void setSubtitle(const std::optional<QString>& subtitle);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DynamicColor tint_;
    TextLabel* title_;
    TextLabel* subtitle_;
};

class SheetStatus : public QWidget {
    Q_OBJECT

public:
    explicit SheetStatus(QWidget* parent = nullptr);
    // An error, even an empty one, is shown in place of the note.
    void setError(const std::optional<QString>& error);
    void setNote(const std::optional<QString>& note);
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& note() const { return note_; }

private:
    void refresh();
    std::optional<QString> error_;
    std::optional<QString> note_;
    SymbolView* symbol_;
    TextLabel* text_;
};

class SheetScaffold : public QWidget {
    Q_OBJECT

public:
    struct Fields {
        QString title;
        std::optional<QString> subtitle;
        QString symbol;
        DynamicColor tint;
        int width = 560;
        int maxContentHeight = 420;
        bool scrolls = true;
    };
    // Takes ownership of the three child views; any may be null.
    SheetScaffold(const Fields& fields, QWidget* content, QWidget* status, QWidget* actions, QWidget* parent = nullptr);

    SheetHeader* header() const { return header_; }
    // The content area (the scroll area's viewport content when it scrolls).
    QWidget* contentArea() const { return contentArea_; }
    QWidget* actionRow() const { return actionRow_; }
    QScrollArea* scrollArea() const { return scroll_; }

    // Keeps the sheet inside the room its window leaves it (DesignRules::sheetRoom): no wider than
    // the room, and its scrolling content no taller than the room less header and action row.
    // Content that can't be narrowed that far scrolls sideways.
    void fitInto(const DesignRules::SheetRoom& room);

private:
    int width_;
    int maxContentHeight_;
    SheetHeader* header_;
    QWidget* contentArea_;
    QWidget* actionRow_;
    QScrollArea* scroll_ = nullptr;
};

class IconButton : public QAbstractButton, public OutsetWidget {
    Q_OBJECT

public:
    IconButton(const QString& symbol, const QString& help, std::optional<Ink> tint, int size,
               std::function<void()> action, QWidget* parent = nullptr);

    QMargins outset() const override;
    int side() const { return size_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void animateHover(bool on);
    QString symbol_;
    std::optional<Ink> tint_;
    int size_;
    qreal hover_ = 0;  // 0 → 1 while the pointer enters
    QVariantAnimation* hoverAnimation_;
};

class FormSection : public QWidget {
    Q_OBJECT

public:
    // Without a title there is no header row, whatever symbol or accessory is given.
    FormSection(const std::optional<QString>& title, const std::optional<QString>& symbol,
                const std::optional<DynamicColor>& tint, QWidget* content, QWidget* accessory = nullptr,
                QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class MoreMenu : public QPushButton {
    Q_OBJECT

public:
    explicit MoreMenu(const QString& help, QWidget* parent = nullptr);
    QMenu* items() const { return menu_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QMenu* menu_;
};

// Sheets: window-modal dialogs that hang on their parent's window.
namespace Sheets {
// Names the widget of `window` under whose bottom edge its sheets hang (its toolbar); without
// one they hang from the window's top.
void setAnchor(QWidget* window, QWidget* anchor);
// Hangs `dialog` on its parent's window: under the anchor, centred across, inside the room the
// window leaves (its SheetScaffolds fitted into it), following the window as it moves or resizes,
// whatever screen the window overflows. It is a dialog of that window: window-modal, with no
// minimise or maximise, closed by Ctrl+W as by the window manager (a close event, which a sheet
// answers as it answers Escape), the window dimmed behind it while it shows, taking the window's
// keys (`takeWindowKeys`). Its first focus goes to the widget marked below.
void attach(QDialog* dialog);
// Lets the keys of the window `dialog` belongs to (the window's own actions and its menus', with
// their enabling) work while the dialog has the focus, as they do in the window; a dialog over
// another dialog takes those of the window under both. Keys the dialog binds itself are not the
// window's: none of the window's actions may share one.
void takeWindowKeys(QWidget* dialog);
// Makes `question` (one whose answer by default is to do nothing: Cancel, Keep Testing) deaf to
// the keys of the application's windows: none of their commands acts while it has the focus, and
// none of their keys moves its focus. Tab and its own keys (Return, Escape, the arrows, its own
// Ctrl+W) alone move between its buttons and answer it. Undoes `takeWindowKeys`.
void holdWindowKeys(QDialog* question);
// What is in front of `widget`'s window: the sheet or question shown over it last, else the window.
QWidget* front(QWidget* widget);
// When `question` closes, however it is answered, the window that was in front of its parent's
// window as it was asked (a sheet, the window itself) has the focus and the keys again.
void returnFocus(QDialog* question);
// Whether `window` shows itself dimmed behind a sheet now.
bool dims(const QWidget* window);
// A sheet's window title, for what it does: "Run Tests — Samsung T7"; `what` alone without a
// subject.
QString title(const QString& what, const QString& subject);
// Marks the widget a sheet's first focus goes to: the one that does nothing lasting (Cancel,
// Hide, Done), or the field to type in.
void setFirstFocus(QWidget* widget);
// Gives the marked widget of `dialog` the focus, when one shows.
void focusFirst(QDialog* dialog);
}  // namespace Sheets

namespace TapToExplain {

// Makes `view` a plain button that shows `text` in a popover below it (260 points wide, callout
// text) and hides it on the next click; the tooltip is `text`. An empty text changes nothing.
void attach(QWidget* view, const QString& text);
// The popover `view` shows now, if any.
QWidget* shownPopover(const QWidget* view);

}  // namespace TapToExplain

class EmptyStateView : public QWidget {
    Q_OBJECT

public:
    EmptyStateView(const QString& title, const QString& message, const QString& symbol, const DynamicColor& tint,
                   QWidget* actions = nullptr, QWidget* parent = nullptr);
};

class IconBadge : public QWidget, public OutsetWidget {
    Q_OBJECT

public:
    IconBadge(const QString& symbol, const DynamicColor& tint, int size, QWidget* parent = nullptr);
    QMargins outset() const override;  // room for the shadow
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    DynamicColor tint_;
    int size_;
};

class InfoGrid : public QWidget {
    Q_OBJECT

public:
    explicit InfoGrid(QWidget* parent = nullptr);
    // A row: the label at the trailing side of the first column, the value filling the rest.
    void addRow(const QString& label, QWidget* value);
    void addRow(const QString& label, const QString& value);
    int rows() const { return rows_; }

private:
    QGridLayout* grid_;
    int rows_ = 0;
};

class ShortcutTable : public QWidget {
    Q_OBJECT

public:
    explicit ShortcutTable(const std::vector<std::pair<QString, QString>>& rows, QWidget* parent = nullptr);
};

class PathText : public TextLabel {
    Q_OBJECT

public:
    PathText(const QString& path, const QString& placeholder, QWidget* parent = nullptr);
    void setPath(const QString& path);

private:
    QString placeholder_;
};

struct ToolbarLabel {
    QString title;
    QString symbol;
    bool enabled = true;
};

// A toolbar button showing a ToolbarLabel: plain (a hover wash, the label in the label colour,
// tertiary when the label is not enabled) or, given a fill, the toolbar's filled primary button
// (white label on the fill's gradient, 28 high; clear with a tertiary label when disabled).
class ToolbarButton : public QPushButton {
    Q_OBJECT

public:
    explicit ToolbarButton(const ToolbarLabel& label, std::optional<DynamicColor> fill = std::nullopt,
                           QWidget* parent = nullptr);
    void setLabel(const ToolbarLabel& label);
    bool primary() const { return fill_.has_value(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ToolbarLabel label_;
    std::optional<DynamicColor> fill_;
};

class PageSectionTitle : public QWidget {
    Q_OBJECT

public:
    // An empty detail still keeps its place; none leaves it out.
    PageSectionTitle(const QString& title, const std::optional<QString>& detail, QWidget* trailing = nullptr,
                     QWidget* parent = nullptr);
};

namespace WindowAccessor {
void request(QWidget* view, std::function<void(QWidget* window)> onWindow);
}  // namespace WindowAccessor

}  // namespace halvora
