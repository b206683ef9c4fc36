// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/Controls.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLayoutItem>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>
#include <QTextLayout>
#include <QToolTip>
#include <QtMath>
#include <algorithm>
#include <cmath>

#include "ViewRules/DesignRules.hpp"
#include "Views/FocusRing.hpp"

namespace halvora {

// ---------------------------------------------------------------------------------------------
// Ink

Ink Ink::withOpacity(qreal opacity) const {
    Ink out = *this;
    // Opacities multiply, so 0.5 on an ink already at 0.5 gives 0.25. The change goes to the copy,
    // and this ink keeps its own.
    out.opacity_ *= opacity;
    return out;
}

// Turns the role into a colour for the given widget. The labels resolve their ink at each paint
// and keep no colour, so a change of theme or domain shows at the next repaint.
QColor Ink::resolve(const QWidget* widget) const {
    QColor c;
    switch (role_) {
        case Role::color: c = color_.resolve(widget); break;
        case Role::primary:
            // Names the active group, so the text keeps its colour in a window in the background.
            // Without a widget the default palette stands in.
            c = (widget ? widget->palette() : QPalette()).color(QPalette::Active, QPalette::WindowText);
            break;
        case Role::secondary: c = Theme::secondaryLabel().resolve(widget); break;
        case Role::tertiary: c = Theme::tertiaryLabel().resolve(widget); break;
        case Role::domainTint: c = halvora::domainTint(widget); break;
        case Role::domainFill: c = halvora::domainFill(widget); break;
        case Role::accent: c = Theme::accent(widget); break;
    }
    // Scales the colour's own alpha instead of replacing it: 0.8 at an opacity of 0.5 gives 0.4.
    if (opacity_ != 1.0) c.setAlphaF(float(c.alphaF() * opacity_));
    return c;
}

// ---------------------------------------------------------------------------------------------
// TextLabel

namespace {

// Lays `text` out in lines of at most `width` points: wrapped at word boundaries (anywhere inside
// a word longer than a line), never between a number and its unit, at most `maxLines` lines (0:
// all), the last one elided.
QStringList wrap(const QString& text, const QFont& font, qreal width, int maxLines, Qt::TextElideMode elide) {
    QStringList out;
    if (text.isEmpty()) return out;
    const QFontMetricsF fm(font);
    const auto measure = [&fm](const QString& s) { return fm.horizontalAdvance(s); };
    QString flowing = text;
    // QTextLayout breaks at the line separator, not at a newline. Swapping one character for one
    // keeps the positions in the text.
    flowing.replace(u'\n', QChar::LineSeparator);
    if (maxLines == 1) {
        // A single line can't break, so separators turn into blanks. This is also the one case
        // that follows the given elide mode; with more lines the last is elided on the right.
        out << DesignRules::elided(QString(flowing).replace(QChar::LineSeparator, u' '), elide, width, measure);
        return out;
    }
    // Has to happen before the layout is made, because the line positions read below are used as
    // indexes into this very string.
    flowing = DesignRules::unitsKept(flowing);
    QTextLayout layout(flowing, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // With three lines allowed, the third is reached when two are in the list, and it takes
        // the text from its start to the very end.
        if (maxLines > 0 && out.size() == maxLines - 1) {
            // The last allowed line takes the rest of the text, elided.
            const QString rest = flowing.mid(line.textStart()).replace(QChar::LineSeparator, u' ');
            out << DesignRules::elided(rest, Qt::ElideRight, width, measure);
            break;
        }
        // Trimming drops the blank a wrapped line may end with, which would otherwise shift
        // centred and right-aligned lines.
        out << flowing.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

// The letters of a text, without its blanks and line breaks: what wrapping never changes, wherever
// it breaks a line (between words, or inside a path at a slash).
QString letters(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (!c.isSpace()) out += c;
    return out;
}

}  // namespace

TextLabel::TextLabel(const QString& text, Theme::TextStyle style, Ink ink, QWidget* parent)
    : QWidget(parent), text_(text), font_(Theme::font(style)), ink_(ink) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setAttribute(Qt::WA_NoSystemBackground);
    setAccessibleName(text);
}

void TextLabel::setText(const QString& text) {
    // An equal text still goes through while parts are set, because the label then has to stop
    // fitting itself part by part.
    if (text == text_ && parts_.isEmpty()) return;
    parts_.clear();
    text_ = text;
    setAccessibleName(text);
    changed();
}

// Keeps the joined text beside the parts: measuring, the accessible name and the tooltip use the
// whole, while the parts serve wrapped for a one-line label.
void TextLabel::setParts(const QStringList& parts, const QString& separator, std::optional<qsizetype> name) {
    const QString text = parts.join(separator);
    // Compared before the members are overwritten. The joined text alone wouldn't do: the parts
    // "a" and "b" joined by a comma read like the one part "a,b" but are fitted differently.
    const bool same = text == text_ && parts == parts_ && separator == separator_ && name == name_;
    parts_ = parts;
    separator_ = separator;
    name_ = name;
    if (same) return;
    text_ = text;
    setAccessibleName(text);
    changed();
}

void TextLabel::setTextStyle(Theme::TextStyle style, std::optional<QFont::Weight> weight) {
    font_ = Theme::font(style, weight);
    changed();
}

void TextLabel::setInk(Ink ink) {
    // Colour touches neither lines nor sizes, so the kept measurements stay valid and a repaint is
    // enough.
    ink_ = ink;
    update();
}

void TextLabel::setMaxLines(int lines) {
    // Zero stands for no limit, and a negative count is taken as that.
    maxLines_ = std::max(lines, 0);
    changed();
}

void TextLabel::setElideMode(Qt::TextElideMode mode) {
    elide_ = mode;
    // The elide mode changes which letters a cut line shows but not the label's size, so the wraps
    // go while the measured widths stay.
    wraps_.clear();
    update();
}

void TextLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void TextLabel::setMinimumScale(qreal scale) {
    // A scale of 1 turns shrinking off, as paintEvent looks for less than that. The floor of 0.1
    // keeps the font size from reaching zero.
    minimumScale_ = std::clamp(scale, 0.1, 1.0);
    changed();
}

void TextLabel::setMaxTextWidth(int width) {
    maxTextWidth_ = std::max(width, 0);
    changed();
}

// Drops whatever was derived from the text, font or limits before asking for a new layout and a
// repaint. A setter that changes one of these has to end here, or old lines would be painted and
// old sizes reported.
void TextLabel::changed() {
    wraps_.clear();
    natural_.reset();
    longestWord_.reset();
    updateGeometry();
    update();
}

int TextLabel::lineHeight() const { return qCeil(QFontMetricsF(font_).lineSpacing()); }

int TextLabel::widestLine() const {
    // Measured once per text and font: layouts ask for the size hint again and again.
    if (!natural_) {
        const QFontMetricsF fm(font_);
        qreal widest = 0;
        // Newlines part the text into paragraphs, and the widest one counts. Rounding up
        // afterwards keeps that paragraph from wrapping at its own natural width.
        for (const QString& part : text_.split(u'\n')) widest = std::max(widest, fm.horizontalAdvance(part));
        natural_ = qCeil(widest);
    }
    return *natural_;
}

int TextLabel::naturalWidth() const {
    const int w = widestLine();
    return maxTextWidth_ > 0 ? std::min(w, maxTextWidth_) : w;
}

QSize TextLabel::sizeHint() const {
    const int w = naturalWidth();
    // At the natural width a paragraph needs a single line, so the height exceeds the count of
    // paragraphs just where setMaxTextWidth makes one wrap.
    return {w, maxLines_ == 1 ? lineHeight() : heightForWidth(w)};
}

QSize TextLabel::minimumSizeHint() const {
    // A one-line text may be squeezed down to its ellipsis. A wrapping one keeps its longest word
    // whole (a word longer than a few short ones may still break), so a row short of room wraps
    // it between words instead of cutting it.
    const QFontMetricsF fm(font_);
    if (maxLines_ == 1) return {std::min(qCeil(fm.horizontalAdvance(QStringLiteral("…"))), naturalWidth()), lineHeight()};
    if (!longestWord_) {
        qreal longest = 0;
        // A number and its unit count as one word: no line ends between them.
        const QString kept = DesignRules::unitsKept(text_);
        for (const QString& word : kept.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            longest = std::max(longest, fm.horizontalAdvance(word));
        // The cap of twelve Ms lets a very long word, such as a path, still break instead of
        // forcing the whole row wide.
        longestWord_ = qCeil(std::min(longest, fm.horizontalAdvance(QStringLiteral("MMMMMMMMMMMM"))));
    }
    // Five Ms are the floor, so a text of short words isn't squeezed into a narrow column, and the
    // natural width caps both. With a longest word of 30, five Ms at 50 and a natural width of 40,
    // the result is 40.
    return {std::min(std::max(*longestWord_, qCeil(fm.horizontalAdvance(QStringLiteral("MMMMM")))), naturalWidth()),
            lineHeight()};
}

bool TextLabel::hasHeightForWidth() const { return maxLines_ != 1; }

int TextLabel::heightForWidth(int width) const {
    if (maxLines_ == 1) return lineHeight();
    const int w = maxTextWidth_ > 0 ? std::min(width, maxTextWidth_) : width;
    // An empty text wraps to no lines at all but still takes the height of one, so a row doesn't
    // jump when its text arrives.
    return std::max<int>(1, int(wrapped(font_, w).size())) * lineHeight();
}

QStringList TextLabel::lines(int width) const {
    const int w = maxTextWidth_ > 0 ? std::min(width, maxTextWidth_) : width;
    return wrapped(font_, w);
}

// The returned reference points into wraps_ and holds until the next call that adds or drops an
// entry, so callers copy the lines or use them at once.
const QStringList& TextLabel::wrapped(const QFont& font, int width) const {
    // Layouts ask for the height at a width, then paint at it: one wrap serves both. They also
    // ask at the text's natural width (for their own size hint) in between, so a few widths are
    // kept.
    for (const Wrap& w : wraps_)
        if (w.width == width && w.font == font) return w.lines;
    // The oldest entry makes room for the new one.
    if (wraps_.size() >= kWraps) wraps_.erase(wraps_.begin());
    QStringList lines;
    const qsizetype paragraphs = text_.count(u'\n') + 1;
    // widestLine is measured in font_, so the shortcut holds for that font alone, not for a
    // shrunken one. With more paragraphs than lines allowed, the last line has to be elided, which
    // wrap does. An empty text goes there too, since split would give one empty line and wrap
    // gives none.
    if (maxLines_ != 1 && font == font_ && width >= widestLine() && (maxLines_ == 0 || paragraphs <= maxLines_) &&
        !text_.isEmpty()) {
        // Every paragraph fits on a line of its own: nothing to lay out.
        for (const QString& part : text_.split(u'\n')) lines << part.trimmed();
    } else if (maxLines_ == 1 && !parts_.isEmpty()) {
        const QFontMetricsF fm(font);
        const QString fitted = DesignRules::fitParts(
            parts_, separator_, width, [&fm](const QString& s) { return fm.horizontalAdvance(s); }, name_);
        // The fitted parts go through wrap as well, which elides what is still too wide for the
        // line.
        lines = wrap(fitted, font, width, maxLines_, elide_);
    } else {
        lines = wrap(text_, font, width, maxLines_, elide_);
    }
    wraps_.push_back(Wrap{width, font, std::move(lines)});
    return wraps_.back().lines;
}

void TextLabel::paintEvent(QPaintEvent*) {
    if (text_.isEmpty()) return;
    QPainter p(this);
    p.setPen(ink_.resolve(this));
    QFont f = font_;
    const int width = maxTextWidth_ > 0 ? std::min(this->width(), maxTextWidth_) : this->width();
    if (maxLines_ == 1 && minimumScale_ < 1.0) {
        const qreal natural = QFontMetricsF(f).horizontalAdvance(text_);
        if (natural > width && natural > 0) {
            // A text 200 wide in a room of 150 needs a scale of 0.75. With a minimum of 0.8 it
            // stops there, and wrapped elides the rest.
            const qreal scale = std::max(minimumScale_, width / natural);
            // Rounded down so that the text doesn't outgrow the room again: 13 pixels at 0.8 give
            // 10.4 and become 10.
            f.setPixelSize(std::max(1, int(std::floor(font_.pixelSize() * scale))));
        }
    }
    p.setFont(f);
    const QFontMetricsF fm(f);
    // A shrunken font has an entry of its own in the kept wraps, so it doesn't disturb the lines
    // kept for the layout's questions.
    const QStringList shown = wrapped(f, width);
    const qreal step = lineHeight();
    // A shrunken one-line text stays centred on the line it would have taken.
    qreal y = (maxLines_ == 1 ? (height() - fm.height()) / 2 : 0) + fm.ascent();
    for (const QString& line : shown) {
        const qreal w = fm.horizontalAdvance(line);
        qreal x = 0;
        // Lines are aligned in the whole widget, even where a maximum text width made them
        // shorter.
        if (alignment_ & Qt::AlignHCenter) x = (this->width() - w) / 2;
        if (alignment_ & (Qt::AlignRight | Qt::AlignTrailing)) x = this->width() - w;
        p.drawText(QPointF(x, y), line);
        y += step;
    }
}

void TextLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) changed();
    QWidget::changeEvent(event);
}

bool TextLabel::cutShort() const {
    const int width = maxTextWidth_ > 0 ? std::min(this->width(), maxTextWidth_) : this->width();
    // Wrapping and trimming change blanks alone, so comparing the letters tells a cut from a mere
    // line break: an ellipsis or a missing letter makes the two differ.
    return !text_.isEmpty() && letters(wrapped(font_, width).join(QString())) != letters(text_);
}

bool TextLabel::event(QEvent* event) {
    // A text cut short is whole in its tooltip, unless the label has a tooltip of its own.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && cutShort()) {
        // With the label's rectangle given, the tooltip goes away once the pointer leaves the
        // label.
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text_, this, rect());
        return true;
    }
    return QWidget::event(event);
}

