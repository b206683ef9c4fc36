// SPDX-License-Identifier: GPL-3.0-or-later
// A value handed between threads: every read and write happens under its own lock, and the lock
// is held for nothing else.
#pragma once

#include <mutex>
#include <utility>

namespace halvora {

template <class T>
class LockedValue {
public:
    explicit LockedValue(T value = T{}) : value_(std::move(value)) {}

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

}  // namespace halvora
