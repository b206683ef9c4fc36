// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tray/StatusNotifierItem.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QImage>
#include <QMenu>
#include <QTimer>
#include <QtEndian>

#include "Model/Log.hpp"

// The shapes the two interfaces hand over, with their D-Bus signatures.
namespace halvora::sni {

// (iiay): one picture of the icon, ARGB32 pixels in network byte order.
struct IconPixmap {
    int width = 0;
    int height = 0;
    // Width × height × 4 bytes, the rows following each other without padding.
    QByteArray bytes;
};
using IconPixmaps = QList<IconPixmap>;

// (sa(iiay)ss): the tooltip's icon name, pictures, title and text.
struct ToolTip {
    QString iconName;
    IconPixmaps images;
    QString title;
    QString text;
};

// (ia{sv}av): a menu entry, its properties and its children (each a variant of the same shape).
struct MenuLayout {
    // 0 for the root, otherwise the action's place in the menu counted from 1.
    int id = 0;
    QVariantMap properties;
    QList<MenuLayout> children;
};

// (ia{sv}): an entry's properties.
struct MenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;

// (isvu): one event of a group.
struct MenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using MenuEvents = QList<MenuEvent>;

// QtDBus works out a type's signature by running its writing operator, so the order and types of
// the fields here are what the bus sees as (iiay). Changing either changes the protocol.
QDBusArgument& operator<<(QDBusArgument& a, const IconPixmap& p) {
    a.beginStructure();
    a << p.width << p.height << p.bytes;
    a.endStructure();
    return a;
}
// Has to read the fields in the order the writing operator put them.
const QDBusArgument& operator>>(const QDBusArgument& a, IconPixmap& p) {
    a.beginStructure();
    a >> p.width >> p.height >> p.bytes;
    a.endStructure();
    return a;
}

// The pictures go out through the operator for IconPixmap, so that type must be registered before
// this one.
QDBusArgument& operator<<(QDBusArgument& a, const ToolTip& t) {
    a.beginStructure();
    a << t.iconName << t.images << t.title << t.text;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, ToolTip& t) {
    a.beginStructure();
    a >> t.iconName >> t.images >> t.title >> t.text;
    a.endStructure();
    return a;
}

// Each child is wrapped in a variant and written by this same operator when the variant is
// marshalled. Without the wrapping, a type that contains itself would have no finite signature.
QDBusArgument& operator<<(QDBusArgument& a, const MenuLayout& l) {
    a.beginStructure();
    a << l.id << l.properties;
    // Naming the element type lets an entry without children still go out as an empty "av".
    a.beginArray(qMetaTypeId<QDBusVariant>());
    for (const MenuLayout& child : l.children) a << QDBusVariant(QVariant::fromValue(child));
    a.endArray();
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, MenuLayout& l) {
    a.beginStructure();
    a >> l.id >> l.properties;
    a.beginArray();
    // A layout that is read into twice must not keep its earlier children.
    l.children.clear();
    while (!a.atEnd()) {
        QDBusVariant child;
        a >> child;
        // The variant holds the child still in marshalled form; the cast unpacks it with this same
        // operator, level by level.
        l.children.push_back(qdbus_cast<MenuLayout>(child.variant()));
    }
    a.endArray();
    a.endStructure();
    return a;
}

QDBusArgument& operator<<(QDBusArgument& a, const MenuItemProperties& p) {
    a.beginStructure();
    a << p.id << p.properties;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, MenuItemProperties& p) {
    a.beginStructure();
    a >> p.id >> p.properties;
    a.endStructure();
    return a;
}

// `data` stays a QDBusVariant so that it is sent as "v", whatever value it holds.
QDBusArgument& operator<<(QDBusArgument& a, const MenuEvent& e) {
    a.beginStructure();
    a << e.id << e.eventId << e.data << e.timestamp;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, MenuEvent& e) {
    a.beginStructure();
    a >> e.id >> e.eventId >> e.data >> e.timestamp;
    a.endStructure();
    return a;
}

}  // namespace halvora::sni

// The macro specialises a Qt template, so it has to stand at global scope, outside the namespace,
// with the types' full names.
Q_DECLARE_METATYPE(halvora::sni::IconPixmap)
Q_DECLARE_METATYPE(halvora::sni::ToolTip)
Q_DECLARE_METATYPE(halvora::sni::MenuLayout)
Q_DECLARE_METATYPE(halvora::sni::MenuItemProperties)
Q_DECLARE_METATYPE(halvora::sni::MenuEvent)