// ---------------------------------------------------------------------------------------------
// ChoiceButton

ChoiceButton::ChoiceButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setAccessibleName(title);
    setCheckable(true);
    // Only the chosen button takes the focus; choosing another moves the focus along with it.
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        // Tab thus stops once in a group, at the chosen button, and the arrow keys move on from
        // there.
        setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus);
        if (!on || !group()) return;
        const auto* focus = qobject_cast<const QAbstractButton*>(QApplication::focusWidget());
        // The focus follows the choice just when another button of the group holds it. A choice
        // made by code or with the mouse doesn't pull it away from a field elsewhere.
        if (focus && focus != this && group()->buttons().contains(const_cast<QAbstractButton*>(focus)))
            setFocus(Qt::OtherFocusReason);
    });
}

void ChoiceButton::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool back = key == Qt::Key_Left || key == Qt::Key_Up;
    const bool forward = key == Qt::Key_Right || key == Qt::Key_Down;
    // Without a group, with another key or with a modifier held, the event keeps its usual
    // meaning.
    if (!group() || !(back || forward) || event->modifiers() != Qt::NoModifier) {
        QAbstractButton::keyPressEvent(event);
        return;
    }
    const QList<QAbstractButton*> buttons = group()->buttons();
    const bool rtl = layoutDirection() == Qt::RightToLeft && (key == Qt::Key_Left || key == Qt::Key_Right);
    // Right-to-left turns Left and Right around but not Up and Down. There, Right makes both flags
    // true, so the step is -1; Down leaves rtl false and stays at +1.
    const qsizetype next = buttons.indexOf(this) + ((forward != rtl) ? 1 : -1);
    // Past either end nothing is clicked, as the choice doesn't wrap round. A click, rather than a
    // bare check, also tells those listening for clicks.
    if (next >= 0 && next < buttons.size()) buttons[next]->click();
    // Accepted at the ends too, so the key doesn't go on to a parent that might scroll or move the
    // focus.
    event->accept();
}

