// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/DesignComponents.hpp"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtMath>

#include "ViewRules/DesignRules.hpp"
#include "Views/FocusRing.hpp"

namespace halvora {

using Theme::TextStyle;

namespace {

// A plain widget that paints one colour behind its children.
class Backdrop : public QWidget {
public:
    explicit Backdrop(DynamicColor color, QWidget* parent = nullptr) : QWidget(parent), color_(std::move(color)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The colour is resolved against this widget at each paint instead of once in the
        // constructor, so a repaint after an appearance change picks up the matching shade.
        fillRect(p, rect(), color_.resolve(this));
    }

private:
    DynamicColor color_;
};

// The action row of a sheet: the bar material with a hairline along its top.
class ActionRow : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The window colour goes down first, so whatever the bar material lets through is that
        // colour and not what lies behind the row. The hairline comes last, or the two fills would
        // cover it.
        p.fillRect(rect(), palette().color(QPalette::Window));
        fillRect(p, rect(), Theme::material().resolve(this));
        paintDivider(p, this, 0, width());
    }
};

// A scroll area as tall as its content, up to a limit. Content that can't be made as narrow as
// the area scrolls sideways.
class BoundedScroll : public QScrollArea {
public:
    BoundedScroll(int maxHeight, QWidget* parent) : QScrollArea(parent), maxHeight_(maxHeight) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // Maximum makes the size hint the upper bound: a layout may squeeze the area down to its
        // minimum hint, but gives it no more height than the content asks for.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        setMaximumHeight(maxHeight);
        viewport()->setAutoFillBackground(false);
        // Not a stop of its own: Tab goes from control to control inside it, and the area
        // scrolls each into view as it takes the focus.
        setFocusPolicy(Qt::NoFocus);
    }
    // Takes a new height limit when the window's room changes. The size hint depends on the limit,
    // so the layout has to be told; an unchanged limit returns early and causes no new layout
    // pass.
    void setLimit(int maxHeight) {
        if (maxHeight == maxHeight_) return;
        maxHeight_ = maxHeight;
        setMaximumHeight(maxHeight);
        updateGeometry();
    }
    // The height is measured at the width the content really gets, since wrapped text grows taller
    // as it narrows; before the viewport has a width, the content's own hint stands in. A sideways
    // scroll bar adds its height, so it doesn't cover the last line. With a limit of 400, content
    // 300 tall and a bar of 14 give 314, while content 500 tall gives 400.
    QSize sizeHint() const override {
        QWidget* w = widget();
        if (!w) return {0, 0};
        const int width = viewport()->width() > 0 ? viewport()->width() : w->sizeHint().width();
        int height = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
        if (w->minimumSizeHint().width() > width) height += horizontalScrollBar()->sizeHint().height();
        return {w->sizeHint().width(), std::min(height, maxHeight_)};
    }
    // Lets the area shrink to 40 pixels and scroll, or to less when the content is shorter still:
    // 300 tall gives 40, 25 tall gives 25. The zero width leaves the sheet's width to the
    // scaffold.
    QSize minimumSizeHint() const override { return {0, std::min(sizeHint().height(), 40)}; }

private:
    int maxHeight_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// SheetHeader, SheetStatus, SheetScaffold

SheetHeader::SheetHeader(const QString& title, const std::optional<QString>& subtitle, const QString& symbol,
                         const DynamicColor& tint, QWidget* parent)
    : QWidget(parent), tint_(tint) {
    auto* layout = row(this, 12, {24, 14, 24, 14});
    addWithOutset(layout, new IconBadge(symbol, tint, 36), Qt::AlignVCenter);
    auto* texts = new QWidget;
    auto* stack = column(texts, 2);
    title_ = new TextLabel(title, TextStyle::title3);
    title_->setTextStyle(TextStyle::title3, QFont::Bold);
    subtitle_ = new TextLabel({}, TextStyle::callout, Ink::secondary());
    subtitle_->setMaxLines(2);
    stack->addWidget(title_);
    stack->addWidget(subtitle_);
    layout->addWidget(texts, 1, Qt::AlignVCenter);
    // Runs after both labels are built, because it sets the text of one of them and decides
    // whether it shows.
    setSubtitle(subtitle);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SheetHeader::setTitle(const QString& title) {
    title_->setText(title);
    setAccessibleName(title);
}

// No subtitle and an empty one are treated alike: the label is hidden and not just blank, so it
// takes no room in the column and the title stands alone, centred beside the badge.
void SheetHeader::setSubtitle(const std::optional<QString>& subtitle) {
    const bool shown = subtitle && !subtitle->isEmpty();
    subtitle_->setText(shown ? *subtitle : QString());
    subtitle_->setVisible(shown);
}

void SheetHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor tint = tint_.resolve(this);
    QColor from = tint, to = tint;
    // These opacities replace the tint's own alpha and don't scale it, so the wash is equally
    // faint for each tint: 16 % at the top left, falling to 3 % at the bottom right.
    from.setAlphaF(0.16f);
    to.setAlphaF(0.03f);
    QLinearGradient wash(rect().topLeft(), rect().bottomRight());
    wash.setColorAt(0, from);
    wash.setColorAt(1, to);
    p.fillRect(rect(), wash);
    paintDivider(p, this, height() - 1, width());
}

SheetStatus::SheetStatus(QWidget* parent) : QWidget(parent) {
    auto* layout = row(this, 6);
    symbol_ = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 12, Ink(Theme::red()));
    text_ = new TextLabel({}, TextStyle::callout, Ink::secondary());
    text_->setMaxLines(2);
    layout->addWidget(symbol_, 0, Qt::AlignVCenter);
    layout->addWidget(text_, 1, Qt::AlignVCenter);
    refresh();
}

void SheetStatus::setError(const std::optional<QString>& error) {
    error_ = error;
    refresh();
}

// A note set while an error shows is stored but stays out of sight until the error is cleared with
// setError(std::nullopt).
void SheetStatus::setNote(const std::optional<QString>& note) {
    note_ = note;
    refresh();
}

