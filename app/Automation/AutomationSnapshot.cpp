// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include "Automation/AutomationWindows.hpp"
#include "Automation/Automation.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/Snapshot.hpp"

namespace halvora::Automation {

namespace {

// The largest window side Qt takes; coordinates are held within it so every conversion to whole
// pixels stays in range.
constexpr double kLargest = QWIDGETSIZE_MAX;
// Two bitmap pixels to a point, for rendered widgets and composed pictures alike, so the two line
// up when one is drawn onto the other.
constexpr qreal kScale = 2;
constexpr double kVeilAlpha = 0.12;
// A drag makes 12 moves with 16 ms after each, then 30 ms before the button is released: about
// 0.22 s in all.
constexpr int kDragSteps = 12;
constexpr double kDragPause = 0.016;
constexpr double kReleasePause = 0.03;

QString wroteOrFailed(bool written, const QString& path, const QString& what) {
    return written ? QStringLiteral("wrote %1 (%2)").arg(path, what) : QStringLiteral("couldn\u2019t write %1").arg(path);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Snapshots

std::optional<QSize> bitmapPixels(QSizeF points) {
    const double w = points.width() * kScale;
    const double h = points.height() * kScale;
    // QImage takes at most 2^31 bytes; four bytes a pixel.
    constexpr double kMostPixels = double(std::numeric_limits<int>::max()) / 4;
    // Each side must round to at least one pixel, and the area must fit the byte limit. 800 × 600
    // points give 1600 × 1200 pixels; 12000 × 12000 points would need 576 million pixels, above
    // the limit of about 537 million, and give nothing.
    if (!std::isfinite(w) || !std::isfinite(h) || w < 0.5 || h < 0.5 || w > kLargest * 2 || h > kLargest * 2 ||
        std::round(w) * std::round(h) > kMostPixels)
        return std::nullopt;
    return QSize(int(std::lround(w)), int(std::lround(h)));
}

std::optional<QImage> bitmap(QSizeF points) {
    const auto pixels = bitmapPixels(points);
    if (!pixels) return std::nullopt;
    QImage image(*pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    // With the ratio set, a painter on this image works in points, not pixels.
    image.setDevicePixelRatio(kScale);
    // A new QImage holds uninitialised memory, so it has to be cleared before anything is drawn
    // over it.
    image.fill(Qt::transparent);
    return image;
}

std::optional<QImage> capture(QWidget* widget) {
    // The size is checked before rendering, so an empty or oversized widget is turned down without
    // an attempt to allocate its picture.
    if (!widget || !bitmapPixels(QSizeF(widget->size()))) return std::nullopt;
    QImage image = Snapshot::render(widget, kScale);
    if (image.isNull()) return std::nullopt;
    return image;
}

// Works in points throughout; `sheetOrigin` is the sheet's top left corner relative to the
// window's. If no bitmap can be made, the window's picture comes back without the sheet.
QImage composite(const QImage& window, const QImage& sheet, QPointF sheetOrigin, bool veil) {
    const QSizeF size = window.deviceIndependentSize();
    auto out = bitmap(size);
    if (!out) return window;
    QPainter p(&*out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF whole(QPointF(0, 0), size);
    p.drawImage(whole, window);
    // The veil goes between the two pictures, so it darkens the window and leaves the sheet as it
    // is.
    if (veil) p.fillRect(whole, QColor::fromRgbF(0, 0, 0, float(kVeilAlpha)));
    p.drawImage(QRectF(sheetOrigin, sheet.deviceIndependentSize()), sheet);
    // The painter must let go of the image before it is copied out.
    p.end();
    return *out;
}

// A null `window` means the main window, pictured with its attached sheet; a window passed in is
// pictured alone. The text returned is the line to report, for success and failed writes alike;
// nullopt means the window couldn't be captured.
std::optional<QString> snapshot(const QString& path, QWidget* window) {
    const bool mainCase = window == nullptr;
    if (mainCase) window = mainWindow();
    if (!window) return QStringLiteral("nothing to snapshot");
    auto picture = capture(window);
    if (!picture) return std::nullopt;
    if (mainCase)
        if (QWidget* sheet = attachedSheet(window))
            if (auto sheetPicture = capture(sheet))
                // A window that dims itself behind its sheet is pictured as it shows.
                picture = composite(*picture, *sheetPicture,
                                    QPointF(sheet->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0))),
                                    !Sheets::dims(window));
    return wroteOrFailed(Snapshot::writePng(*picture, path), path, window->windowTitle());
}

std::optional<std::pair<QString, QString>> titleAndPath(const QString& rest) {
    qsizetype start = 0;
    while (start < rest.size() && rest[start] == QLatin1Char('|')) ++start;
    // Leading bars are skipped and the next one ends the title; later bars belong to the path.
    // "|Settings|/tmp/a.png" gives "Settings" and "/tmp/a.png", while "Settings|" has no path and
    // gives nothing.
    const qsizetype bar = rest.indexOf(QLatin1Char('|'), start);
    if (start >= rest.size() || bar < 0 || bar + 1 >= rest.size()) return std::nullopt;
    return std::pair{rest.mid(start, bar - start), rest.mid(bar + 1)};
}

QString noWindowLine(const QString& rest) {
    QStringList titles;
    for (const QWidget* w : visibleWindows()) titles << w->windowTitle();
    return QStringLiteral("no window %1; open: %2").arg(rest, listText(titles));
}

std::optional<QString> snapshotPopover(const QString& path, QWidget* content) {
    if (!content) return std::nullopt;
    QWidget* shown = content->window();
    // The visible window around the content is preferred, so the picture shows the popover as it
    // stands on screen. Content that is its own window, or whose window is hidden, is pictured
    // directly.
    QWidget* target = shown != content && shown->isVisible() ? shown : content;
    const auto picture = capture(target);
    if (!picture) return std::nullopt;
    return wroteOrFailed(Snapshot::writePng(*picture, path), path, QStringLiteral("popover"));
}

// ---------------------------------------------------------------------------------------------
// Mouse input

namespace {

void sendMouse(QWidget* window, QEvent::Type type, QPointF point, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QWindow* handle = window->windowHandle();
    if (!handle) return;  // no platform window: the event can't be made
    // The script's point is in the content, as its pictures show it.
    const QPointF global = handle->mapToGlobal(point);
    QMouseEvent event(type, point, point, global, button, buttons, Qt::NoModifier);
    const auto uptime = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // The steady clock doesn't run backwards, so the events of one gesture carry timestamps in
    // order.
    event.setTimestamp(quint64(uptime.count()));
    // The event goes to the platform window, and Qt finds the child widget under the point.
    // sendEvent delivers it before returning, so an event on the stack is enough.
    QCoreApplication::sendEvent(handle, &event);
}

// The state of one click or drag, shared by its timers and freed with the last of them. The window
// is a QPointer because an event may close it midway: the remaining steps then send nothing but
// still run on to `done`.
struct Gesture {
    QPointer<QWidget> window;
    QPointF from;
    // Empty for a click, which is released where it was pressed.
    std::optional<QPointF> to;
    std::function<void()> done;
    int step = 0;
};

void release(const std::shared_ptr<Gesture>& g) {
    after(kReleasePause, [g] {
        if (g->window) sendMouse(g->window, QEvent::MouseButtonRelease, g->to.value_or(g->from), Qt::LeftButton, Qt::NoButton);
        if (g->done) g->done();
    });
}

// Needs `to` to be set; post() comes here only for a drag.
void dragStep(const std::shared_ptr<Gesture>& g) {
    if (g->step == kDragSteps) {
        release(g);
        return;
    }
    ++g->step;
    const double k = double(g->step) / kDragSteps;
    // From x = 0 to x = 120 the first move lands on 10 and the sixth on 60. The last move takes
    // the target itself, so rounding can't leave it slightly off.
    const QPointF at(g->from.x() + k * (g->to->x() - g->from.x()), g->from.y() + k * (g->to->y() - g->from.y()));
    if (g->window) sendMouse(g->window, QEvent::MouseMove, g->step == kDragSteps ? *g->to : at, Qt::NoButton, Qt::LeftButton);
    after(kDragPause, [g] { dragStep(g); });
}

QPointF held(QPointF p) {
    return {std::clamp(p.x(), -kLargest, kLargest), std::clamp(p.y(), -kLargest, kLargest)};
}

}  // namespace

// The press is delivered before this returns; moves after the first, the release and `done` follow
// on timers. With a null window nothing is sent, yet `done` still comes after the same pauses.
void post(QWidget* window, QPointF from, std::optional<QPointF> to, std::function<void()> done) {
    auto g = std::make_shared<Gesture>(Gesture{window, from, to, std::move(done)});
    if (window) sendMouse(window, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    if (to)
        dragStep(g);
    else
        release(g);
}

std::optional<std::pair<QPointF, std::optional<QPointF>>> gesture(bool drag, const std::vector<double>& numbers) {
    if (numbers.size() != (drag ? 4U : 2U)) return std::nullopt;
    // Must precede held(): clamping would let a NaN through.
    if (!std::all_of(numbers.begin(), numbers.end(), [](double n) { return std::isfinite(n); })) return std::nullopt;
    const QPointF from = held({numbers[0], numbers[1]});
    if (!drag) return std::pair{from, std::optional<QPointF>()};
    return std::pair{from, std::optional<QPointF>(held({numbers[2], numbers[3]}))};
}

QString needsCoordinates(const QString& command) {
    return command + QStringLiteral(" needs coordinates");
}

}  // namespace halvora::Automation
