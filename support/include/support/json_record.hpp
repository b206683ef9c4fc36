// SPDX-License-Identifier: GPL-3.0-or-later
// Record field tables. A record's members are declared once, one line each,
// and each line ties a JSON name to the member it is read into and written from:
//
//     constexpr json::Record kUsbInfo{
//         "struct UsbInfo",
//         json::field<&UsbInfo::vendor_id>("vendor_id").omit_empty(),
//         json::field<&UsbInfo::uas>("uas"),
//     };
//
// The record's reader and its writer walk the same table: members are read by
// name (unknown keys skipped, a repeated key refused, required members checked,
// with the reader's usual messages) and written in table order. A member's type
// says how its value is read and written (numbers, booleans, texts, generic
// values, optionals taking null as none, lists of any of these); where the type
// doesn't say, the line names a reader function, an enumeration's names or the
// table of the record it holds.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/json.hpp"

namespace zelvar::json {

namespace record_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsList : std::false_type {};
template <class T, class A>
struct IsList<std::vector<T, A>> : std::true_type {};

template <class P>
struct MemberOf;
template <class C, class V>
struct MemberOf<V C::*> {
    using Class = C;
    using Value = V;
};

template <class V>
constexpr bool is_empty(const V& v) {
    if constexpr (IsOptional<V>::value)
        return !v.has_value();
    else if constexpr (std::is_same_v<V, bool>)
        return !v;
    else if constexpr (requires { v.empty(); })
        return v.empty();
    else
        return false;
}

}  // namespace record_detail

// ---------------------------------------------------------------- how values are read and written

// A value a codec reads or writes as one: no optional and no list, which the
// codec's callers unwrap (see read_with and write_with).
template <class V>
concept Single = !record_detail::IsOptional<V>::value && !record_detail::IsList<V>::value;

// The values read by their type: numbers, booleans, texts and generic values.
template <class V>
concept Typed = std::same_as<V, bool> || std::same_as<V, std::uint8_t> || std::same_as<V, std::uint16_t> ||
                std::same_as<V, std::uint32_t> || std::same_as<V, std::uint64_t> || std::same_as<V, std::int32_t> ||
                std::same_as<V, std::int64_t> || std::same_as<V, double> || std::same_as<V, std::string> ||
                std::same_as<V, Value>;

// By the value's own type.
struct Natural {
    using is_codec = void;

    template <Typed V>
    static Read<V> take(Parser& p) {
        if constexpr (std::is_same_v<V, Value>)
            return p.read_value();
        else
            return read_typed<V>(p);
    }
    template <Typed V>
    Status read(Parser& p, V& out) const {
        return assign(take<V>(p), out);
    }

    // Plain values through the writer; records through their write_json.
    template <Single V>
    void write(Writer& w, const V& v) const {
        if constexpr (requires { w.value(v); })
            w.value(v);
        else
            write_json(w, v);
    }
};

// `F` reads a V: `Status(Parser&, V&)`.
template <class V, class F>
concept ReadsInto = std::is_invocable_r_v<Status, const F&, Parser&, V&>;
// `F` gives a V: `Read<V>(Parser&)`.
template <class V, class F>
concept Gives = requires(const F& f, Parser& p) {
    { f(p) } -> std::same_as<Read<V>>;
};

// Through a reader function. Written by the value's own type.
template <class F>
struct ReadWith {
    using is_codec = void;

    F f;

    template <ReadsInto<F> V>
    Status read(Parser& p, V& out) const {
        return f(p, out);
    }
    template <Gives<F> V>
    Status read(Parser& p, V& out) const {
        return assign(f(p), out);
    }
    template <Single V>
    void write(Writer& w, const V& v) const {
        Natural{}.write(w, v);
    }
};

template <class E>
concept Enumeration = std::is_enum_v<E>;

// An enumeration kept as one of its names, listed in the order of its enumerators.
struct Names {
    using is_codec = void;

    const std::vector<std::string_view>* names;

    template <Enumeration E>
    Status read(Parser& p, E& out) const {
        auto i = p.read_enum(*names);
        if (!i) return fail(std::move(i).error());
        out = static_cast<E>(*i);
        return {};
    }
    template <Enumeration E>
    void write(Writer& w, E v) const {
        const auto i = static_cast<std::size_t>(v);
        w.value(i < names->size() ? (*names)[i] : std::string_view());
    }
};

