// SPDX-License-Identifier: GPL-3.0-or-later
// The speech server's client: texts queued from any thread and spoken, in order, by one worker
// thread of its own that speaks the few lines of speech-dispatcher's protocol we need. The worker
// connects on the first text, keeps the connection, and connects again when the server went away.
//
// Every text has one deadline, the reply limit (5 s) from when the worker takes it up, and every
// step of it (connecting, saying hello, each command and its reply, connecting again after a
// broken connection) waits only until then: a server that answers slowly at every step, or
// stops answering, costs the text and no more than 5 s. The one wait the deadline can't break off
// is the lookup of a host name in SPEECHD_ADDRESS ("inet_socket:HOST:PORT"): it is left to the
// system's resolver and its own limits, with its defaults 10 s per name server that doesn't
// answer (two tries of 5 s). A numeric address, or the usual Unix socket, is not looked up. The
// connection is never inherited by programs we start.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace halvora::Desktop {

// The speech server's whole reply at the front of `input`, what came from it so far: any lines
// "NNN-…" and then the line "NNN …" that ends it, each ending in CR LF.
struct SpeechReply {
    enum class State {
        partial,    // its last line has not come yet
        complete,   // `code` and `length` tell the reply
        malformed,  // a line without a three-digit code, or more than kMostBytes without an end
    };
    // A reply is a few short lines; a server that sends more than this is not listened to.
    static constexpr std::size_t kMostBytes = 64 * 1024;

    State state = State::partial;
    int code = 0;            // the last line's
    std::size_t length = 0;  // the bytes the reply takes, its last CR LF included

    static SpeechReply read(std::string_view input);
    bool operator==(const SpeechReply&) const = default;
};

// The speech server's side: texts queued from any thread, spoken in order by one worker thread.
// The worker starts with the first text; the speech server's address is speech-dispatcher's own
// (SPEECHD_ADDRESS, else the user's default socket).
class SpeechDispatcher {
public:
    SpeechDispatcher();
    // Ends the worker, breaking off any wait on the server, and waits a moment for it.
    ~SpeechDispatcher();
    SpeechDispatcher(const SpeechDispatcher&) = delete;
    SpeechDispatcher& operator=(const SpeechDispatcher&) = delete;

    // Speaks one line of text (UTF-8) as a message; returns at once.
    void say(std::string text);
    // Closes the connection to the speech server, if there is one, once the texts before it are
    // spoken; the next text opens a new one.
    void hangUp();

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};

}  // namespace halvora::Desktop
