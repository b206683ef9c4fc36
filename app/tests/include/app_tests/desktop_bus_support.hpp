// SPDX-License-Identifier: GPL-3.0-or-later
// A private session bus for the desktop services' tests: a dbus-daemon of their own, with the
// stand-in services served from a thread of their own, so the application's blocking calls can be
// answered too. The application's side talks through `client()`.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <QVariantList>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>

namespace halvora::testing {

class PrivateBus {
public:
    static constexpr const char* kServer = "server";
    static constexpr const char* kClient = "client";

    ~PrivateBus() { stop(); }

    // Starts the daemon and the serving thread; false when there is no dbus-daemon here.
    bool start() {
        // Its socket in a folder of the test's own: the session configuration's is /tmp, where a
        // socket outlives a daemon that is killed.
        if (!socketDir_.isValid()) return false;
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                              QStringLiteral("--address=unix:dir=") + addressValue(socketDir_.path())});
        daemon_.start();
        if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) return false;
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        thread_.start();
        context_ = std::make_unique<QObject>();
        context_->moveToThread(&thread_);
        onServer([this] { QDBusConnection::connectToBus(address_, QString::fromLatin1(kServer)); });
        client_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, QString::fromLatin1(kClient)));
        return true;
    }

    // Ends both connections, the thread and the daemon; the served objects may go after it.
    void stop() {
        if (client_) {
            client_.reset();
            QDBusConnection::disconnectFromBus(QString::fromLatin1(kClient));
        }
        if (thread_.isRunning()) {
            onServer([] { QDBusConnection::disconnectFromBus(QString::fromLatin1(kServer)); });
            thread_.quit();
            thread_.wait();
        }
        context_.reset();
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.kill();
            daemon_.waitForFinished();
        }
    }

    QDBusConnection& client() { return *client_; }
    // Where other connections reach the bus.
    const QString& address() const { return address_; }

    // Runs `action` on the serving thread and waits for it.
    void onServer(const std::function<void()>& action) {
        QMetaObject::invokeMethod(context_.get(), action, Qt::BlockingQueuedConnection);
    }

    // Serves `object`'s slots (and properties) at `path` and takes the service `name`. The object
    // moves to the serving thread; the caller keeps it and deletes it after stop().
    void serve(QObject* object, const QString& path, const QString& name,
               QDBusConnection::RegisterOptions options = QDBusConnection::ExportAllSlots) {
        object->moveToThread(&thread_);
        onServer([&] {
            QDBusConnection server(QString::fromLatin1(kServer));
            server.registerObject(path, object, options);
            server.registerService(name);
        });
    }

    // Gives up the service `name`, as a service that stops would.
    void release(const QString& name) {
        onServer([&] { QDBusConnection(QString::fromLatin1(kServer)).unregisterService(name); });
    }

    // Sends a signal as the stand-in services would.
    void emitSignal(const QString& path, const QString& iface, const QString& name, const QVariantList& args) {
        onServer([&] {
            QDBusMessage message = QDBusMessage::createSignal(path, iface, name);
            message.setArguments(args);
            QDBusConnection(QString::fromLatin1(kServer)).send(message);
        });
    }

private:
    // A D-Bus address's value: bytes other than these few are written %XX.
    static QString addressValue(const QString& path) {
        QString out;
        for (const char c : path.toUtf8()) {
            const auto byte = static_cast<unsigned char>(c);
            if (std::isalnum(byte) || std::strchr("-_/.\\*", c) != nullptr)
                out += QLatin1Char(c);
            else
                out += QLatin1Char('%') + QString::number(byte, 16).rightJustified(2, QLatin1Char('0'));
        }
        return out;
    }

    QTemporaryDir socketDir_;
    QProcess daemon_;
    QString address_;
    QThread thread_;
    std::unique_ptr<QObject> context_;
    std::unique_ptr<QDBusConnection> client_;
};

}  // namespace halvora::testing
