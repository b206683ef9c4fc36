// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/call_gate.hpp"

#include <algorithm>

namespace zelvar {

void CallGate::arm(std::function<void()> last) {
    std::lock_guard g(mu_);
    last_ = std::move(last);
}

bool CallGate::enter() {
    std::lock_guard g(mu_);
    if (closed_) return false;
    inside_.push_back(std::this_thread::get_id());
    return true;
}

void CallGate::leave() {
    bool run_last = false;
    {
        std::lock_guard g(mu_);
        const auto me = std::this_thread::get_id();
        inside_.erase(std::find(inside_.begin(), inside_.end(), me));
        run_last = due(me);
        left_.notify_all();
    }
    if (run_last) last_();
}

void CallGate::close() {
    bool run_last = false;
    {
        std::unique_lock g(mu_);
        closed_ = true;
        const auto me = std::this_thread::get_id();
        closer_ = me;
        left_.wait(g, [&] { return std::ranges::all_of(inside_, [&](std::thread::id t) { return t == me; }); });
        run_last = due(me);
    }
    if (run_last) last_();
}

bool CallGate::due(std::thread::id me) {
    // Only the closing thread runs it: a call on another thread that ends while the close waits
    // leaves it to the close, which returns only after it.
    if (!closed_ || !inside_.empty() || ended_ || me != closer_) return false;
    ended_ = true;
    return static_cast<bool>(last_);
}

}  // namespace zelvar