// ---------------------------------------------------------------------------------------------
// SymbolView

SymbolView::SymbolView(const QString& symbol, qreal pointSize, Ink ink, Symbols::Weight weight, QWidget* parent)
    : QWidget(parent), symbol_(symbol), pointSize_(pointSize), ink_(ink), weight_(weight) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_NoSystemBackground);
}

void SymbolView::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    // The size hint follows from the point size or the frame, not from the symbol, so no new
    // layout is needed.
    update();
}

void SymbolView::setInk(Ink ink) {
    ink_ = ink;
    update();
}

void SymbolView::setRendering(Symbols::Rendering rendering) {
    rendering_ = rendering;
    update();
}

void SymbolView::setFrame(QSize frame) {
    frame_ = frame;
    updateGeometry();
}

QSize SymbolView::sizeHint() const {
    // A frame replaces the symbol's own box in the layout. paintEvent keeps the symbol's size and
    // centres it in whatever room the widget got.
    if (frame_) return *frame_;
    const int side = qCeil(Symbols::boxSide(pointSize_));
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const qreal side = Symbols::boxSide(pointSize_);
    const QRectF box(QPointF((width() - side) / 2, (height() - side) / 2), QSizeF(side, side));
    Symbols::paint(p, symbol_, box, ink_.resolve(this), weight_, rendering_);
}

