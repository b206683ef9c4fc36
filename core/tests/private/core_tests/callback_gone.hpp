// SPDX-License-Identifier: GPL-3.0-or-later
// Tells a test when the engine has let go of a callback: captured (as a shared_ptr) by the
// callback and by nothing else, it is destroyed with the callback's last copy, and from then on no
// call of that callback can come.
#pragma once

#include <future>

namespace callback_gone {

class CallbackGone {
public:
    CallbackGone() = default;
    CallbackGone(const CallbackGone&) = delete;
    CallbackGone& operator=(const CallbackGone&) = delete;
    ~CallbackGone() { gone_.set_value(); }

    // Ready once this object is gone; take it before handing the object over.
    std::future<void> future() { return gone_.get_future(); }

private:
    std::promise<void> gone_;
};

}  // namespace callback_gone