namespace halvora::sni {

// Serves as both the service name and the interface name in the calls to the watcher.
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
// The menu is an object of its own, below the item, and ItemAdaptor's Menu property points the
// panel to it.
const QString kMenuPath = QStringLiteral("/StatusNotifierItem/Menu");

// Runs its body once per process, at the first item. Elements come before the lists and structures
// that hold them, because a container's signature is built from that of its element.
void registerTypes() {
    static const bool once = [] {
        qDBusRegisterMetaType<IconPixmap>();
        qDBusRegisterMetaType<IconPixmaps>();
        qDBusRegisterMetaType<ToolTip>();
        qDBusRegisterMetaType<MenuLayout>();
        qDBusRegisterMetaType<MenuItemProperties>();
        qDBusRegisterMetaType<MenuItemPropertiesList>();
        qDBusRegisterMetaType<MenuEvent>();
        qDBusRegisterMetaType<MenuEvents>();
        return true;
    }();
    (void)once;
}

// Every picture the icon holds, as the item hands them over: each of its sizes at 1× and at 2×
// (twice the pixels, for a panel on a dense screen), each size in pixels once.
IconPixmaps pixmaps(const QIcon& icon) {
    IconPixmaps out;
    QList<QSize> taken;
    for (const QSize& size : icon.availableSizes())
        for (const qreal ratio : {1.0, 2.0}) {
            // The conversion undoes premultiplied alpha, which a pixmap's image often has; the
            // protocol wants plain ARGB.
            const QImage image = icon.pixmap(size, ratio).toImage().convertToFormat(QImage::Format_ARGB32);
            // Sizes are compared in real pixels. Icon sizes of 22 and 44 can give pictures of 22,
            // 44, 44 and 88 pixels, and the second 44 is dropped here.
            if (image.isNull() || taken.contains(image.size())) continue;
            taken << image.size();
            IconPixmap p{image.width(), image.height(), {}};
            // The first factor is widened so that the product is not worked out in int. A picture
            // of 22 by 22 takes 1936 bytes.
            p.bytes.resize(qsizetype(image.width()) * image.height() * 4);
            auto* to = reinterpret_cast<quint32*>(p.bytes.data());
            for (int y = 0; y < image.height(); ++y) {
                // Each row is looked up on its own, while `to` runs on across rows, so any padding
                // in the image stays out of the result.
                const auto* from = reinterpret_cast<const quint32*>(image.constScanLine(y));
                // The pixel 0xFF102030 goes out as the bytes FF 10 20 30, alpha first, whatever
                // the machine's byte order.
                for (int x = 0; x < image.width(); ++x) *to++ = qToBigEndian(from[x]);
            }
            out.push_back(std::move(p));
        }
    return out;
}

// Puts the item on the bus. As a child of the StatusNotifierItem it is exported along with it, and
// the icon and tooltip are read from the item at each request. The signals only say that something
// changed; the panel then fetches the new value.
class ItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ none)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ none)
    Q_PROPERTY(halvora::sni::IconPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ none)
    Q_PROPERTY(halvora::sni::IconPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ none)
    Q_PROPERTY(halvora::sni::IconPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ none)
    Q_PROPERTY(halvora::sni::ToolTip ToolTip READ toolTip)

public:
    explicit ItemAdaptor(StatusNotifierItem* item) : QDBusAbstractAdaptor(item), item_(item) {
        // Automatic relaying joins signals of the same name, but iconChanged and NewIcon differ,
        // so they are connected by hand.
        setAutoRelaySignals(false);
        connect(item, &StatusNotifierItem::iconChanged, this, &ItemAdaptor::NewIcon);
        connect(item, &StatusNotifierItem::toolTipChanged, this, &ItemAdaptor::NewToolTip);
    }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("halvora"); }
    QString title() const { return QStringLiteral("Halvora"); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    // Answers for the icon names and the theme path. With no names to look up, the panel has to
    // use the pictures from iconPixmap().
    QString none() const { return {}; }
    QDBusObjectPath menu() const { return QDBusObjectPath(kMenuPath); }
    // Tells the panel that a click is to call Activate, not just open the menu.
    bool itemIsMenu() const { return false; }
    IconPixmaps iconPixmap() const { return pixmaps(item_->icon()); }
    IconPixmaps noPixmaps() const { return {}; }
    // Only the title is filled; the icon, pictures and longer text stay empty.
    ToolTip toolTip() const { return {{}, {}, item_->toolTip(), {}}; }

public slots:
    void Activate(int x, int y) { emit item_->activated({x, y}); }
    // Does nothing, but has to exist: the panel would otherwise get an unknown-method error.
    void SecondaryActivate(int, int) {}
    void ContextMenu(int x, int y) { emit item_->contextMenuRequested({x, y}); }
    void Scroll(int, const QString&) {}

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    StatusNotifierItem* item_;
};

