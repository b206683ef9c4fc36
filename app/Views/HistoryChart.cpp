// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/HistoryChart.hpp"

#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QGraphicsItem>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QtMath>
#include <QVBoxLayout>
#include <cmath>
#include <set>

#include "Model/ChartPins.hpp"
#include "Views/Controls.hpp"
#include "ViewRules/DateWords.hpp"
#include "Views/DesignSystem.hpp"
#include "Views/HistoryChartLines.hpp"

namespace halvora {

using Theme::TextStyle;

namespace {

// Draws one history chart as a card: a title and summary above the plot, or a short notice when
// there are no points. The Qt chart supplies only the scene and the plot rectangle; ChartMarks
// paints the axes, area, line, rules and callout over it. ChartCanvas passes the pointer to
// HistoryChart, which turns it into a hovered or pinned time and has the marks repainted.
// rebuild() works out the ranges and value labels first, because placePlot() needs the label width
// to place the plot and its time marks.
constexpr qreal kLineWidth = 1.5;
constexpr qreal kCalloutPadding = 4;
constexpr qreal kCalloutRadius = 5;
// Room above the plot for a mark's label at its top edge, and between the value labels and the
// plot.
constexpr qreal kTopRoom = 6;
constexpr qreal kLabelGap = 6;
// Between the plot's bottom and the time labels' top, and right of the plot for a label's half
// that a mark near the end leaves over.
constexpr qreal kTimeLabelGap = 4;
constexpr qreal kPlotTrailing = 4;
// Given to assistive technology as the canvas's description.
const char16_t kHint[] = u"Click or tap to hold a value, drag to move along the line";

// The smaller caption of the callout's date.
QFont caption2() {
    // Works in pixels, so Theme::font has to set a pixel size: QFont answers -1 for a font sized
    // in points.
    QFont f = Theme::font(TextStyle::caption);
    f.setPixelSize(f.pixelSize() - 1);
    return f;
}

}  // namespace

// The chart view: the pointer's moves, presses and drags go to the card's rules, none to the
// graphics view's own handling.
class ChartCanvas : public QChartView {
public:
    ChartCanvas(QChart* chart, HistoryChart* owner) : QChartView(chart), owner_(owner) {
        setFrameShape(QFrame::NoFrame);
        setRenderHint(QPainter::Antialiasing);
        setBackgroundBrush(Qt::NoBrush);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Together with the empty background brush, this lets the card's raised surface show
        // behind the plot.
        viewport()->setAutoFillBackground(false);
        setAttribute(Qt::WA_TranslucentBackground);
        // Without tracking, moves arrive only while a button is down and hovering would show
        // nothing.
        viewport()->setMouseTracking(true);
        setMouseTracking(true);
        setCursor(Qt::CrossCursor);
        setFocusPolicy(Qt::NoFocus);  // the pointer reads the chart; no key does anything here
    }

protected:
    // A move with the left button down only drags, so the hovered time stays as it was until the
    // button is up.
    void mouseMoveEvent(QMouseEvent* event) override {
        if (event->buttons() & Qt::LeftButton)
            owner_->dragged(event->position());
        else
            owner_->pointerMoved(event->position());
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) owner_->pressed(event->position());
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) owner_->released(event->position());
    }
    void leaveEvent(QEvent*) override { owner_->pointerLeft(); }
    void resizeEvent(QResizeEvent* event) override {
        // The base class goes first so that the chart has its new size before the plot is placed
        // in it.
        QChartView::resizeEvent(event);
        owner_->placePlot();
    }
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }  // the page scrolls

private:
    HistoryChart* owner_;
};

// The marks over the plot: the area and line of each segment, the single point, the warning rule
// with its label, and the rule and callout of the shown point.
class ChartMarks : public QGraphicsItem {
public:
    ChartMarks(HistoryChart* owner, QChart* chart) : QGraphicsItem(chart), owner_(owner), chart_(chart) {
        // Above the chart's own items, which would otherwise be able to cover the marks.
        setZValue(10);
        setAcceptedMouseButtons(Qt::NoButton);
    }

    // For changes of data or geometry. paint() compares only the plot, the pixel ratio and the
    // tint, so new points in a plot of the same size would go unnoticed unless the picture is
    // dropped here. Hovering and pinning call update() instead and keep the picture.
    void invalidate() {
        picture_ = QImage();
        prepareGeometryChange();
        update();
    }

