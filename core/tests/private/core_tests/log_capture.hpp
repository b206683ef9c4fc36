// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's log, caught for a test: every message at `least` and above while it lives, each as
// one line "<level> <message>" (level 0 debug to 3 error). Nothing is caught once it is gone.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "support/log.hpp"

namespace log_capture {

class LogCapture {
public:
    explicit LogCapture(zelvar::log::Level least = zelvar::log::Level::debug) {
        zelvar::log::set_sink(&LogCapture::take, this, least);
    }
    ~LogCapture() { zelvar::log::set_sink(nullptr, nullptr, zelvar::log::Level::debug); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        const std::lock_guard lock(mu_);
        return text_;
    }
    bool has(const std::string& part) const { return text().find(part) != std::string::npos; }

private:
    static void take(void* user, std::int32_t level, const char* message) {
        auto* self = static_cast<LogCapture*>(user);
        const std::lock_guard lock(self->mu_);
        self->text_ += std::to_string(level) + " " + message + "\n";
    }
    mutable std::mutex mu_;
    std::string text_;
};

}  // namespace log_capture
