// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/PageComponents.hpp"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <functional>

#include "Model/Wording.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/FocusRing.hpp"

namespace halvora {

using Theme::TextStyle;

// ---------------------------------------------------------------------------------------------
// PageFrame, PageScroll

namespace {

// The scroll area's content: lays its one child out in the page's centred column.
class ColumnHost : public QWidget {
public:
    // The trailing stretch takes up spare height, so a short page stays at the top. The call to
    // place(0) sets the 24-pixel margins before the first resize arrives.
    ColumnHost(int maxWidth, QWidget* content) : maxWidth_(maxWidth), layout_(new QVBoxLayout(this)) {
        layout_->setSpacing(0);
        layout_->addWidget(content);
        layout_->addStretch(1);
        place(0);
    }

protected:
    // The margins are set from the event's new width, so the column is centred again each time the
    // scroll area resizes this widget.
    void resizeEvent(QResizeEvent* event) override {
        place(event->size().width());
        QWidget::resizeEvent(event);
    }

private:
    // The column's inset and width come from PageRules, and what is left after rounding falls to
    // the trailing side, clamped at zero. With 1000 available, an inset of 100 and a width of 800,
    // trailing is 100 and both side margins become 124.
    void place(int available) {
        const PageRules::Column c = PageRules::column(available, maxWidth_);
        const int inset = qRound(c.inset);
        const int trailing = std::max(0, available - inset - qRound(c.width));
        layout_->setContentsMargins(inset + 24, 24, trailing + 24, 24);
    }

    int maxWidth_;
    QVBoxLayout* layout_;
};

}  // namespace

PageFrame::PageFrame(int maxWidth, QWidget* content, QWidget* parent) : QScrollArea(parent), content_(content) {
    setFrameShape(QFrame::NoFrame);
    // This makes the host follow the viewport's width, and that resize is what drives ColumnHost
    // to recompute its margins.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    auto* host = new ColumnHost(maxWidth, content);
    setWidget(host);
    // Must come after setWidget(), which turns auto-fill on for the widget it is given.
    host->setAutoFillBackground(false);  // the page shows the window behind it
    Theme::setControlSize(this, Theme::contentControls);
    // The page takes the keyboard's focus to scroll by its keys; its ring is drawn over it.
    FocusRing::overlay(this, 4);
}

// Delegating lets one new widget serve both as the frame's content and as the parent of stack_.
PageScroll::PageScroll(int maxWidth, int spacing, QWidget* parent)
    : PageScroll(maxWidth, spacing, new QWidget, parent) {}

// The base class first puts the column into its host; the column then gets its own layout, to
// which addWidget() appends.
PageScroll::PageScroll(int maxWidth, int spacing, QWidget* column, QWidget* parent)
    : PageFrame(maxWidth, column, parent), stack_(new QVBoxLayout(column)) {
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(spacing);
}

void PageScroll::addWidget(QWidget* widget) { stack_->addWidget(widget); }

// ---------------------------------------------------------------------------------------------
// ContentCard

ContentCard::ContentCard(const std::optional<DynamicColor>& band, int padding, QWidget* content, QWidget* parent)
    : QWidget(parent), band_(band), padding_(padding) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    // A card without content is allowed and shows just its surface and band.
    if (content) layout->addWidget(content);
    applyMargins();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// A band takes up room as well as colour, so adding or removing one has to redo the margins as
// well as repaint.
void ContentCard::setBand(const std::optional<DynamicColor>& band) {
    band_ = band;
    // An empty path makes the next paint build the strip again.
    bandShape_ = QPainterPath();
    applyMargins();
    update();
}

void ContentCard::applyMargins() {
    // The strip's 4 pixels are added to the left margin: with a padding of 16, a banded card gets
    // 20 there and 16 on the other sides.
    layout()->setContentsMargins(padding_ + (band_ ? 4 : 0), padding_, padding_, padding_);
}

// Painted from the back forwards: surface, strip, then outline, so the outline stays visible over
// the strip.
void ContentCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF r(rect());
    constexpr qreal radius = 12;
    fillRounded(p, r, radius, Theme::raised().resolve(this));
    if (band_) {
        // The strip along the leading edge, inside the card's shape: its leading corners round
        // with the card's, its trailing side is square.
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // Intersecting paths is costly, so the strip is kept until the size changes or setBand()
        // clears it. Its colour is not kept but resolved at each paint, so a theme change needs no
        // new shape.
        if (bandShape_.isEmpty() || bandSize_ != size()) {
            QPainterPath strip;
            strip.addRect(QRectF(rtl ? r.right() - 4 : r.left(), r.top(), 4, r.height()));
            bandShape_ = continuousRoundedRect(r, radius).intersected(strip);
            bandSize_ = size();
        }
        fillPath(p, bandShape_, band_->resolve(this));
    }
    // Under increased contrast the outline takes the band's colour and grows from 1 to 1.5; a card
    // without a band keeps the hairline.
    if (band_ && Theme::increasedContrast())
        strokeInside(p, r, radius, band_->resolve(this), 1.5);
    else
        strokeInside(p, r, radius, Theme::hairline().resolve(this), 1.0);
}

