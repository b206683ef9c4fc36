// SPDX-License-Identifier: GPL-3.0-or-later
// Spoken announcements against a stand-in accessibility bus on a private session bus and a
// stand-in speech server on a Unix socket (named to the speech library by SPEECHD_ADDRESS), with
// the stores on the engine's demo saying what they say.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVariantMap>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Desktop/DesktopSpeech.hpp"
#include "app_tests/desktop_bus_support.hpp"
#include "app_tests/stores_support.hpp"

namespace halvora::desktop_speech_test {
namespace {

using testing::StoresTest;
using testing::waitUntil;

const std::string kMac = "APPLE SSD AP1024R|0ba0000000000001";

// A speech server that answers the speech protocol the way speech-dispatcher does, one client at
// a time, and records what it is told. Every wait in it is a short poll, so it can't hang a test.
class FakeSpeechServer {
public:
    struct Spoken {
        std::string text;
        std::string priority;
        bool operator==(const Spoken&) const = default;
    };

    explicit FakeSpeechServer(std::string path) : path_(std::move(path)) {}
    ~FakeSpeechServer() { stop(); }

    // Listens at the path (again, after stop()).
    void start() {
        stop();
        ::unlink(path_.c_str());
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener_, 4), 0);
        stopping_ = false;
        thread_ = std::thread([this] { serve(); });
    }

    // Goes away as a server that quits does: the listener and any connection close.
    void stop() {
        if (!thread_.joinable()) return;
        stopping_ = true;
        thread_.join();
        ::close(listener_);
        ::unlink(path_.c_str());
    }

