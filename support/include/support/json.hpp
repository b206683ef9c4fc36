// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's JSON layer: a writer that emits members in the order the caller
// gives them, and a strict pull reader whose messages follow the reader texts the
// rest of the system quotes ("missing field `x`", "invalid type: …, expected …").
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "support/result.hpp"

namespace zelvar::json {

// ---------------------------------------------------------------- values

class Value;
using Array = std::vector<Value>;
// Objects keep their members in text order.
using Object = std::vector<std::pair<std::string, Value>>;

// A generic JSON value, for the few places that pass arbitrary JSON along
// (registry properties, members set aside for later reading).
class Value {
public:
    enum class Type : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) { normalise(); }
    Value(long i) : v_(static_cast<std::int64_t>(i)) { normalise(); }
    Value(long long i) : v_(static_cast<std::int64_t>(i)) { normalise(); }
    Value(unsigned u) : v_(static_cast<std::uint64_t>(u)) {}
    Value(unsigned long u) : v_(static_cast<std::uint64_t>(u)) {}
    Value(unsigned long long u) : v_(static_cast<std::uint64_t>(u)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(json::Array a) : v_(std::move(a)) {}
    Value(json::Object o) : v_(std::move(o)) {}

    Type type() const { return static_cast<Type>(v_.index()); }
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_object() const { return type() == Type::Object; }

    bool as_bool() const { return std::get<bool>(v_); }
    // Negative integers only; non-negative ones are UInt.
    std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
    std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
    double as_double() const;  // any number
    const std::string& as_string() const { return std::get<std::string>(v_); }
    const json::Array& as_array() const { return std::get<json::Array>(v_); }
    json::Array& as_array() { return std::get<json::Array>(v_); }
    const json::Object& as_object() const { return std::get<json::Object>(v_); }
    json::Object& as_object() { return std::get<json::Object>(v_); }

    // First member with this key, or nullptr (also when this is no object).
    const Value* find(std::string_view key) const;

    bool operator==(const Value& o) const = default;

private:
    void normalise() {
        if (auto* i = std::get_if<std::int64_t>(&v_); i && *i >= 0) v_ = static_cast<std::uint64_t>(*i);
    }
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, json::Array, json::Object> v_;
};

// ---------------------------------------------------------------- writing

// Appends JSON text. Compact by default; with an indent it writes the
// pretty form (two-space steps, "key": value, empty containers as [] and {}).
class Writer {
public:
    explicit Writer(int indent = -1) : indent_(indent) {}

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view k);

    Writer& value(std::string_view s);
    Writer& value(const std::string& s) { return value(std::string_view(s)); }
    Writer& value(const char* s) { return value(std::string_view(s)); }
    Writer& value(bool b);
    Writer& value(std::int64_t v);
    Writer& value(std::uint64_t v);
    Writer& value(int v) { return value(static_cast<std::int64_t>(v)); }
    Writer& value(long long v) { return value(static_cast<std::int64_t>(v)); }
    Writer& value(unsigned v) { return value(static_cast<std::uint64_t>(v)); }
    Writer& value(unsigned long long v) { return value(static_cast<std::uint64_t>(v)); }
    Writer& value(double d);                  // non-finite numbers are written as null
    Writer& value(const Value& v);
    Writer& null();
    // A value that is already JSON text (written as it is).
    Writer& raw(std::string_view json_text);

    template <class T>
    Writer& value(const std::optional<T>& v) {
        if (v) return value(*v);
        return null();
    }
    template <class T>
    Writer& value(const std::vector<T>& list) {
        begin_array();
        for (const auto& e : list) value(e);
        return end_array();
    }

    // A member, always written.
    template <class T>
    Writer& member(std::string_view k, const T& v) {
        key(k);
        return value(v);
    }
    // A member written only when it has a value.
    template <class T>
    Writer& optional(std::string_view k, const std::optional<T>& v) {
        if (v) {
            key(k);
            value(*v);
        }
        return *this;
    }

    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }
    void reserve(std::size_t n) { out_.reserve(n); }

private:
    void before_value();
    void newline();
    std::string out_;
    struct Level {
        bool object;
        bool empty;
    };
    std::vector<Level> stack_;
    bool after_key_ = false;
    int indent_;
};

// Quoted, escaped string: only ", \ and controls below U+0020 are escaped;
// invalid UTF-8 is replaced by U+FFFD.
void write_string(std::string& out, std::string_view s);
// Shortest text that reads back as the same double ("1.0", "0.1", "1e20").
std::string format_double(double d);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string sanitize_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);

