// SPDX-License-Identifier: GPL-3.0-or-later
// The small painted controls every component is made of. They resolve their colours when they
// paint, so they follow a palette change without being told, and they show text as plain text
// only (never rich text), whatever its source.
//
// - `Ink`: a colour as a view asks for it: a fixed or dynamic colour, or a role that depends on
//   where the widget sits (the label colours, the section tint, the accent).
// - `TextLabel`: one text in a text style and ink; wraps to at most `maxLines` lines (0: as many
//   as needed) and elides the last one; a one-line label elides at its end or middle, and may
//   shrink its font to `minimumScale` of its size before eliding; a text of parts drops whole
//   parts from its middle first. A wrapping label takes the height its width needs and never
//   gets narrower than its longest word (up to a limit); a box that holds one lets its layout give
//   it that height: no `Maximum` or `Fixed` vertical policy, which would hold the box at the
//   height of its widest, least wrapped layout.
// - `SymbolView`: one named symbol (Symbols.hpp) beside text of a point size, in an ink.
// - `Button`: a bordered push button whose height follows the control size set above it
//   (Theme::setControlSize); `setProminent` fills it with the action colour, as sheets draw their
//   default button; `setBordered(false)` draws the title alone (the plain style).
// - `ProgressLine`: a thin linear progress bar.
// - `Switch`: the on/off switch of forms and settings (a checkable button), regular or small.
// - `Divider`: a 1-point hairline across its width, indented from either end; `paintDivider`
//   draws the same line where a view paints its own rows.
// - `row` / `column`: a box layout on a widget with the given spacing and margins, nothing else;
//   `BesideOrUnder`: two widgets in a row, or one under the other where the row is too narrow.
// - `addWithOutset`: puts a widget in a box layout so that it takes less room than it covers
//   (an icon button's 44-point hit area, a badge's shadow); see `OutsetWidget`.
#pragma once

#include <QAbstractButton>
#include <QBoxLayout>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "Views/DesignSystem.hpp"
#include "Views/Symbols.hpp"

namespace halvora {

class Ink {
public:
    enum class Role { color, primary, secondary, tertiary, domainTint, domainFill, accent };

    Ink() = default;  // primary
    Ink(const DynamicColor& color) : role_(Role::color), color_(color) {}  // NOLINT(google-explicit-constructor)
    Ink(const QColor& color) : Ink(DynamicColor(color)) {}                 // NOLINT(google-explicit-constructor)

    static Ink primary() { return Ink(Role::primary); }
    static Ink secondary() { return Ink(Role::secondary); }
    static Ink tertiary() { return Ink(Role::tertiary); }
    static Ink domainTint() { return Ink(Role::domainTint); }
    static Ink domainFill() { return Ink(Role::domainFill); }
    static Ink accent() { return Ink(Role::accent); }

