// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bridge/EngineCall.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "zelvar_ffi.h"

namespace halvora {

EngineError::EngineError(zelvar::error::Error error)
    : code_(error.code()), error_(std::move(error)), message_(error_->message()) {}

EngineError::EngineError(std::int64_t code, std::optional<zelvar::error::Kind> kind, std::string message)
    : code_(code), message_(std::move(message)) {
    if (kind) error_ = zelvar::error::Error(*kind, message_);
}

std::optional<zelvar::error::Kind> EngineError::errorKind() const {
    if (!error_) return std::nullopt;
    return error_->kind();
}

zelvar::error::Error EngineError::record() const { return error_.value_or(zelvar::error::Error::internal(message_)); }

EngineError EngineError::ofStatus(std::int32_t status, std::string message) {
    return {status, status == -1 ? std::nullopt : std::optional(zelvar::error::Kind::Internal), std::move(message)};
}

EngineError engineError(std::int32_t status, const char* json) {
    if (auto decoded = detail::readError(json)) return *decoded;
    // No error text, or one that doesn't read: the status alone.
    return EngineError::ofStatus(status, "The drive engine failed (code " + std::to_string(status) + ").");
}

namespace {

std::atomic<long> boxesAlive{0};

// Gives back delayed references on one background thread. It is never torn down: handles may be
// let go during the process's own teardown, and whatever is still pending when the process ends
// simply ends with it.
class Reaper {
public:
    static Reaper& shared() {
        static Reaper* reaper = new Reaper;
        return *reaper;
    }

    void schedule(std::chrono::steady_clock::time_point when, std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            if (!started_) {
                std::thread([this] { run(); }).detach();
                started_ = true;
            }
            pending_.emplace(when, std::move(work));
        }
        wake_.notify_all();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (pending_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto first = pending_.begin();
            if (std::chrono::steady_clock::now() < first->first) {
                wake_.wait_until(lock, first->first);
                continue;
            }
            auto work = std::move(first->second);
            pending_.erase(first);
            lock.unlock();
            work();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> pending_;
    bool started_ = false;
};

}  // namespace

CallbackBox::CallbackBox(Call call) : call(std::move(call)) { boxesAlive.fetch_add(1); }

CallbackBox::~CallbackBox() { boxesAlive.fetch_sub(1); }

CallbackBox::Ref CallbackBox::make(Call call) { return Ref(new CallbackBox(std::move(call))); }

void CallbackBox::retain() { refs_.fetch_add(1, std::memory_order_relaxed); }

void CallbackBox::release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void* CallbackBox::retainForEngine() {
    retain();
    return this;
}

void CallbackBox::releaseNow(void* context) {
    if (context) static_cast<CallbackBox*>(context)->release();
}

void CallbackBox::releaseLater(void* context, std::chrono::milliseconds delay) {
    if (!context) return;
    Reaper::shared().schedule(std::chrono::steady_clock::now() + delay, [context] { releaseNow(context); });
}

void CallbackBox::trampoline(void* user, const char* text) {
    if (!user || !text) return;
    auto* box = static_cast<CallbackBox*>(user);
    // Nothing may unwind into the engine's C frames.
    try {
        box->call(std::string(text));
    } catch (...) {
    }
}

long CallbackBox::alive() { return boxesAlive.load(); }

namespace detail {

std::optional<EngineError> readError(const char* json) {
    if (!json) return std::nullopt;
    try {
        return EngineError(EngineJSON::decode<zelvar::error::Error>(std::string(json)));
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

void EngineText::reset() {
    if (p_) zv_string_free(p_);
    p_ = nullptr;
}

std::string resultText(std::int32_t status, EngineText& json, EngineText& err) {
    if (status != 0) {
        EngineError error = engineError(status, err.get());
        json.reset();
        err.reset();
        throw error;
    }
    std::string text = json.get() ? std::string(json.get()) : std::string("null");
    json.reset();
    err.reset();
    return text;
}

void check(std::int32_t status, EngineText& err) {
    if (status != 0) {
        EngineError error = engineError(status, err.get());
        err.reset();
        throw error;
    }
    err.reset();
}

}  // namespace detail

}  // namespace halvora