    QRectF boundingRect() const override { return chart_->rect(); }

    // Paints from back to front: grid lines under the area and line, then the labels, the warning
    // rule and the test results, with the callout last so that nothing covers it.
    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override {
        const ChartSpec& spec = owner_->spec_;
        const QRectF plot = chart_->plotArea();
        if (plot.isEmpty() || spec.points.empty()) return;
        const ChartRules::Mapping mapping{plot, owner_->times_, owner_->values_};
        const QColor tint = Domain::tint().resolve(owner_);
        const qreal ratio = pixelRatio(*p);
        // Drawing the picture is the costly step, so it is done again only when one of these
        // differs. The tint is resolved at each paint, which is how a change of appearance gets
        // here.
        if (picture_.isNull() || pictureFor_ != plot || picture_.devicePixelRatio() != ratio || pictureTint_ != tint.rgba())
            draw(plot, ratio, tint);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        paintValueAxis(*p, mapping);
        p->drawImage(plot.topLeft(), picture_);
        paintTimeLabels(*p, plot);
        // A single point has no second one to run a line to, so it is marked with a dot 7 units
        // across.
        if (spec.points.size() == 1) {
            const ChartPoint& only = spec.points.front();
            p->setPen(Qt::NoPen);
            p->setBrush(tint);
            p->drawEllipse(QPointF(mapping.x(only.time), mapping.y(only.value)), 3.5, 3.5);
        }
        if (spec.threshold) paintThreshold(*p, mapping, *spec.threshold, spec.thresholdLabel.value_or(QString()));
        paintEvents(*p, mapping, spec.events);
        if (const auto shown = owner_->shownPoint()) paintShown(*p, mapping, *shown);
        p->restore();
    }

private:
    // The area and line of every segment, drawn pixel column by pixel column into a picture of
    // the plot, kept while the plot, the pixel ratio and the tint stay.
    void draw(const QRectF& plot, qreal ratio, const QColor& tint) {
        // Counted in device pixels and rounded up, so that the picture covers the whole plot:
        // 300.2 units at a ratio of 1.5 are 450.3 pixels and make 451. At least one pixel each way
        // keeps the image valid.
        const QSize pixels(std::max(1, qCeil(plot.width() * ratio)), std::max(1, qCeil(plot.height() * ratio)));
        const ChartSpec& spec = owner_->spec_;
        // Maps into the picture's own pixels, starting at 0, and not into the plot's place in the
        // chart.
        const ChartRules::Mapping mapping{QRectF(QPointF(0, 0), QSizeF(pixels)), owner_->times_, owner_->values_};
        const auto columns = ChartRules::markColumns(ChartRules::lines(spec.points, spec.step, mapping),
                                                     pixels.width(), kLineWidth * ratio);
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QColor fill = tint;
        fill.setAlphaF(0.10);
        // The image format holds premultiplied colours, so both inks are converted before they are
        // mixed.
        const QRgb area = qPremultiply(fill.rgba()), ink = qPremultiply(tint.rgba());
        const int rows = pixels.height();
        // `colour` (premultiplied) at `share` (0 to 1) of its strength, laid over `under`.
        auto over = [](QRgb colour, double share, QRgb under) {
            // What lies under is kept by whatever the colour doesn't cover. An opaque channel of
            // 200 at half share over 100 gives 200 * 0.5 + 100 * 0.5 = 150. The clamp matters
            // because cover() goes below zero for a row outside the span.
            const double s = std::clamp(share, 0.0, 1.0), keep = 1 - qAlpha(colour) / 255.0 * s;
            auto mix = [&](int c, int u) { return int(c * s + u * keep + 0.5); };
            return qRgba(mix(qRed(colour), qRed(under)), mix(qGreen(colour), qGreen(under)),
                         mix(qBlue(colour), qBlue(under)), mix(qAlpha(colour), qAlpha(under)));
        };
        // How much of pixel row y lies between top and bottom.
        auto cover = [](int y, double top, double bottom) { return std::min(bottom, y + 1.0) - std::max(top, double(y)); };
        uchar* bits = image.bits();
        const qsizetype stride = image.bytesPerLine();
        // The stride is in bytes, so the row is found before the cast to whole pixels.
        auto pixel = [&](int x, int y) -> QRgb& { return reinterpret_cast<QRgb*>(bits + y * stride)[x]; };
        for (int x = 0; x < pixels.width(); ++x) {
            const ChartRules::MarkColumn& c = columns[std::size_t(x)];
            if (c.areaTop) {
                const double top = std::clamp(*c.areaTop, 0.0, double(rows));
                const int first = int(std::floor(top));
                // The top row is shaded by the part covered: an area from 3.25 down gives row 3 a
                // share of 0.75 and fills row 4 onward. An area starting at the very bottom gives
                // a first row equal to rows, which is outside the image.
                if (first < rows) pixel(x, first) = over(area, cover(first, top, rows), 0);
                for (int y = first + 1; y < rows; ++y) pixel(x, y) = area;
            }
            if (!c.hasLine()) continue;
            const double top = std::clamp(c.lineTop, 0.0, double(rows)), bottom = std::clamp(c.lineBottom, 0.0, double(rows));
            // Laid over the area already in the column, so the area has to be drawn first. A line
            // from 2.5 to 4.25 touches rows 2, 3 and 4 with shares of 0.5, 1 and 0.25, which
            // smooths its edges.
            for (int y = int(std::floor(top)); y < int(std::ceil(bottom)); ++y) pixel(x, y) = over(ink, cover(y, top, bottom), pixel(x, y));
        }
        // Makes the image measure in logical units, so drawImage() puts it down at the plot's size
        // and not enlarged by the ratio.
        image.setDevicePixelRatio(ratio);
        picture_ = std::move(image);
        pictureFor_ = plot;
        pictureTint_ = tint.rgba();
    }