// Derives all that shows from error_ and note_, with the error winning over the note. The test is
// whether a value is present, not whether it has text, so an error holding an empty string still
// shows the symbol and hides the note. Both setters end here, so the order in which they are
// called doesn't matter.
void SheetStatus::refresh() {
    symbol_->setVisible(error_.has_value());
    if (error_) {
        text_->setText(*error_);
        text_->setInk(Ink(Theme::errorText()));
    } else {
        text_->setText(note_.value_or(QString()));
        text_->setInk(Ink::secondary());
    }
    text_->setVisible(error_ || note_);
}

// Stacks header, content area and action row in one column of fixed width. Content, status and
// actions may each be null and are then left out. The requested width and content height are kept
// in width_ and maxContentHeight_, because fitInto works from them again for each new window size.
SheetScaffold::SheetScaffold(const Fields& fields, QWidget* content, QWidget* status, QWidget* actions,
                             QWidget* parent)
    : QWidget(parent), width_(fields.width), maxContentHeight_(fields.maxContentHeight) {
    setFixedWidth(fields.width);
    auto* layout = column(this, 0);
    header_ = new SheetHeader(fields.title, fields.subtitle, fields.symbol, fields.tint);
    layout->addWidget(header_);

    auto* area = new Backdrop(Theme::sheetBackground());
    auto* padded = new QWidget;
    auto* inner = column(padded, 0, {24, 24, 24, 24});
    if (content) inner->addWidget(content);
    // Without scrolling, the padded content sits directly in the area and scroll_ is not assigned;
    // fitInto takes that as the sign that there is no height to limit.
    if (fields.scrolls) {
        scroll_ = new BoundedScroll(fields.maxContentHeight, area);
        scroll_->setWidget(padded);
        padded->setAutoFillBackground(false);  // the sheet's background shows through
        column(area, 0)->addWidget(scroll_);
    } else {
        column(area, 0)->addWidget(padded);
    }
    Theme::setControlSize(area, Theme::sheetControls);
    contentArea_ = area;
    // The stretch gives spare height to the content area, so the header and the action row keep
    // their own.
    layout->addWidget(area, 1);

    actionRow_ = new ActionRow;
    auto* actionsLayout = row(actionRow_, 12, {24, 14, 24, 14});
    if (status) actionsLayout->addWidget(status, 0, Qt::AlignVCenter);
    // The expanding spacer pushes the actions to the far end of the row, also when there is no
    // status before it.
    actionsLayout->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    if (actions) actionsLayout->addWidget(actions, 0, Qt::AlignVCenter);
    Theme::setControlSize(actionRow_, Theme::footerControls);
    layout->addWidget(actionRow_);
}

// Fits the sheet to the room its window leaves. Width and height limit are computed from the sizes
// first asked for, not from the current ones, so a sheet narrowed by a small window widens again
// when the window grows.
void SheetScaffold::fitInto(const DesignRules::SheetRoom& room) {
    const int width = DesignRules::sheetWidth(width_, room);
    // setFixedWidth sets the minimum and the maximum together, so both are compared. Skipping an
    // unchanged width spares a layout pass on each move of the window.
    if (width != minimumWidth() || width != maximumWidth()) setFixedWidth(width);
    if (!scroll_) return;
    // Measures header and action row at the new width, which their wrapped text may not have been
    // laid out for yet. What they need is passed on with the room to work out the limit for the
    // content between them.
    const auto heightAt = [width](const QWidget* w) {
        return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    };
    // The cast holds because the constructor assigns nothing but a BoundedScroll to scroll_.
    // Another kind of scroll area there would break it without a compiler error.
    static_cast<BoundedScroll*>(scroll_)->setLimit(
        DesignRules::sheetContentHeight(maxContentHeight_, room, heightAt(header_) + heightAt(actionRow_)));
}

// ---------------------------------------------------------------------------------------------
// IconButton

IconButton::IconButton(const QString& symbol, const QString& help, std::optional<Ink> tint, int size,
                       std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), tint_(tint), size_(size), hoverAnimation_(new QVariantAnimation(this)) {
    setToolTip(help);
    setAccessibleName(help);
    // Tab reaches the button but a click doesn't focus it, so pressing it leaves the focus in the
    // field being edited.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    hoverAnimation_->setDuration(120);
    hoverAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    // hover_ is the strength of the hover fill, from 0 to 1. The animation is what drives it, and
    // each step asks for a repaint.
    connect(hoverAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        hover_ = v.toReal();
        update();
    });
    // An empty action is not connected, since calling an empty std::function throws.
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

QMargins IconButton::outset() const {
    const int o = qCeil(DesignRules::iconButtonOutset(size_));
    return {o, o, o, o};
}

QSize IconButton::sizeHint() const { return {size_, size_}; }

// Fades from the present strength and not from a fixed end, so a pointer that leaves halfway
// causes no jump: at 0.6, the fade out runs from 0.6 to 0. The old run is stopped before its end
// points are changed.
void IconButton::animateHover(bool on) {
    hoverAnimation_->stop();
    hoverAnimation_->setStartValue(hover_);
    hoverAnimation_->setEndValue(on ? 1.0 : 0.0);
    hoverAnimation_->start();
}

void IconButton::enterEvent(QEnterEvent* event) {
    animateHover(true);
    QAbstractButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent* event) {
    animateHover(false);
    QAbstractButton::leaveEvent(event);
}

