// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop services against stand-in notification and logind services on a private bus.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QTemporaryDir>
#include <QVariantMap>
#include <cstring>
#include <mutex>
#include <optional>

#include "Desktop/DesktopServices.hpp"
#include "app_tests/desktop_bus_support.hpp"
#include "app_tests/stores_support.hpp"

namespace halvora::desktop_services_test {
namespace {

using testing::waitUntil;

// A notification server that renders markup and offers actions; it records what it is shown.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString summary;
        QString body;
        QStringList actions;
        int urgency = -1;
        uint replaces = 0;
    };

    // Returns a copy made under the lock, so a test can go through the list while another Notify
    // call adds to it.
    std::vector<Shown> shown() {
        std::lock_guard lock(mutex);
        return shown_;
    }

public slots:
    QStringList GetCapabilities() {
        return {QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")};
    }
    // A notification that replaces another keeps its id.
    uint Notify(const QString&, uint replaces, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int) {
        std::lock_guard lock(mutex);
        // A call without an urgency hint is recorded as 0, which differs from both values the
        // tests expect, 1 and 2.
        shown_.push_back({summary, body, actions, hints.value(QStringLiteral("urgency")).toInt(), replaces});
        // The count already includes this call, so the first two new notifications get 41 and 42,
        // the ids the tests send back in signals. A replacement is counted too: after 41 is shown
        // and then replaced, the next new one gets 43.
        return replaces ? replaces : static_cast<uint>(40 + shown_.size());
    }

private:
    std::mutex mutex;
    std::vector<Shown> shown_;
};

// The part of logind the application uses.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    // Atomic, since the call may be served on another thread than the one that reads the count.
    std::atomic<int> inhibits{0};
    QString lastWhy;
    // Stays -1 until an inhibitor has been handed out; TearDown closes it only if it was set.
    int readEnd = -1;

public slots:
    // Hands out the write end of a pipe as the inhibitor and keeps the read end, so a test can see
    // when the last holder lets go.
    QDBusUnixFileDescriptor Inhibit(const QString&, const QString&, const QString& why, const QString&) {
        ++inhibits;
        lastWhy = why;
        int fds[2];
        if (::pipe(fds) != 0) return {};
        readEnd = fds[0];
        // The descriptor object makes its own duplicate, so the original is closed right after. If
        // it stayed open here, the read end would never reach end of file.
        QDBusUnixFileDescriptor fd(fds[1]);
        ::close(fds[1]);
        return fd;
    }
};

// A private bus with both stand-ins.
class DesktopServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping leaves the pointers null. TearDown still runs then, and has to cope with that.
        if (!bus.start()) GTEST_SKIP() << "no dbus-daemon here";
        notifications = new FakeNotificationServer;
        logind = new FakeLogind;
        bus.serve(notifications, QStringLiteral("/org/freedesktop/Notifications"),
                  QStringLiteral("org.freedesktop.Notifications"));
        bus.serve(logind, QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1"));
        client = &bus.client();
    }
    void TearDown() override {
        bus.stop();
        if (logind && logind->readEnd >= 0) ::close(logind->readEnd);
        delete notifications;
        delete logind;
    }

    void emitSignal(const char* path, const char* iface, const char* name, const QVariantList& args) {
        bus.emitSignal(QString::fromLatin1(path), QString::fromLatin1(iface), QString::fromLatin1(name), args);
    }
    // The server answers in order: once it has answered a call made now, the answers and signals it
    // sent before have reached the client, and their events are taken.
    void settle() {
        client->call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                    QStringLiteral("/org/freedesktop/Notifications"),
                                                    QStringLiteral("org.freedesktop.Notifications"),
                                                    QStringLiteral("GetCapabilities")));
        QCoreApplication::processEvents();
    }

    testing::PrivateBus bus;
    FakeNotificationServer* notifications = nullptr;
    FakeLogind* logind = nullptr;
    // Points into bus, so it is of use only between SetUp and TearDown.
    QDBusConnection* client = nullptr;
};

