// Work that takes time (engine calls, tool runs) runs on a thread of its own and hands its outcome
// back to the main thread, so the main thread never blocks on it.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

namespace halvora {

// A value, or the failure that took its place.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

// Runs `action` on the main thread's event loop later, unless `receiver` is gone by then. Safe to
// call from any thread; `receiver` must have been made on the main thread.
template <class R>
void onMain(QPointer<R> receiver, std::function<void()> action) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [receiver = std::move(receiver), action = std::move(action)] {
            if (receiver) action();
        },
        Qt::QueuedConnection);
}

// Runs `work` on a background thread and `done` with its outcome on the main thread. `work` must
// not touch main-thread state; everything it needs travels in its captures. Whatever `work`
// captures is released on the background thread before `done` is posted.
template <class T>
void inBackground(QObject* receiver, std::function<T()> work, std::function<void(Outcome<T>)> done) {
    QPointer<QObject> guard(receiver);
    std::thread([guard = std::move(guard), work = std::move(work), done = std::move(done)]() mutable {
        Outcome<T> outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        work = nullptr;
        onMain(std::move(guard),
               [done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
    }).detach();
}

// Stores a whole new value of an observed property; true when it differs from the stored one, so
// the caller tells observers only then.
template <class T>
bool assignChanged(T& stored, T value) {
    if (value == stored) return false;
    stored = std::move(value);
    return true;
}

// The user-facing text of a failure: an engine error's message, else the exception's own text.
QString failureText(const std::exception_ptr& error);

}  // namespace halvora
