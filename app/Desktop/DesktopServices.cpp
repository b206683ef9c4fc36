// SPDX-License-Identifier: GPL-3.0-or-later
#include "Desktop/DesktopServices.hpp"

#include <sys/stat.h>

#include <QClipboard>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QUrl>
#include <QVariantMap>
#include <QWindow>

#include "Desktop/DesktopSpeech.hpp"
#include "Model/Notifier.hpp"
#include "posix/process.hpp"

namespace halvora::Desktop {

namespace {

// The file manager has no separate interface constant: its bus name and its interface are the same
// text, so kFileManager serves as both in a call.
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// A short wait for the services asked on the main thread; they answer at once when they run.
constexpr int kCallTimeoutMs = 2000;

// A service counts as there when it runs or when the bus can start it on demand, since a call to
// its name would then launch it. A bus that isn't connected has none.
bool onBus(const QDBusConnection& bus, const QString& name) {
    if (!bus.isConnected()) return false;
    QDBusConnectionInterface* iface = bus.interface();
    if (!iface) return false;
    // A failed query yields a default value, false here and an empty list below, so an error reads
    // as the service being absent.
    if (iface->isServiceRegistered(name).value()) return true;
    const QStringList activatable = iface->activatableServiceNames().value();
    return activatable.contains(name);
}

// Null when there is no application object or it is one without a GUI. Callers test this before
// they touch the clipboard, the focus window or the desktop's URL handler, which need a
// QGuiApplication.
QGuiApplication* guiApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()); }

}  // namespace

// ---- Notifications ----

Notifications::Notifications(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
    // These are string-based connections, matched at run time: the text in SLOT must keep naming
    // the slot and its argument types exactly, or the signal never arrives and the compiler says
    // nothing.
    bus_.connect(QString::fromLatin1(kService), QString::fromLatin1(kNotificationsPath),
                 QString::fromLatin1(kNotificationsInterface), QStringLiteral("ActionInvoked"), this,
                 SLOT(actionInvoked(uint, QString)));
    bus_.connect(QString::fromLatin1(kService), QString::fromLatin1(kNotificationsPath),
                 QString::fromLatin1(kNotificationsInterface), QStringLiteral("NotificationClosed"), this,
                 SLOT(notificationClosed(uint, uint)));
}

bool Notifications::reachable(const QDBusConnection& bus) { return onBus(bus, QString::fromLatin1(kService)); }

// Works in one pass over the source characters, so the ampersand that an escape itself brings in
// is not escaped a second time.
QString Notifications::escapeMarkup(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            out += QStringLiteral("&amp;");
        else if (c == u'<')
            out += QStringLiteral("&lt;");
        else if (c == u'>')
            out += QStringLiteral("&gt;");
        else
            out += c;
    }
    return out;
}

// Runs `then` at once when the server's capabilities are known, otherwise queues it until the
// reply. The answer is kept, an error included, so later notifications don't ask again.
void Notifications::withCapabilities(std::function<void(const QStringList&)> then) {
    if (capabilities_) return then(*capabilities_);
    waiting_.push_back(std::move(then));
    // Only the caller that finds the queue empty sends the call: of three notes added before the
    // reply, the first asks and the other two just wait.
    if (waiting_.size() > 1) return;  // asked already
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kNotificationsPath),
                                       QString::fromLatin1(kNotificationsInterface), QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QStringList> reply = *w;
        // A server that does not answer is taken to render nothing but plain text.
        capabilities_ = reply.isError() ? QStringList() : reply.value();
        // capabilities_ is set by now, so a callback that comes back to withCapabilities is
        // answered directly and adds nothing to the list being walked.
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (const auto& then : waiting) then(*capabilities_);
        // The watcher is still emitting its signal here, so it is deleted later from the event
        // loop and not on the spot.
        w->deleteLater();
    });
}

// The note is captured by copy because sending may happen after this call has returned, once the
// capabilities arrive.
void Notifications::add(const UserNotification& note) {
    withCapabilities([this, note](const QStringList& caps) { send(note, caps); });
}