    std::vector<Spoken> spoken() {
        std::lock_guard lock(mutex_);
        return spoken_;
    }
    std::vector<std::string> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    int connections() {
        std::lock_guard lock(mutex_);
        return connections_;
    }
    int hangUps() {
        std::lock_guard lock(mutex_);
        return hangUps_;
    }
    // A server that accepts and reads but never answers, as one that is stopped does; each
    // connection keeps the way the server was when it was accepted.
    void setSilent(bool silent) { silent_ = silent; }
    // A server that answers every command, but only this long after it came.
    void setDelay(std::chrono::milliseconds delay) { delay_ = delay; }
    long heard() {
        std::lock_guard lock(mutex_);
        return heard_;
    }

private:
    static bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 20) > 0;
    }
    static void reply(int connection, const std::string& text) {
        ::send(connection, text.data(), text.size(), MSG_NOSIGNAL);
    }
    // Waits out the delay; false as soon as the client hangs up meanwhile.
    bool pause(int connection) {
        for (auto left = delay_.load(); left.count() > 0 && !stopping_; left -= std::chrono::milliseconds(20)) {
            char byte;
            if (::recv(connection, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    void serve() {
        while (!stopping_) {
            if (!readable(listener_)) continue;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            {
                std::lock_guard lock(mutex_);
                ++connections_;
            }
            talk(connection, silent_);
            ::close(connection);
        }
    }

    void talk(int connection, bool silent) {
        std::string buffer, text, priority;
        bool receiving = false;
        while (!stopping_) {
            if (!readable(connection)) continue;
            char chunk[512];
            const ssize_t n = ::read(connection, chunk, sizeof chunk);
            if (n <= 0) {
                std::lock_guard lock(mutex_);
                ++hangUps_;
                return;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
            if (silent) {
                std::lock_guard lock(mutex_);
                heard_ += n;
                continue;
            }
            for (std::size_t end; (end = buffer.find("\r\n")) != std::string::npos;) {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                if ((!receiving || line == ".") && !pause(connection)) {  // every answer comes late
                    std::lock_guard lock(mutex_);
                    ++hangUps_;
                    return;
                }
                std::lock_guard lock(mutex_);
                if (receiving) {
                    if (line == ".") {
                        receiving = false;
                        spoken_.push_back({text, priority});
                        text.clear();
                        reply(connection, "225-" + std::to_string(spoken_.size()) + "\r\n225 OK MESSAGE QUEUED\r\n");
                    } else {
                        if (line.starts_with("..")) line.erase(0, 1);
                        text += (text.empty() ? "" : "\n") + line;
                    }
                    continue;
                }
                commands_.push_back(line);
                std::string upper = line;
                std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
                if (upper.starts_with("SET SELF CLIENT_NAME ")) {
                    reply(connection, "208 OK CLIENT NAME SET\r\n");
                } else if (upper.starts_with("SET SELF PRIORITY ")) {
                    priority = upper.substr(std::strlen("SET SELF PRIORITY "));
                    reply(connection, "202 OK PRIORITY SET\r\n");
                } else if (upper == "SPEAK") {
                    receiving = true;
                    reply(connection, "230 OK RECEIVING DATA\r\n");
                } else if (upper == "QUIT") {
                    reply(connection, "231 HAPPY HACKING\r\n");
                    return;
                } else {
                    reply(connection, "500 ERR INVALID COMMAND\r\n");
                }
            }
        }
    }

    std::string path_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Spoken> spoken_;
    std::vector<std::string> commands_;
    int connections_ = 0;
    int hangUps_ = 0;
    std::atomic<bool> silent_{false};
    std::atomic<std::chrono::milliseconds> delay_{std::chrono::milliseconds(0)};
    long heard_ = 0;  // bytes silent connections took in
};

// The accessibility bus's status object, as the screen reader's side sets it.
class FakeA11yStatus : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Status")
    Q_PROPERTY(bool ScreenReaderEnabled READ screenReaderEnabled)
public:
    bool screenReaderEnabled() const { return enabled; }
    std::atomic<bool> enabled{false};
};

std::vector<std::string> texts(const std::vector<FakeSpeechServer::Spoken>& spoken) {
    std::vector<std::string> out;
    for (const auto& s : spoken) out.push_back(s.text);
    return out;
}

class SpeechTest : public StoresTest {
protected:
    void SetUp() override {
        if (!bus.start()) GTEST_SKIP() << "no dbus-daemon here";
    }
    void TearDown() override {
        // The service (and its worker) goes before the socket's name and the bus it uses.
        service.reset();
        services.announcements.reset();
        bus.stop();
        speech.stop();
    }

    // The accessibility bus, saying whether a screen reader runs.
    void serveStatus(bool screenReader) {
        status.enabled = screenReader;
        bus.serve(&status, QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
                  QDBusConnection::ExportAllProperties);
    }
    // A screen reader starts or stops.
    void setScreenReader(bool on) {
        status.enabled = on;
        bus.emitSignal(QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties"),
                       QStringLiteral("PropertiesChanged"),
                       {QStringLiteral("org.a11y.Status"), QVariantMap{{QStringLiteral("ScreenReaderEnabled"), on}},
                        QStringList()});
        ASSERT_TRUE(waitUntil([&] { return service->screenReaderEnabled() == on; }));
    }
    // The desktop's service in place of the recording one.
    void install() {
        service = std::make_shared<Desktop::Announcements>(bus.client());
        services.announcements = service;
    }
    // The demo's internal drive wears past the Watch mark and is checked.
    void wearToWatch() {
        drives.engine()->fixtureCommand(EngineJSON::request(testing::setHealth("disk0", 95)));
        drives.checkNow(kMac);
        ASSERT_TRUE(waitUntil([this] { return drives.kept().checking().empty(); }));
    }
    // A text goes to a server that takes the greeting and never answers it.
    void sayToASilentServer() {
        speech.setSilent(true);
        speech.start();
        serveStatus(true);
        install();
        ASSERT_TRUE(waitUntil([&] { return service->screenReaderEnabled(); }));
        service->announce(QStringLiteral("Unheard"));
        ASSERT_TRUE(waitUntil([&] { return speech.heard() > 0; }));
    }
    // Speaks a last text and waits for it; what was spoken before it has arrived by then.
    std::vector<std::string> spokenWith(const QString& last) {
        service->announce(last);
        const std::string text = Desktop::Announcements::speakable(last).trimmed().toStdString();
        EXPECT_TRUE(waitUntil([&] {
            const auto spoken = speech.spoken();
            return !spoken.empty() && spoken.back().text == text;
        })) << "not spoken: " << text;
        return texts(speech.spoken());
    }

    QTemporaryDir sockets;
    std::string socketPath = (sockets.path() + QStringLiteral("/speechd.sock")).toStdString();
    testing::ScopedEnv address{"SPEECHD_ADDRESS", QByteArray::fromStdString("unix_socket:" + socketPath)};
    FakeSpeechServer speech{socketPath};
    testing::PrivateBus bus;
    FakeA11yStatus status;  // served on the bus's thread until TearDown stops it
    std::shared_ptr<Desktop::Announcements> service;
};

TEST_F(SpeechTest, ALevelChangeIsSpokenOnceAsAMessage) {
    speech.start();
    serveStatus(true);
    install();
    ASSERT_TRUE(waitUntil([&] { return service->screenReaderEnabled(); }));
    startDemo();  // first reports say nothing

    wearToWatch();
    ASSERT_EQ(drives.list().level(kMac), VerdictLevel::watch);

    EXPECT_EQ(spokenWith(QStringLiteral("Last")), (std::vector<std::string>{"Macintosh HD: Watch", "Last"}));
    for (const auto& s : speech.spoken()) EXPECT_EQ(s.priority, "MESSAGE") << s.text;
    // One connection, opened on the first text and named once.
    EXPECT_EQ(speech.connections(), 1);
    const auto commands = speech.commands();
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& c) { return c.starts_with("SET SELF CLIENT_NAME "); }),
              1);
}