// The whole square takes the click, the corners outside the painted disc included.
bool IconButton::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void IconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.4);
    // The disc keeps its size_ diameter and is centred, so a widget made larger by its layout gets
    // more margin and not a larger disc.
    const QRectF chip(QPointF((width() - size_) / 2.0, (height() - size_) / 2.0), QSizeF(size_, size_));
    QColor fill;
    // A press shows its fill at full strength whatever the fade has reached. Otherwise the hover
    // fill's own alpha is scaled by hover_: an alpha of 0.10 at half fade is painted at 0.05. With
    // neither, the colour stays invalid and no disc is painted.
    if (isDown()) {
        fill = Theme::chipHover().resolve(this);
    } else if (hover_ > 0) {
        fill = Theme::chipFill().resolve(this);
        fill.setAlphaF(float(fill.alphaF() * hover_));
    }
    if (fill.isValid()) {
        QPainterPath circle;
        circle.addEllipse(chip);
        fillPath(p, circle, fill);
    }
    const QColor ink = (tint_ ? *tint_ : Ink::secondary()).resolve(this);
    const qreal side = Symbols::boxSide(size_ * 0.5);
    Symbols::paint(p, symbol_, QRectF(chip.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), ink,
                   Symbols::Weight::medium);
    if (FocusRing::shown(this)) {
        QPen ring(Ink::accent().withOpacity(0.75).resolve(this), 1.5);
        // Qt counts dashes in pen widths, hence the division by the pen's 1.5: the dashes come out
        // 3 pixels long with gaps of 2.5. A change of pen width has to change both divisors.
        ring.setDashPattern({3 / 1.5, 2.5 / 1.5});
        p.setPen(ring);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(chip.adjusted(1, 1, -1, -1));
    }
}

// ---------------------------------------------------------------------------------------------
// FormSection

FormSection::FormSection(const std::optional<QString>& title, const std::optional<QString>& symbol,
                         const std::optional<DynamicColor>& tint, QWidget* content, QWidget* accessory, QWidget* parent)
    : QWidget(parent) {
    auto* layout = column(this, 16, {16, 16, 16, 16});
    // The header row exists for the sake of the title: without one, the symbol and its tint are
    // not used.
    if (title) {
        auto* header = new QWidget;
        auto* h = row(header, 8);
        if (symbol) {
            auto* icon = new SymbolView(*symbol, 13, tint ? Ink(*tint) : Ink::domainTint(), Symbols::Weight::semibold);
            // The fixed frame of 20 gives symbols of different widths the same column, so titles
            // line up from one section to the next.
            icon->setFrame({20, qCeil(Symbols::boxSide(13))});
            h->addWidget(icon, 0, Qt::AlignVCenter);
        }
        h->addWidget(new TextLabel(*title, TextStyle::headline), 0, Qt::AlignVCenter);
        h->addStretch(1);
        if (accessory) h->addWidget(accessory, 0, Qt::AlignVCenter);
        header->setAccessibleName(*title);
        layout->addWidget(header);
    } else if (accessory) {
        // With no header to hold it, the accessory is still adopted, so it is destroyed with the
        // section, and hidden, so it doesn't float over the content outside the layout.
        accessory->setParent(this);
        accessory->hide();
    }
    if (content) layout->addWidget(content);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void FormSection::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintRaisedSurface(p, QRectF(rect()), 12, appearanceOf(this));
}

// ---------------------------------------------------------------------------------------------
// MoreMenu

MoreMenu::MoreMenu(const QString& help, QWidget* parent) : QPushButton(parent), menu_(new QMenu(this)) {
    setToolTip(help);
    setAccessibleName(help);
    setMenu(menu_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The width is fixed at 40. The height follows the control size in force where the button stands,
// but doesn't drop below 22, so the button lines up with its neighbours in a row.
QSize MoreMenu::sizeHint() const { return {28 + 12, std::max(18 + 4, Theme::controlHeight(Theme::controlSize(this)))}; }

void MoreMenu::paintEvent(QPaintEvent*) {
    // The bordered bezel of a Button, without the menu's arrow.
    QPainter p(this);
    if (!isEnabled()) p.setOpacity(0.55);
    paintBezel(p, this, QRectF(rect()), isDown(), false);
    const qreal side = Symbols::boxSide(13);
    Symbols::paint(p, QStringLiteral("ellipsis"), QRectF(QPointF((width() - side) / 2, (height() - side) / 2), QSizeF(side, side)),
                   palette().color(QPalette::ButtonText), Symbols::Weight::semibold);
}

// ---------------------------------------------------------------------------------------------
// TapToExplain

namespace {

const DynamicColor& popoverFill() {
    static const DynamicColor c = Theme::dynamic(QColor(255, 255, 255), QColor(52, 52, 56));
    return c;
}

// The explanation bubble: the text on the popover's surface, its arrow pointing up at the anchor.
class ExplainPopover : public QWidget {
public:
    static constexpr int kArrow = 8;

    // A Qt::Popup closes by itself on a press outside it, and the press is not replayed to the
    // widget beneath; were it replayed, a press on the anchor would close the bubble and open it
    // again at once. Closing also deletes the bubble, which is why ExplainTrigger holds it in a
    // QPointer.
    ExplainPopover(const QString& text, QWidget* anchor) : QWidget(anchor, Qt::Popup | Qt::FramelessWindowHint) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoMouseReplay);
        setAttribute(Qt::WA_DeleteOnClose);
        auto* label = new TextLabel(text, TextStyle::callout);
        label->setMaxLines(0);
        label->setFixedWidth(260);
        // The top margin includes the arrow's height, because the arrow is drawn inside the
        // widget, above the body.
        column(this, 0, {12, 12 + kArrow, 12, 12})->addWidget(label);
        // Adds the margins to the label: 260 + 24 makes it 284 wide, and text 60 tall gives 60 +
        // 24 + 8 = 92.
        setFixedSize(260 + 24, label->heightForWidth(260) + 24 + kArrow);
    }

    // Centres the bubble under the anchor, then keeps it within the screen's width. An anchor 100
    // wide at x = 10 puts the left edge at 10 + 50 - 142 = -82, which becomes 0 on a screen
    // starting at 0. The inner std::max covers a screen narrower than the bubble, as std::clamp
    // needs its lower bound not to exceed the upper.
    void showBelow(QWidget* anchor) {
        QPoint at = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height()));
        at.rx() -= width() / 2;
        if (const QScreen* screen = anchor->screen()) {
            const QRect room = screen->availableGeometry();
            at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - width())));
        }
        move(at);
        show();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the one-pixel outline on whole pixels, so it is drawn sharp
        // and isn't cut off at the widget's edge.
        const QRectF body(0.5, kArrow + 0.5, width() - 1, height() - kArrow - 1);
        QPainterPath shape = continuousRoundedRect(body, 10);
        QPainterPath arrow;
        const qreal mid = width() / 2.0;
        // The arrow's base lies half a pixel inside the body, so that the two shapes overlap and
        // unite into one outline with no line between them.
        arrow.moveTo(mid - kArrow, kArrow + 1);
        arrow.lineTo(mid, 0.5);
        arrow.lineTo(mid + kArrow, kArrow + 1);
        arrow.closeSubpath();
        shape = shape.united(arrow);
        p.setBrush(popoverFill().resolve(this));
        p.setPen(QPen(Theme::hairline().resolve(this), 1));
        p.drawPath(shape);
    }
};