// ---------------------------------------------------------------------------------------------
// Button

namespace {

const DynamicColor& buttonFill() {
    // Made at the first call rather than at program start, then shared by the buttons that paint a
    // plain bezel.
    static const DynamicColor c = Theme::dynamic(QColor(255, 255, 255), QColor(255, 255, 255, 38));
    return c;
}
const DynamicColor& buttonBorder() {
    static const DynamicColor c = Theme::dynamic(QColor(0, 0, 0, 40), QColor(255, 255, 255, 30));
    return c;
}

QFont buttonFont(Theme::ControlSize size) {
    QFont f = Theme::font(Theme::TextStyle::body);
    if (size == Theme::ControlSize::small) f.setPixelSize(11);
    if (size == Theme::ControlSize::mini) f.setPixelSize(9);
    return f;
}

int buttonPadding(Theme::ControlSize size) {
    switch (size) {
        case Theme::ControlSize::mini:
        case Theme::ControlSize::small: return 8;
        case Theme::ControlSize::regular: return 12;
        case Theme::ControlSize::large:
        case Theme::ControlSize::extraLarge: return 14;
    }
    return 12;
}

}  // namespace

Button::Button(const QString& title, QWidget* parent) : QPushButton(title, parent) {
    // In a dialog a QPushButton is auto-default, so it would answer Return whenever it had the
    // focus. Switched off, that takes an explicit setDefault.
    setAutoDefault(false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

// Ties two things together: the filled look and being the dialog's default button for Return. A
// caller that wants the look alone has to clear the default after this call.
void Button::setProminent(bool on) {
    prominent_ = on;
    // The ring of a filled button goes around the fill, where it shows.
    if (on) FocusRing::outside(this, 6);
    setDefault(on);
    update();
}

QSize Button::sizeHint() const {
    const auto size = Theme::controlSize(this);
    const QFontMetricsF fm(buttonFont(size));
    const int h = Theme::controlHeight(size);
    const int w = qCeil(fm.horizontalAdvance(text())) + 2 * buttonPadding(size);
    // At least twice as wide as high, so a short title doesn't make a square button: at a height
    // of 24, a title of 15 with padding 12 asks for 39 and gets 48.
    return {std::max(w, h * 2), h};
}

// The hint is also the minimum, so a crowded row can't cut the title.
QSize Button::minimumSizeHint() const { return sizeHint(); }

void paintBezel(QPainter& p, const QWidget* w, const QRectF& rect, bool pressed, bool prominent) {
    constexpr qreal radius = 6;
    QColor fill = prominent ? Theme::actionColor() : buttonFill().resolve(w);
    if (pressed) fill = fill.darker(prominent ? 118 : 108);
    if (prominent) {
        QLinearGradient g(rect.topLeft(), rect.bottomLeft());
        g.setColorAt(0, fill.lighter(112));
        g.setColorAt(1, fill);
        fillRounded(p, rect, radius, g);
    } else {
        fillRounded(p, rect, radius, fill);
    }
    if (pressed && !prominent) fillRounded(p, rect, radius, Theme::chipHover().resolve(w));
    // The edge comes after the fills, which would otherwise paint over it.
    strokeInside(p, rect, radius, prominent ? QColor(255, 255, 255, 30) : buttonBorder().resolve(w), 1.0);
    // A filled button's ring is drawn around it (FocusRing::outside).
    if (!prominent && FocusRing::shown(w)) FocusRing::paint(p, w, rect, radius);
}

void Button::setBordered(bool on) {
    bordered_ = on;
    update();
}

void Button::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool enabled = isEnabled();
    // A disabled prominent button falls back to the plain bezel, faded, so it doesn't look like
    // the action to take.
    const bool filled = prominent_ && enabled;
    if (!enabled) p.setOpacity(0.55);
    if (bordered_) {
        paintBezel(p, this, QRectF(rect()), isDown(), filled);
    } else {
        // Without a bezel there is nothing to darken, so a press shows by fading the title.
        if (isDown()) p.setOpacity(0.6);
        if (FocusRing::shown(this)) {
            p.setRenderHint(QPainter::Antialiasing);
            FocusRing::paint(p, this, QRectF(rect()), 6);
        }
    }
    p.setFont(buttonFont(Theme::controlSize(this)));
    p.setPen(filled ? QColor(Qt::white)
                    : (enabled ? palette().color(QPalette::ButtonText) : Theme::tertiaryLabel().resolve(this)));
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

bool Button::event(QEvent* event) {
    // The control size is looked up through the widget, so the hint may differ under a new parent
    // and has to be asked again.
    if (event->type() == QEvent::ParentChange) updateGeometry();
    return QPushButton::event(event);
}

// ---------------------------------------------------------------------------------------------
// ProgressLine

ProgressLine::ProgressLine(Ink tint, QWidget* parent) : QWidget(parent), tint_(tint) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_NoSystemBackground);
}

