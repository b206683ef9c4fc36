// SPDX-License-Identifier: GPL-3.0-or-later
#include "Desktop/DesktopSpeechClient.hpp"

#include <libspeechd.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace halvora::Desktop {

namespace {

using SpeechClock = std::chrono::steady_clock;
using Deadline = SpeechClock::time_point;

// How long the speech server may take over one text, from connecting to the reply to its last
// command, before the connection counts as broken.
constexpr std::chrono::seconds kSpeechReplyLimit{5};
// How long ending the service waits for the worker.
constexpr std::chrono::seconds kEndWait{2};
// Texts waiting for a server that is slow to answer; older ones are dropped past this.
constexpr std::size_t kMostWaiting = 16;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct FreeAddress {
    void operator()(SPDConnectionAddress* address) const { SPDConnectionAddress__free(address); }
};
using Address = std::unique_ptr<SPDConnectionAddress, FreeAddress>;

// The user part of the client's name, as the speech library gives it: the login name, reduced to
// characters that can't end the quoted name early.
std::string speechUserName() {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    std::string name;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        name = found->pw_name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
    return name.empty() ? std::string("user") : name;
}

// One connection to the speech server, speaking the few lines of its protocol we need. The
// library's own client waits for every reply without a limit, its handshake included, and its
// socket is inherited by the programs we start; here the socket is close-on-exec, and every wait
// ends at the text's deadline or as soon as the service ends (`wake` becomes readable).
class SpeechLink {
public:
    // Connected and introduced by `until`, or none when the server can't be reached or doesn't
    // answer in time.
    static std::unique_ptr<SpeechLink> open(int wake, Deadline until) {
        char* error = nullptr;
        const Address address(spd_get_default_address(&error));
        std::free(error);
        if (!address) return nullptr;
        auto link = std::unique_ptr<SpeechLink>(new SpeechLink(wake));
        if (!link->connect(*address, until)) return nullptr;
        if (!link->command("SET SELF CLIENT_NAME \"" + speechUserName() + ":halvora:announcements\"", until) ||
            !link->command("SET SELF PRIORITY message", until))
            return nullptr;
        return link;
    }

    ~SpeechLink() {
        if (fd_ >= 0) ::close(fd_);
    }
    SpeechLink(const SpeechLink&) = delete;
    SpeechLink& operator=(const SpeechLink&) = delete;

    // Speaks one line. A line break would end the text early and hand the rest to the server as
    // commands: none gets through, whatever the caller passed.
    bool say(const std::string& text, Deadline until) {
        std::string data;
        data.reserve(text.size() + 8);
        if (!text.empty() && text.front() == '.') data += '.';  // a lone "." would end the text
        for (const char c : text) data += c == '\r' || c == '\n' ? ' ' : c;
        data += "\r\n.";
        return command("SPEAK", until) && command(data, until);
    }

    // Whether the last failure was the server's silence (or the service ending) rather than a
    // broken connection, which a new one may mend at once.
    bool silent() const { return silent_; }

private:
    explicit SpeechLink(int wake) : wake_(wake) {}