// Belongs to the view it watches and filters its events, so a view needs no subclass to explain
// itself. It goes when the view does.
class ExplainTrigger : public QObject {
public:
    ExplainTrigger(QWidget* view, QString text) : QObject(view), view_(view), text_(std::move(text)) {
        setObjectName(QStringLiteral("halvoraTapToExplain"));
    }

    // The visibility test matters because a closed popover is deleted a little later: until then
    // the pointer is still set although nothing shows.
    QWidget* popover() const { return popover_ && popover_->isVisible() ? popover_.data() : nullptr; }

    void toggle() {
        if (popover_) {
            popover_->close();
            return;
        }
        popover_ = new ExplainPopover(text_, view_);
        static_cast<ExplainPopover*>(popover_.data())->showBelow(view_);
    }

protected:
    // A left press or one of the activation keys is consumed by returning true, so the view
    // doesn't act on it as well. All other events go on to the view.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != view_) return false;
        switch (event->type()) {
            case QEvent::MouseButtonPress:
                // A press while the popover shows closes it without reaching here (the popover takes
                // it), so a press here always opens.
                if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                    toggle();
                    return true;
                }
                break;
            case QEvent::KeyPress: {
                const int key = static_cast<QKeyEvent*>(event)->key();
                if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
                    toggle();
                    return true;
                }
                break;
            }
            default: break;
        }
        return false;
    }

private:
    QWidget* view_;
    QString text_;
    // Turns null by itself once the closed popover is deleted, which lets toggle open a new one.
    QPointer<QWidget> popover_;
};

ExplainTrigger* triggerOf(const QWidget* view) {
    // The name is what identifies the trigger: the class has no Q_OBJECT of its own, so the type
    // given here matches any QObject child. No other direct child of a view may carry this name.
    return view ? view->findChild<ExplainTrigger*>(QStringLiteral("halvoraTapToExplain"), Qt::FindDirectChildrenOnly)
                : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sheets

namespace {

// These names are how the functions below find each other's marks on the widgets themselves:
// setFirstFocus and focusFirst share one property, setAnchor and SheetHanger another, attach marks
// a dialog it has hung, and dims finds the veil by its object name.
constexpr const char* kFirstFocus = "halvoraSheetFirstFocus";
constexpr const char* kSheetAnchor = "halvoraSheetAnchor";
constexpr const char* kHung = "halvoraSheetHung";
constexpr const char* kVeilName = "halvoraSheetVeil";

// What a sheet lays over a widget, on top of all it holds, never taking a click or the focus.
class SheetCover : public QWidget {
public:
    explicit SheetCover(QWidget* over) : QWidget(over) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }
    // A child widget doesn't follow its parent's size, and children added later stack above it, so
    // this has to be called again after a resize or a new child.
    void cover() {
        setGeometry(parentWidget()->rect());
        raise();
        show();
    }
};

// The veil over a window while its sheet shows: the window behind dimmed.
class SheetVeil : public SheetCover {
public:
    explicit SheetVeil(QWidget* window) : SheetCover(window) { setObjectName(QLatin1String(kVeilName)); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Theme::sheetVeil().resolve(this));
    }
};

// A sheet's edge: without the window manager's frame, a hairline round it, over its content.
class SheetEdge : public SheetCover {
public:
    using SheetCover::SheetCover;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(QPen(Theme::hairline().resolve(this), 1));
        // Insetting by half the pen's width keeps all of the hairline inside the sheet.
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

// Keeps a sheet hung on its window: refits and places it whenever the window moves or resizes
// and whenever the sheet shows or changes size (new content); dims the window while it shows.
class SheetHanger : public QObject {
public:
    // The sheet owns the hanger and the edge, while the veil is a child of the window, since it
    // has to lie over the window's content. The filters go in after both covers exist, because
    // events may arrive from then on.
    SheetHanger(QDialog* sheet, QWidget* window)
        : QObject(sheet), sheet_(sheet), window_(window), veil_(new SheetVeil(window)), edge_(new SheetEdge(sheet)) {
        sheet->installEventFilter(this);
        window->installEventFilter(this);
        hang();
    }
    // The veil would otherwise outlive the sheet as a child of the window. If the window went
    // first, the QPointer is null and the delete does nothing.
    ~SheetHanger() override { delete veil_; }