// ---------------------------------------------------------------------------------------------
// Sparkline

Sparkline::Sparkline(std::vector<PageRules::SparkPoint> points, QWidget* parent)
    : QWidget(parent), points_(std::move(points)) {
    setAttribute(Qt::WA_NoSystemBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(20);
}

// Dropping the cached image is what makes new points appear: a null image has an empty size, which
// fails the size check in paintEvent() and forces a new drawing.
void Sparkline::setPoints(std::vector<PageRules::SparkPoint> points) {
    points_ = std::move(points);
    line_ = QImage();
    update();
}

// Opacity is applied when the image is drawn, so changing it keeps the cached line.
void Sparkline::setOpacity(qreal opacity) {
    opacity_ = opacity;
    update();
}

namespace {

// The line of a sparkline from its spans: a pixel is covered by the share of it the line takes in
// each of its `split` sub-columns.
QImage rasterize(const std::vector<PageRules::Span>& spans, QSize pixels, int split, const QColor& color) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The image format is premultiplied, so the ink is too; each pixel can then be thinned by
    // scaling all four channels by the same share.
    const QRgb ink = qPremultiply(color.rgba());
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    // Holds one pixel column's coverage by row and is reused for the next column.
    std::vector<float> cover(std::size_t(pixels.height()));
    for (int x = 0; x < pixels.width(); ++x) {
        // The spans lie side by side, `split` to a pixel, so the vector must hold at least width ×
        // split of them. With a split of 4, pixel 3 reads spans 12 to 15.
        const PageRules::Span* sub = &spans[std::size_t(x * split)];
        // Starts as an inverted range, so a column whose spans are all empty ends with from >= to
        // and is skipped, leaving its pixels transparent.
        int from = pixels.height(), to = 0;
        for (int k = 0; k < split; ++k) {
            if (sub[k].empty()) continue;
            from = std::min(from, std::max(0, int(std::floor(sub[k].top))));
            to = std::max(to, std::min(pixels.height(), int(std::ceil(sub[k].bottom))));
        }
        if (from >= to) continue;
        // Clearing just the rows this column touches is enough, since the loops below read and
        // write no others.
        std::fill(cover.begin() + from, cover.begin() + to, 0.0f);
        for (int k = 0; k < split; ++k) {
            const PageRules::Span& s = sub[k];
            if (s.empty()) continue;
            const float top = float(s.top), bottom = float(s.bottom);
            const int last = std::min(pixels.height(), int(std::ceil(bottom)));
            // Each row gains the length of its overlap with the span. A span from 2.25 to 4.5 adds
            // 0.75 to row 2, 1 to row 3 and 0.5 to row 4.
            for (int y = std::max(0, int(std::floor(top))); y < last; ++y)
                cover[std::size_t(y)] += std::min(bottom, y + 1.0f) - std::max(top, float(y));
        }
        const float scale = 255.0f / split;
        for (int y = from; y < to; ++y) {
            // Coverage runs from 0 to `split`, and the clamp keeps overlapping or inexact sums
            // from passing 255. With a split of 4, a sum of 2 gives 2 × 63.75 + 0.5, cut to 128.
            const uint share = uint(std::clamp(cover[std::size_t(y)], 0.0f, float(split)) * scale + 0.5f);
            // Adding 127 before the division rounds to the nearest value: channel 200 at share 128
            // gives 25727 / 255, which is 100.
            auto scaled = [share](int channel) { return int((uint(channel) * share + 127) / 255); };
            reinterpret_cast<QRgb*>(bits + y * stride)[x] =
                qRgba(scaled(qRed(ink)), scaled(qGreen(ink)), scaled(qBlue(ink)), scaled(qAlpha(ink)));
        }
    }
    return image;
}

}  // namespace

