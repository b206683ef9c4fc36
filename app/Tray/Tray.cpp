// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tray/Tray.hpp"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "Tray/StatusNotifierItem.hpp"
#include "Model/AppState.hpp"
#include "Model/AutomationSwitch.hpp"
#include "Model/WindowOpener.hpp"
#include "Model/Platform.hpp"
#include "Model/Prefs.hpp"
#include "Model/SystemTray.hpp"
#include "Views/Controls.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/MainWindow.hpp"
#include "Views/Symbols.hpp"

namespace halvora {

using Theme::TextStyle;

namespace {

constexpr int kRowHeight = 44;
constexpr int kIconSide = 18;
// The icon's colours: a light drive, the red dot, and the dark rim around both, in points.
constexpr QRgb kIconInk = 0xFFF4F4F4;
constexpr QRgb kIconDot = 0xFFFF5A50;
constexpr QRgb kIconRimColor = 0xFF181818;
constexpr qreal kIconRim = 1;
constexpr int kEjectSide = 26;
constexpr qreal kRadius = 10;
constexpr int kXEmbedPollMs = 2000;

// A button whose whole rectangle takes a click, washed while the pointer is over it.
class RowButton : public QAbstractButton {
public:
    explicit RowButton(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setAttribute(Qt::WA_Hover);
        setMinimumHeight(kRowHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint().expandedTo({0, kRowHeight}) : QSize(0, kRowHeight); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!underMouse() && !isDown()) return;
        QPainter p(this);
        fillRounded(p, QRectF(rect()), 6, (isDown() ? Theme::chipHover() : Theme::chipFill()).resolve(this));
    }
};

// The popover window: the view on a rounded surface, closing when the user clicks elsewhere.
class Popover : public QWidget {
public:
    Popover() : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint) {
        setAttribute(Qt::WA_TranslucentBackground);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRectF r(rect());
        fillRounded(p, r, kRadius, Theme::sheetBackground().resolve(this));
        strokeInside(p, r, kRadius, Theme::hairline().resolve(this));
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TrayView

TrayView::TrayView(AppState& state, WindowUI& ui, std::function<void()> close, QWidget* parent)
    : QWidget(parent),
      store_(state.drives),
      services_(state.services),
      opener_(state.opener),
      ui_(ui),
      close_(std::move(close)) {
    Theme::setControlSize(this, Theme::ControlSize::regular);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* listArea = new QWidget;
    list_ = new QVBoxLayout(listArea);
    list_->setContentsMargins(8, 8, 8, 8);
    list_->setSpacing(0);
    column->addWidget(listArea);
    column->addWidget(new Divider);

    auto* check = new QHBoxLayout;
    check->setContentsMargins(12, 8, 12, 8);
    status_ = new TextLabel({}, TextStyle::callout, Ink::secondary());
    check->addWidget(status_, 0, Qt::AlignVCenter);
    check->addStretch(1);
    checkNow_ = new Button(QStringLiteral("Check Now"));
    connect(checkNow_, &QPushButton::clicked, this, [this] { store_.checkAll(true); });
    check->addWidget(checkNow_, 0, Qt::AlignVCenter);
    column->addLayout(check);

    auto* footer = new QHBoxLayout;
    // The button's label lines up with the check row's text; its wash reaches out around it.
    footer->setContentsMargins(12 - 8, 0, 12, 4);
    footer->setSpacing(8);
    auto* open = new RowButton;
    auto* openRow = new QHBoxLayout(open);
    openRow->setContentsMargins(8, 0, 8, 0);
    openRow->addWidget(new TextLabel(QStringLiteral("Open Halvora"), TextStyle::body), 0, Qt::AlignVCenter);
    openRow->addStretch(1);
    // No shortcut beside it: a tray's popup takes none on this desktop.
    open->setAccessibleName(QStringLiteral("Open Halvora"));
    connect(open, &QAbstractButton::clicked, this, &TrayView::openMain);
    open_ = open;
    footer->addWidget(open, 1);
    more_ = new MoreMenu(QStringLiteral("More"));
    connect(more_->items()->addAction(QStringLiteral("Settings\u2026")), &QAction::triggered, this, [this] {
        if (const auto host = MainWindow::host()) host->activateApplication();
        if (const auto& open = opener_.openSettings) open();
    });
    more_->items()->addSeparator();
    connect(more_->items()->addAction(QStringLiteral("Quit Halvora")), &QAction::triggered, this, [] {
        // The shell turns this into its one quit path.
        QCoreApplication::quit();
    });
    footer->addWidget(more_, 0, Qt::AlignVCenter);
    column->addLayout(footer);

    store_.list().followRows(this, &TrayView::rebuild);
    connect(&store_, &DriveStore::checkingAllChanged, this, &TrayView::refreshStatus);
    rebuild();
}

void TrayView::rebuild() {
    // A row may be rebuilt from inside its own click (an eject on the demo): old rows hide now and
    // go once that is over.
    rows_.clear();
    while (QLayoutItem* item = list_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    if (store_.drives().empty()) {
        auto* none = new QWidget;
        auto* padded = new QVBoxLayout(none);
        padded->setContentsMargins(12, 12, 12, 12);
        padded->addWidget(new TextLabel(QStringLiteral("No drives"), TextStyle::body, Ink::secondary()));
        list_->addWidget(none);
    }
    std::vector<Drive> drives = store_.list().internalDrives();
    for (Drive& d : store_.list().connectedDrives()) drives.push_back(std::move(d));
    const TemperatureUnit unit = Temperature::current(services_.prefs);
    int need = 0;  // the width that shows every name whole
    // The state marks stand in one column, at the trailing end before the eject buttons' (a row
    // without one keeps its place where others have one); each row's facts lead up to its mark.
    const bool anyEject = std::any_of(drives.begin(), drives.end(), [](const Drive& d) { return !d.internal; });
    const int ejectWidth =
        anyEject ? IconButton(QStringLiteral("eject"), {}, std::nullopt, kEjectSide, [] {}).sizeHint().width() : 0;
    for (const Drive& drive : drives) {
        const std::string key = drive.key;
        const QString name = store_.name(key);
        const DriveState state = store_.list().state(key);
        const auto report = store_.reports().find(key);
        const TrayRules::StateLook look = TrayRules::stateLook(state);

        auto* row = new RowButton;
        row->setAccessibleName(name);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(8, 0, 8, 0);
        h->setSpacing(8);
        auto* bus = new SymbolView(VerdictRules::busGlyph(drive), 13, Ink(Domain::tint()));
        bus->setFrame(QSize(18, int(Symbols::boxSide(13))));
        h->addWidget(bus, 0, Qt::AlignVCenter);
        auto* title = new TextLabel(name, TextStyle::body);
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        h->addWidget(title, 1, Qt::AlignVCenter);
        auto* facts = new TextLabel(
            TrayRules::facts(state, report == store_.reports().end() ? nullptr : &report->second, unit),
            TextStyle::callout, Ink::secondary());
        facts->setMinimumWidth(facts->sizeHint().width());
        facts->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        h->addWidget(facts, 0, Qt::AlignVCenter);
        h->addWidget(new SymbolView(look.symbol, 13, Ink(look.color)), 0, Qt::AlignVCenter);
        if (!drive.internal) {
            auto* eject = new IconButton(QStringLiteral("eject"), TrayRules::ejectHelp(name), std::nullopt, kEjectSide,
                                         [this, key] { store_.eject(key); });
            h->addWidget(eject, 0, Qt::AlignVCenter);
        } else if (anyEject) {
            auto* place = new QWidget;  // a widget, so that the row's spacing comes before it too
            place->setFixedSize(ejectWidth, 1);
            h->addWidget(place, 0, Qt::AlignVCenter);
        }
        connect(row, &QAbstractButton::clicked, this, [this, key] { select(key); });
        list_->addWidget(row);
        rows_.push_back(row);
        // The name gives way to the facts: the row's hint leaves it out.
        need = std::max(need, h->sizeHint().width() + title->sizeHint().width());
    }
    const QMargins list = list_->contentsMargins();
    setFixedWidth(TrayRules::popoverWidth(need + list.left() + list.right()));
    refreshStatus();
    if (QWidget* w = window(); w && w != this) w->adjustSize();
}

void TrayView::refreshStatus() {
    status_->setText(TrayRules::checkStatus(store_.checkingAll(), store_.records(), services_.now()));
    checkNow_->setEnabled(!store_.checkingAll());
}

void TrayView::showEvent(QShowEvent* event) {
    refreshStatus();  // "Checked 5 minutes ago" is as old as the moment it shows
    QWidget::showEvent(event);
}

void TrayView::select(const std::string& key) {
    ui_.setSelection(key);
    if (close_) close_();
    MainWindow::open();
}

void TrayView::openMain() {
    if (close_) close_();
    MainWindow::open();
}

// ---------------------------------------------------------------------------------------------
// TrayItem

TrayItem::TrayItem(AppState& state, WindowUI& ui, QObject* parent)
    : QObject(parent), state_(state), ui_(ui), store_(state.drives), popover_(std::make_unique<Popover>()) {}

TrayItem::~TrayItem() = default;

void TrayItem::update() {
    const bool show = state_.prefs.boolValue(Prefs::kShowInMenuBar);
    if (show) {
        if (!item_) {
            item_ = std::make_unique<QSystemTrayIcon>();
            item_->setIcon(icon(store_.list().needsAttention()));
            connect(item_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) toggle();
            });
            // A right-click opens the menu the desktop's trays show for an icon.
            if (!menu_) menu_ = makeMenu();
            item_->setContextMenu(menu_.get());
            delete view_;
            auto* view = new TrayView(state_, ui_, [this] { popover_->hide(); });
            setDomainTint(view, Domain::tint());
            popover_->layout()->addWidget(view);
            view_ = view;
            popover_->adjustSize();
            item_->setVisible(state_.tray.available() && QSystemTrayIcon::isSystemTrayAvailable());
            checkTray();
        }
        refreshIcon();
        if (!observing_) {
            observing_ = true;
            follow();
        }
    } else if (item_) {
        own_.reset();
        item_->hide();
        item_.reset();
    }
    if (!Automation::isActive())
        policy_ = TrayRules::activationPolicy(show, state_.prefs.boolValue(Prefs::kHideDockIcon));
}

std::unique_ptr<QMenu> TrayItem::makeMenu() {
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("trayMenu"));
    connect(menu->addAction(QStringLiteral("Open Halvora")), &QAction::triggered, this, [this] {
        popover_->hide();
        MainWindow::open();
    });
    connect(menu->addAction(QStringLiteral("Check Now")), &QAction::triggered, this, [this] { store_.checkAll(true); });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Settings\u2026")), &QAction::triggered, this, [this] {
        if (const auto& open = state_.opener.openSettings) open();
    });
    // The shell turns this into its one quit path.
    connect(menu->addAction(QStringLiteral("Quit Halvora")), &QAction::triggered, this, [] { QCoreApplication::quit(); });
    return menu;
}