    // Fits the sheet to its window, then places it. Fitting can resize the sheet, whose resize
    // event calls this again through the filter; hanging_ stops that recursion.
    void hang() {
        if (hanging_ || !window_) return;
        hanging_ = true;
        const auto* anchor = qobject_cast<const QWidget*>(window_->property(kSheetAnchor).value<QObject*>());
        // The sheet hangs from the anchor's lower edge: an anchor 52 tall at the window's top
        // gives 52. With no anchor, or one that isn't inside this window, it hangs from the
        // window's top edge, at 0.
        const int top = anchor && window_->isAncestorOf(anchor) ? anchor->mapTo(window_, QPoint(0, anchor->height())).y() : 0;
        const auto room = DesignRules::sheetRoom(window_->size(), top);
        for (SheetScaffold* scaffold : sheet_->findChildren<SheetScaffold*>()) scaffold->fitInto(room);
        // A changed limit would reach the layout through a posted event, after this function is
        // done. Activating the layout now lets the sheet's size below take it into account.
        if (QLayout* layout = sheet_->layout()) layout->activate();
        // Placed against the window, not the screen: a window larger than its screen (an
        // offscreen one is 800 × 600) keeps its sheet where it belongs.
        const QPoint target = window_->mapToGlobal(DesignRules::sheetOrigin(window_->size(), top, sheet_->size()));
        // move() places the frame's corner, while the target is meant for the content's, so the
        // frame's thickness is taken off. With a frame of 1 at the left and 30 at the top, a
        // target of (100, 80) moves the frame to (99, 50); without a frame the difference is zero.
        sheet_->move(target - (sheet_->geometry().topLeft() - sheet_->frameGeometry().topLeft()));
        hanging_ = false;
    }

protected:
    // Watches the window and the sheet without consuming anything: it returns false for each
    // event. The sheet is hung before the veil goes up, and the edge is raised last, also when a
    // child is added, as a new child would lie over it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (watched == window_ && (type == QEvent::Resize || type == QEvent::Move)) hang();
        if (watched == window_ && type == QEvent::Resize && veil_ && veil_->isVisible()) veil_->cover();
        if (watched == sheet_ && type == QEvent::Resize) hang();
        if (watched == sheet_ && type == QEvent::Show) {
            hang();
            if (veil_) veil_->cover();
            // The focus is placed on the first showing alone, so a sheet that is hidden and shown
            // again keeps the control the user was in.
            if (!shown_) Sheets::focusFirst(sheet_);
            shown_ = true;
        }
        if (watched == sheet_ && type == QEvent::Hide && veil_) veil_->hide();
        if (watched == sheet_ && (type == QEvent::Resize || type == QEvent::Show || type == QEvent::ChildAdded) && edge_)
            edge_->cover();
        return false;
    }

private:
    QDialog* sheet_;
    QPointer<QWidget> window_;
    QPointer<SheetVeil> veil_;
    QPointer<SheetEdge> edge_;
    bool hanging_ = false;
    bool shown_ = false;
};

}  // namespace

namespace Sheets {

void attach(QDialog* dialog) {
    QWidget* parent = dialog ? dialog->parentWidget() : nullptr;
    // A dialog without a parent has no window to hang on and stays an ordinary one. A second call
    // for the same dialog does nothing; it would otherwise add another hanger, and a second veil
    // would dim the window twice.
    if (!parent || dialog->property(kHung).toBool()) return;
    dialog->setProperty(kHung, true);
    // A dialog of its window (transient for it, which it blocks), hung on it below its toolbar:
    // without the window manager's frame, whose minimise and maximise a sheet has no use for (a
    // manager such as Openbox shows them whatever a dialog asks), and so with an edge of its own.
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // The sheet blocks its own window and the windows that one belongs to; unrelated windows stay
    // usable. Changing the window flags above hides a widget that is already showing, so attach
    // belongs before the dialog is shown.
    dialog->setWindowModality(Qt::WindowModal);
    // Ctrl+W closes it as it closes the application's other windows: as the window manager's close
    // does, which a sheet answers as it answers Escape.
    auto* close = new QAction(dialog);
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Close);
    // Once: a key bound twice to one action is ambiguous, and does nothing.
    if (const QKeySequence ctrlW(Qt::CTRL | Qt::Key_W); !keys.contains(ctrlW)) keys.prepend(ctrlW);
    close->setShortcuts(keys);
    close->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(close, &QAction::triggered, dialog, &QWidget::close);
    dialog->addAction(close);
    takeWindowKeys(dialog);
    // Not kept in a variable because the dialog owns it. The parent may be any widget inside the
    // window, so its top-level window is what the sheet hangs on.
    new SheetHanger(dialog, parent->window());
}

namespace {

// The actions of `window` that its keys trigger: its own and its menus'.
QList<QAction*> keyedActions(QWidget* window) {
    QList<QAction*> keyed;
    // A std::function, so that the lambda can call itself by name for submenus. An action that
    // opens a menu is not collected itself; the actions inside that menu are.
    const std::function<void(const QList<QAction*>&)> collect = [&](const QList<QAction*>& actions) {
        for (QAction* action : actions) {
            if (QMenu* menu = action->menu()) collect(menu->actions());
            else if (!action->shortcuts().isEmpty() && action->shortcutContext() == Qt::WindowShortcut) keyed << action;
        }
    };
    collect(window->actions());
    for (QMenuBar* bar : window->findChildren<QMenuBar*>(Qt::FindDirectChildrenOnly)) collect(bar->actions());
    return keyed;
}

}  // namespace

// A dialog may be asked from another dialog, so this climbs past those to the window under them:
// for a question over a sheet, past the sheet to the main window. The actions are shared and not
// copied, so they remain the window's property.
void takeWindowKeys(QWidget* dialog) {
    QWidget* window = dialog && dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    while (window && qobject_cast<QDialog*>(window) && window->parentWidget()) window = window->parentWidget()->window();
    if (!window) return;
    // An action with a key reaches the windows of the widgets it is added to; added to the dialog,
    // it works there too, enabled or not as in the window.
    dialog->addActions(keyedActions(window));
}