    // A thin grid line across the plot at each value mark, its label right-aligned in the gutter.
    void paintValueAxis(QPainter& p, const ChartRules::Mapping& mapping) {
        const QFont font = Theme::font(TextStyle::caption);
        const QFontMetricsF m(font);
        const QColor grid = Theme::hairline().resolve(owner_), label = Theme::secondaryLabel().resolve(owner_);
        p.setFont(font);
        for (const auto& [value, text] : owner_->valueMarks_) {
            const qreal y = mapping.y(value);
            p.setPen(QPen(grid, 0.5));
            p.drawLine(QPointF(mapping.plot.left(), y), QPointF(mapping.plot.right(), y));
            p.setPen(label);
            // The box starts at the chart's left edge and ends short of the plot, so labels of
            // different widths line up on their right.
            const QRectF box(0, y - m.height() / 2, mapping.plot.left() - kLabelGap, m.height());
            p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, text);
        }
    }

    // Each time mark's label centred under its place, moved in where it would stick out of the
    // chart.
    void paintTimeLabels(QPainter& p, const QRectF& plot) {
        const auto& ticks = owner_->ticks_;
        if (ticks.empty()) return;
        const QFont font = Theme::font(TextStyle::caption);
        const QFontMetricsF m(font);
        p.setFont(font);
        p.setPen(Theme::secondaryLabel().resolve(owner_));
        const ChartRules::Mapping mapping{plot, owner_->times_, owner_->values_};
        const QRectF bounds = chart_->rect();
        for (const ChartRules::TimeTick& tick : ticks) {
            const qreal width = m.horizontalAdvance(tick.label);
            // In a chart 300 wide, a label 40 wide centred at 295 would start at 275 and be cut
            // off; it is moved to start at 260.
            const qreal left = std::clamp(mapping.x(tick.time) - width / 2, bounds.left(), bounds.right() - width);
            p.drawText(QRectF(left, plot.bottom() + kTimeLabelGap, width, m.height()), Qt::AlignCenter, tick.label);
        }
    }

    void paintThreshold(QPainter& p, const ChartRules::Mapping& mapping, double threshold, const QString& label) {
        const QColor orange = Theme::orange().resolve(owner_);
        // The half puts a line one unit wide on the middle of a pixel row instead of across two:
        // 41.3 becomes 41.5.
        const qreal y = std::round(mapping.y(threshold)) + 0.5;
        QPen dashed(orange, 1);
        dashed.setDashPattern({4, 3});
        // A square cap would lengthen each dash at both ends and eat into the gaps.
        dashed.setCapStyle(Qt::FlatCap);
        p.setPen(dashed);
        p.drawLine(QPointF(mapping.plot.left(), y), QPointF(mapping.plot.right(), y));
        if (label.isEmpty()) return;
        const QFont font = Theme::font(TextStyle::caption);
        p.setFont(font);
        p.setPen(orange);
        const QFontMetricsF m(font);
        const qreal width = m.horizontalAdvance(label);
        // The text is drawn from its baseline, so the descent is taken off too, which leaves 3
        // units between the label and the rule.
        p.drawText(QPointF(mapping.plot.right() - width - 2, y - 3 - m.descent()), label);
    }

    // A drive self-test's result as an upright dotted line at its time, in the secondary colour, a
    // failure in the error colour; one outside the plotted span is left out.
    void paintEvents(QPainter& p, const ChartRules::Mapping& mapping, const std::vector<ChartEvent>& events) {
        for (const ChartEvent& event : events) {
            if (event.time < mapping.times.from || event.time > mapping.times.to) continue;
            const qreal x = std::round(mapping.x(event.time)) + 0.5;
            QPen dotted(event.failed ? Theme::errorText().resolve(owner_) : Theme::secondaryLabel().resolve(owner_), 1);
            dotted.setDashPattern({2, 2});
            dotted.setCapStyle(Qt::FlatCap);
            p.setPen(dotted);
            p.drawLine(QPointF(x, mapping.plot.top()), QPointF(x, mapping.plot.bottom()));
        }
    }

    void paintShown(QPainter& p, const ChartRules::Mapping& mapping, const ChartPoint& point) {
        // Tells a held value from one only hovered over: the rule takes the tint for the first and
        // a faint grey label colour for the second.
        const bool held = ChartScrub::held(owner_->pinned_, owner_->spec_.points).has_value();
        const qreal x = std::round(mapping.x(point.time)) + 0.5;
        const QColor rule = held ? Domain::tint().withOpacity(0.8).resolve(owner_)
                                 : Theme::secondaryLabel().withOpacity(0.6).resolve(owner_);
        p.setPen(QPen(rule, 1));
        p.drawLine(QPointF(x, mapping.plot.top()), QPointF(x, mapping.plot.bottom()));

        const ChartSpec& spec = owner_->spec_;
        const QString value = spec.format ? spec.format(point.value) : QString::number(point.value);
        const QString date = DateWords::abbreviatedDateTime(point.date());
        QFont top = Theme::font(TextStyle::caption, QFont::DemiBold);
        const QFont bottom = caption2();
        const QFontMetricsF tm(top), bm(bottom);
        const qreal width = std::max(tm.horizontalAdvance(value), bm.horizontalAdvance(date)) + 2 * kCalloutPadding;
        const qreal height = tm.height() + bm.height() + 2 * kCalloutPadding;
        const QRectF bounds = chart_->rect();
        // Centred on the rule, then moved inside the chart. With a right edge at 300, a callout
        // 120 wide at 280.5 would reach 340.5 and is moved to span 180 to 300.
        QRectF box(x - width / 2, mapping.plot.top(), width, height);
        if (box.right() > bounds.right()) box.moveRight(bounds.right());
        // Checked after the right side, so a callout wider than the chart keeps its beginning in
        // view.
        if (box.left() < bounds.left()) box.moveLeft(bounds.left());
        if (box.bottom() > bounds.bottom()) box.moveBottom(bounds.bottom());
        fillRounded(p, box, kCalloutRadius, Theme::material().resolve(owner_));
        p.setFont(top);
        p.setPen(Theme::label().resolve(owner_));
        p.drawText(QRectF(box.left(), box.top() + kCalloutPadding, box.width(), tm.height()), Qt::AlignCenter, value);
        p.setFont(bottom);
        p.setPen(Theme::secondaryLabel().resolve(owner_));
        p.drawText(QRectF(box.left(), box.top() + kCalloutPadding + tm.height(), box.width(), bm.height()),
                   Qt::AlignCenter, date);
    }

    HistoryChart* owner_;
    QChart* chart_;
    QImage picture_;
    // What picture_ was drawn for. paint() compares this and the tint below, along with the
    // picture's own pixel ratio, before using it again.
    QRectF pictureFor_;
    QRgb pictureTint_ = 0;
};

