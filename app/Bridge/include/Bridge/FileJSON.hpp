// SPDX-License-Identifier: GPL-3.0-or-later
// The application's own JSON files on the engine's JSON layer and record tables (json_record.hpp):
// the readers and writers its records' members need beyond the tables' own, reading a whole file
// with an error that names the member where it stopped, and the layout the files have always had.
// The updater's files (the host's manifest, a release's identity, the helper's result) are read
// here too, with the Qt members of Model/RecordFields.hpp.
//
// A file's record declares its members once, as a table:
//
//     constexpr json::Record kSeenDrive{
//         "struct SeenDrive",
//         json::field<&SeenDrive::name>("name", FileJSON::kText).required(),
//         json::field<&SeenDrive::lastSeen>("last_seen", FileJSON::kFinite).required(),
//     };
//
// and the file is `FileJSON::text(...)` of what the table writes, read back by `FileJSON::decode`.
#pragma once

#include <cmath>
#include <cstddef>
#include <concepts>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.hpp"
#include "support/json_record.hpp"

namespace halvora {

// A text that does not fit the record asked for: not JSON, or a member missing, null, of the
// wrong kind or out of range. Never an EngineError.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value that cannot be written as JSON (a text that isn't UTF-8, a number that isn't finite).
class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace coding {

// A record of the engine's, read and written by the engine's own table: a specialisation gives
// `read(zelvar::json::Parser&)` and `write(zelvar::json::Writer&, const T&)`.
template <class T>
struct EngineTable {};

template <class T>
concept EngineRecord = requires(zelvar::json::Parser& p, zelvar::json::Writer& w, const T& v) {
    { EngineTable<T>::read(p) } -> std::same_as<zelvar::json::Read<T>>;
    EngineTable<T>::write(w, v);
};

// The engine's compact text of `v`, byte for byte what the engine itself writes.
template <EngineRecord T>
std::string engineText(const T& v) {
    zelvar::json::Writer w;
    EngineTable<T>::write(w, v);
    return w.take();
}
template <EngineRecord T>
std::string engineText(const std::vector<T>& list) {
    zelvar::json::Writer w;
    w.begin_array();
    for (const auto& v : list) EngineTable<T>::write(w, v);
    w.end_array();
    return w.take();
}

}  // namespace coding

namespace FileJSON {

namespace json = zelvar::json;

// A value one of the files cannot hold; writing it gives no text (see text).
struct Unwritable {};

// A record of the engine's, as a member or a file's value: by the engine's own table.
template <coding::EngineRecord T>
struct Engine {
    using is_codec = void;
    json::Status read(json::Parser& p, T& out) const { return json::assign(coding::EngineTable<T>::read(p), out); }
    void write(json::Writer& w, const T& v) const { coding::EngineTable<T>::write(w, v); }
};
template <coding::EngineRecord T>
inline constexpr Engine<T> kEngine{};

// A text that must be UTF-8 to be written.
struct Text {
    using is_codec = void;
    json::Status read(json::Parser& p, std::string& out) const { return json::assign(p.read_string(), out); }
    void write(json::Writer& w, const std::string& v) const;
};
inline constexpr Text kText{};

// A number that must be finite to be written.
struct Finite {
    using is_codec = void;
    json::Status read(json::Parser& p, double& out) const { return json::assign(p.read_f64(), out); }
    void write(json::Writer& w, double v) const;
};
inline constexpr Finite kFinite{};

// An enumeration of the application's by its name functions: `name(value)` and `parse(text)`,
// which gives none for a text that names no value.
template <class E>
struct Spelled {
    using is_codec = void;

    std::string_view (*name)(E);
    std::optional<E> (*parse)(std::string_view);

    json::Status read(json::Parser& p, E& out) const {
        auto text = p.read_string();
        if (!text) return zelvar::fail(std::move(text).error());
        const std::optional<E> value = parse(*text);
        if (!value) return zelvar::fail(p.error("unknown variant `" + *text + "`", "an unknown name"));
        out = *value;
        return {};
    }
    void write(json::Writer& w, E v) const { w.value(name(v)); }
};

// An object of values by key (the files' drive keys, a drive's days by cause), each through `codec`.
template <class Codec>
struct KeyedBy {
    using is_codec = void;