std::string dump(const Value& v);
// A copy whose objects, at every level, have their keys in ascending byte order
// (a stable sort, so repeated keys keep their order).
Value with_sorted_keys(const Value& v);
std::string dump_pretty(const Value& v);

// ---------------------------------------------------------------- reading

// A reader's refusal: the description of the first problem, and where reading
// stopped (a byte offset in the document, or none when the problem has no place).
//
// The description is for the one who sent the text (a request, a fixture): it may quote what it
// found, a value, a name or a key. A file's reader says `fault()` instead, which holds no byte of
// the document: a file may hold what the one reading the message may not see (a service runs as
// root, and its journal is read by others), and a damaged one holds anything.
struct ReadError {
    std::string description;
    std::optional<std::size_t> offset;
    // " at line L column C" computed against the document, when there is an offset.
    std::string position_suffix;
    // The same problem in words that hold nothing of the document: the kind of what was found
    // where what was expected ("a string where a history was expected"), never the value, a name
    // it gave or a key. Every refusal has it.
    std::string damage;
    // The members of the records in which reading stopped, outermost first, by the records' own
    // names and joined by "." ("drives.samples.time"): never a key of a map, which is the file's.
    std::string member;

    // The description with its position, as the reader reports it.
    std::string message() const { return description + position_suffix; }
    // The problem as a file's reader says it: the member, the damage and the position ("member
    // `time`: a string where a whole number … was expected at line 7 column 20").
    std::string fault() const;
    // The same problem without its place, for a value read apart from its document.
    ReadError unplaced() &&;
};

template <class T>
using Read = Expected<T, ReadError>;
using Status = Expected<void, ReadError>;

// Describes a found value the way the reader's messages do:
// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`",
// "null", "map", "sequence".
std::string describe(const Value& v);
// The kind of a found value in words that hold nothing of it: "a string", "an integer", "a
// number with a fraction", "true or false", "null", "an object", "a list".
std::string kind_in_words(const Value& v);
// What a reader expected, in words: a record's name "struct DriveHistory" is "a drive history",
// "u8" is "a whole number from 0 to 255", "a map" is "an object"; other words stay as they are.
std::string expected_in_words(std::string_view expected);
// "<found> where <expected, in words> was expected".
std::string where_expected(std::string_view found, std::string_view expected);

// A strict pull reader over one JSON document (or a span of one). Every read
// consumes one value; errors point at where reading stopped.
class Parser {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    explicit Parser(std::string_view text);
    // A reader over bytes [begin, end) of a document; positions stay those of
    // the whole document.
    Parser(std::string_view document, std::size_t begin, std::size_t end);

    // The kind of the next value, without consuming it.
    Read<Kind> peek();
    // Consumes a null when one comes next.
    Read<bool> take_null();

    Read<bool> read_bool(std::string_view expected = "a boolean");
    Read<std::uint64_t> read_u64(std::string_view expected = "u64");
    Read<std::uint32_t> read_u32(std::string_view expected = "u32");
    Read<std::uint16_t> read_u16(std::string_view expected = "u16");
    Read<std::uint8_t> read_u8(std::string_view expected = "u8");
    Read<std::int64_t> read_i64(std::string_view expected = "i64");
    Read<std::int32_t> read_i32(std::string_view expected = "i32");
    Read<double> read_f64(std::string_view expected = "f64");
    Read<std::string> read_string(std::string_view expected = "a string");
    // Reads a string that must be one of `names`; gives its index.
    Read<std::size_t> read_enum(const std::vector<std::string_view>& names);
    Read<Value> read_value();
    // Skips one value; gives the byte span it took.
    Read<std::pair<std::size_t, std::size_t>> skip();

    // Objects: begin_object, then next_key until it gives false ('}' consumed),
    // reading or skipping each value in between.
    Status begin_object(std::string_view expected);
    Read<bool> next_key(std::string& key);
    // The same, the key as a view that stays valid until the next read.
    Read<bool> next_key(std::string_view& key);
    Status begin_array(std::string_view expected);
    Read<bool> next_element();

    // Only white space may follow the value.
    Status finish();

    std::size_t offset() const { return pos_; }
    // Where the last key read by next_key ended (before its colon).
    std::size_t key_end() const { return key_end_; }
    std::string_view document() const { return doc_; }