// Halvora's own item counts from when the tray was asked to take it: at a start the answer comes
// after the start has looked whether there is an icon to start in.
bool TrayItem::shown() const { return item_ && (item_->isVisible() || (own_ && own_->offered())); }

void TrayItem::watchTray() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // The StatusNotifierItem hosts register with the watcher; either coming or going may
        // change what the desktop has.
        static const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
        auto* watcher = new QDBusServiceWatcher(kWatcher, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &TrayItem::trayMayHaveChanged);
        for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
            bus.connect(kWatcher, QStringLiteral("/StatusNotifierWatcher"), kWatcher, QLatin1String(signal), this,
                        SLOT(trayMayHaveChanged()));
    }
    // An XEmbed tray tells no one on the bus: it is asked again when the application comes forward,
    // and every few seconds while there is no StatusNotifierItem host (the only tray that says
    // when it comes or goes), so an icon that was the way back to a closed window never goes
    // unnoticed, and a tray that comes back gets its icon.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) checkTray();
    });
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this] {
        if (!item_) return;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected() && bus.interface() &&
            bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value())
            return;
        checkTray();
    });
    poll->start(kXEmbedPollMs);
    checkTray();
}

void TrayItem::trayMayHaveChanged() {
    // A host registers a moment after its name appears.
    QTimer::singleShot(200, this, &TrayItem::checkTray);
}