void ProgressLine::setFraction(double fraction) {
    // Not-a-number is caught first because clamp would let it through: its comparisons are false
    // for such a value. It counts as nothing done, and 1.7 is held at 1.
    const double held = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    if (held == fraction_) return;
    fraction_ = held;
    update();
}

QSize ProgressLine::sizeHint() const { return {120, 5}; }

void ProgressLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF track(0, (height() - 5) / 2.0, width(), 5);
    fillPath(p, continuousRoundedRect(track, 2.5), Theme::chipFill().resolve(this));
    // At zero the bare track stays; without this return, the least width below would show a dot of
    // progress.
    if (fraction_ <= 0) return;
    QRectF done = track;
    // The bar is never shorter than it is high, so its round ends keep their shape: 1% of a track
    // of 120 is 1.2 and is drawn as 5.
    done.setWidth(std::max(track.width() * fraction_, track.height()));
    fillPath(p, continuousRoundedRect(done, 2.5), tint_.resolve(this));
}

// ---------------------------------------------------------------------------------------------
// Outset layout items

namespace {

// Lays a widget out by its room and places it over room plus outset.
class OutsetItem : public QWidgetItem {
public:
    OutsetItem(QWidget* widget, QMargins outset) : QWidgetItem(widget), outset_(outset) {}