void Sparkline::paintEvent(QPaintEvent*) {
    constexpr qreal kLine = 1.5;
    QPainter p(this);
    const qreal ratio = pixelRatio(p);
    // Sizes are in device pixels, rounded up so that a fractional scale does not lose the last
    // column: 101 wide at 1.5 makes 152.
    const QSize pixels(qCeil(width() * ratio), qCeil(height() * ratio));
    const QColor color = Domain::tint().resolve(this);
    // The image is drawn again when its pixel size, the device ratio or the resolved tint differs,
    // which covers resizing, moving to another screen and theme changes.
    if (line_.size() != pixels || line_.devicePixelRatio() != ratio || lineColor_ != color.rgba()) {
        // Smooth across: four sub-columns to a pixel at 1×, one at 2× and more.
        const int split = std::max(1, qRound(4 / (ratio * ratio)));
        // The spans are asked for in device pixels, so the line's width is scaled by the ratio as
        // well: 1.5 becomes 3 at 2×.
        const auto spans = PageRules::sparklineSpans(points_, pixels.width(), pixels.height(), kLine * ratio, split);
        line_ = rasterize(spans, pixels, split, color);
        // Tells the painter to draw the image at its logical size; the check above also compares
        // against this ratio.
        line_.setDevicePixelRatio(ratio);
        lineColor_ = color.rgba();
    }
    p.setOpacity(opacity_);
    p.drawImage(QPointF(0, 0), line_);
}

// ---------------------------------------------------------------------------------------------
// FactTile

FactTile::FactTile(Fields fields, QWidget* parent) : QWidget(parent), sparkline_(new Sparkline({}, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    // The stretch pushes the sparkline to the bottom of the tile. The label and value are not
    // child widgets: paintEvent() draws them in the space above.
    layout->addStretch(1);
    layout->addWidget(sparkline_);
    sparkline_->setAccessibleName(QString());
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Runs last because it works on the sparkline, and so that construction and later updates take
    // the same path.
    setFields(std::move(fields));
}

void FactTile::setFields(Fields fields) {
    fields_ = std::move(fields);
    // A line needs two points, so with none or one the sparkline is hidden.
    sparkline_->setVisible(fields_.points.size() >= 2);
    sparkline_->setPoints(fields_.points);
    sparkline_->setOpacity(fields_.dimmed ? 0.6 : 1.0);
    setAccessibleName(fields_.label);
    setAccessibleDescription(fields_.value);
    TapToExplain::attach(this, fields_.help.value_or(QString()));
    update();
}

QSize FactTile::sizeHint() const { return {160, kHeight}; }

void FactTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Dimmed, the value reads in the secondary colour rather than faded: every text keeps 4.5 : 1.
    paintRaisedSurface(p, QRectF(rect()), 12, appearanceOf(this));

    const qreal left = 12, width = this->width() - 24;
    qreal y = 12;
    const QFont labelFont = Theme::font(TextStyle::callout);
    const QFontMetricsF labelMetrics(labelFont);
    p.setFont(labelFont);
    p.setPen(Theme::secondaryLabel().resolve(this));
    p.drawText(QPointF(left, y + labelMetrics.ascent()),
               labelMetrics.elidedText(fields_.label, Qt::ElideRight, width));
    // Moves down past the label to the top of the value's row; rounding up keeps that row on a
    // whole pixel.
    y += qCeil(labelMetrics.lineSpacing()) + 4;

    QFont valueFont = fields_.reported ? Theme::font(TextStyle::title3, QFont::DemiBold) : Theme::font(TextStyle::body);
    // The row's height comes from the larger value style whichever font is in use, so reported and
    // unreported values are centred on the same line across tiles.
    const qreal rowHeight = QFontMetricsF(Theme::font(TextStyle::title3, QFont::DemiBold)).lineSpacing();
    qreal x = left;
    // Dimming wins over the tile's own colour. The glyph uses this ink even when the value is not
    // reported, while the text then turns secondary.
    const QColor valueInk = fields_.dimmed        ? Theme::secondaryLabel().resolve(this)
                            : fields_.valueColor ? fields_.valueColor->resolve(this)
                                                 : palette().color(QPalette::WindowText);
    if (fields_.glyph) {
        const qreal side = Symbols::boxSide(13);
        Symbols::paint(p, *fields_.glyph, QRectF(x, y + (rowHeight - side) / 2, side, side), valueInk);
        x += side + 4;
    }
    // The value shrinks to 0.8 of its size before it is cut.
    const qreal room = left + width - x;
    const qreal natural = QFontMetricsF(valueFont).horizontalAdvance(fields_.value);
    // At pixel size 20, a value 200 wide in a room of 180 scales by 0.9 to 18. In a room of 100 it
    // stops at 0.8, size 16, and is elided below. Cutting the size to a whole number rounds
    // towards fitting, and the second test prevents a division by zero for empty text.
    if (natural > room && natural > 0)
        valueFont.setPixelSize(std::max(1, int(valueFont.pixelSize() * std::max(0.8, room / natural))));
    const QFontMetricsF valueMetrics(valueFont);
    p.setFont(valueFont);
    p.setPen(fields_.reported ? valueInk : Theme::secondaryLabel().resolve(this));
    // drawText() takes a baseline, so the ascent is added to the top of the centred text.
    p.drawText(QPointF(x, y + (rowHeight - valueMetrics.height()) / 2 + valueMetrics.ascent()),
               valueMetrics.elidedText(fields_.value, Qt::ElideRight, room));
}