void Notifications::send(const UserNotification& note, const QStringList& caps) {
    // The summary is plain text everywhere; the body is markup where the server says so.
    const QString body = caps.contains(QStringLiteral("body-markup")) ? escapeMarkup(note.body) : note.body;
    // The list alternates an action's key and its label. "default" is the key for a click on the
    // notification itself, and the one actionInvoked acts on.
    QStringList actions;
    if (caps.contains(QStringLiteral("actions"))) actions << QStringLiteral("default") << QStringLiteral("Show");
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("halvora"));
    // The specification types urgency as a byte, hence uchar: a plain int would travel as another
    // D-Bus type. 2 is critical and 1 is normal.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(note.timeSensitive ? 2 : 1));

    // The second argument is the id to replace, 0 for none. If a first post is answered with 7,
    // the next post of the same identifier passes 7. The closing -1 leaves the display time to the
    // server.
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kNotificationsPath),
                                       QString::fromLatin1(kNotificationsInterface), QStringLiteral("Notify"));
    // One posted again while the server still shows it takes its place rather than showing twice.
    call << QStringLiteral("Halvora") << shown_.value(note.identifier, 0) << QStringLiteral("drive-harddisk")
         << note.title << body << actions << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
    const QString key = QString::fromStdString(note.driveKey);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key, identifier = note.identifier](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<uint> reply = *w;
                if (!reply.isError()) {
                    // Stored even when the key is empty: the entry is also what marks the id as
                    // ours when a click comes in.
                    drives_.insert(reply.value(), key);
                    shown_.insert(identifier, reply.value());
                }
                w->deleteLater();
            });
}

QString Notifications::authorization() {
    return reachable(bus_) ? QStringLiteral("authorized") : QStringLiteral("undetermined");
}

// The server's signals can also concern other programs' notifications, so an id counts only if a
// reply to our own Notify call recorded it.
void Notifications::actionInvoked(uint id, const QString& action) {
    const auto it = drives_.constFind(id);
    if (it == drives_.constEnd()) return;  // not one of ours
    if (action != QStringLiteral("default")) return;
    const QString key = it.value();
    // An empty key means the note was about no particular drive, which the handler is told as
    // nullopt.
    if (clicked) clicked(key.isEmpty() ? std::nullopt : std::optional<std::string>(key.toStdString()));
}

// Both maps forget the id, so the next post of that identifier passes 0 and shows as a new
// notification. shown_ is keyed by identifier, so it has to be searched by value.
void Notifications::notificationClosed(uint id, uint) {
    drives_.remove(id);
    shown_.removeIf([id](const auto& entry) { return entry.value() == id; });
}

// ---- logind ----

Logind::Logind(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
    bus_.connect(QString::fromLatin1(kLogind), QString::fromLatin1(kLogindPath), QString::fromLatin1(kLogindManager),
                 QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
    bus_.connect(QString::fromLatin1(kLogind), QString::fromLatin1(kLogindPath), QString::fromLatin1(kLogindManager),
                 QStringLiteral("PrepareForShutdown"), this, SLOT(prepareForShutdown(bool)));
}

// Blocks the caller for at most kCallTimeoutMs. Null means no inhibitor is held, because the call
// failed, timed out or gave no usable descriptor; otherwise the hold lasts as long as the returned
// token.
std::shared_ptr<void> Logind::begin(const QString& reason) {
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kLogind), QString::fromLatin1(kLogindPath),
                                                       QString::fromLatin1(kLogindManager), QStringLiteral("Inhibit"));
    // The first argument lists what to hold off, separated by colons; "block" asks for it to be
    // held until release, where "delay" would only postpone it briefly.
    call << QStringLiteral("sleep:idle") << QStringLiteral("Halvora") << reason << QStringLiteral("block");
    const QDBusMessage reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return nullptr;
    const auto fd = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    if (!fd.isValid()) return nullptr;
    // The inhibitor lasts while its descriptor is open; the token's copy closes it when dropped.
    return std::make_shared<QDBusUnixFileDescriptor>(fd);
}

void Logind::onWake(std::function<void()> action) { wake_.push_back(std::move(action)); }

// logind sends true just before the sleep and false after the resume, so the wake actions run on
// false, in the order they were added.
void Logind::prepareForSleep(bool starting) {
    if (starting) return;
    for (const auto& action : wake_) action();
}

void Logind::onShutdown(std::function<void()> action) { shutdown_.push_back(std::move(action)); }

// The reverse of prepareForSleep: these actions must run while the shutdown is still ahead, so
// true is the value that counts.
void Logind::prepareForShutdown(bool starting) {
    if (!starting) return;
    for (const auto& action : shutdown_) action();
}

// ---- Dock ----

LauncherDock::LauncherDock(QDBusConnection bus, QString desktopFile)
    : bus_(std::move(bus)), uri_(QStringLiteral("application://") + desktopFile) {}

// Broadcasts the state as a signal, with no reply to wait for. 0.4 shows a bar at 0.4; no value
// sends 0.0 with the bar hidden, which clears an earlier one.
void LauncherDock::setProgress(std::optional<double> fraction) {
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/com/kestrune/halvora"),
                                   QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), fraction.value_or(0.0));
    properties.insert(QStringLiteral("progress-visible"), fraction.has_value());
    signal << uri_ << properties;
    bus_.send(signal);
}

// ---- Workspace ----

Workspace::Workspace(QDBusConnection session, std::shared_ptr<Logind> logind)
    : session_(std::move(session)), logind_(std::move(logind)) {}