    // An error at the current position (or the given offset). A description that quotes nothing
    // of the document is its own damage; one that quotes a value, a name or a key found in it
    // gives its damage apart, in words that don't (see ReadError).
    ReadError error(std::string description, std::string damage = {}) const {
        return error_at(std::move(description), pos_, std::move(damage));
    }
    ReadError error_at(std::string description, std::size_t offset, std::string damage = {}) const;
    // An error with no position.
    static ReadError plain(std::string description, std::string damage = {});

    static constexpr int max_depth = 128;

private:
    Status skip_ws_expect_value();
    Read<std::string> parse_string_body();    // after the opening quote
    Read<std::string_view> parse_key_body();  // the same, as a view where it can
    struct Number {
        enum { U, I, F } kind;
        std::uint64_t u;
        std::int64_t i;
        double f;
    };
    Read<Number> parse_number();
    Read<Value> parse_any(int depth);
    ReadError invalid_type_here(std::string_view expected);
    ReadError out_of_range(const std::string& integer, std::string_view expected) const;
    ReadError not_whole(double d, std::string_view expected) const;
    Read<Number> number_for(std::string_view expected);
    template <class T>
    Read<T> read_unsigned(std::string_view expected);
    template <class T>
    Read<T> read_signed(std::string_view expected);

    std::string_view doc_;
    std::size_t pos_;
    std::size_t end_;
    struct Frame {
        bool object;
        bool first;
    };
    std::vector<Frame> frames_;
    std::size_t key_end_ = 0;
    std::string key_buf_;
};

// "duplicate field `k`", pointing at where the key ended: a record's member `key` given twice.
inline ReadError duplicate_field(const Parser& p, std::string_view key, std::size_t key_end) {
    return p.error_at("duplicate field `" + std::string(key) + "`", key_end);
}
// The same for a key of a map, which is the document's own and stays out of the damage.
inline ReadError duplicate_key(const Parser& p, std::string_view key, std::size_t key_end) {
    return p.error_at("duplicate field `" + std::string(key) + "`", key_end, "a key given twice");
}

// A member's refusal as the record around it passes it on: the member's name before the members
// named within it.
inline Status in_member(Status refused, std::string_view name) {
    if (refused) return refused;
    ReadError e = std::move(refused).error();
    e.member = e.member.empty() ? std::string(name) : std::string(name) + "." + e.member;
    return fail(std::move(e));
}

// "missing field `k`" for the first required member (by index in `required`)
// not among `seen`, at the parser's position.
inline Status check_required(const Parser& p, std::span<const std::string_view> names, std::uint64_t required,
                             std::uint64_t seen) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        if ((required & bit) && !(seen & bit)) return fail(p.error("missing field `" + std::string(names[i]) + "`"));
    }
    return {};
}

// Reads an object member by member. `names` lists the record's keys in
// declaration order; `required` marks which must appear. For each known key
// `on_member(index, parser)` must consume the value; unknown keys are skipped.
// A key given twice fails with "duplicate field `k`" (at the key), a missing
// required key with "missing field `k`" (where the object ended).
template <class F>
Status read_object(Parser& p, std::string_view expected, std::span<const std::string_view> names,
                   std::uint64_t required, F&& on_member) {
    auto begun = p.begin_object(expected);
    if (!begun) return begun;
    std::uint64_t seen = 0;
    std::string_view key;
    // Members mostly come in declaration order: the one after the last is tried first.
    std::size_t next = 0;
    for (;;) {
        auto more = p.next_key(key);
        if (!more) return fail(std::move(more).error());
        if (!*more) break;
        std::size_t idx = names.size();
        if (next < names.size() && names[next] == key) {
            idx = next;
        } else {
            for (std::size_t i = 0; i < names.size(); ++i)
                if (names[i] == key) {
                    idx = i;
                    break;
                }
        }
        next = idx + 1;
        if (idx == names.size()) {
            auto s = p.skip();
            if (!s) return fail(std::move(s).error());
            continue;
        }
        if (seen & (std::uint64_t{1} << idx)) return fail(duplicate_field(p, key, p.key_end()));
        seen |= std::uint64_t{1} << idx;
        Status r = on_member(idx, p);
        if (!r) return in_member(std::move(r), names[idx]);
    }
    return check_required(p, names, required, seen);
}