// ---------------------------------------------------------------------------------------------
// CapsuleBar

CapsuleBar::CapsuleBar(double fraction, Ink tint, QWidget* parent) : QWidget(parent), fraction_(fraction), tint_(tint) {
    setFixedHeight(int(PageRules::kCapsuleHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_NoSystemBackground);
}

void CapsuleBar::setFraction(double fraction) {
    fraction_ = fraction;
    update();
}

QSize CapsuleBar::sizeHint() const { return {100, int(PageRules::kCapsuleHeight)}; }

void CapsuleBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF track(0, 0, width(), PageRules::kCapsuleHeight);
    fillPath(p, continuousRoundedRect(track, track.height() / 2), Theme::chipFill().resolve(this));
    QRectF fill = track;
    fill.setWidth(PageRules::capsuleFillWidth(fraction_, track.width()));
    // In a right-to-left layout the fill keeps its width but starts from the right end of the
    // track.
    if (layoutDirection() == Qt::RightToLeft) fill.moveRight(track.right());
    fillPath(p, continuousRoundedRect(fill, fill.height() / 2), tint_.resolve(this));
}

// ---------------------------------------------------------------------------------------------
// CopyBanner

CopyBanner::CopyBanner(const State& state, std::function<void()> show, std::function<void()> pause,
                       std::function<void()> cancel, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(new SymbolView(QStringLiteral("play.circle"), 15, Ink(Domain::tint())), 0, Qt::AlignVCenter);

    auto* texts = new QWidget;
    auto* stack = new QVBoxLayout(texts);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    // The labels start empty; setState() at the end of the constructor fills them.
    title_ = new TextLabel({}, TextStyle::headline);
    // Its last words are the news ("paused", the time left): on a narrow page they wrap, not go.
    title_->setMaxLines(2);
    progress_ = new ProgressLine(Ink(Domain::tint()));
    detail_ = new TextLabel({}, TextStyle::callout, Ink::secondary());
    stack->addWidget(title_);
    stack->addWidget(progress_);
    stack->addWidget(detail_);
    row->addWidget(texts, 1, Qt::AlignVCenter);
    row->addSpacing(8);

    auto button = [&](const QString& title, std::function<void()> action) {
        auto* b = new Button(title);
        // An empty function is not connected, since calling it would throw. The button is also the
        // connection's context, so the action goes away with it.
        if (action) connect(b, &QPushButton::clicked, b, [action = std::move(action)] { action(); });
        row->addWidget(b, 0, Qt::AlignVCenter);
        return b;
    };
    // The Show button exists only when the caller gives something to show.
    if (show) show_ = button(QStringLiteral("Show"), std::move(show));
    pause_ = button(QStringLiteral("Pause"), std::move(pause));
    cancel_ = button(QStringLiteral("Cancel"), std::move(cancel));
    // Must stay after the widgets above are made, as setState() uses the labels, the progress line
    // and the pause button without null checks.
    setState(state);
}