// The menu's entries: 0 the root, then each action of the menu, numbered from 1 in its order.
class MenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    MenuAdaptor(QObject* holder, StatusNotifierItem* item) : QDBusAbstractAdaptor(holder), item_(item) {
        setAutoRelaySignals(false);
    }

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public slots:
    // QtDBus sends the return value and then each non-const reference as the reply, so the panel
    // gets the revision followed by the layout. The menu is one level deep: three actions give the
    // root the children 1, 2 and 3, each without children. A depth of 0 asks for the entry alone,
    // and -1 for all levels.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& names, halvora::sni::MenuLayout& layout) {
        layout = MenuLayout{parentId, properties(parentId, names), {}};
        if (parentId == 0 && recursionDepth != 0)
            for (int id = 1; id <= int(actions().size()); ++id) layout.children.push_back({id, properties(id, names), {}});
        return kRevision;
    }
    // Ids outside the menu are left out of the answer. The upper bound is inclusive because ids
    // count from 1 and 0 is the root.
    halvora::sni::MenuItemPropertiesList GetGroupProperties(const QList<int>& ids, const QStringList& names) {
        MenuItemPropertiesList out;
        for (const int id : ids)
            if (id >= 0 && id <= int(actions().size())) out.push_back({id, properties(id, names)});
        return out;
    }
    QDBusVariant GetProperty(int id, const QString& name) {
        return QDBusVariant(properties(id, {name}).value(name));
    }
    // Acts on clicks alone and ignores other events, the root and unknown ids. Id 3 is
    // actions()[2]. The action is the timer's context, so one deleted before the timer fires is
    // not triggered.
    void Event(int id, const QString& eventId, const QDBusVariant&, uint) {
        if (eventId != QStringLiteral("clicked") || id < 1 || id > int(actions().size())) return;
        // After the answer has gone back: the action may open a window.
        if (QAction* action = actions()[id - 1]; action->isEnabled() && !action->isSeparator())
            QTimer::singleShot(0, action, &QAction::trigger);
    }
    // QtDBus finds a slot's argument types by the names written here, and knows the list by its
    // own name, not by an alias: spelt as the alias, the slot was skipped, with a warning.
    QList<int> EventGroup(const QList<halvora::sni::MenuEvent>& events) {
        // Collects the ids the menu doesn't have while the known ones are still carried out. The
        // root counts as known, though Event() does nothing for it.
        QList<int> unknown;
        for (const MenuEvent& e : events) {
            if (e.id < 0 || e.id > int(actions().size())) unknown.push_back(e.id);
            else Event(e.id, e.eventId, e.data, e.timestamp);
        }
        return unknown;
    }
    // False means the panel needn't fetch the layout again before it opens the menu.
    bool AboutToShow(int) { return false; }
    QList<int> AboutToShowGroup(const QList<int>&, QList<int>& unknown) {
        unknown.clear();
        return {};
    }

signals:
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    // The menu's actions never change while it lives.
    static constexpr uint kRevision = 1;

    // Read from the menu on each call, separators and hidden actions included, so showing or
    // hiding an action doesn't renumber the others. Without a menu the list is empty and only the
    // root is left.
    QList<QAction*> actions() const { return item_->menu() ? item_->menu()->actions() : QList<QAction*>{}; }

    // An entry's properties, only those asked for when `names` lists some.
    QVariantMap properties(int id, const QStringList& names) const {
        QVariantMap all;
        if (id == 0) {
            // Tells the panel that the root has entries to show below it.
            all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        } else if (id <= int(actions().size())) {
            const QAction* action = actions()[id - 1];
            if (action->isSeparator()) {
                all.insert(QStringLiteral("type"), QStringLiteral("separator"));
            } else {
                // The protocol marks a mnemonic with "_" where Qt uses "&".
                QString label = action->text();
                // Underscores in the text are doubled first; done second, that would also double
                // those made from "&". "&Open a_b" becomes "_Open a__b".
                label.replace(u'_', QStringLiteral("__")).replace(u'&', u'_');
                all.insert(QStringLiteral("label"), label);
                all.insert(QStringLiteral("enabled"), action->isEnabled());
            }
            all.insert(QStringLiteral("visible"), action->isVisible());
        }
        if (names.isEmpty()) return all;
        // Names the entry doesn't have are skipped, not answered with empty values.
        QVariantMap asked;
        for (const QString& name : names)
            if (all.contains(name)) asked.insert(name, all.value(name));
        return asked;
    }

    StatusNotifierItem* item_;
};

}  // namespace halvora::sni

namespace halvora {

// Prepares both exported objects without putting them on the bus; show() does that. The menu's
// adaptor sits on a helper object so that each path offers only its own interface. The service
// name carries the process id, as in org.kde.StatusNotifierItem-4321-1; its last number is fixed,
// so a second item in the same process would ask for the same name.
StatusNotifierItem::StatusNotifierItem(QMenu* menu, const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus), menu_(menu) {
    sni::registerTypes();
    new sni::ItemAdaptor(this);
    menuObject_ = new QObject(this);
    new sni::MenuAdaptor(menuObject_, this);
    service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid());
}