void holdWindowKeys(QDialog* question) {
    if (!question) return;
    // The window's actions a sheet took act nowhere in a question.
    for (QAction* action : question->actions())
        if (action->parent() != question) question->removeAction(action);
    // Gathered after the window's actions are removed. Any earlier, their keys would count as the
    // question's own, and would then be left out of the keys to hold.
    QList<QKeySequence> own;
    for (const QAction* action : question->actions()) own << action->shortcuts();
    // Every window's keys, the menus' included: a question may be asked with no window under it.
    QList<QKeySequence> held;
    // Each key is listed once although several windows may use it, and the question's own keys are
    // left out so that they still work.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == question) continue;
        for (const QAction* action : keyedActions(top))
            for (const QKeySequence& key : action->shortcuts())
                if (!own.contains(key) && !held.contains(key)) held << key;
    }
    // Taken by an action that does nothing, a key neither reaches the window behind nor falls
    // through to the button with the focus, which would take Ctrl+Down, as any arrow, to move the
    // focus on (from Cancel to Forget).
    auto* hold = new QAction(question);
    hold->setObjectName(QStringLiteral("heldWindowKeys"));
    hold->setShortcuts(held);
    hold->setShortcutContext(Qt::WindowShortcut);
    question->addAction(hold);
}

// Finds the window the user really faces from a widget: the active modal dialog if it stands over
// the widget's window, or else that window. For a widget in the main window with a sheet open, the
// walk goes from the sheet to its parent's window, finds a match and returns the sheet. A null
// widget gives null.
QWidget* front(QWidget* widget) {
    QWidget* window = widget ? widget->window() : nullptr;
    QWidget* modal = QApplication::activeModalWidget();
    if (!window || !modal || !modal->isVisible()) return window;
    // The modal one in front is this window's when the window is among those it stands over.
    for (QWidget* under = modal; under; under = under->parentWidget() ? under->parentWidget()->window() : nullptr)
        if (under == window) return modal;
    return window;
}

void returnFocus(QDialog* question) {
    if (!question) return;
    // Looked up now, before the question shows; once it does, the question itself is the active
    // modal widget and would be found instead. The QPointer allows for this window being destroyed
    // while the question is open.
    const QPointer<QWidget> before = front(question->parentWidget());
    // Left alone, the focus goes wherever the platform puts it: the window under the sheet, which
    // the sheet blocks, on X11, and nowhere offscreen; keys then do nothing until a click.
    QObject::connect(question, &QDialog::finished, question, [before] {
        if (!before || !before->isVisible()) return;
        before->activateWindow();
        // A dialog that still remembers its focused control gets it back by being activated;
        // focusFirst serves one that has none.
        if (auto* dialog = qobject_cast<QDialog*>(before.data()); dialog && !dialog->focusWidget()) focusFirst(dialog);
    });
}

// Tells whether a sheet's veil shows over this window. The veil exists from attach on, so finding
// it isn't enough: it must also be visible.
bool dims(const QWidget* window) {
    const auto* veil =
        window ? window->findChild<QWidget*>(QLatin1String(kVeilName), Qt::FindDirectChildrenOnly) : nullptr;
    return veil && veil->isVisible();
}

QString title(const QString& what, const QString& subject) {
    // Joins the two with a spaced dash, so "Forget" and "Backup" give "Forget — Backup"; an empty
    // subject leaves no dangling dash.
    return subject.isEmpty() ? what : what + QStringLiteral(" \u2014 ") + subject;
}

// Stores the anchor on the window, where SheetHanger reads it anew each time it hangs a sheet. A
// sheet already showing moves to a new anchor at its next refit, not at this call.
void setAnchor(QWidget* window, QWidget* anchor) {
    if (window) window->setProperty(kSheetAnchor, QVariant::fromValue<QObject*>(anchor));
}

void setFirstFocus(QWidget* widget) {
    if (widget) widget->setProperty(kFirstFocus, true);
}

// Takes the first marked control that can be used, and leaves the focus alone when there is none.
// isVisibleTo asks whether the control would show along with the dialog, so controls on hidden
// pages are passed over even while the dialog itself isn't on screen yet.
void focusFirst(QDialog* dialog) {
    for (QWidget* w : dialog->findChildren<QWidget*>())
        if (w->property(kFirstFocus).toBool() && w->isVisibleTo(dialog) && w->isEnabled()) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
}

}  // namespace Sheets

namespace TapToExplain {

void attach(QWidget* view, const QString& text) {
    if (!view || text.isEmpty()) return;
    // Attaching again replaces the text. The old trigger goes before the new one is made, as both
    // carry the same name; deleting it also removes its event filter, so one press doesn't toggle
    // twice.
    delete triggerOf(view);
    auto* trigger = new ExplainTrigger(view, text);
    view->installEventFilter(trigger);
    view->setToolTip(text);
    // Makes the view reachable by keyboard, as the trigger answers Space, Return and Enter. A view
    // that already has a focus policy keeps it.
    if (view->focusPolicy() == Qt::NoFocus) view->setFocusPolicy(Qt::TabFocus);
    // The views that explain themselves are cards; their content covers them, so the ring goes on top.
    FocusRing::overlay(view, 12);
    if (view->accessibleDescription().isEmpty()) view->setAccessibleDescription(QStringLiteral("Shows the details"));
}

QWidget* shownPopover(const QWidget* view) {
    const ExplainTrigger* trigger = triggerOf(view);
    return trigger ? trigger->popover() : nullptr;
}

}  // namespace TapToExplain

// ---------------------------------------------------------------------------------------------
// EmptyStateView

namespace {

// The 112-point disc of an empty state with its symbol.
class SymbolDisc : public QWidget {
public:
    SymbolDisc(QString symbol, DynamicColor tint) : symbol_(std::move(symbol)), tint_(std::move(tint)) {
        setFixedSize(112, 112);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor tint = tint_.resolve(this);
        QColor wash = tint;
        // Scales the tint's own alpha, so a half-transparent tint gives a disc of 0.5 × 0.12 =
        // 0.06.
        wash.setAlphaF(float(tint.alphaF() * 0.12));
        QPainterPath disc;
        disc.addEllipse(QRectF(rect()));
        fillPath(p, disc, wash);
        const qreal side = Symbols::boxSide(50);
        Symbols::paint(p, symbol_, QRectF(QPointF((width() - side) / 2, (height() - side) / 2), QSizeF(side, side)),
                       tint, Symbols::Weight::regular, Symbols::Rendering::hierarchical);
    }

private:
    QString symbol_;
    DynamicColor tint_;
};

}  // namespace