// Brings the whole banner in line with a state and can be called again as the copy advances.
// Without a known fraction the progress line is hidden and set to 0.
void CopyBanner::setState(const State& state) {
    title_->setText(state.title);
    detail_->setParts(state.detail, QString::fromUtf16(kFactSeparator), std::nullopt);
    progress_->setVisible(state.fraction.has_value());
    progress_->setFraction(state.fraction.value_or(0));
    pause_->setText(state.paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    pause_->setEnabled(state.canPause);
    // The reason is given just while pausing is impossible, and cleared when it becomes possible
    // again.
    pause_->setToolTip(state.canPause ? QString() : QStringLiteral("The filesystem check can\u2019t be paused"));
    // "Pause" and "Resume" differ in width, so the row is told to measure the button again.
    pause_->updateGeometry();
}

void CopyBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    const DynamicColor tint = Domain::tint();
    fillRounded(p, r, 12, tint.withOpacity(0.08).resolve(this));
    strokeInside(p, r, 12, tint.withOpacity(0.3).resolve(this), 1.0);
}

// ---------------------------------------------------------------------------------------------
// ToastRow

ToastRow::ToastRow(const ToastItem& item, std::function<void()> close, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 4, 4);
    row->setSpacing(8);
    symbol_ = new SymbolView(item.symbol, 13, Ink::primary());
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    auto* texts = new QWidget;
    auto* stack = new QVBoxLayout(texts);
    stack->setContentsMargins(0, 4, 0, 4);
    stack->setSpacing(2);
    title_ = new TextLabel({}, TextStyle::callout);
    title_->setTextStyle(TextStyle::callout, QFont::Medium);
    title_->setMaxLines(0);
    detail_ = new TextLabel({}, TextStyle::caption, Ink::secondary());
    stack->addWidget(title_);
    stack->addWidget(detail_);
    row->addWidget(texts, 1, Qt::AlignVCenter);
    close_ = new IconButton(QStringLiteral("xmark"), QStringLiteral("Close"), std::nullopt, 30, std::move(close));
    addWithOutset(row, close_, Qt::AlignVCenter);
    setItem(item);
}

// Also called by ToastStack::sync() on a row already showing, so it resets everything that depends
// on the item, including hiding the detail line when there is none.
void ToastRow::setItem(const ToastItem& item) {
    item_ = item;
    symbol_->setSymbol(item.symbol);
    symbol_->setInk(item.tone == ToastItem::Tone::failure ? Ink(Theme::orange()) : Ink(Domain::tint()));
    title_->setText(item.title);
    detail_->setMaxLines(PageRules::toastDetailLines(item.tone == ToastItem::Tone::failure));
    detail_->setText(item.detail.value_or(QString()));
    detail_->setVisible(item.detail.has_value());
    setAccessibleName(item.title);
    update();
}

// The row is as wide as its contents ask for, up to kMaxWidth; the stack derives its height from
// this width.
int ToastRow::preferredWidth() const { return std::min(kMaxWidth, layout()->sizeHint().width()); }

// Presence runs from 0, invisible, to 1, fully shown. At 1 the opacity effect is removed, which
// also deletes it, so a resting row is painted directly.
void ToastRow::setPresence(qreal presence) {
    presence_ = presence;
    if (presence >= 1.0) {
        setGraphicsEffect(nullptr);
    } else {
        // The effect is reused during a fade, so the steps of an animation do not each create one.
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(effect);
        }
        effect->setOpacity(presence);
    }
    // The parent stack paints the row's shadow with a strength taken from presence, so it must
    // repaint as well.
    if (parentWidget()) parentWidget()->update();
}

void ToastRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    fillRounded(p, r, 10, Theme::material().resolve(this));
    strokeInside(p, r, 10, Theme::hairline().resolve(this), 1.0);
}

// ---------------------------------------------------------------------------------------------
// ToastStack

namespace {

// The dynamic property that says() writes on a page's widget and echoed() compares with a toast's
// title.
constexpr const char* kSays = "halvoraSays";
constexpr int kPadding = 16;
constexpr int kToastSpacing = 8;
constexpr int kShadowReach = 12;  // how far a row's shadow reaches past it
constexpr int kDuration = 200;    // ms, ease-out

}  // namespace

ToastStack::ToastStack(Toasts& toasts, QWidget* host) : QWidget(host), toasts_(toasts), host_(host) {
    setAttribute(Qt::WA_NoSystemBackground);
    // Remembers the host's own bottom margin. It has to be read before sync(), because relayout()
    // changes that margin.
    if (const QLayout* layout = host->layout()) hostBottom_ = layout->contentsMargins().bottom();
    // The host's resizes and new children reach eventFilter() this way.
    host->installEventFilter(this);
    connect(&toasts, &Toasts::itemsChanged, this, [this] { sync(); });
    const bool was = animated_;
    animated_ = false;  // what the list holds already is simply there
    sync();
    animated_ = was;
    raise();
}

void ToastStack::says(QWidget* widget, const QString& text) {
    if (widget) widget->setProperty(kSays, text);
}

// The rows that count for layout: those sliding out are still in rows_ but take no place.
std::vector<ToastRow*> ToastStack::rows() const {
    std::vector<ToastRow*> out;
    for (ToastRow* r : rows_)
        if (!r->leaving) out.push_back(r);
    return out;
}

bool ToastStack::echoed(const ToastItem& item) const {
    // A banner just placed counts before it has shown: only a widget hidden on purpose (it or a
    // widget around it) says nothing.
    const auto hidden = [this](const QWidget* w) {
        for (; w && w != host_; w = w->parentWidget())
            if (w->testAttribute(Qt::WA_WState_Hidden) && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) return true;
        return false;
    };
    // Searches the host's whole widget tree, so a banner may sit at any depth in the page.
    for (const QWidget* w : host_->findChildren<QWidget*>())
        if (w->property(kSays).toString() == item.title && !hidden(w)) return true;
    return false;
}

// Matches rows to the list by id: known items update their row, new ones get a row, and rows
// without an item leave. The result follows the list's order, which relayout() turns into
// positions from the top down.
void ToastStack::sync() {
    const auto& items = toasts_.items();
    std::vector<ToastRow*> next;
    for (const ToastItem& item : items) {
        // A row on its way out is not taken back; an item returning with the same id gets a new
        // row.
        auto it = std::find_if(rows_.begin(), rows_.end(),
                               [&](ToastRow* r) { return !r->leaving && r->item().id == item.id; });
        if (it != rows_.end()) {
            (*it)->setItem(item);
            next.push_back(*it);
            continue;
        }
        const QString id = item.id;
        // The page already says it (a banner): the toast would only repeat it.
        if (echoed(item)) {
            // Closing is put off to the event loop because it would change the list this loop is
            // walking. By then the item may be gone or altered, so it is looked up again first.
            QTimer::singleShot(0, this, [this, item] {
                const auto& shown = toasts_.items();
                if (std::find(shown.begin(), shown.end(), item) != shown.end()) toasts_.close(item);
            });
            continue;
        }
        // Holds the id rather than the item, since setItem() may have replaced the contents since.
        // The click closes whatever the list now has under that id, or does nothing if it is gone.
        auto* row = new ToastRow(item, [this, id] {
            const auto& shown = toasts_.items();
            auto found = std::find_if(shown.begin(), shown.end(), [&](const ToastItem& t) { return t.id == id; });
            if (found != shown.end()) toasts_.close(*found);
        }, this);
        // A presence of 0 is how relayout() recognises a row that has yet to slide in.
        row->setPresence(animated_ ? 0.0 : 1.0);
        row->show();
        next.push_back(row);
    }
    for (ToastRow* r : rows_)
        if (!r->leaving && std::find(next.begin(), next.end(), r) == next.end()) leave(r);
    // Rows still sliding out keep their place at the end of the list until they are gone.
    for (ToastRow* r : rows_)
        if (r->leaving) next.push_back(r);
    rows_ = std::move(next);
    relayout(animated_);
    // The host's page may still be settling into its new layout: look again once it has.
    QTimer::singleShot(0, this, &ToastStack::replace);
}