    void setGeometry(const QRect& rect) override {
        // On an axis with an alignment the room is the size hint, cut to the cell; without one it
        // fills the cell, as the next two lines see to.
        QSize room = widget()->sizeHint().boundedTo(rect.size());
        if (!(alignment() & Qt::AlignHorizontal_Mask)) room.setWidth(rect.width());
        if (!(alignment() & Qt::AlignVertical_Mask)) room.setHeight(rect.height());
        room_ = QStyle::alignedRect(widget()->layoutDirection(), alignment(), room, rect);
        // The widget is larger than the room it was given: a room of 20 by 20 at (10, 10) with an
        // outset of 4 all round places it at (6, 6), 28 by 28.
        widget()->setGeometry(room_.marginsAdded(outset_));
    }
    // Reports the room rather than the widget's rectangle, so the layout reckons without the
    // outset.
    QRect geometry() const override { return room_; }

private:
    QMargins outset_;
    QRect room_;
};

}  // namespace

void addWithOutset(QBoxLayout* layout, QWidget* widget, QMargins outset, Qt::Alignment alignment) {
    // addWidget parents and shows the widget as a layout does; its plain item is then swapped for
    // ours at the same place.
    layout->addWidget(widget);
    const int index = layout->indexOf(widget);
    // takeAt hands the plain item over, so it has to be deleted here. The item doesn't own its
    // widget, which stays alive under its parent.
    delete layout->takeAt(index);
    auto* item = new OutsetItem(widget, outset);
    item->setAlignment(alignment);
    // From here the layout owns the new item. The index is the one the plain item had, so the
    // order of the row is kept.
    layout->insertItem(index, item);
}

