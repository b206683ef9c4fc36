// SPDX-License-Identifier: GPL-3.0-or-later
// A local update host for the tests: an HTTP/1.1 server on 127.0.0.1 at a free port, each
// connection on a thread of its own (a client may open one ahead and leave it idle), that answers
// each path as told (any status, any body, with or without a Content-Length, at once or dripped a
// byte at a time, or not at all: no answer, or a body that stops halfway) and remembers the requests' User-Agent headers and how much of each answer's
// body went out before the client let go. Paths it was told nothing about get 404.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvora::testing {

// A one-connection-at-a-time HTTP/1.1 host on the loopback address that answers each path as
// told and remembers the requests' User-Agent headers.
class TestHost {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        std::optional<qint64> announced;  // the Content-Length sent; none: the body ends with the connection
        qint64 filler = 0;                 // bytes sent after the body, at most 32 MiB a second
        std::chrono::milliseconds drip{0};  // the pause after each byte of the body; 0: all at once
        std::string headers;               // more header lines, each ending in CRLF
        bool silent = false;               // nothing at all is sent: the request is held
        std::optional<qint64> stall;       // the body stops after this many bytes, held open

        Answer(int status = 200, QByteArray body = {}, std::optional<qint64> announced = std::nullopt)
            : status(status), body(std::move(body)), announced(announced) {}
        Answer withFiller(qint64 bytes) && {
            filler = bytes;
            return std::move(*this);
        }
        Answer dripped(std::chrono::milliseconds pause) && {
            drip = pause;
            return std::move(*this);
        }
        Answer withHeader(const std::string& line) && {
            headers += line + "\r\n";
            return std::move(*this);
        }
        Answer unanswered() && {
            silent = true;
            return std::move(*this);
        }
        Answer stalledAfter(qint64 bytes) && {
            stall = bytes;
            return std::move(*this);
        }
    };

    TestHost() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TestHost() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        {
            // Connections still open (an idle one the client keeps) end now.
            std::lock_guard lock(mutex_);
            for (const int client : clients_) ::shutdown(client, SHUT_RDWR);
        }
        for (std::thread& worker : workers_) worker.join();
        for (const int client : clients_) ::close(client);
        ::close(listener_);
    }

    QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_)); }
    void answer(const std::string& path, Answer a) {
        std::lock_guard lock(mutex_);
        answers_[path] = std::move(a);
    }
    std::vector<std::string> userAgents() {
        std::lock_guard lock(mutex_);
        return agents_;
    }
    // How many bytes of the body (filler included) the last answer for the path got out before
    // the connection ended; none before it was asked for.
    std::optional<qint64> sent(const std::string& path) {
        std::lock_guard lock(mutex_);
        const auto it = sent_.find(path);
        return it == sent_.end() ? std::nullopt : std::optional(it->second);
    }

private:
    void serve() {
        while (!stopping_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            std::lock_guard lock(mutex_);
            clients_.push_back(client);
            workers_.emplace_back([this, client] { answer(client); });
        }
    }

    // Reads one request and answers it; the socket stays open (shut) until the host goes.
    void answer(int client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, std::size_t(n));
        }
        // A client that gave up before asking (a connection opened ahead and dropped) gets
        // nothing.
        if (request.rfind("GET ", 0) != 0 || request.find("\r\n\r\n") == std::string::npos) {
            ::shutdown(client, SHUT_RDWR);
            return;
        }
        const std::string path = request.substr(4, request.find(' ', 4) - 4);
        Answer a{404, "missing", std::nullopt};
        {
            std::lock_guard lock(mutex_);
            if (const auto it = answers_.find(path); it != answers_.end()) a = it->second;
            const auto at = request.find("User-Agent: ");
            if (at != std::string::npos) agents_.push_back(request.substr(at + 12, request.find("\r\n", at) - at - 12));
        }
        std::string head = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nConnection: close\r\n" + a.headers;
        const qint64 announced = a.announced.value_or(-1);
        if (a.announced) head += "Content-Length: " + std::to_string(announced) + "\r\n";
        head += "\r\n";
        if (!a.silent) ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
        const qint64 body = a.silent ? 0 : sendBody(client, a);
        // A host that holds the request sends nothing more until the client lets go.
        if (a.silent || a.stall)
            while (::recv(client, buffer, sizeof buffer, 0) > 0) {
            }
        {
            std::lock_guard lock(mutex_);
            sent_[path] = body;
        }
        ::shutdown(client, SHUT_WR);
        while (::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
        ::shutdown(client, SHUT_RDWR);
    }

    // Sends the body and the filler, in pieces the client may stop at any time; returns how much
    // went out.
    qint64 sendBody(int client, const Answer& a) {
        const qint64 total = a.stall ? std::min<qint64>(*a.stall, a.body.size()) : a.body.size() + a.filler;
        const std::size_t piece = a.drip.count() > 0 ? 1 : 64 * 1024;
        const QByteArray filler(qsizetype(std::min<qint64>(a.filler, qint64(piece))), 'x');
        qint64 done = 0;
        while (done < total && !stopping_) {
            const bool inBody = done < a.body.size();
            const char* bytes = inBody ? a.body.constData() + done : filler.constData();
            const qint64 left = std::min(inBody ? a.body.size() - done : total - done, total - done);
            const ssize_t n = ::send(client, bytes, std::size_t(std::min<qint64>(left, qint64(piece))), MSG_NOSIGNAL);
            if (n <= 0) break;
            done += n;
            if (a.drip.count() > 0) std::this_thread::sleep_for(a.drip);
            // The client's read-ahead limit reaches the network module's thread only after the
            // request has started, and loopback outruns a pause of the client's there: a client
            // that reads the filler to its end takes seconds, one that stops at its head doesn't.
            if (!inBody) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done;
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::vector<std::string> agents_;
    std::map<std::string, qint64> sent_;
    std::vector<int> clients_;          // every connection's socket, closed when the host goes
    std::vector<std::thread> workers_;  // one per connection
};

}  // namespace halvora::testing