void TrayItem::checkTray() {
    const bool wasShown = shown();
    const bool qtTray = QSystemTrayIcon::isSystemTrayAvailable();
    const bool host = StatusNotifierItem::hostOnBus();
    // Qt settled at its first look at the tray (the first of these) whether its icons go to a
    // StatusNotifierItem host: only where it saw none then does a host need Halvora's own item, and
    // only while no XEmbed tray shows Qt's icon. Qt reads the host's answer through the watcher's
    // introspection, which a host may leave its properties out of: a host Qt couldn't read is one
    // it didn't see, though it answers Get.
    if (!qtOnBus_) qtOnBus_ = host && qtTray;
    const bool available = qtTray || host;
    state_.tray.setAvailable(available);
    if (item_) item_->setVisible(qtTray);
    followWithOwnItem(item_ && host && !qtTray && !*qtOnBus_);
    // The icon was the way back to a closed window: with it gone, the window comes back.
    if (wasShown && !available && !Automation::isActive()) {
        const auto windows = QApplication::topLevelWidgets();
        if (std::none_of(windows.begin(), windows.end(), [](const QWidget* w) { return w->isVisible(); }))
            MainWindow::open();
    }
}

void TrayItem::followWithOwnItem(bool wanted) {
    if (!wanted) {
        own_.reset();
        return;
    }
    if (!own_) {
        own_ = std::make_unique<StatusNotifierItem>(menu_.get());
        connect(own_.get(), &StatusNotifierItem::activated, this, [this](QPoint at) {
            anchor_ = at.isNull() ? QRect() : QRect(at, QSize(1, 1));
            toggle();
        });
        connect(own_.get(), &StatusNotifierItem::contextMenuRequested, this, [this](QPoint at) {
            if (menu_) menu_->popup(at.isNull() ? QCursor::pos() : at);
        });
        refreshIcon();
    }
    own_->show();
}