HistoryChart::HistoryChart(ChartSpec spec, QWidget* parent) : QWidget(parent), spec_(std::move(spec)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    title_ = new TextLabel({}, TextStyle::headline);
    summary_ = new TextLabel({}, TextStyle::callout, Ink::secondary());
    summary_->setAlignment(Qt::AlignTrailing);
    header->addWidget(title_, 0, Qt::AlignBottom);
    header->addStretch(1);
    header->addWidget(summary_, 0, Qt::AlignBottom);
    column->addLayout(header);

    chart_ = new QChart;
    chart_->legend()->hide();
    chart_->setBackgroundVisible(false);
    chart_->setPlotAreaBackgroundVisible(false);
    chart_->setBackgroundRoundness(0);
    // The plot rectangle is worked out from the view's full size, so the chart must add no margins
    // of its own.
    chart_->layout()->setContentsMargins(0, 0, 0, 0);
    view_ = new ChartCanvas(chart_, this);
    // A child item of the chart, so it lives and goes with it.
    marks_ = new ChartMarks(this, chart_);
    // The plot area may also change from within the chart, and the marks have to follow then too.
    connect(chart_, &QChart::plotAreaChanged, this, [this] { marks_->invalidate(); });
    column->addWidget(view_);

    empty_ = new QWidget;
    empty_->setFixedHeight(40);
    auto* emptyRow = new QVBoxLayout(empty_);
    emptyRow->setContentsMargins(0, 0, 0, 0);
    emptyRow->addWidget(new TextLabel(QStringLiteral("Not reported in this range"), TextStyle::callout, Ink::secondary()),
                        0, Qt::AlignVCenter);
    column->addWidget(empty_);

    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    applyColors();
    // Comes last, since it fills the labels, the view and the marks made above.
    rebuild();
}