StatusNotifierItem::~StatusNotifierItem() { hide(); }

// QIcon has no equality to test, so each call makes the panel fetch the icon again, unlike an
// unchanged tooltip.
void StatusNotifierItem::setIcon(const QIcon& icon) {
    icon_ = icon;
    emit iconChanged();
}

void StatusNotifierItem::setToolTip(const QString& text) {
    if (toolTip_ == text) return;
    toolTip_ = text;
    emit toolTipChanged();
}

// Puts the two objects on the bus before the service name, so that whoever sees the name finds
// them there. If a step fails, both paths are taken back and `exported_` stays false, so the next
// show() starts over. Once it has succeeded, further calls return at once.
bool StatusNotifierItem::exported() {
    if (exported_) return true;
    QDBusConnection& bus = bus_;
    if (!bus.isConnected()) return false;
    if (!bus.registerObject(sni::kItemPath, this, QDBusConnection::ExportAdaptors) ||
        !bus.registerObject(sni::kMenuPath, menuObject_, QDBusConnection::ExportAdaptors) ||
        !bus.registerService(service_)) {
        qCDebug(logWatch).noquote() << "the tray icon couldn't be put on the session bus:" << bus.lastError().message();
        bus.unregisterObject(sni::kMenuPath);
        bus.unregisterObject(sni::kItemPath);
        return false;
    }
    exported_ = true;
    return true;
}

void StatusNotifierItem::show() {
    if (!exported()) return;
    QDBusConnection& bus = bus_;
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(sni::kWatcher);
    if (!owner.isValid()) return;
    // The owner is the unique bus name of the process behind the watcher, such as :1.42. A
    // restarted watcher has a new one and is asked again; for the same owner a repeated show()
    // ends here, even while the answer is still on its way.
    if (askedOwner_ == owner.value()) return;
    // Another watcher knows nothing of an item the one before it took.
    askedOwner_ = owner.value();
    setRegistered(false);
    QDBusMessage call = QDBusMessage::createMethodCall(sni::kWatcher, QStringLiteral("/StatusNotifierWatcher"),
                                                       sni::kWatcher, QStringLiteral("RegisterStatusNotifierItem"));
    call << service_;
    // Sent without waiting, so a slow watcher doesn't hold up the caller.
    auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // The owner is captured by value to tell a late answer from a current one. After hide(),
    // `askedOwner_` is empty, and without the comparison a late success would mark the hidden item
    // as registered.
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this, answer, asked = owner.value()] {
        answer->deleteLater();
        if (askedOwner_ != asked) return;  // hidden, or asked of another watcher since
        if (answer->isError()) {
            qCDebug(logWatch).noquote() << "the tray didn't take Halvora's icon:" << answer->error().message();
            askedOwner_.reset();  // asked again at the next look at the tray
            return;
        }
        setRegistered(true);
    });
}

// Forgetting the owner first makes a pending answer count for nothing and lets a later show() ask
// again. The watcher gets no call: it learns that the item has gone from its service name leaving
// the bus. The name goes before the objects, the reverse of exported().
void StatusNotifierItem::hide() {
    askedOwner_.reset();
    setRegistered(false);
    if (!exported_) return;
    QDBusConnection& bus = bus_;
    bus.unregisterService(service_);
    bus.unregisterObject(sni::kMenuPath);
    bus.unregisterObject(sni::kItemPath);
    exported_ = false;
}

// Whether a panel is there to show the icon. The watcher alone isn't enough, since it can run
// without a host, so its property is asked as well. Blocks for up to kHostAnswerMs.
bool StatusNotifierItem::hostOnBus(const QDBusConnection& connection) {
    QDBusConnection bus = connection;
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(sni::kWatcher).value())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(sni::kWatcher, QStringLiteral("/StatusNotifierWatcher"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << sni::kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
    // A watcher that doesn't answer soon is no tray to count on.
    const QDBusMessage reply = bus.call(get, QDBus::Block, kHostAnswerMs);
    // An error, a timeout or a reply without a value all end as false.
    return reply.type() == QDBusMessage::ReplyMessage &&
           reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

// Emits only on a real change, and after the field is set, so a slot that asks the item sees the
// new state.
void StatusNotifierItem::setRegistered(bool registered) {
    if (registered_ == registered) return;
    registered_ = registered;
    emit registeredChanged(registered);
}

}  // namespace halvora

#include "StatusNotifierItem.moc"
#include "Tray/moc_StatusNotifierItem.cpp"