void TrayItem::follow() {
    // needsAttention reads the drives' rows: their reports, records, tests, failures, checks and sleep.
    store_.list().followRows(this, &TrayItem::refreshIcon, Qt::QueuedConnection);
}

void TrayItem::refreshIcon() {
    if (!item_) return;
    const bool attention = store_.list().needsAttention();
    item_->setIcon(icon(attention));
    item_->setToolTip(TrayRules::tooltip(attention));
    if (own_) {
        own_->setIcon(icon(attention));
        own_->setToolTip(TrayRules::tooltip(attention));
    }
}

void TrayItem::toggle() {
    if (!item_) return;
    if (popover_->isVisible()) {
        popover_->hide();
        return;
    }
    place();
    popover_->show();
    popover_->activateWindow();
}

void TrayItem::show() {
    if (!item_ || popover_->isVisible()) return;
    popover_->setPalette(QApplication::palette());
    place();
    popover_->show();
}

void TrayItem::place() {
    popover_->adjustSize();
    const QSize size = popover_->size();
    // Qt's icon on an XEmbed tray knows where it is; Halvora's own item was told where the click was.
    const QRect anchor = item_ && !item_->geometry().isEmpty() ? item_->geometry() : anchor_;
    QScreen* screen = anchor.isEmpty() ? QGuiApplication::primaryScreen() : QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    QPoint at(area.right() - size.width() - 8, area.top() + 8);  // no tray: the screen's top right
    if (!anchor.isEmpty()) {
        at = QPoint(anchor.center().x() - size.width() / 2, anchor.bottom() + 4);
        if (at.y() + size.height() > area.bottom()) at.setY(anchor.top() - 4 - size.height());  // a tray at the bottom
    }
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    popover_->move(at);
}

QImage TrayItem::iconImage(bool dot, qreal scale) {
    const int side = int(std::lround(kIconSide * scale));
    // No tray tells an application the colour of its panel, light or dark, and Qt hands every tray
    // a picture: the drive is drawn light with a dark rim around it, so that it stands out from
    // any panel, the light strokes on a dark one, the rim on a light one.
    QImage glyph(side, side, QImage::Format_ARGB32_Premultiplied);
    glyph.setDevicePixelRatio(scale);
    glyph.fill(Qt::transparent);
    {
        QPainter p(&glyph);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal box = Symbols::boxSide(14);
        Symbols::paint(p, QStringLiteral("internaldrive"),
                       QRectF((kIconSide - box) / 2, (kIconSide - box) / 2, box, box), QColor(kIconInk),
                       Symbols::Weight::semibold);
        if (dot) {
            // The attention dot in the alert's red, which stands out from light and dark alike.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(kIconDot));
            p.drawEllipse(QRectF(12.5, 0.5, 5, 5));
        }
    }
    // The rim: every pixel within its width of the drawing, as opaque as the drawing nearest it.
    const int reach = std::max(1, int(std::lround(kIconRim * scale)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            int alpha = 0;
            for (int dy = -reach; dy <= reach; ++dy)
                for (int dx = -reach; dx <= reach; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (dx * dx + dy * dy > reach * reach || nx < 0 || ny < 0 || nx >= side || ny >= side) continue;
                    alpha = std::max(alpha, qAlpha(glyph.pixel(nx, ny)));
                }
            if (alpha > 0) {
                QColor rim(kIconRimColor);
                rim.setAlpha(alpha);
                image.setPixelColor(x, y, rim);
            }
        }
    QPainter p(&image);
    p.drawImage(QPointF(0, 0), glyph);
    return image;
}

QIcon TrayItem::icon(bool dot) {
    QIcon icon;
    for (const qreal scale : {1.0, 2.0}) icon.addPixmap(QPixmap::fromImage(iconImage(dot, scale)));
    return icon;
}

}  // namespace halvora

#include "Tray/moc_Tray.cpp"