HistoryChart::~HistoryChart() = default;

std::map<QString, QString>& HistoryChart::pinnedValues() {
    // The automation's "print-charts" reads the same table.
    return ChartPins::pinnedValues();
}

// The hovered and pinned places are kept. They are times and not points, so shownPoint() looks
// them up among the new points.
void HistoryChart::setSpec(ChartSpec spec) {
    spec_ = std::move(spec);
    rebuild();
}

// Works out everything that follows from spec_. The order matters: the marks need the value range,
// the plot needs the widest label, and the time marks need the plot's width.
void HistoryChart::rebuild() {
    title_->setText(spec_.title);
    summary_->setText(spec_.summary);
    const bool any = !spec_.points.empty();
    view_->setVisible(any);
    view_->setFixedHeight(std::max(spec_.height, 1));
    empty_->setVisible(!any);

    times_ = ChartRules::xRange(spec_.points);
    values_ = ChartRules::yRange(spec_.points, spec_.threshold, spec_.step);
    valueMarks_.clear();
    std::set<QString> used;
    const QFontMetricsF metrics(Theme::font(TextStyle::caption));
    qreal widest = 0;
    for (const double mark : ChartRules::marks(values_, spec_.step)) {
        QString label = spec_.format ? spec_.format(mark) : QString::number(mark);
        if (!used.insert(label).second) continue;  // two marks that read alike would say nothing
        widest = std::max(widest, metrics.horizontalAdvance(label));
        valueMarks_.emplace_back(mark, std::move(label));
    }
    // A widest label of 31.2 is rounded up to 32 and, with the gap of 6, asks for 38.
    labelsWidth_ = std::ceil(widest) + kLabelGap;
    placePlot();
    // Needed although placePlot() does the same, because that returns early when there is no room
    // for a plot.
    marks_->invalidate();
    updateAccessibility();
}

void HistoryChart::placePlot() {
    const QFontMetricsF metrics(Theme::font(TextStyle::caption));
    // The left side takes the wider of the gutter shared with other charts and this chart's own
    // labels, so a small shared gutter can't cut the labels off.
    const QRectF plot = ChartRules::plotRect(view_->size(), std::max(gutter_, labelsWidth_), kTopRoom,
                                             std::ceil(metrics.height()) + kTimeLabelGap, kPlotTrailing);
    ticks_ = ChartRules::timeTicks(times_, plot.width(), QTimeZone::systemTimeZone());
    // With no room, the chart keeps its last plot area and the marks are left as they are.
    if (plot.isEmpty()) return;
    chart_->setPlotArea(plot);
    marks_->invalidate();
}

void HistoryChart::setGutter(qreal gutter) {
    if (gutter == gutter_) return;
    gutter_ = gutter;
    placePlot();
}