namespace record_detail {

template <class Codec>
constexpr auto codec_of(Codec c) {
    if constexpr (requires { typename Codec::is_codec; })
        return c;
    else
        return ReadWith<Codec>{c};
}

}  // namespace record_detail

// Reads `out` with `codec`; an optional the codec doesn't read itself takes
// null as none, a list reads each element with the codec.
template <class Codec, class V>
Status read_with(const Codec& codec, Parser& p, V& out);

template <class T, class Codec>
Read<T> take_with(const Codec& codec, Parser& p) {
    if constexpr (requires { requires Gives<T, decltype(codec.f)>; }) {
        return codec.f(p);
    } else if constexpr (requires { codec.template take<T>(p); }) {
        return codec.template take<T>(p);
    } else {
        T v{};
        Status st = read_with(codec, p, v);
        if (!st) return fail(std::move(st).error());
        return v;
    }
}

template <class Codec, class V>
Status read_with(const Codec& codec, Parser& p, V& out) {
    if constexpr (requires { codec.read(p, out); }) {
        return codec.read(p, out);
    } else if constexpr (record_detail::IsOptional<V>::value) {
        return read_optional(p, out, [&](Parser& q) { return take_with<typename V::value_type>(codec, q); });
    } else {
        static_assert(record_detail::IsList<V>::value, "no reader for this member");
        return read_list(p, out, [&](Parser& q) { return take_with<typename V::value_type>(codec, q); });
    }
}

// Writes `v` with `codec`; an optional the codec doesn't write itself is null
// when none, a list an array of its elements.
template <class Codec, class V>
void write_with(const Codec& codec, Writer& w, const V& v) {
    if constexpr (requires { codec.write(w, v); }) {
        codec.write(w, v);
    } else if constexpr (record_detail::IsOptional<V>::value) {
        if (v)
            write_with(codec, w, *v);
        else
            w.null();
    } else {
        static_assert(record_detail::IsList<V>::value, "no writer for this member");
        w.begin_array();
        for (const auto& e : v) write_with(codec, w, e);
        w.end_array();
    }
}

// ---------------------------------------------------------------- members

// One member of a record: its JSON name and the member it is read into.
template <auto Member, class Codec = Natural>
struct Field {
    using Class = typename record_detail::MemberOf<decltype(Member)>::Class;
    using Value = typename record_detail::MemberOf<decltype(Member)>::Value;

    std::string_view name;
    Codec codec{};
    bool is_required = false;
    bool omits_empty = false;

    // A member the record must hold.
    constexpr Field required() const {
        Field f = *this;
        f.is_required = true;
        return f;
    }
    // Written only when it holds something (a value, a text, an element, true).
    constexpr Field omit_empty() const {
        Field f = *this;
        f.omits_empty = true;
        return f;
    }

    Status read(Parser& p, Class& out) const { return read_with(codec, p, out.*Member); }
    void write(Writer& w, const Class& in) const { write_as(w, in, name); }
    // The same under another key (see renamed).
    void write_as(Writer& w, const Class& in, std::string_view key) const {
        const Value& v = in.*Member;
        if (omits_empty && record_detail::is_empty(v)) return;
        w.key(key);
        write_with(codec, w, v);
    }
};

// The member `Member`, read and written by its type.
template <auto Member>
constexpr Field<Member> field(std::string_view name) {
    return {name};
}

// The same through `how`: a reader function, Names, or another record's table.
template <auto Member, class How>
constexpr auto field(std::string_view name, How how) {
    using Codec = decltype(record_detail::codec_of(how));
    return Field<Member, Codec>{name, record_detail::codec_of(how)};
}

// A member of a record held in member `Outer`, read and written as a member of
// the record around it (a flattened record).
template <auto Outer, class F>
struct Lifted {
    using Class = typename record_detail::MemberOf<decltype(Outer)>::Class;

    std::string_view name;
    F inner;
    bool is_required = false;

    Status read(Parser& p, Class& out) const { return inner.read(p, out.*Outer); }
    void write(Writer& w, const Class& in) const { inner.write(w, in.*Outer); }
    void write_as(Writer& w, const Class& in, std::string_view key) const { inner.write_as(w, in.*Outer, key); }
};

// ---------------------------------------------------------------- records

// The table of record `C`: its name in the reader's messages ("struct UsbInfo")
// and its members in declaration order, which is also their order on output.
template <class C, class... F>
class Record {
public:
    using Class = C;
    using is_codec = void;
    static_assert(sizeof...(F) <= 64, "a record has at most 64 members");

