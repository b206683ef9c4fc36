// SPDX-License-Identifier: GPL-3.0-or-later
// The calls of one callback, which may come on any thread, counted so that whoever lets the
// callback go knows when none is running or can come.
//
// Closing the gate refuses every later call and waits for the calls under way on other threads;
// it can't wait for a call on its own thread (a close from inside the callback). Once no call is
// under way the gate's `last` action runs, exactly once: at the close, or at the end of the
// closing thread's own call. A gate that is never closed, or never armed with one, never runs it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvar {

class CallGate {
public:
    CallGate() = default;
    CallGate(const CallGate&) = delete;
    CallGate& operator=(const CallGate&) = delete;

    // Gives the gate its `last` action, before it is closed. Whoever hands a callback's context
    // out arms the gate only once what calls it has surely started: a start that fails leaves the
    // context to its caller, and nothing runs for it.
    void arm(std::function<void()> last);

    // Runs `call` unless the gate is closed; whether it ran. The gate must outlive the call.
    template <class F>
    bool run(F&& call) {
        if (!enter()) return false;
        struct Leave {
            CallGate& gate;
            ~Leave() { gate.leave(); }
        } leave{*this};
        call();
        return true;
    }

    // Refuses later calls and returns once none runs on another thread. Must not be called while
    // holding anything a call under way waits for.
    void close();

private:
    bool enter();
    void leave();
    // With the lock held: whether `last` is now due on thread `me`; it is then run once the lock
    // is let go.
    bool due(std::thread::id me);

    std::mutex mu_;
    std::condition_variable left_;
    // One entry per call under way (a thread whose call makes another appears twice).
    std::vector<std::thread::id> inside_;
    bool closed_ = false;
    std::thread::id closer_;
    bool ended_ = false;
    std::function<void()> last_;
};

}  // namespace zelvar