TEST_F(DesktopServicesTest, NotificationsEscapeTheBodyAndClickThroughToTheirDrive) {
    ASSERT_TRUE(Desktop::Notifications::reachable(*client));
    Desktop::Notifications service(*client);
    std::vector<std::optional<std::string>> clicks;
    service.clicked = [&](std::optional<std::string> key) { clicks.push_back(key); };

    // The title has markup characters as well, but only the body is expected to arrive escaped.
    // The key "K|1" is what a click has to give back, and the last member raises the urgency from
    // 1 to 2. The second notification has an empty key, so its click has to report no drive.
    service.add({QStringLiteral("id-1"), QStringLiteral("Photos <B> & Co: Replace soon"),
                 QStringLiteral("Errors <b>rose</b> & fell. Back it up now."), "K|1", true});
    service.add(
        {QStringLiteral("id-2"), QStringLiteral("Speed test finished"), QStringLiteral("Disk · 2 minutes"), "", false});
    // The calls arrive some time after add returns, so the test waits for both before it looks at
    // them.
    ASSERT_TRUE(waitUntil([&] { return notifications->shown().size() == 2; }));
    const auto shown = notifications->shown();
    EXPECT_EQ(shown[0].summary, QStringLiteral("Photos <B> & Co: Replace soon"));
    EXPECT_EQ(shown[0].body, QStringLiteral("Errors &lt;b&gt;rose&lt;/b&gt; &amp; fell. Back it up now."));
    EXPECT_EQ(shown[0].actions, (QStringList{QStringLiteral("default"), QStringLiteral("Show")}));
    EXPECT_EQ(shown[0].urgency, 2);
    EXPECT_EQ(shown[1].urgency, 1);

    // Clicks on the first (id 41) and second (id 42) notification, one not ours, and another action.
    QCoreApplication::processEvents();
    emitSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
               {uint(41), QStringLiteral("default")});
    // The server never gave out id 7, so this click has to be ignored: three signals, two clicks.
    emitSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
               {uint(7), QStringLiteral("default")});
    emitSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
               {uint(42), QStringLiteral("default")});
    ASSERT_TRUE(waitUntil([&] { return clicks.size() == 2; }));
    EXPECT_EQ(clicks[0], std::optional<std::string>("K|1"));
    EXPECT_EQ(clicks[1], std::nullopt);
    EXPECT_EQ(service.authorization(), QStringLiteral("authorized"));
}

// A notification posted again while the server shows it takes that one's place; once the server
// has closed it (clicked, dismissed or expired), the next is shown as a new one.
TEST_F(DesktopServicesTest, ANotificationPostedAgainReplacesTheOneStillShown) {
    Desktop::Notifications service(*client);
    // Each post of this note has the same id, and the service goes by that to find the one still
    // shown.
    const UserNotification watching{QStringLiteral("still-watching"), QStringLiteral("Halvora"),
                                    QStringLiteral("Halvora keeps watching your drives."), {}, false};
    // After the server has the call, settle lets the answer with the notification's id reach the
    // service. Without it the next post might not yet know which id to replace. A failed ASSERT
    // leaves only this lambda, not the test.
    const auto post = [&](const UserNotification& note, std::size_t count) {
        service.add(note);
        ASSERT_TRUE(waitUntil([&] { return notifications->shown().size() == count; }));
        settle();
    };
    post(watching, 1);
    post(watching, 2);
    post({QStringLiteral("other"), QStringLiteral("Speed test finished"), QStringLiteral("Disk"), "", false}, 3);
    // This closes 41, the id that the first post got and the second kept.
    emitSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "NotificationClosed",
               {uint(41), uint(2)});
    settle();
    post(watching, 4);
    std::vector<uint> replaced;
    for (const auto& shown : notifications->shown()) replaced.push_back(shown.replaces);
    // The first post is new, the second replaces 41, the note with another id is new, and the last
    // is new again because 41 was closed before it.
    EXPECT_EQ(replaced, (std::vector<uint>{0, 41, 0, 0}));
}