    constexpr Record(std::string_view expected, F... fields)
        : expected_(expected), fields_(fields...), names_{fields.name...}, required_(mask(fields...)) {}

    static constexpr std::size_t size() { return sizeof...(F); }
    constexpr std::string_view expected() const { return expected_; }
    constexpr std::span<const std::string_view> names() const { return names_; }
    constexpr std::uint64_t required() const { return required_; }
    constexpr const std::tuple<F...>& fields() const { return fields_; }

    // The index of the member named `key`, or size().
    constexpr std::size_t find(std::string_view key) const {
        for (std::size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == key) return i;
        return names_.size();
    }

    // Reads the value of member `i` into `out`.
    Status read_member(std::size_t i, Parser& p, C& out) const { return read_from(i, p, out); }

    // The object form (see read_object).
    Status read(Parser& p, C& out) const { return read_as(p, out, expected_); }
    Status read_as(Parser& p, C& out, std::string_view expected) const {
        return read_object(p, expected, names_, required_,
                           [&](std::size_t i, Parser& q) { return read_member(i, q, out); });
    }
    // The object form, marking in `seen` the members read (bit i for the i-th), for a record whose
    // values say which other members it needs (see require).
    Status read_seen(Parser& p, C& out, std::uint64_t& seen) const {
        return read_object(p, expected_, names_, required_, [&](std::size_t i, Parser& q) {
            seen |= std::uint64_t{1} << i;
            return read_member(i, q, out);
        });
    }
    // "missing field `key`", at the parser's position, unless member `key` is among `seen`.
    Status require(const Parser& p, std::uint64_t seen, std::string_view key) const {
        if (seen & (std::uint64_t{1} << find(key))) return {};
        return fail(p.error("missing field `" + std::string(key) + "`"));
    }
    Read<C> read(Parser& p) const {
        C out{};
        Status st = read(p, out);
        if (!st) return fail(std::move(st).error());
        return out;
    }
    // The object form, or the array of member values in table order (see
    // read_object_or_array).
    Status read_object_or_array(Parser& p, C& out, std::size_t min_values) const {
        return json::read_object_or_array(p, expected_, names_, required_, min_values,
                                          [&](std::size_t i, Parser& q) { return read_member(i, q, out); });
    }

    // Writes member `i` under `key`, into the object being written.
    void write_member_as(std::size_t i, Writer& w, const C& in, std::string_view key) const {
        write_as_from(i, w, in, key);
    }

    // Writes the members in table order, into the object being written.
    void write_members(Writer& w, const C& in) const { write_from(w, in, std::index_sequence_for<F...>{}); }
    void write(Writer& w, const C& in) const {
        w.begin_object();
        write_members(w, in);
        w.end_object();
    }

private:
    static constexpr std::uint64_t mask(const F&... fields) {
        std::uint64_t m = 0;
        std::size_t i = 0;
        ((m |= fields.is_required ? std::uint64_t{1} << i : 0, ++i), ...);
        return m;
    }

    template <std::size_t... I>
    void write_from(Writer& w, const C& in, std::index_sequence<I...>) const {
        (std::get<I>(fields_).write(w, in), ...);
    }

    template <std::size_t I = 0>
    void write_as_from(std::size_t i, Writer& w, const C& in, std::string_view key) const {
        if constexpr (I + 1 == sizeof...(F)) {
            std::get<I>(fields_).write_as(w, in, key);
        } else {
            if (i == I) return std::get<I>(fields_).write_as(w, in, key);
            write_as_from<I + 1>(i, w, in, key);
        }
    }

    template <std::size_t I = 0>
    Status read_from(std::size_t i, Parser& p, C& out) const {
        if constexpr (I + 1 == sizeof...(F)) {
            return std::get<I>(fields_).read(p, out);
        } else {
            if (i == I) return std::get<I>(fields_).read(p, out);
            return read_from<I + 1>(i, p, out);
        }
    }

    std::string_view expected_;
    std::tuple<F...> fields_;
    std::array<std::string_view, sizeof...(F)> names_;
    std::uint64_t required_;
};

template <class F0, class... F>
Record(std::string_view, F0, F...) -> Record<typename F0::Class, F0, F...>;

