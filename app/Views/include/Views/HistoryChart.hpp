// SPDX-License-Identifier: GPL-3.0-or-later
// One history chart card of the History tab: a title with a one-line summary, and under it the
// series as a filled area under a line (steps or a monotone curve, our own geometry from
// HistoryChartRules), broken between segments, with an optional dashed orange warning rule. The
// chart is a Qt Charts view with a plot area we place: its left edge sits a label gutter in, the
// chart's own or one shared by the charts stacked on a tab, so their plots line up. Everything in
// it is our own item: the value labels with their grid lines, the marks, the time labels (on round
// times of the local clock), the rule of the shown point and its callout.
//
// Pointing at the chart shows the nearest value; a click holds (pins) the nearest value, a click
// on the held value releases it and a click elsewhere moves it; a drag (3 points or more) moves
// the held value along the line. A held value wins over the pointer, and one whose date lies
// outside the points (after the range changed) is not shown. Every change of the held value is
// written into the process-wide table `pinnedValues()` under the chart's title ("41 °C at
// Jan 31, 2025, 9:05 AM"), or removed from it when the chart holds nothing.
//
// Embedding: `new HistoryChart(spec)`; `setSpec` replaces what it shows and keeps the pointer and
// the held date; `setGutter` lines its plot up with others'. Without points the card reads "Not
// reported in this range". Main thread only.
#pragma once

#include <QWidget>
#include <map>
#include <optional>
#include <vector>

#include "ViewRules/HistoryChartRules.hpp"

class QChart;
class QChartView;

namespace halvora {

class TextLabel;
class ChartMarks;
class ChartCanvas;

class HistoryChart : public QWidget {
    Q_OBJECT

public:
    explicit HistoryChart(ChartSpec spec, QWidget* parent = nullptr);
    ~HistoryChart() override;

    void setSpec(ChartSpec spec);
    const ChartSpec& spec() const { return spec_; }

    std::optional<double> hover() const { return hover_; }
    std::optional<double> pinned() const { return pinned_; }
    bool scrubbing() const { return scrubbing_; }
    // The point the chart shows now, if any.
    std::optional<ChartPoint> shownPoint() const;

    // The held values of every chart by title; entries outlive their charts.
    static std::map<QString, QString>& pinnedValues();

    // The chart view (pointer events go there) and its plot area in the view's coordinates.
    QWidget* canvas() const;
    QRectF plotArea() const;
    // The vertical scale of the chart as drawn.
    ChartRules::Range valueRange() const { return values_; }

    // The width the value labels need at the plot's left, and a gutter shared with the charts
    // stacked with this one: the plot stands in from the left by the larger of the two.
    qreal labelsWidth() const { return labelsWidth_; }
    void setGutter(qreal gutter);
    // The gutter that fits every chart of a stack; hidden charts and charts without points don't
    // count.
    static qreal sharedGutter(const std::vector<HistoryChart*>& charts);

    // What the pointer does, in the chart view's coordinates.
    void pointerMoved(QPointF at);
    void pointerLeft();
    void pressed(QPointF at);
    void dragged(QPointF at);
    void released(QPointF at);

signals:
    void pinnedChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class ChartMarks;
    friend class ChartCanvas;
    void rebuild();
    void placePlot();
    void applyColors();
    void setPinned(std::optional<double> pinned);
    void setHover(std::optional<double> hover);
    std::optional<double> dateAt(QPointF at) const;
    void updateAccessibility();

    ChartSpec spec_;
    std::optional<double> hover_;
    std::optional<double> pinned_;
    bool scrubbing_ = false;
    QPointF pressAt_;
    bool pressing_ = false;

    ChartRules::Range times_;
    ChartRules::Range values_;
    std::vector<std::pair<double, QString>> valueMarks_;  // value, label
    std::vector<ChartRules::TimeTick> ticks_;
    qreal labelsWidth_ = 0;
    qreal gutter_ = 0;

    TextLabel* title_;
    TextLabel* summary_;
    QWidget* empty_;
    ChartCanvas* view_;
    QChart* chart_;
    ChartMarks* marks_;
};

}  // namespace halvora