    // Waits until the socket is ready for `events`; false past the deadline or when woken.
    bool wait(short events, Deadline until) {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SpeechClock::now()).count();
            if (left <= 0) break;
            pollfd fds[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
            const int n = ::poll(fds, 2, static_cast<int>(left));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || fds[1].revents != 0) break;
            if (n > 0) return true;
        }
        silent_ = true;
        return false;
    }

    bool connectTo(const sockaddr* address, socklen_t length, int family, Deadline until) {
        fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0) return false;
        if (::connect(fd_, address, length) == 0) return true;
        if (errno == EINPROGRESS && wait(POLLOUT, until)) {
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) return true;
        }
        ::close(fd_);
        fd_ = -1;
        return false;
    }

    bool connect(const SPDConnectionAddress& address, Deadline until) {
        if (address.method == SPD_METHOD_UNIX_SOCKET) {
            sockaddr_un local{};
            local.sun_family = AF_UNIX;
            const char* path = address.unix_socket_name;
            if (!path || std::strlen(path) >= sizeof local.sun_path) return false;
            std::strcpy(local.sun_path, path);
            return connectTo(reinterpret_cast<const sockaddr*>(&local), sizeof local, AF_UNIX, until);
        }
        if (address.method != SPD_METHOD_INET_SOCKET || !address.inet_socket_host) return false;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(address.inet_socket_port);
        // The resolver's own limits bound this lookup, not the deadline (see the header).
        if (::getaddrinfo(address.inet_socket_host, port.c_str(), &hints, &found) != 0) return false;
        bool connected = false;
        for (const addrinfo* a = found; a && !connected && !silent_; a = a->ai_next)
            connected = connectTo(a->ai_addr, a->ai_addrlen, a->ai_family, until);
        ::freeaddrinfo(found);
        return connected;
    }

    bool send(std::string_view bytes, Deadline until) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!wait(POLLOUT, until)) return false;
            } else {
                return false;
            }
        }
        return true;
    }

    // The code of the server's whole reply.
    std::optional<int> reply(Deadline until) {
        for (;;) {
            const SpeechReply read = SpeechReply::read(input_);
            if (read.state == SpeechReply::State::malformed) return std::nullopt;
            if (read.state == SpeechReply::State::complete) {
                input_.erase(0, read.length);
                return read.code;
            }
            char chunk[1024];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                input_.append(chunk, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!wait(POLLIN, until)) return std::nullopt;
            } else {
                return std::nullopt;  // the server went away
            }
        }
    }

    // Sends one line and takes its reply; true when the server accepted it (a 2xx code).
    bool command(std::string_view line, Deadline until) {
        std::string bytes(line);
        bytes += "\r\n";
        if (!send(bytes, until)) return false;
        const auto code = reply(until);
        return code && *code >= 200 && *code < 300;
    }

    int fd_ = -1;
    int wake_;
    std::string input_;
    bool silent_ = false;
};

// Speaks on the open connection, opening one first when there is none, all of it by the text's
// one deadline. A connection that broke (the server went away) is replaced once, so the text that
// found it broken is still spoken if the deadline allows; a server that is slow or stopped
// answering costs the text, and no more than the reply limit.
void speak(std::unique_ptr<SpeechLink>& link, const std::string& text, int wake) {
    const Deadline until = SpeechClock::now() + kSpeechReplyLimit;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!link) link = SpeechLink::open(wake, until);
        if (!link) return;
        if (link->say(text, until)) return;
        const bool silent = link->silent();
        link.reset();
        if (silent) return;
    }
}

}  // namespace

SpeechReply SpeechReply::read(std::string_view input) {
    for (std::size_t at = 0;;) {
        const std::size_t end = input.find("\r\n", at);
        if (end == std::string_view::npos || end + 2 > kMostBytes) break;
        const std::string_view line = input.substr(at, end - at);
        if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2]))
            return {State::malformed, 0, 0};
        at = end + 2;
        if (line.size() > 3 && line[3] == '-') continue;
        if (line.size() > 3 && line[3] != ' ') return {State::malformed, 0, 0};
        return {State::complete, (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'), at};
    }
    return {input.size() > kMostBytes ? State::malformed : State::partial, 0, 0};
}

// ---- SpeechDispatcher ----

struct SpeechDispatcher::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::optional<std::string>> work;  // a text to speak, or none to hang up
    bool stopping = false;
    bool ended = false;
    // Readable once the service ends: every wait on the server ends with it.
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    Shared() = default;
    ~Shared() {
        if (wake >= 0) ::close(wake);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
};

SpeechDispatcher::SpeechDispatcher() : shared_(std::make_shared<Shared>()) {}

SpeechDispatcher::~SpeechDispatcher() {
    if (!worker_.joinable()) return;
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    if (shared_->wake >= 0) ::eventfd_write(shared_->wake, 1);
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
    std::unique_ptr<SpeechLink> link;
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
            speak(link, *next, shared->wake);
        else
            link.reset();
    }
    link.reset();
    std::lock_guard lock(shared->mutex);
    shared->ended = true;
    shared->changed.notify_all();
}

}  // namespace halvora::Desktop