// The widest label room among the charts, to be given to each through setGutter() so that their
// plots start at the same place: 38 and 52 give 52. Charts without points don't count, and with
// none left the result is 0. isHidden() is asked and not isVisible(), so charts in a window not
// yet shown count too.
qreal HistoryChart::sharedGutter(const std::vector<HistoryChart*>& charts) {
    qreal gutter = 0;
    for (const HistoryChart* chart : charts)
        if (chart && !chart->isHidden() && !chart->spec().points.empty()) gutter = std::max(gutter, chart->labelsWidth());
    return gutter;
}

// A repaint is enough, as colours are resolved while painting and paint() notices a new tint by
// itself.
void HistoryChart::applyColors() { marks_->update(); }

std::optional<ChartPoint> HistoryChart::shownPoint() const {
    return ChartScrub::shown(pinned_, hover_, spec_.points);
}

QWidget* HistoryChart::canvas() const { return view_; }

// Pointer positions come in the view's coordinates, so the plot is mapped from the scene into
// those before dateAt() compares them.
QRectF HistoryChart::plotArea() const { return view_->mapFromScene(chart_->plotArea()).boundingRect(); }

std::optional<double> HistoryChart::dateAt(QPointF at) const {
    return ChartRules::dateAt(at.x(), plotArea(), times_);
}

void HistoryChart::pointerMoved(QPointF at) { setHover(dateAt(at)); }

void HistoryChart::pointerLeft() { setHover(std::nullopt); }

// Only notes where the press began. Whether it is a click or a drag is settled by dragged() and
// released().
void HistoryChart::pressed(QPointF at) {
    pressing_ = true;
    pressAt_ = at;
    scrubbing_ = false;
}

void HistoryChart::dragged(QPointF at) {
    if (!pressing_) return;
    // Small movements of a click don't count as a drag: 3 across and 4 down are a distance of 5.
    // Once a drag has begun, coming back near the start doesn't end it.
    if (!scrubbing_ && std::hypot(at.x() - pressAt_.x(), at.y() - pressAt_.y()) < ChartScrub::kDragDistance) return;
    scrubbing_ = true;
    setPinned(ChartScrub::afterDrag(pinned_, dateAt(at), spec_.points));
}

void HistoryChart::released(QPointF at) {
    // A press that never became a drag is a click. After a drag the pin stays where the drag left
    // it.
    if (pressing_ && !scrubbing_) setPinned(ChartScrub::afterClick(pinned_, dateAt(at), spec_.points));
    scrubbing_ = false;
    pressing_ = false;
}

void HistoryChart::setHover(std::optional<double> hover) {
    // The pointer may move without changing the time, and then there is nothing to repaint.
    if (hover == hover_) return;
    hover_ = hover;
    marks_->update();
    updateAccessibility();
}

// The single place where the pin changes, so the shared table, the marks, the accessible text and
// the signal stay in step. Setting the same time again does nothing and emits nothing.
void HistoryChart::setPinned(std::optional<double> pinned) {
    if (pinned == pinned_) return;
    pinned_ = pinned;
    auto& table = pinnedValues();
    // The pin is a time, perhaps between two points; the table gets the nearest point's value and
    // date. With no pin or no point, this chart's entry is removed.
    const auto point = pinned ? ChartScrub::nearest(spec_.points, *pinned) : std::nullopt;
    if (point)
        table[spec_.title] = (spec_.format ? spec_.format(point->value) : QString::number(point->value)) +
                             QStringLiteral(" at ") + DateWords::abbreviatedDateTime(point->date());
    else
        table.erase(spec_.title);
    marks_->update();
    updateAccessibility();
    // Emitted last, so that a receiver finds the table and the chart already up to date.
    emit pinnedChanged();
}

void HistoryChart::updateAccessibility() {
    setAccessibleName(spec_.title);
    setAccessibleDescription(spec_.summary);
    const auto shown = shownPoint();
    // The canvas reads out the value being shown, or the summary when no point is shown or the
    // chart has no format.
    view_->setAccessibleName(shown && spec_.format ? spec_.format(shown->value) : spec_.summary);
    view_->setAccessibleDescription(QString::fromUtf16(kHint));
}

void HistoryChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintRaisedSurface(p, QRectF(rect()), 12, appearanceOf(this));
}

void HistoryChart::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) applyColors();
    QWidget::changeEvent(event);
}

}  // namespace halvora

#include "Views/moc_HistoryChart.cpp"