TEST_F(SpeechTest, NothingReachesTheSpeechServerWithoutAScreenReader) {
    speech.start();
    // No accessibility bus yet: silent.
    install();
    service->announce(QStringLiteral("Before the bus"));
    // An accessibility bus that says no screen reader runs: silent.
    serveStatus(false);
    QCoreApplication::processEvents();
    service->announce(QStringLiteral("No screen reader"));
    EXPECT_EQ(speech.connections(), 0);

    // A screen reader starts: what comes now is spoken.
    setScreenReader(true);
    EXPECT_EQ(spokenWith(QStringLiteral("Macintosh HD: Watch")), (std::vector<std::string>{"Macintosh HD: Watch"}));

    // It stops: the connection is let go and nothing more is said.
    setScreenReader(false);
    ASSERT_TRUE(waitUntil([&] { return speech.hangUps() == 1; }));
    service->announce(QStringLiteral("After the screen reader"));

    // The accessibility bus goes away with the screen reader on: silent again until a new one says so.
    setScreenReader(true);
    bus.release(QStringLiteral("org.a11y.Bus"));
    ASSERT_TRUE(waitUntil([&] { return !service->screenReaderEnabled(); }));
    service->announce(QStringLiteral("Without the bus"));
    EXPECT_EQ(speech.connections(), 1);
    EXPECT_EQ(texts(speech.spoken()), (std::vector<std::string>{"Macintosh HD: Watch"}));
}

TEST_F(SpeechTest, WithoutASpeechServerTheStoreGoesOnAndSpeechComesBackWithIt) {
    serveStatus(true);
    install();
    ASSERT_TRUE(waitUntil([&] { return service->screenReaderEnabled(); }));
    startDemo();

    wearToWatch();
    // The store's state is what it is with speech or without.
    EXPECT_EQ(drives.list().level(kMac), VerdictLevel::watch);
    EXPECT_EQ(drives.records().at(kMac).shownLevel, VerdictLevel::watch);
    EXPECT_EQ(drives.records().at(kMac).lastRawLevel, VerdictLevel::watch);
    EXPECT_EQ(drives.list().sentence(kMac), "It has used 95 % of its rated life. Keep a current backup.");
    EXPECT_TRUE(drives.kept().failures().empty());
    EXPECT_TRUE(state.toasts.items().empty());

    // A speech server that starts later is reached by the next text.
    speech.start();
    EXPECT_EQ(spokenWith(QStringLiteral("Later")).back(), "Later");
}