// Reads a record given either as an object (as read_object) or as an array of
// its members' values in declaration order; the array must hold at least
// `min_values` and at most names.size() values, missing trailing values being
// left to their defaults.
template <class F>
Status read_object_or_array(Parser& p, std::string_view expected, std::span<const std::string_view> names,
                            std::uint64_t required, std::size_t min_values, F&& on_member) {
    auto kind = p.peek();
    if (!kind) return fail(std::move(kind).error());
    if (*kind != Parser::Kind::Array) return read_object(p, expected, names, required, on_member);
    auto invalid_length = [&](std::size_t n) {
        return fail(
            p.error("invalid length " + std::to_string(n) + ", expected " + std::string(expected) + " with " +
                        std::to_string(names.size()) + " elements",
                    where_expected("a list of " + std::to_string(n) + " values",
                                   expected_in_words(expected) + " of " + std::to_string(names.size()) + " values")));
    };
    auto begun = p.begin_array(expected);
    if (!begun) return begun;
    for (std::size_t i = 0;; ++i) {
        auto more = p.next_element();
        if (!more) return fail(std::move(more).error());
        if (!*more) return i < min_values ? invalid_length(i) : Status{};
        if (i == names.size()) return invalid_length(i + 1);
        Status r = on_member(i, p);
        if (!r) return in_member(std::move(r), names[i]);
    }
}

// Bit mask of required members, by index.
constexpr std::uint64_t bits(std::initializer_list<int> idx) {
    std::uint64_t m = 0;
    for (int i : idx) m |= std::uint64_t{1} << i;
    return m;
}

// "unknown variant `v`, expected one of `a`, `b`" (or "expected `a`" for one name).
std::string unknown_variant(std::string_view given, const std::vector<std::string_view>& names);
// That refusal at `offset` (the parser's position when none), its damage naming the names it
// knows but not the one given: "an unknown name where one of `a`, `b` was expected".
ReadError unknown_name(const Parser& p, std::string_view given, const std::vector<std::string_view>& names,
                       std::optional<std::size_t> offset = std::nullopt);

// Reads an optional member: null leaves `out` empty, anything else goes
// through `read` (a callable taking the parser and giving a Read<T>).
template <class T, class F>
Status read_optional(Parser& p, std::optional<T>& out, F&& read) {
    auto n = p.take_null();
    if (!n) return fail(std::move(n).error());
    if (*n) {
        out.reset();
        return {};
    }
    auto v = read(p);
    if (!v) return fail(std::move(v).error());
    out = std::move(*v);
    return {};
}

// Reads a list whose elements go through `read`.
template <class T, class F>
Status read_list(Parser& p, std::vector<T>& out, F&& read, std::string_view expected = "a sequence") {
    auto b = p.begin_array(expected);
    if (!b) return b;
    out.clear();
    for (;;) {
        auto more = p.next_element();
        if (!more) return fail(std::move(more).error());
        if (!*more) return {};
        auto v = read(p);
        if (!v) return fail(std::move(v).error());
        out.push_back(std::move(*v));
    }
}

// Moves a value read into `out`, or passes the reader's error on.
template <class T, class U>
Status assign(Read<T> r, U& out) {
    if (!r) return fail(std::move(r).error());
    out = std::move(*r);
    return {};
}

// Reads one value with the reader of its C++ type (the integer widths, bool,
// double, string).
template <class T>
Read<T> read_typed(Parser& p) {
    if constexpr (std::is_same_v<T, bool>)
        return p.read_bool();
    else if constexpr (std::is_same_v<T, std::uint8_t>)
        return p.read_u8();
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return p.read_u16();
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return p.read_u32();
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return p.read_u64();
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return p.read_i32();
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return p.read_i64();
    else if constexpr (std::is_same_v<T, double>)
        return p.read_f64();
    else {
        static_assert(std::is_same_v<T, std::string>, "no reader for this type");
        return p.read_string();
    }
}

// Reads one member value with the reader of its C++ type; an optional takes
// null as not given.
template <class T>
Status read_into(Parser& p, T& out) {
    return assign(read_typed<T>(p), out);
}
template <class T>
Status read_into(Parser& p, std::optional<T>& out) {
    return read_optional(p, out, [](Parser& q) -> Read<T> {
        T v{};
        Status st = read_into(q, v);
        if (!st) return fail(std::move(st).error());
        return v;
    });
}

// The compact JSON text of a record that has a write_json(Writer&, const T&).
template <class T>
std::string to_text(const T& v) {
    Writer w;
    write_json(w, v);
    return w.take();
}

// Parses a whole text into a generic value (white space after it allowed).
Read<Value> parse(std::string_view text);

}  // namespace zelvar::json