// `method` is both the D-Bus method called and the choice made in the fallback: for /a/b.txt,
// ShowItems opens the folder /a, while ShowFolders opens the path it was given.
void Workspace::fileManager(const char* method, const QString& path) {
    const QString url = QUrl::fromLocalFile(path).toString();
    if (onBus(session_, QString::fromLatin1(kFileManager))) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(QString::fromLatin1(kFileManager), QString::fromLatin1(kFileManagerPath),
                                           QString::fromLatin1(kFileManager), QString::fromLatin1(method));
        // The interface takes a list of URLs and a startup id; the id is left empty.
        call << QStringList{url} << QString();
        session_.asyncCall(call);
        return;
    }
    // Without a file manager service, the desktop's handler for folders opens the folder itself.
    if (guiApplication())
        QDesktopServices::openUrl(QUrl::fromLocalFile(
            QString::fromLatin1(method) == QStringLiteral("ShowItems") ? QFileInfo(path).absolutePath() : path));
}

void Workspace::selectFile(const QString& path) { fileManager("ShowItems", path); }

void Workspace::openFolder(const QString& path) { fileManager("ShowFolders", path); }

bool Workspace::hasDiskTool() { return !QStandardPaths::findExecutable(QStringLiteral("gnome-disks")).isEmpty(); }

void Workspace::openDiskTool() {
    // The desktop's disk tool (Disks); without one, nothing opens.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("gnome-disks"));
    if (tool.isEmpty()) return;
    zelvar::platform::DetachOptions options;
    options.collect = true;
    // The path goes out in the file system's own encoding, as the bytes a program start needs, and
    // the tool gets no arguments.
    zelvar::platform::spawn_detached(QFile::encodeName(tool).toStdString(), {}, options);
}

bool Workspace::applicationActive() {
    if (!guiApplication()) return false;
    // The application's state alone lags: on X11 it stays active after the last window has closed
    // to the tray. A window of ours must hold the focus where the person can see it: shown, not
    // minimised, not unmapped on another workspace.
    const QWindow* focused = QGuiApplication::focusWindow();
    return QGuiApplication::applicationState() == Qt::ApplicationActive && focused && focused->isVisible() &&
           focused->isExposed() && !(focused->windowStates() & Qt::WindowMinimized);
}

// Without logind the action is dropped and never runs; the same holds for onPowerOff.
void Workspace::onWake(std::function<void()> action) {
    if (logind_) logind_->onWake(std::move(action));
}

void Workspace::onPowerOff(std::function<void()> action) {
    if (logind_) logind_->onShutdown(std::move(action));
}

void Pasteboard::setText(const QString& text) {
    if (guiApplication()) QGuiApplication::clipboard()->setText(text);
}

// ---- Installation ----

void installServices(Platform::Services& services) {
    // The session bus carries the desktop's services and the system bus carries logind.
    QDBusConnection session = QDBusConnection::sessionBus();
    QDBusConnection system = QDBusConnection::systemBus();

    if (Notifications::reachable(session)) {
        auto notifications = std::make_shared<Notifications>(session);
        // A click travels from the server's signal through actionInvoked to Notifier, with the
        // drive's key or none.
        notifications->clicked = [](std::optional<std::string> key) { Notifier::clicked(key); };
        services.notifications = notifications;
    }
    // One Logind serves both as the activity service and as the workspace's source of wake and
    // shutdown signals. It must be settled before the workspace is made, and stays null when
    // logind isn't on the bus.
    std::shared_ptr<Logind> logind;
    if (onBus(system, QString::fromLatin1(kLogind))) {
        logind = std::make_shared<Logind>(system);
        services.activity = logind;
    }
    // The progress is only broadcast, so there is no service to look for: a connected bus is
    // enough.
    if (session.isConnected()) services.dock = std::make_shared<LauncherDock>(session);
    if (session.isConnected()) services.announcements = std::make_shared<Announcements>(session);
    services.workspace = std::make_shared<Workspace>(session, logind);
    services.pasteboard = std::make_shared<Pasteboard>();
}

// Looks for a bus without connecting to one: first a non-empty address in the environment, then
// the usual socket in the runtime folder, such as /run/user/1000/bus.
bool sessionBusAtHand() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) return false;
    struct stat st {};
    // The path must be a socket; a plain file or a folder of that name doesn't count.
    return ::stat((runtime + "/bus").constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Call this before the first use of QDBusConnection::sessionBus(), which reads the address when it
// connects. With no bus at hand, the D-Bus library could otherwise try to launch one; this address
// names no usable transport, so connecting just fails and installServices skips what needs the
// session bus.
void launchNoSessionBus() {
    if (!sessionBusAtHand()) qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

}  // namespace halvora::Desktop

#include "Desktop/moc_DesktopServices.cpp"