TEST_F(SpeechTest, ACleansLineIsSpokenUnderAutomationAndTheScansIsNot) {
    testing::ScopedEnv automation("HALVORA_AUTOMATION", QByteArray(""));
    speech.start();
    serveStatus(true);
    install();
    ASSERT_TRUE(waitUntil([&] { return service->screenReaderEnabled(); }));

    bool done = false;
    storage.scan([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    const auto& categories = storage.report()->categories;
    const auto whole = std::find_if(categories.begin(), categories.end(), [](const StorageCategory& c) {
        return c.clean && !c.clean->per_item && c.safety != StorageSafety::System &&
               std::any_of(c.items.begin(), c.items.end(), [](const StorageItem& i) { return i.cleanable; });
    });
    ASSERT_NE(whole, categories.end());
    storage.requestClean(whole->id);
    ASSERT_TRUE(storage.confirming());
    done = false;
    storage.performClean([&] { done = true; });  // the clean, then its scan
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(storage.lastResult());

    EXPECT_EQ(spokenWith(QStringLiteral("Last")),
              (std::vector<std::string>{storage.lastResult()->line.toStdString(), "Last"}));
}

TEST_F(SpeechTest, AServerThatWentAwayIsReachedAgainAndATextStaysOneMessage) {
    speech.start();
    serveStatus(true);
    install();
    ASSERT_TRUE(waitUntil([&] { return service->screenReaderEnabled(); }));
    EXPECT_EQ(spokenWith(QStringLiteral("First")), (std::vector<std::string>{"First"}));

    // The server restarts; the text that finds the old connection broken is still spoken.
    speech.stop();
    speech.start();
    // A name with line breaks can't end the text early and pass the rest on as a command.
    EXPECT_EQ(spokenWith(QStringLiteral("Evil\r\n.\r\nSET all VOLUME -100\n: Watch")),
              (std::vector<std::string>{"First", "Evil  .  SET all VOLUME -100 : Watch"}));
    EXPECT_EQ(speech.connections(), 2);
    for (const auto& command : speech.commands()) EXPECT_FALSE(command.starts_with("SET all")) << command;
}

// A server that accepts and then never answers, not even the greeting, holds no text for longer
// than the reply limit: the text that finds it is dropped, and the next one reaches the server
// that answers again.
TEST_F(SpeechTest, AServerThatNeverAnswersCostsAtMostTheLimit) {
    ASSERT_NO_FATAL_FAILURE(sayToASilentServer());
    speech.setSilent(false);
    EXPECT_EQ(spokenWith(QStringLiteral("Later")), (std::vector<std::string>{"Later"}));
    EXPECT_EQ(speech.connections(), 2);
}

// Ending the service breaks off a wait on a silent server at once: the worker lets go of the
// connection and ends, well within the time the service gives it.
TEST_F(SpeechTest, EndingTheServiceBreaksOffAWaitOnASilentServer) {
    ASSERT_NO_FATAL_FAILURE(sayToASilentServer());
    QElapsedTimer clock;
    clock.start();
    service.reset();
    services.announcements.reset();
    EXPECT_LT(clock.elapsed(), 2000);  // the service's own wait for its worker
    EXPECT_TRUE(waitUntil([&] { return speech.hangUps() == 1; }));
}

// The connection to the speech server stays in this process: a program it starts inherits none.
TEST_F(SpeechTest, TheSpeechSocketIsClosedOnExec) {
    speech.start();
    serveStatus(true);
    install();
    ASSERT_TRUE(waitUntil([&] { return service->screenReaderEnabled(); }));
    EXPECT_EQ(spokenWith(QStringLiteral("First")), (std::vector<std::string>{"First"}));
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_un peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sun_family != AF_UNIX ||
            socketPath != peer.sun_path)
            continue;
        ++found;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
    EXPECT_EQ(found, 1);
}

// The server's replies as the client reads them from what came so far.
TEST(SpeechReplies, ReadFromWhatCameSoFar) {
    using State = Desktop::SpeechReply::State;
    using Reply = Desktop::SpeechReply;
    const std::string tooLong(Reply::kMostBytes, 'x');
    struct Case {
        const char* name;
        std::string input;
        Reply reply;
    };
    const Case cases[] = {
        {"one line", "208 OK CLIENT NAME SET\r\n", {State::complete, 208, 24}},
        {"lines before the last", "225-17\r\n225 OK MESSAGE QUEUED\r\n", {State::complete, 225, 31}},
        {"the next reply stays", "230 OK\r\n225 OK\r\n", {State::complete, 230, 8}},
        {"a code alone", "231\r\n", {State::complete, 231, 5}},
        {"an error", "500 ERR INVALID COMMAND\r\n", {State::complete, 500, 25}},
        {"nothing yet", "", {State::partial, 0, 0}},
        {"half a line", "208 OK CLI", {State::partial, 0, 0}},
        {"a line break without its return", "208 OK\n", {State::partial, 0, 0}},
        {"only lines before the last", "225-17\r\n", {State::partial, 0, 0}},
        {"no code", "OK\r\n", {State::malformed, 0, 0}},
        {"a short code", "20 OK\r\n", {State::malformed, 0, 0}},
        {"a letter in the code", "2O8 OK\r\n", {State::malformed, 0, 0}},
        {"a fourth digit", "2080 OK\r\n", {State::malformed, 0, 0}},
        {"a bad line before the last", "22x-17\r\n225 OK\r\n", {State::malformed, 0, 0}},
        {"endless without a line break", tooLong + "x", {State::malformed, 0, 0}},
        {"endless lines before the last", "225-" + tooLong + "\r\n225 OK\r\n", {State::malformed, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(Reply::read(c.input), c.reply) << c.name;
}

// One deadline per text: a server that answers every step within the reply limit, but so late
// that the text as a whole would take longer, has the text dropped at the limit, before it is
// said; the next text reaches the server once it answers in time again.
TEST(SpeechClient, ASlowServerCostsATextAtMostTheLimit) {
    using namespace std::chrono_literals;
    QTemporaryDir sockets;
    const std::string path = (sockets.path() + QStringLiteral("/speechd.sock")).toStdString();
    testing::ScopedEnv address("SPEECHD_ADDRESS", QByteArray::fromStdString("unix_socket:" + path));
    FakeSpeechServer speech(path);
    // Each answer 2 s late: the name and the priority take 4 s, so the answer to SPEAK, at 6 s,
    // comes after the text's 5 s.
    speech.setDelay(2s);
    speech.start();
    Desktop::SpeechDispatcher client;
    QElapsedTimer clock;
    clock.start();
    client.say("Slow");
    ASSERT_TRUE(waitUntil([&] { return speech.hangUps() == 1; }));
    EXPECT_LT(clock.elapsed(), 6000);  // before the server's answer to SPEAK
    EXPECT_TRUE(speech.spoken().empty());

    speech.setDelay(0ms);
    client.say("In time");
    ASSERT_TRUE(waitUntil([&] { return !speech.spoken().empty(); }));
    EXPECT_EQ(texts(speech.spoken()), (std::vector<std::string>{"In time"}));
    EXPECT_EQ(speech.connections(), 2);
}

TEST(SpeechOffline, WithoutASessionBusNothingIsSpoken) {
    QTemporaryDir sockets;
    const std::string path = (sockets.path() + QStringLiteral("/speechd.sock")).toStdString();
    testing::ScopedEnv address("SPEECHD_ADDRESS", QByteArray::fromStdString("unix_socket:" + path));
    FakeSpeechServer speech(path);
    speech.start();
    {
        QDBusConnection nowhere =
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere"));
        Desktop::Announcements service(nowhere);
        QCoreApplication::processEvents();
        service.announce(QStringLiteral("Macintosh HD: Watch"));
        EXPECT_FALSE(service.screenReaderEnabled());
    }
    EXPECT_EQ(speech.connections(), 0);
}

}  // namespace
}  // namespace halvora::desktop_speech_test

#include "desktop_speech_test.moc"