TEST_F(DesktopServicesTest, LogindHoldsAnInhibitorAndReportsWakingAndShutdown) {
    Desktop::Logind service(*client);
    auto token = service.begin(QStringLiteral("Drive test running"));
    ASSERT_NE(token, nullptr);
    // Checked without waiting: begin has to have the inhibitor in hand when it returns.
    EXPECT_EQ(logind->inhibits.load(), 1);
    EXPECT_EQ(logind->lastWhy, QStringLiteral("Drive test running"));
    // Dropping the token closes the inhibitor: the other end of its pipe reads end of file.
    token.reset();
    char byte = 0;
    // A return of 0 is end of file. If a copy of the write end were still open, this read would
    // block, not fail.
    EXPECT_EQ(::read(logind->readEnd, &byte, 1), 0);

    int wakes = 0;
    service.onWake([&] { ++wakes; });
    // logind sends true before the machine sleeps and false once it is awake again, so only the
    // second signal counts as waking.
    emitSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", {true});
    emitSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", {false});
    ASSERT_TRUE(waitUntil([&] { return wakes == 1; }));
    // Takes what is still waiting, so that a second, unwanted call would show in the next check.
    QCoreApplication::processEvents();
    EXPECT_EQ(wakes, 1);

    // A shutdown that is coming is told once; its cancellation (false) is not.
    int shutdowns = 0;
    service.onShutdown([&] { ++shutdowns; });
    emitSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForShutdown", {false});
    emitSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForShutdown", {true});
    ASSERT_TRUE(waitUntil([&] { return shutdowns == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(shutdowns, 1);
    // The two shutdown signals must not have been taken for waking.
    EXPECT_EQ(wakes, 1);
}

TEST(DesktopServicesOffline, AMissingServiceIsQuietlyUnavailable) {
    // A connection to nowhere: nothing is reachable and nothing fails.
    QDBusConnection nowhere =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere"));
    EXPECT_FALSE(Desktop::Notifications::reachable(nowhere));
    Desktop::Logind logind(nowhere);
    // A null token tells the caller that nothing is being held; it is not an exception.
    EXPECT_EQ(logind.begin(QStringLiteral("Drive test running")), nullptr);
    Desktop::Notifications notes(nowhere);
    notes.add({QStringLiteral("x"), QStringLiteral("t"), QStringLiteral("b"), "k", false});
    QCoreApplication::processEvents();
    // With no server to ask, the answer stays open and is not given as a refusal.
    EXPECT_EQ(notes.authorization(), QStringLiteral("undetermined"));
}

TEST(DesktopServicesOffline, TheDiskToolIsStartedOnItsOwnFromThePath) {
    QTemporaryDir tools;
    ASSERT_TRUE(tools.isValid());
    const QString tool = tools.filePath(QStringLiteral("gnome-disks"));
    QFile script(tool);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script strips its own name from its path and creates an empty file "opened" in the same
    // folder. It uses only what the shell has built in, since the PATH set below has no folder
    // with other tools.
    script.write("#!/bin/sh\n: > \"${0%/*}/opened\"\n");
    script.close();
    // A newly written file isn't executable, and the search through PATH would pass it over.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The variable belongs to the whole process, so it is kept here and put back for the tests
    // that follow.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(tools.path()));
    // A bus that can't be reached leaves only the program found in PATH to be started.
    QDBusConnection nowhere =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere"));
    Desktop::Workspace workspace(nowhere, nullptr);
    workspace.openDiskTool();
    qputenv("PATH", path);
    // The tool runs as a process of its own, so its file may appear only after openDiskTool has
    // returned.
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(tools.filePath(QStringLiteral("opened"))); }));
}

// A session bus is at hand when its address is given or its socket is in the runtime folder;
// otherwise the address is set to one that launches nothing, and a bus at hand is left alone.
TEST(DesktopServicesOffline, NoSessionBusIsLaunchedWhereNoneIsAtHand) {
    QTemporaryDir withSocket, withFile, empty;
    ASSERT_TRUE(withSocket.isValid() && withFile.isValid() && empty.isValid());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Zeroed, so the path copied in below is followed by a terminating zero; the length check
    // above the copy leaves room for it.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(withSocket.filePath(QStringLiteral("bus")));
    ASSERT_LT(std::size_t(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), std::size_t(socketPath.size()));
    // Binding is enough to create the socket in the folder. Nothing listens on it, so the check
    // has to go by the kind of file and not by a connection.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // An ordinary file of the same name, to show that the name alone isn't enough.
    QFile file(withFile.filePath(QStringLiteral("bus")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    struct Case {
        const char* what;
        // nullopt is for a variable that isn't set, an empty QByteArray for one that is set but
        // empty. An empty address counts as none given.
        std::optional<QByteArray> address, runtime;
        bool atHand;
    };
    const Case cases[] = {
        {"an address", QByteArray("unix:path=/run/user/1000/bus"), std::nullopt, true},
        {"the runtime folder's socket", std::nullopt, withSocket.path().toUtf8(), true},
        {"an empty address, the socket", QByteArray(), withSocket.path().toUtf8(), true},
        {"a file in the socket's place", std::nullopt, withFile.path().toUtf8(), false},
        {"an empty runtime folder", std::nullopt, empty.path().toUtf8(), false},
        {"no runtime folder", std::nullopt, std::nullopt, false},
        {"an empty address", QByteArray(), std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Both variables are set anew for each case, because launchNoSessionBus changes the
        // address and the next case must not start from that.
        testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", c.address);
        testing::ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
        // Asked before launchNoSessionBus, which may write an address of its own.
        EXPECT_EQ(Desktop::sessionBusAtHand(), c.atHand) << c.what;
        Desktop::launchNoSessionBus();
        // With a bus at hand the address stays as it was: unset in the second case, which qgetenv
        // also returns as empty. Without one, as with the ordinary file, it has become
        // "disabled:".
        EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), c.atHand ? c.address.value_or(QByteArray()) : "disabled:")
            << c.what;
    }
    ::close(fd);
}

}  // namespace
}  // namespace halvora::desktop_services_test

#include "desktop_services_test.moc"