EmptyStateView::EmptyStateView(const QString& title, const QString& message, const QString& symbol,
                               const DynamicColor& tint, QWidget* actions, QWidget* parent)
    : QWidget(parent) {
    auto* layout = column(this, 16, {32, 32, 32, 32});
    // This stretch and the equal one at the end share the spare height, which keeps the group in
    // the vertical middle.
    layout->addStretch(1);
    layout->addWidget(new SymbolDisc(symbol, tint), 0, Qt::AlignHCenter);

    auto* texts = new QWidget;
    auto* stack = column(texts, 6);
    auto* heading = new TextLabel(title, TextStyle::title2, Ink::primary());
    heading->setTextStyle(TextStyle::title2, QFont::Bold);
    heading->setMaxLines(0);
    heading->setAlignment(Qt::AlignHCenter);
    auto* body = new TextLabel(message, TextStyle::body, Ink::secondary());
    body->setMaxLines(6);
    body->setMaxTextWidth(440);
    body->setAlignment(Qt::AlignHCenter);
    stack->addWidget(heading, 0, Qt::AlignHCenter);
    stack->addWidget(body, 0, Qt::AlignHCenter);
    layout->addWidget(texts, 0, Qt::AlignHCenter);

    if (actions) {
        Theme::setControlSize(actions, Theme::ControlSize::large);
        layout->addWidget(actions, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
    setAccessibleName(title);
}

// ---------------------------------------------------------------------------------------------
// IconBadge

IconBadge::IconBadge(const QString& symbol, const DynamicColor& tint, int size, QWidget* parent)
    : QWidget(parent), symbol_(symbol), tint_(tint), size_(size) {
    // Presses and hovering pass through to the widget underneath, so a badge on a clickable card
    // doesn't leave a dead spot.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QMargins IconBadge::outset() const {
    // Room for the shadow painted outside the badge: twice its blur of 0.14 plus its downward
    // shift of 0.05, as passed to paintShadow. A badge of 36 needs 36 × 0.33 = 11.88, rounded up
    // to 12. The factors here and in paintEvent have to change together.
    const int m = qCeil(size_ * (0.14 * 2 + 0.05));
    return {m, m, m, m};
}

void IconBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF badge(QPointF((width() - size_) / 2.0, (height() - size_) / 2.0), QSizeF(size_, size_));
    const qreal radius = size_ * 0.28;
    const QColor tint = tint_.resolve(this);

    QColor shadow = tint;
    shadow.setAlphaF(float(tint.alphaF() * 0.28));
    // Painted before the badge, which then covers the part of the shadow that lies beneath it.
    paintShadow(p, badge, radius, shadow, size_ * 0.14, QPointF(0, size_ * 0.05));

    QLinearGradient fill(badge.topLeft(), badge.bottomLeft());
    fill.setColorAt(0, tint.lighter(118));
    fill.setColorAt(1, tint);
    fillRounded(p, badge, radius, fill);
    strokeInside(p, badge, radius, QColor(255, 255, 255, 56), 0.5);
    const qreal side = Symbols::boxSide(size_ * 0.45);
    Symbols::paint(p, symbol_, QRectF(badge.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), Qt::white,
                   Symbols::Weight::semibold, Symbols::Rendering::hierarchical);
}

// ---------------------------------------------------------------------------------------------
// InfoGrid, ShortcutTable, PathText

InfoGrid::InfoGrid(QWidget* parent) : QWidget(parent), grid_(new QGridLayout(this)) {
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(12);
    grid_->setVerticalSpacing(8);
    grid_->setColumnStretch(1, 1);
}

// Labels are set against the value column, and their minimum width of 72 keeps that column in the
// same place across grids with short labels. rows_ is the next free row, so rows appear in the
// order they are added.
void InfoGrid::addRow(const QString& label, QWidget* value) {
    auto* name = new TextLabel(label, TextStyle::body, Ink::secondary());
    name->setMinimumWidth(72);
    name->setAlignment(Qt::AlignTrailing);
    grid_->addWidget(name, rows_, 0, Qt::AlignTrailing | Qt::AlignTop);
    grid_->addWidget(value, rows_, 1, Qt::AlignTop);
    ++rows_;
}

void InfoGrid::addRow(const QString& label, const QString& value) {
    auto* text = new TextLabel(value, TextStyle::body);
    text->setMaxLines(0);
    addRow(label, text);
}

ShortcutTable::ShortcutTable(const std::vector<std::pair<QString, QString>>& rows, QWidget* parent) : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 2, 0, 2);
    grid->setHorizontalSpacing(32);
    grid->setVerticalSpacing(8);
    const int left = DesignRules::shortcutLeftCount(int(rows.size()));
    for (int i = 0; i < int(rows.size()); ++i) {
        const auto& [action, keys] = rows[std::size_t(i)];
        auto* cell = new QWidget;
        auto* h = row(cell, 0);
        h->addWidget(new TextLabel(action, TextStyle::callout));
        h->addSpacing(8);
        h->addStretch(1);
        h->addWidget(new TextLabel(keys, TextStyle::callout, Ink::secondary()));
        // The two labels are read out as one phrase, the action followed by its keys.
        cell->setAccessibleName(action + QStringLiteral(", ") + keys);
        // Fills the left column from top to bottom, then the right one from the top again. With
        // five rows and a left count of 3, index 2 lands in row 2 on the left and index 3 in row 0
        // on the right.
        grid->addWidget(cell, i < left ? i : i - left, i < left ? 0 : 1);
    }
    if (!rows.empty()) {
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
    }
}

