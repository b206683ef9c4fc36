// SPDX-License-Identifier: GPL-3.0-or-later
// A small expected-style result type: the engine reports failures as values.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace zelvar {

// Marks a value as an error, so that an Expected can tell failure from success even when T and E
// are the same type.
template <class E>
struct Unexpected {
    E error;
};

// The error is kept by value under its decayed type and becomes the function's own E only when the
// Expected is built, so a callee's error can be passed on by a caller with another, constructible
// error type.
template <class E>
Unexpected<std::decay_t<E>> fail(E&& e) {
    return Unexpected<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Expected {
public:
    using value_type = T;
    using error_type = E;

    Expected()
        requires std::is_default_constructible_v<T>
        : v_(std::in_place_index<0>) {}
    Expected(const T& v) : v_(std::in_place_index<0>, v) {}
    Expected(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
    // Takes whatever T can be built from. Expected itself and T are left out so that copies, moves
    // and plain values go to their own constructors.
    template <class U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, Expected> &&
                 !std::is_same_v<std::decay_t<U>, T>)
    Expected(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
    template <class G>
    Expected(Unexpected<G> u) : v_(std::in_place_index<1>, E(std::move(u.error))) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Asking for the side that isn't held throws std::bad_variant_access, so test has_value first.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

// Success carries no value here, so the error member exists even then: E must be default
// constructible, and error() on success gives a default E instead of throwing.
template <class E>
class [[nodiscard]] Expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Expected() = default;
    template <class G>
    Expected(Unexpected<G> u) : err_(E(std::move(u.error))), ok_(false) {}

    bool has_value() const { return ok_; }
    explicit operator bool() const { return ok_; }
    void value() const {}

    E& error() & { return err_; }
    const E& error() const& { return err_; }
    E&& error() && { return std::move(err_); }

private:
    E err_{};
    bool ok_ = true;
};

}  // namespace zelvar

// Propagates the error of an expression that yields an Expected; evaluates to
// nothing useful on success. Use TRY_ASSIGN when the value is wanted.
#define ZV_TRY(expr)                                                   \
    do {                                                               \
        auto zv_try_result_ = (expr);                                  \
        if (!zv_try_result_) return ::zelvar::fail(std::move(zv_try_result_).error()); \
    } while (0)

// The second step lets __LINE__ expand to its number before the names are pasted.
#define ZV_CONCAT_INNER(a, b) a##b
#define ZV_CONCAT(a, b) ZV_CONCAT_INNER(a, b)
// Expands to several statements in the caller's scope, so `lhs` may declare a variable, but an
// unbraced `if` can't hold it.
#define ZV_TRY_ASSIGN_IMPL(tmp, lhs, expr)                               \
    auto tmp = (expr);                                                   \
    if (!tmp) return ::zelvar::fail(std::move(tmp).error());             \
    lhs = std::move(tmp).value()
#define ZV_TRY_ASSIGN(lhs, expr) ZV_TRY_ASSIGN_IMPL(ZV_CONCAT(zv_try_tmp_, __LINE__), lhs, expr)
