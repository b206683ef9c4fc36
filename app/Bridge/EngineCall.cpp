// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bridge/EngineCall.hpp"

#include "zelvar_ffi.h"

namespace halvora {

// Carries errors, texts and callbacks across the boundary between C++ and the engine's C
// interface. On failure the engine's error text is decoded into an EngineError, or one is made
// from the status alone. Texts from the engine are copied into std::string and then freed, while
// callbacks enter through a trampoline that holds a counted box for the length of the call and
// lets no exception out.
EngineError::EngineError(zelvar::error::Error error)
    : code_(error.code()), error_(std::move(error)), message_(error_->message()) {}

EngineError::EngineError(std::int64_t code, std::optional<zelvar::error::Kind> kind, std::string message)
    : code_(code), message_(std::move(message)) {
    // Builds the error from message_, because `message` has already been moved from. Without a
    // kind error_ stays empty, and record() later supplies an internal error.
    if (kind) error_ = zelvar::error::Error(*kind, message_);
}

std::optional<zelvar::error::Kind> EngineError::errorKind() const {
    if (!error_) return std::nullopt;
    return error_->kind();
}

zelvar::error::Error EngineError::record() const { return error_.value_or(zelvar::error::Error::internal(message_)); }

// A usage status gets no kind, so errorKind() returns none for it; other statuses count as
// internal.
EngineError EngineError::ofStatus(std::int32_t status, std::string message) {
    return {status, status == ZV_EUSAGE ? std::nullopt : std::optional(zelvar::error::Kind::Internal),
            std::move(message)};
}

EngineError engineError(std::int32_t status, const char* json) {
    if (auto decoded = detail::readError(json)) return *decoded;
    // No error text, or one that doesn't read: the status alone.
    return EngineError::ofStatus(status, "The drive engine failed (code " + std::to_string(status) + ").");
}

namespace {

std::atomic<long> boxesAlive{0};

}  // namespace

CallbackBox::CallbackBox(Call call) : call(std::move(call)) { boxesAlive.fetch_add(1); }

CallbackBox::~CallbackBox() { boxesAlive.fetch_sub(1); }

CallbackBox::Ref CallbackBox::make(Call call) { return Ref(new CallbackBox(std::move(call))); }

void CallbackBox::retain() { refs_.fetch_add(1, std::memory_order_relaxed); }

// fetch_sub returns the count before the step: from 2 it returns 2 and the box stays, from 1 it
// returns 1 and the box is deleted. The acquire-release order makes other threads' last uses of
// the box visible before the delete.
void CallbackBox::release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void* CallbackBox::retainForEngine() {
    retain();
    return this;
}

void CallbackBox::releaseForEngine(void* context) {
    if (context) static_cast<CallbackBox*>(context)->release();
}

void CallbackBox::trampoline(void* user, const char* text) {
    if (!user || !text) return;
    auto* box = static_cast<CallbackBox*>(user);
    // The engine's reference holds until the free returns, and a closure may let its own handle go
    // from inside: the call keeps the box for itself until it returns.
    box->retain();
    const Ref held(box);
    // Nothing may unwind into the engine's C frames.
    try {
        box->call(std::string(text));
    } catch (...) {
    }
}

long CallbackBox::alive() { return boxesAlive.load(); }

namespace detail {

// Only a decoding failure counts as "no error here"; other exceptions pass through to the caller.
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
    // Cleared after the free, so a second reset does nothing.
    p_ = nullptr;
}

std::string resultText(std::int32_t status, EngineText& json, EngineText& err) {
    if (status != ZV_OK) {
        // The error must be built before the resets, since err.get() points into the text that
        // reset frees.
        EngineError error = engineError(status, err.get());
        json.reset();
        err.reset();
        throw error;
    }
    // A success without a text reads as JSON null, so decoding into an optional gives none. The
    // copy is taken before the reset frees the original.
    std::string text = json.get() ? std::string(json.get()) : std::string("null");
    json.reset();
    err.reset();
    return text;
}

void check(std::int32_t status, EngineText& err) {
    if (status != ZV_OK) {
        EngineError error = engineError(status, err.get());
        err.reset();
        throw error;
    }
    err.reset();
}

}  // namespace detail

}  // namespace halvora
