#include "App/DesktopSpeech.hpp"

#include <libspeechd.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>

namespace halvora::Desktop {

namespace {

constexpr const char* kStatusPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";
constexpr const char* kScreenReaderEnabled = "ScreenReaderEnabled";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// How long the speech server may take over one reply before the connection counts as broken.
constexpr timeval kReplyLimit{5, 0};
// How long ending the service waits for the worker.
constexpr std::chrono::seconds kEndWait{2};
// Texts waiting for a server that is slow to answer; older ones are dropped past this.
constexpr std::size_t kMostWaiting = 16;

struct CloseConnection {
    void operator()(SPDConnection* connection) const { spd_close(connection); }
};
using Connection = std::unique_ptr<SPDConnection, CloseConnection>;

struct FreeAddress {
    void operator()(SPDConnectionAddress* address) const { SPDConnectionAddress__free(address); }
};
using Address = std::unique_ptr<SPDConnectionAddress, FreeAddress>;

// Whether a speech server may be there. The library keeps a little memory from every attempt
// that finds no server, so the usual case, no socket at all, is told apart here first.
bool present(const SPDConnectionAddress& address) {
    if (address.method != SPD_METHOD_UNIX_SOCKET || !address.unix_socket_name) return true;  // the library finds out
    struct stat status {};
    return ::stat(address.unix_socket_name, &status) == 0 && S_ISSOCK(status.st_mode);
}

// A connection to the speech server, or none when it can't be reached.
Connection open() {
    char* error = nullptr;
    const Address address(spd_get_default_address(&error));
    std::free(error);
    if (!address || !present(*address)) return nullptr;
    // No autospawn: the screen reader runs its speech server; we only speak through it.
    Connection connection(
        spd_open2("halvora", "announcements", nullptr, SPD_MODE_SINGLE, address.get(), /*autospawn=*/0, &error));
    std::free(error);
    if (!connection) return nullptr;
    // The library waits for every reply; a server that stops answering must not hold the worker.
    setsockopt(connection->socket, SOL_SOCKET, SO_RCVTIMEO, &kReplyLimit, sizeof kReplyLimit);
    setsockopt(connection->socket, SOL_SOCKET, SO_SNDTIMEO, &kReplyLimit, sizeof kReplyLimit);
    return connection;
}

// Speaks on the open connection, opening one first when there is none. A connection that fails
// (the server went away, or stopped answering) is replaced once, so the text that found it broken
// is still spoken.
void speak(Connection& connection, const std::string& text) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!connection) connection = open();
        if (!connection) return;
        if (spd_say(connection.get(), SPD_MESSAGE, text.c_str()) >= 0) return;
        connection.reset();
    }
}

}  // namespace

// ---- SpeechDispatcher ----

struct SpeechDispatcher::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::optional<std::string>> work;  // a text to speak, or none to hang up
    bool stopping = false;
    bool ended = false;
};

SpeechDispatcher::SpeechDispatcher() : shared_(std::make_shared<Shared>()) {}

SpeechDispatcher::~SpeechDispatcher() {
    if (!worker_.joinable()) return;
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->changed.notify_all();
    const bool ended = shared_->changed.wait_for(lock, kEndWait, [this] { return shared_->ended; });
    lock.unlock();
    // The worker holds its own share of the state, so one left behind touches nothing of ours.
    if (ended)
        worker_.join();
    else
        worker_.detach();
}

void SpeechDispatcher::say(std::string text) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->work.size() >= kMostWaiting) shared_->work.pop_front();
    shared_->work.emplace_back(std::move(text));
    shared_->changed.notify_all();
    if (!worker_.joinable()) worker_ = std::thread(&SpeechDispatcher::run, shared_);
}

void SpeechDispatcher::hangUp() {
    std::lock_guard lock(shared_->mutex);
    if (!worker_.joinable()) return;  // never connected
    shared_->work.emplace_back(std::nullopt);
    shared_->changed.notify_all();
}

void SpeechDispatcher::run(std::shared_ptr<Shared> shared) {
    // Writing to a server that went away fails with EPIPE here instead of ending the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    Connection connection;
    for (;;) {
        std::optional<std::string> next;
        {
            std::unique_lock lock(shared->mutex);
            shared->changed.wait(lock, [&] { return shared->stopping || !shared->work.empty(); });
            if (shared->stopping) break;
            next = std::move(shared->work.front());
            shared->work.pop_front();
        }
        if (next)
            speak(connection, *next);
        else
            connection.reset();
    }
    connection.reset();
    std::lock_guard lock(shared->mutex);
    shared->ended = true;
    shared->changed.notify_all();
}

// ---- Announcements ----

Announcements::Announcements(QDBusConnection session, QObject* parent)
    : QObject(parent),
      bus_(std::move(session)),
      watcher_(QString::fromLatin1(kService), bus_, QDBusServiceWatcher::WatchForOwnerChange) {
    // A new accessibility bus starts out unknown: silent until it answers.
    connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                ++news_;
                setEnabled(false);
                if (!owner.isEmpty()) ask();
            });
    bus_.connect(QString::fromLatin1(kService), QString::fromLatin1(kStatusPath), QString::fromLatin1(kProperties),
                 QStringLiteral("PropertiesChanged"), this,
                 SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    ask();
}

void Announcements::ask() {
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kStatusPath),
                                                       QString::fromLatin1(kProperties), QStringLiteral("Get"));
    call << QString::fromLatin1(kStatusInterface) << QString::fromLatin1(kScreenReaderEnabled);
    // Only a running accessibility bus is asked; the watcher asks again when one starts.
    call.setAutoStartService(false);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, asked = news_](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // A change that reached us after the question is newer than the answer, even when the
        // answer is handed over last.
        if (news_ != asked) return;
        const QDBusPendingReply<QDBusVariant> reply = *w;
        const QVariant value = reply.isError() ? QVariant() : reply.value().variant();
        setEnabled(value.typeId() == QMetaType::Bool && value.toBool());
    });
}

void Announcements::propertiesChanged(const QString& interface, const QVariantMap& changed,
                                      const QStringList& invalidated) {
    if (interface != QString::fromLatin1(kStatusInterface)) return;
    const QString name = QString::fromLatin1(kScreenReaderEnabled);
    if (const auto it = changed.constFind(name); it != changed.constEnd()) {
        ++news_;
        setEnabled(it->typeId() == QMetaType::Bool && it->toBool());
    } else if (invalidated.contains(name)) {
        ++news_;
        ask();
    }
}

void Announcements::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    // With the screen reader gone, the speech server is not kept busy with an idle connection.
    if (!enabled_) speech_.hangUp();
}

void Announcements::announce(const QString& text) {
    if (!enabled_) return;
    const QString line = speakable(text).trimmed();
    if (!line.isEmpty()) speech_.say(line.toStdString());
}

QString Announcements::speakable(const QString& text) {
    QString line = text;
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    return line;
}

}  // namespace halvora::Desktop