// ---------------------------------------------------------------------------------------------
// Switch

namespace {

constexpr QSize kSwitch{38, 22};
constexpr QSize kSmallSwitch{30, 18};

const DynamicColor& switchTrack() {
    static const DynamicColor off = Theme::dynamic(QColor(0, 0, 0, 34), QColor(255, 255, 255, 46));
    return off;
}

}  // namespace

Switch::Switch(bool small, QWidget* parent) : QAbstractButton(parent), small_(small) {
    setCheckable(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

QSize Switch::sizeHint() const { return small_ ? kSmallSwitch : kSwitch; }

void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.45);
    const QSize size = sizeHint();
    const QRectF track(QPointF(0, (height() - size.height()) / 2.0), QSizeF(size));
    const qreal radius = track.height() / 2;
    fillRounded(p, track, radius, isChecked() ? domainTint(this) : switchTrack().resolve(this));
    const qreal inset = 2;
    const qreal knob = track.height() - 2 * inset;
    // On a track of 38 by 22 the knob is 18 wide: off it starts at 2, on at 38 - 2 - 18 = 18,
    // which leaves the same inset on either side.
    const qreal x = isChecked() ? track.right() - inset - knob : track.left() + inset;
    const QRectF circle(x, track.top() + inset, knob, knob);
    p.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    p.setBrush(Qt::white);
    p.drawEllipse(circle);
    if (FocusRing::shown(this)) {
        // The ring is drawn at full strength, whatever opacity was set above.
        p.setOpacity(1);
        strokeInside(p, track.adjusted(-2, -2, 2, 2), radius + 2, Theme::accent(this), 2);
    }
}

// ---------------------------------------------------------------------------------------------
// Divider, row, column

void paintDivider(QPainter& painter, const QWidget* widget, qreal y, qreal width, int leading, int trailing) {
    const bool rtl = widget->layoutDirection() == Qt::RightToLeft;
    // In a right-to-left layout the leading inset lies on the right. With a width of 100, a
    // leading inset of 12 and no trailing one, the line runs from 12 to 100, or mirrored from 0 to
    // 88.
    fillRect(painter, QRectF(rtl ? trailing : leading, y, width - leading - trailing, 1),
             Theme::hairline().resolve(widget));
}

Divider::Divider(int leading, int trailing, QWidget* parent)
    : QWidget(parent), leading_(leading), trailing_(trailing) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_NoSystemBackground);
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintDivider(p, this, 0, width(), leading_, trailing_);
}

// ---------------------------------------------------------------------------------------------
// BesideOrUnder