namespace {

// Moves a row to `to` over the stack's duration, in place of any slide still running.
void slide(ToastRow* row, QPoint to) {
    if (row->slide) row->slide->stop();
    // No start value is set, so the slide begins at the row's current position, and a row
    // redirected midway does not jump. The row owns the animation, which ends with it.
    auto* animation = new QPropertyAnimation(row, "pos", row);
    animation->setDuration(kDuration);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(to);
    row->slide = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Fades a row's presence to `to`, then runs `done`.
void fade(ToastRow* row, qreal to, std::function<void()> done = {}) {
    auto* animation = new QVariantAnimation(row);
    animation->setDuration(kDuration);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // Starting from the current presence lets a half-shown row fade on without a flash.
    animation->setStartValue(row->presence());
    animation->setEndValue(to);
    QObject::connect(animation, &QVariantAnimation::valueChanged, row,
                     [row](const QVariant& v) { row->setPresence(v.toReal()); });
    if (done) QObject::connect(animation, &QVariantAnimation::finished, row, std::move(done));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

// Marking the row as leaving comes first: from then on rows() and the matching in sync() pass it
// over. Its button is disabled so that it can't be clicked on the way out.
void ToastStack::leave(ToastRow* row) {
    row->leaving = true;
    row->closeButton()->setEnabled(false);
    QPointer<ToastStack> self(this);
    auto gone = [self, row] {
        // The row must be out of rows_ before it is deleted, or later layouts and paints would use
        // a dangling pointer.
        if (self) self->rows_.erase(std::remove(self->rows_.begin(), self->rows_.end(), row), self->rows_.end());
        row->hide();
        row->deleteLater();
        // Lays out once more to take the row's area out of the mask, and hides the stack if it was
        // the last.
        if (self) self->relayout(false);
    };
    if (!animated_) {
        rows_.erase(std::remove(rows_.begin(), rows_.end(), row), rows_.end());
        row->hide();
        row->deleteLater();
        return;
    }
    // The stack's own width is its right edge, where the row is clipped from view. The end of the
    // fade, not of the slide, removes the row.
    slide(row, QPoint(width(), row->y()));
    fade(row, 0.0, gone);
}

// The trailing edge of the page's column content in the host, where the host shows a page with a
// column; none otherwise.
std::optional<int> ToastStack::contentRight() const {
    std::optional<int> right;
    for (const PageFrame* frame : host_->findChildren<PageFrame*>()) {
        const QWidget* content = frame->content();
        // Frames hidden within the host are passed over, such as pages not in front; this test
        // works even before the host itself is on screen.
        if (!content || !frame->isVisibleTo(host_)) continue;
        const int edge = content->mapTo(host_, QPoint(content->width(), 0)).x();
        // With several frames showing, the furthest right edge counts.
        right = std::max(right.value_or(edge), edge);
    }
    return right;
}

PageRules::ToastPlace ToastStack::placeFor(int width, int height) const {
    return PageRules::toastPlace(host_->width(), host_->height(), width, height, kPadding, contentRight());
}

// Measures the rows as relayout() does and lays out again if the place would differ from the last
// one. Skipping an unchanged place avoids restarting slides for nothing.
void ToastStack::replace() {
    const std::vector<ToastRow*> shown = rows();
    // Gaps lie between rows, so three rows add two of them, 16 pixels; an empty stack is kept from
    // counting minus one.
    int total = shown.empty() ? 0 : kToastSpacing * int(shown.size() - 1), widest = 0;
    for (ToastRow* r : shown) {
        total += r->heightForWidth(r->preferredWidth());
        widest = std::max(widest, r->preferredWidth());
    }
    if (placeFor(widest, total) != place_) relayout(animated_);
}

// Places everything from the current rows: the stack's geometry, the host's bottom margin, each
// row and the mask. Without `animate`, rows jump to their places and running slides stop.
void ToastStack::relayout(bool animate) {
    // The stack covers the trailing column of the host; its mask keeps the rest of the host
    // clickable and lets the rows' shadows show.
    const int columnWidth = ToastRow::kMaxWidth + 2 * kPadding;
    setGeometry(QRect(host_->width() - columnWidth, 0, columnWidth, host_->height()));

    const std::vector<ToastRow*> shown = rows();
    std::vector<int> heights;
    int total = 0, widest = 0;
    for (ToastRow* r : shown) {
        heights.push_back(r->heightForWidth(r->preferredWidth()));
        total += heights.back();
        widest = std::max(widest, r->preferredWidth());
    }
    if (!shown.empty()) total += kToastSpacing * int(shown.size() - 1);

    place_ = placeFor(widest, total);
    // The host's page ends above the stack's strip, when it takes one.
    if (QLayout* layout = host_->layout()) {
        QMargins margins = layout->contentsMargins();
        // Added to the remembered margin, not the present one, so repeated layouts don't pile up:
        // 10 with a reserve of 60 gives 70, and returns to 10 once the reserve is 0.
        margins.setBottom(hostBottom_ + place_.reserve);
        // Setting margins sets off a new layout of the host, so it is done just when they change.
        if (margins != layout->contentsMargins()) layout->setContentsMargins(margins);
    }
    QRegion mask;
    int y = place_.top;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        ToastRow* r = shown[i];
        const int w = r->preferredWidth();
        // Rows are aligned by their right edges, kPadding from the host's edge; a row 200 wide
        // starts at columnWidth - 216.
        const QRect target(columnWidth - kPadding - w, y, w, heights[i]);
        y += heights[i] + kToastSpacing;
        mask += target.adjusted(-kShadowReach, -kShadowReach, kShadowReach, kShadowReach);
        const bool entering = r->presence() < 1.0;
        if (!animate) {
            // A slide left running would pull the row away from the position set on the next line.
            if (r->slide) r->slide->stop();
            r->setGeometry(target);
            if (entering) r->setPresence(1.0);
            continue;
        }
        if (entering) {
            // Starts just past the stack's right edge at its final height, so the row slides in
            // sideways.
            r->setGeometry(target.translated(columnWidth - target.x(), 0));
            fade(r, 1.0);
        } else {
            // The size changes at once; the slide below moves the position from where the row is
            // now.
            r->resize(target.size());
        }
        slide(r, target.topLeft());
    }
    // A leaving row is covered from its left edge to the end of the column, so the mask does not
    // cut it off while it slides out.
    for (ToastRow* r : rows_)
        if (r->leaving) mask += QRect(r->x(), r->y(), columnWidth - r->x(), r->height()).adjusted(-kShadowReach, -kShadowReach, 0, kShadowReach);
    // With nothing to show the stack is hidden, so it can't take clicks meant for the page.
    setVisible(!mask.isEmpty());
    if (!mask.isEmpty()) setMask(mask);
    update();
}

bool ToastStack::eventFilter(QObject* watched, QEvent* event) {
    // While the host is being resized the rows follow at once, without animation.
    if (watched == host_ && event->type() == QEvent::Resize) relayout(false);
    // A new page: the stack stays on top, and looks again where the page's column lies once the
    // page is laid out.
    if (watched == host_ && event->type() == QEvent::ChildAdded) {
        // Qt puts a new child above its siblings, which would cover the toasts.
        raise();
        if (!rows().empty()) QTimer::singleShot(0, this, &ToastStack::replace);
    }
    // The events are observed and not consumed, so the host still handles them.
    return QWidget::eventFilter(watched, event);
}

// Shadows are painted here, beneath the rows, because a child can't paint outside its own
// rectangle. Leaving rows are included.
void ToastStack::paintEvent(QPaintEvent*) {
    QPainter p(this);
    for (ToastRow* r : rows_) {
        if (!r->isVisible()) continue;
        QColor shadow(0, 0, 0);
        // The shadow fades with its row: at a presence of 0.5 its alpha is 0.06.
        shadow.setAlphaF(float(0.12 * r->presence()));
        paintShadow(p, QRectF(r->geometry()), 10, shadow, 8, QPointF(0, 3));
    }
}

}  // namespace halvora

#include "Views/moc_PageComponents.cpp"