PathText::PathText(const QString& path, const QString& placeholder, QWidget* parent)
    : TextLabel({}, TextStyle::body, Ink::primary(), parent), placeholder_(placeholder) {
    setElideMode(Qt::ElideMiddle);
    setPath(path);
}

// The shortened text is for display; the tooltip carries the full path, and an empty path clears
// it along with showing the placeholder.
void PathText::setPath(const QString& path) {
    if (path.isEmpty()) {
        setText(placeholder_);
        setInk(Ink::secondary());
    } else {
        setText(DesignRules::abbreviatedPath(path, QDir::homePath()));
        setInk(Ink::primary());
    }
    setToolTip(path);
}

// ---------------------------------------------------------------------------------------------
// Toolbar buttons

namespace {

constexpr int kToolbarHeight = 28;
constexpr qreal kToolbarRadius = 7;

}  // namespace

ToolbarButton::ToolbarButton(const ToolbarLabel& label, std::optional<DynamicColor> fill, QWidget* parent)
    : QPushButton(parent), fill_(std::move(fill)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Hover tracking repaints the button as the pointer enters and leaves, which paintEvent
    // depends on to show the fill it chooses by underMouse().
    setAttribute(Qt::WA_Hover);
    setFlat(true);
    setLabel(label);
    // The filled button's ring goes around the fill, where it shows.
    if (primary()) FocusRing::outside(this, kToolbarRadius);
}

void ToolbarButton::setLabel(const ToolbarLabel& label) {
    label_ = label;
    setText(label.title);
    setAccessibleName(label.title);
    // A new title changes the width that sizeHint reports, so the layout has to ask again. The
    // repaint covers a label that differs in its symbol or state while the title stays the same.
    updateGeometry();
    update();
}

namespace {

// Font and padding are shared by sizeHint and paintEvent. If the two used different values, the
// title would be cut off or sit off centre.
QFont toolbarFont(bool primary) { return Theme::font(TextStyle::body, primary ? QFont::Medium : QFont::Normal); }
qreal toolbarPadding(bool primary) { return primary ? 10 : 8; }

}  // namespace

QSize ToolbarButton::sizeHint() const {
    const QFontMetricsF fm(toolbarFont(primary()));
    // The gap of 5 after the symbol is the one paintEvent moves by. Without a symbol, a title 40
    // wide gives 16 + 40 = 56 for a plain button and 20 + 40 = 60 for a filled one.
    const qreal icon = label_.symbol.isEmpty() ? 0 : Symbols::boxSide(13) + 5;
    return {qCeil(2 * toolbarPadding(primary()) + icon + fm.horizontalAdvance(label_.title)), kToolbarHeight};
}

void ToolbarButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    const bool enabled = isEnabled();
    QColor ink;
    if (primary()) {
        if (isDown()) p.setOpacity(0.85);
        // A disabled filled button drops its fill altogether and shows its title in the tertiary
        // label colour, as white would need the fill behind it.
        if (enabled) {
            const QColor fill = fill_->resolve(this);
            QLinearGradient g(r.topLeft(), r.bottomLeft());
            g.setColorAt(0, fill.lighter(115));
            g.setColorAt(1, fill);
            fillRounded(p, r, kToolbarRadius, g);
            strokeInside(p, r, kToolbarRadius, QColor(255, 255, 255, 31), 0.5);
        }
        ink = enabled ? QColor(Qt::white) : Theme::tertiaryLabel().resolve(this);
    } else {
        if (isDown() || underMouse())
            fillRounded(p, r, kToolbarRadius, (isDown() ? Theme::chipHover() : Theme::chipFill()).resolve(this));
        ink = label_.enabled ? palette().color(QPalette::WindowText) : Theme::tertiaryLabel().resolve(this);
    }
    qreal x = toolbarPadding(primary());
    if (!label_.symbol.isEmpty()) {
        const qreal side = Symbols::boxSide(13);
        Symbols::paint(p, label_.symbol, QRectF(x, (height() - side) / 2, side, side), ink,
                       primary() ? Symbols::Weight::medium : Symbols::Weight::regular);
        x += side + 5;
    }
    p.setFont(toolbarFont(primary()));
    p.setPen(ink);
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, label_.title);
    // The filled button got its ring from FocusRing::outside in the constructor, so painting one
    // here as well would double it.
    if (!primary() && FocusRing::shown(this)) FocusRing::paint(p, this, r, kToolbarRadius);
}

// ---------------------------------------------------------------------------------------------
// PageSectionTitle, WindowAccessor

PageSectionTitle::PageSectionTitle(const QString& title, const std::optional<QString>& detail, QWidget* trailing,
                                   QWidget* parent)
    : QWidget(parent) {
    auto* h = row(this, 8);
    h->addWidget(new TextLabel(title, TextStyle::headline), 0, Qt::AlignBottom);
    if (detail) {
        auto* d = new TextLabel(*detail, TextStyle::callout, Ink::secondary());
        d->setElideMode(Qt::ElideRight);
        h->addWidget(d, 0, Qt::AlignBottom);
    }
    // Takes up the spare width, so the trailing widget stays at the far end with or without a
    // detail.
    h->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    if (trailing) h->addWidget(trailing, 0, Qt::AlignVCenter);
    setAccessibleName(title);
}

namespace WindowAccessor {

void request(QWidget* view, std::function<void(QWidget* window)> onWindow) {
    if (!view || !onWindow) return;
    QPointer<QWidget> guard(view);
    // Waits for the next turn of the event loop, since a view under construction often has no
    // window yet. With the view as the timer's context, the call is dropped if the view is
    // destroyed first.
    QTimer::singleShot(0, view, [guard, onWindow = std::move(onWindow)] {
        if (!guard) return;
        QWidget* window = guard->window();
        // A view without a parent is its own window; that means it hasn't been placed in one, and
        // the callback is not called. There is no second attempt.
        if (window && window != guard) onWindow(window);
    });
}

}  // namespace WindowAccessor

}  // namespace halvora

#include "Views/moc_DesignComponents.cpp"