namespace record_detail {

template <class T>
constexpr auto as_tuple(const T& part) {
    if constexpr (requires { std::tuple_size<T>::value; })
        return part;
    else
        return std::tuple<T>(part);
}

template <class F0, class... F>
constexpr auto make_record(std::string_view expected, F0 first, F... rest) {
    return Record<typename F0::Class, F0, F...>(expected, first, rest...);
}

}  // namespace record_detail

// A record's table: `expected` names it in the reader's messages ("struct
// UsbInfo"); each part is a field, or the fields `lift` gives.
template <class... Parts>
constexpr auto record(std::string_view expected, Parts... parts) {
    return std::apply([&](auto... f) { return record_detail::make_record(expected, f...); },
                      std::tuple_cat(record_detail::as_tuple(parts)...));
}

// The members of `inner`, the table of the record held in member `Outer`, as
// members of the record around it.
template <auto Outer, class R>
constexpr auto lift(const R& inner) {
    return std::apply(
        [](auto... f) {
            return std::tuple(Lifted<Outer, decltype(f)>{f.name, f, f.is_required}...);
        },
        inner.fields());
}

// A record's table seen under other member names: each of its members goes by the name the view
// gives it, in the view's order; a member the view doesn't name is neither read nor written. The
// members keep their readers, writers and marks (required, omitted when empty) from the table.
template <class R, std::size_t N>
class Renamed {
public:
    using Class = typename R::Class;
    using is_codec = void;
    using Rename = std::pair<std::string_view, std::string_view>;  // the table's name, the view's

    constexpr Renamed(const R& table, const Rename (&renames)[N]) : table_(&table) {
        for (std::size_t i = 0; i < N; ++i) {
            const std::size_t at = table.find(renames[i].first);
            if (at == R::size()) throw "the table has no member of that name";
            index_[i] = at;
            names_[i] = renames[i].second;
            if (table.required() & (std::uint64_t{1} << at)) required_ |= std::uint64_t{1} << i;
        }
    }

    static constexpr std::size_t size() { return N; }
    constexpr std::string_view expected() const { return table_->expected(); }
    constexpr std::span<const std::string_view> names() const { return names_; }
    constexpr std::uint64_t required() const { return required_; }
    constexpr std::size_t find(std::string_view key) const {
        for (std::size_t i = 0; i < N; ++i)
            if (names_[i] == key) return i;
        return N;
    }

    Status read_member(std::size_t i, Parser& p, Class& out) const { return table_->read_member(index_[i], p, out); }
    Status read(Parser& p, Class& out) const {
        return read_object(p, expected(), names_, required_,
                           [&](std::size_t i, Parser& q) { return read_member(i, q, out); });
    }
    void write_members(Writer& w, const Class& in) const {
        for (std::size_t i = 0; i < N; ++i) table_->write_member_as(index_[i], w, in, names_[i]);
    }
    void write(Writer& w, const Class& in) const {
        w.begin_object();
        write_members(w, in);
        w.end_object();
    }

private:
    const R* table_;
    std::array<std::size_t, N> index_{};
    std::array<std::string_view, N> names_{};
    std::uint64_t required_ = 0;
};

// The view of `table` that names its members as `renames` says: {"file_size", "fileSize"}, …
template <class R, std::size_t N>
constexpr Renamed<R, N> renamed(const R& table, const std::pair<std::string_view, std::string_view> (&renames)[N]) {
    return Renamed<R, N>(table, renames);
}

// The compact JSON text of `v` as `record` writes it.
template <class R>
std::string to_text(const typename R::Class& v, const R& record) {
    Writer w;
    record.write(w, v);
    return w.take();
}

// Reads the value of member `key` of `record` into `out`, for a caller that
// walks the object itself (to read some of its keys as members of another
// record); `seen` keeps the members read so far. A key the record lacks is
// skipped; a member given twice fails with "duplicate field `key`" at
// `key_offset`. At the end, check_required(p, record.names(), record.required(), seen).
template <class R>
Status read_member_named(const R& record, Parser& p, std::string_view key, std::size_t key_offset,
                         typename R::Class& out, std::uint64_t& seen) {
    const std::size_t i = record.find(key);
    if (i == R::size()) {
        auto s = p.skip();
        if (!s) return fail(std::move(s).error());
        return {};
    }
    if (seen & (std::uint64_t{1} << i)) return fail(duplicate_field(p, key, key_offset));
    seen |= std::uint64_t{1} << i;
    return in_member(record.read_member(i, p, out), record.names()[i]);
}

}  // namespace zelvar::json
