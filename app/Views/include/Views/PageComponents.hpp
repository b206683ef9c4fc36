// SPDX-License-Identifier: GPL-3.0-or-later
// The building blocks of the two big pages (the drive page and the System Data page) and of the
// main window's toast overlay. Pure geometry lives in PageRules.hpp.
//
// - `PageFrame(maxWidth, content)`: a vertical scroll area whose content sits in a column at most
//   `maxWidth` wide, centred, 24 points from the column's edges. `PageScroll(maxWidth, spacing)`
//   is a page frame holding a vertical stack: `addWidget` adds the page's cards in order.
// - `ContentCard(band, padding, content)`: the raised card, with an optional coloured band along
//   its leading edge (the content moves 4 points further in).
// - `FactTile(fields)`: a 96-point card with a label, a value (and glyph), and a sparkline of the
//   value's history when it has 2 or more points; clicking it explains it (`help`).
// - `Sparkline(points)`: a thin monotone line of (time, value) points in the accent colour, drawn
//   column by column from PageRules::sparklineSpans (thousands of points cost almost nothing).
// - `CapsuleBar(fraction, tint)`: a 6-point fill bar that shows at least a dot.
// - `CopyBanner(state, show, pause, cancel)`: the banner of a running copy or test with its
//   progress and the Show, Pause / Resume and Cancel buttons; `setState` updates it in place.
// - `ToastStack(toasts, host)`: lays itself over the bottom trailing corner of `host` and shows
//   the toast list there, one row per toast, oldest first; a row's close button calls
//   `Toasts::close`. Rows slide in and out while the list changes. The rows cover nothing the
//   page shows (PageRules::toastPlace): they lie beside a page's column where the host has room,
//   else the host's layout ends its page above a strip they take at its bottom. A toast that only
//   repeats what a widget of the host says (`ToastStack::says`, a banner) is closed, not shown.
#pragma once

#include <QImage>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "Model/Toasts.hpp"
#include "Views/Controls.hpp"
#include "Views/DesignSystem.hpp"
#include "ViewRules/PageRules.hpp"

class QVBoxLayout;
class QVariantAnimation;

namespace halvora {

class IconButton;

class PageFrame : public QScrollArea {
    Q_OBJECT

public:
    PageFrame(int maxWidth, QWidget* content, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }

private:
    QWidget* content_;
};

class PageScroll : public PageFrame {
    Q_OBJECT

public:
    PageScroll(int maxWidth, int spacing, QWidget* parent = nullptr);
    void addWidget(QWidget* widget);
    QVBoxLayout* stack() const { return stack_; }

private:
    PageScroll(int maxWidth, int spacing, QWidget* column, QWidget* parent);
    QVBoxLayout* stack_;
};

class ContentCard : public QWidget {
    Q_OBJECT

public:
    ContentCard(const std::optional<DynamicColor>& band, int padding, QWidget* content, QWidget* parent = nullptr);
    void setBand(const std::optional<DynamicColor>& band);
    const std::optional<DynamicColor>& band() const { return band_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyMargins();
    std::optional<DynamicColor> band_;
    int padding_;
    QPainterPath bandShape_;  // kept for the size it was made for
    QSize bandSize_;
};

class Sparkline : public QWidget {
    Q_OBJECT

public:
    explicit Sparkline(std::vector<PageRules::SparkPoint> points = {}, QWidget* parent = nullptr);
    void setPoints(std::vector<PageRules::SparkPoint> points);
    const std::vector<PageRules::SparkPoint>& points() const { return points_; }
    // The line's opacity (a dimmed tile draws it fainter).
    void setOpacity(qreal opacity);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<PageRules::SparkPoint> points_;
    qreal opacity_ = 1.0;
    // The line last drawn, kept while its size, pixel ratio and colour stay.
    QImage line_;
    QRgb lineColor_ = 0;
};

class FactTile : public QWidget {
    Q_OBJECT

public:
    struct Fields {
        QString label;
        QString value;
        std::optional<QString> help;
        std::optional<DynamicColor> valueColor;
        std::optional<QString> glyph;
        bool reported = true;
        std::vector<PageRules::SparkPoint> points;
        bool dimmed = false;
    };
    static constexpr int kHeight = 96;

    explicit FactTile(Fields fields, QWidget* parent = nullptr);
    void setFields(Fields fields);
    const Fields& fields() const { return fields_; }
    // The sparkline, shown only with 2 or more points.
    Sparkline* sparkline() const { return sparkline_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Fields fields_;
    Sparkline* sparkline_;
};

class CapsuleBar : public QWidget {
    Q_OBJECT

public:
    CapsuleBar(double fraction, Ink tint, QWidget* parent = nullptr);
    void setFraction(double fraction);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_;
    Ink tint_;
};

class CopyBanner : public QWidget {
    Q_OBJECT

public:
    struct State {
        QString title;
        // Its facts, on one line: where they don't all fit, whole facts go, never part of one.
        QStringList detail;
        std::optional<double> fraction;
        bool paused = false;
        bool canPause = true;
    };
    // `show` may be empty (no Show button); `pause` serves Pause and Resume alike.
    CopyBanner(const State& state, std::function<void()> show, std::function<void()> pause,
               std::function<void()> cancel, QWidget* parent = nullptr);
    void setState(const State& state);

    TextLabel* detailLabel() const { return detail_; }
    Button* showButton() const { return show_; }
    Button* pauseButton() const { return pause_; }
    Button* cancelButton() const { return cancel_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TextLabel* title_;
    ProgressLine* progress_;
    TextLabel* detail_;
    Button* show_ = nullptr;
    Button* pause_;
    Button* cancel_;
};

class ToastRow;

class ToastStack : public QWidget {
    Q_OBJECT

public:
    ToastStack(Toasts& toasts, QWidget* host);
    // Whether list changes slide and fade (on by default); off, rows appear and go at once.
    void setAnimated(bool on) { animated_ = on; }
    // The rows shown, oldest first (rows still sliding out excluded).
    std::vector<ToastRow*> rows() const;
    // Marks `widget` as saying `text` (a banner): a toast with that title is not shown while it does.
    static void says(QWidget* widget, const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void relayout(bool animate);
    void leave(ToastRow* row);
    bool echoed(const ToastItem& item) const;
    std::optional<int> contentRight() const;
    PageRules::ToastPlace placeFor(int width, int height) const;
    // Lays the rows out again if their place changed (the page's column moved).
    void replace();

    Toasts& toasts_;
    QWidget* host_;
    bool animated_ = true;
    std::vector<ToastRow*> rows_;
    PageRules::ToastPlace place_;  // where the rows were last laid out
    int hostBottom_ = 0;           // the host layout's own bottom margin
};

// One toast of the stack: its symbol, title and detail on the material, and a close button.
class ToastRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 360;

    ToastRow(const ToastItem& item, std::function<void()> close, QWidget* parent = nullptr);
    void setItem(const ToastItem& item);
    const ToastItem& item() const { return item_; }
    IconButton* closeButton() const { return close_; }
    // The width the row asks for: its content's, at most 360 points.
    int preferredWidth() const;
    // 0 while entering or leaving, 1 when shown; fades the row and its shadow.
    qreal presence() const { return presence_; }
    void setPresence(qreal presence);
    bool leaving = false;
    QPointer<QPropertyAnimation> slide;  // the move under way, if any

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ToastItem item_;
    SymbolView* symbol_;
    TextLabel* title_;
    TextLabel* detail_;
    IconButton* close_;
    qreal presence_ = 1.0;
};

}  // namespace halvora
