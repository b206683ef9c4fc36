// SPDX-License-Identifier: GPL-3.0-or-later
#include "Automation/AutomationWindows.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QApplicationStateChangeEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <limits>

#include "Automation/Automation.hpp"
#include "Views/DesignSystem.hpp"

namespace halvora::Automation {

namespace {

bool isHelperWindow(const QWidget* w) {
    // Menus, tool tips and combo box lists are top-level widgets too. Qt's private classes among
    // them are matched by class name, since their types are not in its public headers.
    return w->windowType() == Qt::ToolTip || w->windowType() == Qt::Desktop || qobject_cast<const QMenu*>(w) ||
           w->inherits("QComboBoxPrivateContainer") || w->inherits("QTipLabel") ||
           // An XEmbed tray's icon is a window of ours inside the tray, never one of the app's windows.
           w->inherits("QSystemTrayIconSys");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Finding windows

QList<QWidget*> windows() {
    QList<QWidget*> list;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!isHelperWindow(w)) list << w;
    // The platform keeps its windows in creation order, newest first; a widget that never had one
    // comes last.
    const QWindowList order = QGuiApplication::allWindows();
    // Ranks run against the order of allWindows(): of three windows, index 2 gets rank 1 and index
    // 0 gets rank 3. The sort below therefore reverses that order, and a widget without a window
    // gets the largest rank.
    const auto rank = [&order](const QWidget* w) {
        const QWindow* handle = w->windowHandle();
        const qsizetype at = handle ? order.indexOf(const_cast<QWindow*>(handle)) : -1;
        return at < 0 ? std::numeric_limits<qsizetype>::max() : order.size() - at;
    };
    // A stable sort, so widgets without a platform window, which all share one rank, keep the
    // order topLevelWidgets() gave them.
    std::stable_sort(list.begin(), list.end(), [&rank](const QWidget* a, const QWidget* b) { return rank(a) < rank(b); });
    return list;
}

QList<QWidget*> visibleWindows() {
    QList<QWidget*> list = windows();
    list.removeIf([](const QWidget* w) { return !w->isVisible(); });
    return list;
}

// Looks twice: an object name starting with "main" wins over any other window, whatever the order,
// and only then does the first visible plain window count. Returns null when neither is on screen.
QWidget* mainWindow() {
    const QList<QWidget*> shown = visibleWindows();
    for (QWidget* w : shown)
        if (w->objectName().startsWith(QStringLiteral("main"))) return w;
    for (QWidget* w : shown)
        if (canBecomeMain(w)) return w;
    return nullptr;
}

QWidget* windowTitled(const QString& title) {
    for (QWidget* w : visibleWindows())
        if (w->windowTitle() == title) return w;
    return nullptr;
}

QWidget* settingsWindow() {
    // The tests run window by window, so an earlier window that fits by title comes before a later
    // one that fits by object name. The title tests accept hidden windows too.
    for (QWidget* w : windows()) {
        if (w->isVisible() && w->objectName().contains(QStringLiteral("Settings"))) return w;
        if (w->windowTitle().endsWith(QStringLiteral("Settings"))) return w;
        if (w->windowTitle() == QStringLiteral("General")) return w;
    }
    return nullptr;
}

QList<QAbstractButton*> toolbarItems(QWidget* window) {
    if (!window) return {};
    // The toolbar itself may be passed as the window, and findChild() searches only below its
    // object, so that case is tested first.
    auto* bar = window->objectName() == QStringLiteral("toolbar")
                    ? window
                    : window->findChild<QWidget*>(QStringLiteral("toolbar"), Qt::FindChildrenRecursively);
    if (!bar) return {};
    return bar->findChildren<QAbstractButton*>();
}

// The whole text must match, ignoring case. The first such button wins, and null means there is
// none.
QAbstractButton* toolbarItem(const QList<QAbstractButton*>& items, const QString& name) {
    const QString wanted = name.toLower();
    for (QAbstractButton* item : items)
        if (item->text().toLower() == wanted) return item;
    return nullptr;
}

std::optional<int> settingsItemIndex(const QList<QAction*>& actions) {
    // Found by the shortcut and not by the label, so the item's wording does not matter. The index
    // counts in the list passed in.
    const QKeySequence settings(Qt::CTRL | Qt::Key_Comma);
    for (qsizetype i = 0; i < actions.size(); ++i)
        if (actions[i]->shortcut() == settings) return int(i);
    return std::nullopt;
}

QWidget* attachedSheet(QWidget* window) {
    if (!window) return nullptr;
    // Only direct children count: a dialog opened from another dialog belongs to that one, so ask
    // again with the inner dialog to reach it.
    for (QDialog* dialog : window->findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
        if (dialog->isVisible() && dialog->windowModality() == Qt::WindowModal) return dialog;
    return nullptr;
}

bool isPanel(const QWidget* window) {
    // The window type is compared as a whole value. These types contain the bit of Qt::Window, so
    // testing for that bit alone would not tell them from plain windows.
    switch (window->windowType()) {
        case Qt::Dialog:
        case Qt::Sheet:
        case Qt::Drawer:
        case Qt::Popup:
        case Qt::Tool:
        case Qt::ToolTip:
        case Qt::SplashScreen:
            return true;
        default:
            return false;
    }
}

bool canBecomeMain(const QWidget* window) { return window->windowType() == Qt::Window; }

bool canBecomeKey(const QWidget* window) {
    // Rules out windows that refuse focus or are shown without activation; refresh() asks this
    // before it tries to activate one.
    return window->windowType() != Qt::ToolTip && !(window->windowFlags() & Qt::WindowDoesNotAcceptFocus) &&
           !window->testAttribute(Qt::WA_ShowWithoutActivating);
}

QString windowText(const QWidget* window) {
    QString name = QString::fromLatin1(window->metaObject()->className());
    // Keeps only the part after the last "::", so a halvora::MainWindow titled "Drives" reads
    // MainWindow(Drives).
    if (const auto colons = name.lastIndexOf(QStringLiteral("::")); colons >= 0) name = name.mid(colons + 2);
    return name + QLatin1Char('(') + window->windowTitle() + QLatin1Char(')');
}

// ---------------------------------------------------------------------------------------------
// The active look

namespace ActiveLook {

namespace {
bool on = false;

// Panels are left out, so a dialog or popup looks active only when it really is.
bool looksActive(const QWidget* window) { return on && window->isVisible() && !isPanel(window); }
}  // namespace

bool isOn() { return on; }

void set(bool value) {
    // Must be set before the loop, since refresh() returns at once while the look is off. Turning
    // it off therefore refreshes no window, but the application event below is sent either way.
    on = value;
    for (QWidget* w : windows())
        if (w->isVisible()) refresh(w);
    QApplicationStateChangeEvent change(value ? Qt::ApplicationActive : Qt::ApplicationInactive);
    QCoreApplication::sendEvent(qApp, &change);
}

void refresh(QWidget* window) {
    if (!on || !window) return;
    // show() would also bring up a hidden window; set() passes visible ones only. A window that is
    // already active or cannot take focus skips this step.
    if (QApplication::activeWindow() != window && canBecomeKey(window)) {
        window->show();
        window->raise();
        window->activateWindow();
    }
    // What a real activation tells the window, and through it every visible child.
    QEvent activated(QEvent::WindowActivate);
    // activateWindow() is only a request that the platform may delay or refuse. Sending the event
    // directly does not depend on the outcome.
    QCoreApplication::sendEvent(window, &activated);
    window->update();
    for (QWidget* child : window->findChildren<QWidget*>()) child->update();
}

// With the look on, several windows can answer yes at once, unlike real activation.
bool isKeyWindow(const QWidget* window) { return looksActive(window) || window->isActiveWindow(); }
bool isMainWindow(const QWidget* window) { return looksActive(window) || window->isActiveWindow(); }
bool isApplicationActive() { return on || QGuiApplication::applicationState() == Qt::ApplicationActive; }

}  // namespace ActiveLook

// ---------------------------------------------------------------------------------------------
// Commands on windows

void setAppearance(const QString& rest) {
    // Anything other than the exact word "dark" gives the light palette.
    QApplication::setPalette(Theme::palette(rest == QStringLiteral("dark") ? Appearance::dark : Appearance::light));
}

bool setWindowSize(const std::vector<double>& numbers) {
    // Exactly two finite numbers are needed; with any other input, or without a main window,
    // nothing changes and the answer is false.
    if (numbers.size() != 2 || !std::isfinite(numbers[0]) || !std::isfinite(numbers[1])) return false;
    QWidget* window = mainWindow();
    if (!window) return false;
    // The size is the content's: pictures and clicks are of the content, the window manager's
    // title bar is not ours to draw.
    const auto side = [](double points, int least, int most) {
        // Clamped as a double first, because a huge value would not fit an int. 1e12 becomes
        // QWIDGETSIZE_MAX and then the window's own maximum, -5 becomes 0 and then the minimum,
        // and 640.5 rounds to 641.
        return std::clamp(int(std::lround(std::clamp(points, 0.0, double(QWIDGETSIZE_MAX)))), least, most);
    };
    // A window without a minimum size reports 0, so the floor is raised to one pixel each way.
    const QSize least = window->minimumSize().expandedTo(QSize(1, 1));
    const QSize most = window->maximumSize();
    window->resize(side(numbers[0], least.width(), most.width()), side(numbers[1], least.height(), most.height()));
    window->move(80, 80);
    // repaint() draws at once, where update() would only queue it, so the new size is painted
    // before this returns.
    window->repaint();
    return true;
}

QString printWindows() {
    QStringList texts;
    for (const QWidget* w : visibleWindows()) texts << windowText(w);
    return QStringLiteral("windows ") + listText(texts);
}

}  // namespace halvora::Automation
