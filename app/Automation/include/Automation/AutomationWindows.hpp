// SPDX-License-Identifier: GPL-3.0-or-later
// The automation's hold on the application's windows: finding them, the active look, the
// appearance and size commands, the window list, PNG snapshots at 2× and synthetic mouse input.
//
// Contract:
// - Windows are the application's top-level widgets, in the order their platform windows were
//   created (Qt's own list of top-level widgets has no order); menus, tooltips and combo-box
//   lists are the platform's helpers, not windows. A window's identifier is its object name, its
//   class the class name without a namespace.
// - A snapshot is a PNG at two pixels per point of the window's content (offscreen there is no
//   title bar, so the content is the frame). The main window's snapshot draws its sheet, if one
//   is attached, over the window under a black veil of 12 %. Files are written atomically and
//   never into a folder that isn't there; a write that fails says so instead of "wrote".
// - Mouse input goes to the window as real mouse events, delivered at once (never through the
//   event queue), with the gesture's pauses on the main thread's timers.
// - Functions that report return the text of the line to print (`Automation::print` adds
//   "automation: "); the window commands of the script (AutomationWindows.cpp) print them.
//   Main thread only.
#pragma once

#include <QImage>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QAbstractButton;
class QAction;
class QWidget;

namespace halvora::Automation {

// ---- Finding windows ----

// Every window, hidden ones included, in creation order.
QList<QWidget*> windows();
QList<QWidget*> visibleWindows();
// The first visible window whose identifier begins with "main", else the first visible window
// that can be a main window (an ordinary window, not a dialog, tool window or popup).
QWidget* mainWindow();
// The first visible window titled exactly so.
QWidget* windowTitled(const QString& title);
// The first window that is visible with "Settings" in its identifier, or whose title ends with
// "Settings", or whose title is "General".
QWidget* settingsWindow();
// The buttons of the window's toolbar (its child named "toolbar"), in order; none without one.
QList<QAbstractButton*> toolbarItems(QWidget* window);
// The first item whose text, lower-cased, equals the name lower-cased.
QAbstractButton* toolbarItem(const QList<QAbstractButton*>& items, const QString& name);
// The position of the first action whose shortcut is Ctrl+, (the Settings item).
std::optional<int> settingsItemIndex(const QList<QAction*>& actions);
// The window-modal dialog showing over the window, if any.
QWidget* attachedSheet(QWidget* window);

// Dialogs, tool windows, popups, tooltips and splash screens.
bool isPanel(const QWidget* window);
bool canBecomeMain(const QWidget* window);
bool canBecomeKey(const QWidget* window);
// "MainWindowView(Halvora)".
QString windowText(const QWidget* window);

// ---- The active look ----
// Under it every visible window that is not a panel counts as the key and main window and the
// application as active, whatever the real focus is, so windows draw as in the frontmost
// application while a script runs in the background.

namespace ActiveLook {

bool isOn();
// Switches the look; with it on, refreshes every visible window, in order.
void set(bool on);
// With the look on: brings the window to the front and makes it the active window unless it is
// already, tells it (and its children) it became active, and repaints all of it.
void refresh(QWidget* window);
bool isKeyWindow(const QWidget* window);
bool isMainWindow(const QWidget* window);
bool isApplicationActive();

}  // namespace ActiveLook

// ---- Commands on windows ----

// "appearance": the dark palette for exactly "dark", else the light one.
void setAppearance(const QString& rest);
// "window-size": two numbers, finite, rounded and held within what the main window can take, as
// the size of its content (what pictures and clicks measure); the frame at (80, 80). False when
// nothing changed.
bool setWindowSize(const std::vector<double>& numbers);
// "print-windows": "windows [...]".
QString printWindows();

// ---- Snapshots ----

// Two pixels per point in each direction, halves away from zero (100.25 × 50 gives 201 × 100).
// None for a size that is empty, not finite or beyond what an image can hold.
std::optional<QSize> bitmapPixels(QSizeF points);
// A transparent premultiplied RGBA image of that many pixels, at device-pixel ratio 2.
std::optional<QImage> bitmap(QSizeF points);
// The widget drawn with its children at 2×.
std::optional<QImage> capture(QWidget* widget);
// The window under a black veil of alpha 0.12 (unless `veil` is false: the window shows its own)
// with the sheet drawn undimmed at its place.
QImage composite(const QImage& window, const QImage& sheet, QPointF sheetOrigin, bool veil = true);

// "snapshot" (no window: the main window with its sheet) and "snapshot-window" (that window
// alone): the "wrote", "couldn’t write" or "nothing to snapshot" line; none when no picture could
// be made.
std::optional<QString> snapshot(const QString& path, QWidget* window = nullptr);
// "snapshot-window": the title and the path, split at the first "|" that ends a title (leading
// "|" skipped; further "|" belong to the path); none unless both are there.
std::optional<std::pair<QString, QString>> titleAndPath(const QString& rest);
// "no window <rest>; open: [titles]".
QString noWindowLine(const QString& rest);
// "snapshot-popover": the content's popup window while it shows, else the content alone; the
// "wrote … (popover)" or "couldn’t write" line; none without content or picture.
std::optional<QString> snapshotPopover(const QString& path, QWidget* content);

// ---- Mouse input ----

// A click (no `to`) or a drag from `from` to `to`, in points from the top-left corner of the
// window's content (offscreen there is no title bar, so the content is the frame):
// a press; for a drag twelve moves, each followed by 16 ms; 30 ms; the release, the pauses on
// `Automation::after`. `done` runs once the button is up (also when the window went away).
void post(QWidget* window, QPointF from, std::optional<QPointF> to, std::function<void()> done);
// The points of "click" (two numbers) or "drag" (four): none when the count is wrong or a number
// is not finite. Coordinates are held within the range a window can have.
std::optional<std::pair<QPointF, std::optional<QPointF>>> gesture(bool drag, const std::vector<double>& numbers);
// "click needs coordinates".
QString needsCoordinates(const QString& command);

}  // namespace halvora::Automation