    Codec codec;

    template <class V>
    json::Status read(json::Parser& p, std::map<std::string, V>& out) const {
        auto begun = p.begin_object("a map");
        if (!begun) return begun;
        out.clear();
        std::string key;
        for (;;) {
            auto more = p.next_key(key);
            if (!more) return zelvar::fail(std::move(more).error());
            if (!*more) return {};
            if (out.count(key)) return zelvar::fail(json::duplicate_key(p, key, p.key_end()));
            auto st = json::read_with(codec, p, out[key]);
            if (!st) return st;
        }
    }
    template <class V>
    void write(json::Writer& w, const std::map<std::string, V>& in) const {
        w.begin_object();
        for (const auto& [key, value] : in) {
            w.key(key);
            json::write_with(codec, w, value);
        }
        w.end_object();
    }
};
template <class Codec>
constexpr KeyedBy<Codec> keyedBy(Codec codec) {
    return {codec};
}

// A member a peer may give with any type: read through `Inner` when the value is of the type it
// reads, else (null or another type) left at its default, as when it is absent. Text that isn't
// JSON at all is still refused.
template <class Inner>
struct OrAbsent {
    using is_codec = void;

    Inner inner{};

    template <class V>
    json::Status read(json::Parser& p, V& out) const {
        ZV_TRY_ASSIGN(const auto span, p.skip());
        json::Parser alone(p.document(), span.first, span.second);
        V taken{};
        out = json::read_with(inner, alone, taken) ? std::move(taken) : V{};
        return {};
    }
    template <class V>
    void write(json::Writer& w, const V& v) const {
        json::write_with(inner, w, v);
    }
};

// How a file lays out its text.
struct Layout {
    bool pretty = false;         // two-space steps, "key": value
    bool escapeSlashes = false;  // every "/" written "\/"
};
// The application's record files: pretty, slashes escaped.
inline constexpr Layout kRecordFile{true, true};
// The files of the metrics mode, the self-test schedule and the storage cache: compact.
inline constexpr Layout kCompact{false, false};

// `compact`, a JSON text as the engine's writer writes it, laid out as the application's files
// have always been: the members of every object sorted by name, a number with a fraction or an
// exponent in its old form ("1e-05", "1e+20", always a fraction in between), `layout`'s spacing.
std::string laidOut(std::string_view compact, Layout layout);

// The text `write(json::Writer&)` writes, laid out; none when a value can't be written.
template <class F>
std::optional<std::string> text(F&& write, Layout layout) {
    try {
        json::Writer w;
        write(w);
        return laidOut(w.str(), layout);
    } catch (const Unwritable&) {
        return std::nullopt;
    }
}

// Why `text` can't be read, `error` being where its reader stopped, in words that hold no byte of
// it (json::ReadError::fault): "member `lastSeen`: an integer where a date was expected at line 3
// column 20" for a text that is JSON, else "The text isn't valid JSON: …".
std::string failure(std::string_view text, const json::ReadError& error);

// Reads the whole of `text` with `codec`; throws DecodeError (see failure).
template <class T, class Codec>
T decode(std::string_view text, const Codec& codec) {
    json::Parser p(text);
    T out{};
    json::Status st = json::read_with(codec, p, out);
    if (st) st = p.finish();
    if (!st) throw DecodeError(failure(text, st.error()));
    return out;
}

// The record `record` as the whole of `text`: one object, white space around it and a byte order
// mark before it allowed. Unknown members are skipped; a member given twice, a missing required
// member or a member of the wrong type is refused, the refusal's fault naming the member ("member
// `size`: an integer out of range where … was expected at line 1 column 40").
template <class R>
json::Read<typename R::Class> read(std::string_view text, const R& record) {
    const std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    json::Parser p(text, start, text.size());
    typename R::Class out{};
    ZV_TRY(record.read(p, out));
    ZV_TRY(p.finish());
    return out;
}

// The same, none for a text that isn't such a record.
template <class R>
std::optional<typename R::Class> readOrNone(std::string_view text, const R& record) {
    auto found = FileJSON::read(text, record);
    if (!found) return std::nullopt;
    return std::move(*found);
}

}  // namespace FileJSON

}  // namespace halvora