    Role role() const { return role_; }
    // The same ink at `opacity` times its own opacity.
    Ink withOpacity(qreal opacity) const;
    QColor resolve(const QWidget* widget) const;

private:
    explicit Ink(Role role) : role_(role) {}
    Role role_ = Role::primary;
    DynamicColor color_;
    qreal opacity_ = 1.0;
};

class TextLabel : public QWidget {
    Q_OBJECT

public:
    explicit TextLabel(const QString& text = {}, Theme::TextStyle style = Theme::TextStyle::body,
                       Ink ink = Ink::primary(), QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    // The text as parts joined by `separator`; on one line that doesn't fit, only the part at
    // `name` is cut short and the others show whole or not at all (DesignRules::fitParts).
    void setParts(const QStringList& parts, const QString& separator, std::optional<qsizetype> name = 0);
    void setTextStyle(Theme::TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);
    void setInk(Ink ink);
    // 1 keeps the text on one line; 0 wraps it onto as many lines as it needs.
    void setMaxLines(int lines);
    int maxLines() const { return maxLines_; }
    // Where a text that does not fit is cut: Qt::ElideRight (the default) or Qt::ElideMiddle.
    void setElideMode(Qt::TextElideMode mode);
    // Horizontal alignment of the lines (leading by default).
    void setAlignment(Qt::Alignment alignment);
    // A one-line text may shrink down to this share of its size before it is elided.
    void setMinimumScale(qreal scale);
    // The widest the text lays itself out, in points (0: no limit of its own).
    void setMaxTextWidth(int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

    // The lines the text takes at `width` (for tests and callers that lay out by hand).
    QStringList lines(int width) const;
    // Whether the text shows cut short at the label's width; its tooltip is then the whole text
    // (unless a tooltip was set).
    bool cutShort() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void changed();
    int lineHeight() const;
    int naturalWidth() const;
    int widestLine() const;  // the text's widest line, whatever the width limit
    const QStringList& wrapped(const QFont& font, int width) const;

    QString text_;
    QStringList parts_;
    QString separator_;
    std::optional<qsizetype> name_;
    QFont font_;
    Ink ink_;
    int maxLines_ = 1;
    Qt::TextElideMode elide_ = Qt::ElideRight;
    Qt::Alignment alignment_ = Qt::AlignLeading;
    qreal minimumScale_ = 1.0;
    int maxTextWidth_ = 0;
    struct Wrap {
        int width;
        QFont font;
        QStringList lines;
    };
    static constexpr std::size_t kWraps = 3;
    mutable std::vector<Wrap> wraps_;  // the lines last laid out, at up to kWraps widths
    mutable std::optional<int> natural_;  // the widest line's width
    mutable std::optional<int> longestWord_;  // the longest word's width, up to a limit
};

class SymbolView : public QWidget {
    Q_OBJECT

public:
    SymbolView(const QString& symbol, qreal pointSize, Ink ink = Ink::primary(),
               Symbols::Weight weight = Symbols::Weight::regular, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    void setInk(Ink ink);
    void setRendering(Symbols::Rendering rendering);
    // A fixed frame to centre the symbol in (the symbol's own box by default).
    void setFrame(QSize frame);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    qreal pointSize_;
    Ink ink_;
    Symbols::Weight weight_;
    Symbols::Rendering rendering_ = Symbols::Rendering::monochrome;
    std::optional<QSize> frame_;
};

class Button : public QPushButton {
    Q_OBJECT

public:
    explicit Button(const QString& title, QWidget* parent = nullptr);

    // Filled with the action colour and white text, and the dialog's default button.
    void setProminent(bool on);
    bool prominent() const { return prominent_; }
    // Without a bezel: the title alone, dimmed while pressed (the plain button style).
    void setBordered(bool on);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool prominent_ = false;
    bool bordered_ = true;
};

// The bezel of a bordered push button over `rect` of `widget`: the raised fill and border, darker
// while pressed, or the action colour when `prominent`. Buttons and menu buttons share it.
void paintBezel(QPainter& painter, const QWidget* widget, const QRectF& rect, bool pressed, bool prominent);

class ProgressLine : public QWidget {
    Q_OBJECT

public:
    explicit ProgressLine(Ink tint = Ink::accent(), QWidget* parent = nullptr);
    // The share done, held between 0 and 1 (not a number counts as 0).
    void setFraction(double fraction);
    double fraction() const { return fraction_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Ink tint_;
    double fraction_ = 0;
};

// One button of a one-of-many choice whose buttons share an exclusive QButtonGroup (a tab
// picker's segments, the settings window's panes): checkable, and one Tab stop for the whole choice,
// at the chosen button (it passes the focus on to the button chosen after it); the arrow keys
// choose the button beside it. Subclasses paint it, its focus ring included.
class ChoiceButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit ChoiceButton(const QString& title, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class Switch : public QAbstractButton {
    Q_OBJECT

public:
    // Small: the 30 × 18 switch of a list row; otherwise 38 × 22.
    explicit Switch(bool small = false, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool small_;
};

// The hairline across `width` points of `widget` at `y`, `leading` points in from the leading edge
// and `trailing` from the trailing one, in the theme's hairline colour.
void paintDivider(QPainter& painter, const QWidget* widget, qreal y, qreal width, int leading = 0, int trailing = 0);

class Divider : public QWidget {
    Q_OBJECT

public:
    explicit Divider(int leading = 0, int trailing = 0, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {0, 1}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int leading_;
    int trailing_;
};

// A box layout on `owner` with `spacing` between its items and `margins` around them.
QVBoxLayout* column(QWidget* owner, int spacing, QMargins margins = {});
QHBoxLayout* row(QWidget* owner, int spacing, QMargins margins = {});

// Two widgets in a row when the width holds both at their natural widths, else the second under
// the first at its leading edge: a note with its button, which beside each other would squeeze
// the note into a narrow column of short lines. In the row the first takes the width the second
// leaves and both are centred across; each is as tall as its width needs.
class BesideOrUnder : public QWidget {
    Q_OBJECT

public:
    BesideOrUnder(QWidget* lead, QWidget* trail, int spacing, QWidget* parent = nullptr);

    // Whether the two stand side by side at `width`.
    bool besideAt(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QWidget* lead_;
    QWidget* trail_;
    int spacing_;
};

// A widget that covers more than the room it takes in a layout: its sizeHint() is the room it
// takes, and `outset()` the margin it reaches beyond that on each side. Added with
// `addWithOutset` it is laid out by its room and placed over room plus outset; added plainly it
// simply gets its room.
class OutsetWidget {
public:
    virtual ~OutsetWidget() = default;
    virtual QMargins outset() const = 0;
};

template <class W>
void addWithOutset(QBoxLayout* layout, W* widget, Qt::Alignment alignment = {});
void addWithOutset(QBoxLayout* layout, QWidget* widget, QMargins outset, Qt::Alignment alignment = {});

template <class W>
void addWithOutset(QBoxLayout* layout, W* widget, Qt::Alignment alignment) {
    addWithOutset(layout, static_cast<QWidget*>(widget), widget->outset(), alignment);
}

}  // namespace halvora
