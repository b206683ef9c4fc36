// SPDX-License-Identifier: GPL-3.0-or-later
// What every call of the engine shares: its error, the holder of the closures the engine calls
// back, the delivery of callback values to another thread, and the texts the engine hands out.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "Bridge/EngineJSON.hpp"
#include "support/error.hpp"

namespace halvora {

// A failed engine call: the engine's error, or one the bridge makes when the engine gave none.
class EngineError : public std::exception {
public:
    EngineError() = default;
    // The engine's error, as its C interface wrote it.
    explicit EngineError(zelvar::error::Error error);
    // One the bridge makes: the call's status for the code, the engine's kind of error where one fits
    // (none for a call the engine never answered), and the sentence.
    EngineError(std::int64_t code, std::optional<zelvar::error::Kind> kind, std::string message);
    // The bridge's error for a call that failed with `status` and no error text that reads: internal,
    // or of no kind for ZV_EUSAGE, a call the engine refused to take (a null handle or argument).
    static EngineError ofStatus(std::int32_t status, std::string message);

    // The user-facing description is the message, verbatim.
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }
    std::int64_t code() const { return code_; }
    // The engine's kind of error; none for one the bridge made without one.
    std::optional<zelvar::error::Kind> errorKind() const;
    // Whether the system refused this user what the call needed.
    bool refused() const { return errorKind() == zelvar::error::Kind::PermissionDenied; }
    // As the engine keeps it; of the kind internal where the bridge made it without one.
    zelvar::error::Error record() const;

    bool operator==(const EngineError& o) const {
        return code_ == o.code_ && error_ == o.error_ && message_ == o.message_;
    }

private:
    std::int64_t code_ = 0;
    std::optional<zelvar::error::Error> error_;
    std::string message_;
};

namespace coding {

// The engine's error text, read and written by the engine's own table.
template <>
struct EngineTable<zelvar::error::Error> {
    static zelvar::json::Read<zelvar::error::Error> read(zelvar::json::Parser& p) {
        return zelvar::error::read_error(p);
    }
    static void write(zelvar::json::Writer& w, const zelvar::error::Error& e) { zelvar::error::write_json(w, e); }
};

}  // namespace coding

// The error of a failed call from its status and the engine's error text (NULL when it wrote
// none). Never fails; does not free the text.
EngineError engineError(std::int32_t status, const char* json);

// Holds a closure the engine calls back through `trampoline`; the box's address is the
// callback's user pointer. Boxes are counted by reference: the wrapper holds one, and the
// engine's use holds one more, given back at once when a start fails, else by the engine's
// destroy-notify (`releaseForEngine`) once no callback can come, or when a storage scan returns.
// A call under way holds one of its own besides, so a closure that lets its own handle go still
// finds its box until it returns.
class CallbackBox {
public:
    using Call = std::function<void(std::string)>;

    // A new box with one reference, owned by the returned holder.
    class Ref;
    static Ref make(Call call);

    // Takes the extra reference carried by the returned user pointer.
    void* retainForEngine();
    // Gives back the extra reference of a user pointer: the engine's destroy-notify.
    static void releaseForEngine(void* context);

    // The C function handed to the engine: copies the text and calls the box's closure on the
    // calling thread; ignores a NULL user pointer or text.
    static void trampoline(void* user, const char* text);

    // Boxes alive in the process, for leak checks.
    static long alive();

    const Call call;

private:
    explicit CallbackBox(Call call);
    ~CallbackBox();
    void retain();
    void release();

    std::atomic<long> refs_{1};
};

class CallbackBox::Ref {
public:
    explicit Ref(CallbackBox* box) : box_(box) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (box_) box_->release();
    }
    CallbackBox* operator->() const { return box_; }

private:
    CallbackBox* box_;
};

// Callbacks run on the engine's threads, sometimes synchronously inside a call the receiving
// thread itself made (watch start, fixture commands, pause and resume). A receiver therefore never
// handles or waits for a delivery there: `post` hands a closure to the receiving thread's queue and
// returns at once, and the delivered value travels with it as a copy.
using Post = std::function<void(std::function<void()>)>;

template <class T>
std::function<void(T)> postTo(Post post, std::function<void(T)> receiver) {
    return [post = std::move(post), receiver = std::move(receiver)](T value) {
        post([receiver, value = std::move(value)]() mutable { receiver(std::move(value)); });
    };
}

namespace detail {

// The engine's error text read as an EngineError; none when there is no text or it doesn't read.
std::optional<EngineError> readError(const char* json);

// One text the engine hands out through an out-pointer; freed exactly once with zv_string_free.
class EngineText {
public:
    EngineText() = default;
    EngineText(const EngineText&) = delete;
    EngineText& operator=(const EngineText&) = delete;
    ~EngineText() { reset(); }

    char** out() { return &p_; }
    const char* get() const { return p_; }
    void reset();

private:
    char* p_ = nullptr;
};

// After a call that answers with a text: fails with the call's EngineError when the status isn't 0,
// else returns a copy of the text, or "null" when there is none. Frees both texts either way.
std::string resultText(std::int32_t status, EngineText& json, EngineText& err);

// After a call without a result text.
void check(std::int32_t status, EngineText& err);

}  // namespace detail

}  // namespace halvora