namespace {

// A plain widget without a height for its width would answer -1, so its size hint stands in.
int heightAtWidth(const QWidget* w, int width) {
    return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
}

}  // namespace

BesideOrUnder::BesideOrUnder(QWidget* lead, QWidget* trail, int spacing, QWidget* parent)
    : QWidget(parent), lead_(lead), trail_(trail), spacing_(spacing) {
    // The two become children of this widget without a layout, so place has to set their geometry
    // by hand.
    lead_->setParent(this);
    trail_->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without a layout, this flag is what makes QWidget report a height for its width. Parent
    // layouts would otherwise not ask heightForWidth, and the stacked form would get too little
    // height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

bool BesideOrUnder::besideAt(int width) const {
    // Judged by the lead's full width, so it goes above the trail before it has to wrap beside it.
    // With 100, a spacing of 12 and 60, both fit side by side at 172 but not at 171.
    return lead_->sizeHint().width() + spacing_ + trail_->sizeHint().width() <= width;
}

QSize BesideOrUnder::sizeHint() const {
    const int width = lead_->sizeHint().width() + spacing_ + trail_->sizeHint().width();
    return {width, heightForWidth(width)};
}

QSize BesideOrUnder::minimumSizeHint() const {
    // The lead may shrink to its minimum, but the trail counts with its full hint, since it isn't
    // meant to be squeezed.
    const int width = std::max(lead_->minimumSizeHint().width(), trail_->sizeHint().width());
    return {width, heightForWidth(width)};
}

int BesideOrUnder::heightForWidth(int width) const {
    const int trail = trail_->sizeHint().height();
    if (besideAt(width))
        return std::max(heightAtWidth(lead_, width - spacing_ - trail_->sizeHint().width()), trail);
    // Stacked, the heights add up: a lead of 40, a spacing of 8 and a trail of 24 make 72. Has to
    // agree with place, or the trail would be cut off or leave a gap.
    return heightAtWidth(lead_, width) + spacing_ + trail;
}

bool BesideOrUnder::event(QEvent* event) {
    // A child's size changed (a new text): this one's may have too.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        // Placed at once as well, because this widget's own size may stay the same, and then no
        // resize event would follow.
        place();
    }
    return QWidget::event(event);
}

void BesideOrUnder::resizeEvent(QResizeEvent*) { place(); }

void BesideOrUnder::place() {
    const QSize trail = trail_->sizeHint().boundedTo(size());
    QRect lead, button;
    if (besideAt(width())) {
        const int leadWidth = width() - spacing_ - trail.width();
        const int tall = height();
        // Held to the height there is, so centring can't give the lead a negative top.
        const int leadHeight = std::min(heightAtWidth(lead_, leadWidth), tall);
        lead = QRect(0, (tall - leadHeight) / 2, leadWidth, leadHeight);
        button = QRect(width() - trail.width(), (tall - trail.height()) / 2, trail.width(), trail.height());
    } else {
        lead = QRect(0, 0, width(), heightAtWidth(lead_, width()));
        // QRect::bottom is the last row inside the rectangle, hence the 1: a lead of height 40
        // ends at 39, and with a spacing of 8 the trail starts at 48.
        button = QRect(0, lead.bottom() + 1 + spacing_, trail.width(), trail.height());
    }
    // The rectangles above are reckoned left to right; visualRect mirrors them for a right-to-left
    // layout.
    lead_->setGeometry(QStyle::visualRect(layoutDirection(), rect(), lead));
    trail_->setGeometry(QStyle::visualRect(layoutDirection(), rect(), button));
}

QVBoxLayout* column(QWidget* owner, int spacing, QMargins margins) {
    // Made with its owner, the layout is installed on that widget and deleted with it. A widget
    // can have one layout, so this is for owners without one.
    auto* layout = new QVBoxLayout(owner);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

QHBoxLayout* row(QWidget* owner, int spacing, QMargins margins) {
    auto* layout = new QHBoxLayout(owner);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

}  // namespace halvora

#include "Views/moc_Controls.cpp"
