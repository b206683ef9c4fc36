// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace zelvar::json {

// ---------------------------------------------------------------- values

double Value::as_double() const {
    // Integers beyond 2^53 may be rounded, as a double can't hold each of them. A value that isn't
    // a number gives 0.0, so a caller that must tell this from a real zero checks the type first.
    switch (type()) {
        case Type::Int: return static_cast<double>(std::get<std::int64_t>(v_));
        case Type::UInt: return static_cast<double>(std::get<std::uint64_t>(v_));
        case Type::Float: return std::get<double>(v_);
        default: return 0.0;
    }
}

const Value* Value::find(std::string_view key) const {
    // Members are searched in their stored order, so with duplicate keys the first one wins. The
    // pointer leads into this value's own object and is good only as long as that object stays
    // unchanged.
    if (!is_object()) return nullptr;
    for (const auto& [k, v] : as_object())
        if (k == key) return &v;
    return nullptr;
}

// ---------------------------------------------------------------- UTF-8

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
std::size_t utf8_seq(std::string_view s, std::size_t i) {
    // Reads s[i] unchecked, so the caller makes sure that i is inside the text.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    std::size_t n;
    std::uint32_t min;
    std::uint32_t cp;
    // The lead byte gives the length and the first bits of the code point; `min` is the smallest
    // code point that needs that length. A stray continuation byte such as 0x82 fits none of the
    // patterns and is invalid.
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        min = 0x80;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        min = 0x800;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        min = 0x10000;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below inside
    // the view.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, values past Unicode's end and surrogates. The bytes C0 80, for
    // example, decode to 0, which is below the 0x80 that two bytes must reach.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Encodes without checking, so the caller must pass a code point that is neither a surrogate nor
// above 0x10FFFF. U+20AC, for example, takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        // ASCII is stepped over here to spare the call for the commonest bytes.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = utf8_seq(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string sanitize_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_seq(s, i);
        // Moves on by one byte after a bad one, so a broken sequence gives a replacement for each
        // of its bytes: E2 82 at the end of the text becomes two U+FFFD.
        if (n == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

// ---------------------------------------------------------------- writing

namespace {
// Bytes a string writer must look at: quote, backslash, controls, non-ASCII.
constexpr auto kSpecial = [] {
    // DEL (0x7F) isn't marked, as JSON lets it stand in a string unescaped. Non-ASCII bytes are
    // marked so that the writer checks them, not because they are escaped.
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
    for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = true;
    t['"'] = t['\\'] = true;
    return t;
}();
}  // namespace

// Plain bytes are not copied one by one: `run` marks where the uncopied stretch begins, and the
// stretch is appended in one go when something must be replaced or the text ends. The output is
// valid UTF-8 whatever the input holds.
void write_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    const auto* data = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t run = 0;  // start of the pending run of plain bytes
    std::size_t i = 0;
    while (i < n) {
        while (i < n && !kSpecial[data[i]]) ++i;
        if (i >= n) break;
        const unsigned char c = data[i];
        if (c >= 0x80) {
            const std::size_t len = utf8_seq(s, i);
            // A valid sequence needs no change, so only `i` moves and the bytes stay in the
            // pending run.
            if (len != 0) {
                i += len;
                continue;
            }
            // The run must go out before the replacement to keep the order; the new run then
            // starts after the one bad byte.
            out.append(s.data() + run, i - run);
            out += kReplacement;
            run = ++i;
            continue;
        }
        out.append(s.data() + run, i - run);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
        run = ++i;
    }
    // Writes what is left since the last replacement; this is the whole text when nothing needed
    // one, and nothing when the text ended with an escape.
    out.append(s.data() + run, n - run);
    out += '"';
}

std::string format_double(double d) {
    // JSON has no way to write NaN or infinity, so these become null and don't read back as
    // numbers.
    if (!std::isfinite(d)) return "null";
    // Zero is settled here with its sign, and the point makes it read back as a float, not an
    // integer.
    if (d == 0.0) return std::signbit(d) ? "-0.0" : "0.0";
    // Shortest digits in scientific form, then laid out the way the readers
    // and writers of the system print floats: plain decimals for exponents
    // from -5 to 15, otherwise "1.5e-7" / "1e20".
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back as exactly the same
    // double.
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    bool neg = false;
    std::size_t k = 0;
    if (sci[0] == '-') {
        neg = true;
        k = 1;
    }
    const std::size_t epos = sci.find('e');
    std::string digits;
    for (std::size_t i = k; i < epos; ++i)
        if (sci[i] != '.') digits += sci[i];
    // The exponent comes with its sign and at least two digits, such as "+03" or "-07"; stoi takes
    // both, giving 3 and -7.
    const int exp = std::stoi(sci.substr(epos + 1));
    std::string out = neg ? "-" : "";
    // `digits` has no point, so `exp` alone decides where it goes. For 1234.5 the digits are
    // "12345" and exp is 3: four digits go before the point and the rest after it.
    if (exp >= -5 && exp < 16) {
        if (exp >= 0) {
            const std::size_t intlen = static_cast<std::size_t>(exp) + 1;
            // The digits end before the point, so zeros fill the gap: 1500 has the digits "15" and
            // intlen 4, gets two zeros and is written "1500.0". The added ".0" keeps it a float
            // for readers.
            if (digits.size() <= intlen) {
                out += digits;
                out.append(intlen - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, intlen);
                out += '.';
                out += digits.substr(intlen);
            }
        } else {
            // 0.00015 has the digits "15" and exp -4, so three zeros follow the point.
            out += "0.";
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += digits;
        }
    } else {
        // A single digit gets no point: 1e20 stays "1e20", while 1.5e-7 has its point put back.
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(exp);
    }
    return out;
}

// Must be called only with an indent of zero or more, which the callers check: a negative one
// would turn into a huge count in the cast.
void Writer::newline() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(indent_) * stack_.size(), ' ');
}

// Writes what must stand between the previous item and this one. Each item goes through here
// before its own text, which keeps commas and indentation in one place.
void Writer::before_value() {
    // The key has already written its comma and line break, so its value follows directly. The
    // flag is cleared so that the next item is separated again.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // At the top level nothing is put between values, so a caller that writes several in a row
    // gets them run together.
    if (stack_.empty()) return;
    Level& l = stack_.back();
    if (!l.empty) out_ += ',';
    l.empty = false;
    if (indent_ >= 0) newline();
}

Writer& Writer::begin_object() {
    // Must come before the push: the comma and the indentation belong to the container around this
    // one.
    before_value();
    out_ += '{';
    stack_.push_back({true, true});
    return *this;
}

Writer& Writer::end_object() {
    // Needs an open container, as the stack is read unchecked. `empty` is read before the pop, and
    // the pop comes before the line break so that the closing bracket is indented like the line
    // that opened the container. An empty one stays "{}".
    const bool empty = stack_.back().empty;
    stack_.pop_back();
    if (indent_ >= 0 && !empty) newline();
    out_ += '}';
    return *this;
}

Writer& Writer::begin_array() {
    before_value();
    out_ += '[';
    stack_.push_back({false, true});
    return *this;
}

Writer& Writer::end_array() {
    // The same order as in end_object, with the same need for an open container.
    const bool empty = stack_.back().empty;
    stack_.pop_back();
    if (indent_ >= 0 && !empty) newline();
    out_ += ']';
    return *this;
}

// A key counts as the item that needs the comma. Setting after_key_ makes the next value skip its
// separator, so exactly one value must follow before another key or the end of the object.
Writer& Writer::key(std::string_view k) {
    before_value();
    write_string(out_, k);
    out_ += ':';
    if (indent_ >= 0) out_ += ' ';
    after_key_ = true;
    return *this;
}

Writer& Writer::value(std::string_view s) {
    before_value();
    write_string(out_, s);
    return *this;
}

Writer& Writer::value(bool b) {
    before_value();
    out_ += b ? "true" : "false";
    return *this;
}

Writer& Writer::value(std::int64_t v) {
    before_value();
    // The longest 64-bit integers take 20 characters with their sign, so the buffer is large
    // enough and the result needs no check.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
    return *this;
}

Writer& Writer::value(std::uint64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
    return *this;
}

Writer& Writer::value(double d) {
    before_value();
    out_ += format_double(d);
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

// Inserts the text as it is, neither checked nor indented anew; the caller must pass one complete
// JSON value. Only the separator before it is handled here.
Writer& Writer::raw(std::string_view json_text) {
    before_value();
    out_.append(json_text);
    return *this;
}

// Walks the tree through the other writer calls, so separators and indentation come out as if the
// caller had written each part. Calls nest as deep as the value does.
Writer& Writer::value(const Value& v) {
    switch (v.type()) {
        case Value::Type::Null: return null();
        case Value::Type::Bool: return value(v.as_bool());
        case Value::Type::Int: return value(v.as_int());
        case Value::Type::UInt: return value(v.as_uint());
        case Value::Type::Float: return value(v.as_double());
        case Value::Type::String: return value(std::string_view(v.as_string()));
        case Value::Type::Array:
            begin_array();
            for (const auto& e : v.as_array()) value(e);
            return end_array();
        case Value::Type::Object:
            begin_object();
            for (const auto& [k, e] : v.as_object()) {
                key(k);
                value(e);
            }
            return end_object();
    }
    return *this;
}

std::string dump(const Value& v) {
    Writer w;
    w.value(v);
    return w.take();
}

// Builds a sorted copy and leaves the given value alone. Lists keep their order, but the objects
// inside them are sorted too.
Value with_sorted_keys(const Value& v) {
    if (v.is_array()) {
        Array a;
        a.reserve(v.as_array().size());
        for (const auto& e : v.as_array()) a.push_back(with_sorted_keys(e));
        return Value(std::move(a));
    }
    if (v.is_object()) {
        Object o;
        o.reserve(v.as_object().size());
        for (const auto& [k, e] : v.as_object()) o.emplace_back(k, with_sorted_keys(e));
        // Keys compare byte by byte, so capitals come before small letters. The stable sort keeps
        // duplicate keys in their old order, so `find` still gives the same member.
        std::stable_sort(o.begin(), o.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return Value(std::move(o));
    }
    return v;
}

std::string dump_pretty(const Value& v) {
    Writer w(2);
    w.value(v);
    return w.take();
}

// ---------------------------------------------------------------- reading

namespace {

// Rust-style debug quoting of a found string, as the messages show it.
std::string debug_quote(std::string_view s) {
    // Bytes from 0x80 up pass through unchanged, so UTF-8 text stays readable in the message.
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xF];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

// A float the way the messages show it: plain decimals, always with a point.
std::string float_text(double d) {
    // Fixed notation can be long: the largest double has 309 digits before the point, and the
    // smallest needs over 320 after it. The buffer has room for both.
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    // A whole number comes without a point, so 3 becomes "3.0" and can't be taken for an integer
    // in the message.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Skips white space from `pos`; indented text has long runs of blanks, taken
// eight at a time.
inline std::size_t skip_blanks(std::string_view doc, std::size_t pos, std::size_t end) {
    // Eight equal bytes make the same word in either byte order, so the comparison doesn't depend
    // on the machine.
    constexpr std::uint64_t kEightBlanks = 0x2020202020202020ull;
    // Between tokens of compact text there is usually nothing to skip, so this returns before the
    // loop.
    if (pos < end && !is_ws(doc[pos])) return pos;
    while (pos < end) {
        // At least eight bytes must be left before the end, or the copy would read past it. memcpy
        // is used because `pos` may have no particular alignment.
        if (end - pos >= 8) {
            std::uint64_t w;
            std::memcpy(&w, doc.data() + pos, 8);
            if (w == kEightBlanks) {
                pos += 8;
                continue;
            }
        }
        // Line breaks, tabs and short runs of spaces go one at a time; after each the loop tries
        // eight spaces again.
        if (!is_ws(doc[pos])) break;
        ++pos;
    }
    return pos;
}

}  // namespace

// Gives scalars with their content and containers by kind alone, which keeps a message short
// however large the list or object is.
std::string describe(const Value& v) {
    switch (v.type()) {
        case Value::Type::Null: return "null";
        case Value::Type::Bool: return std::string("boolean `") + (v.as_bool() ? "true" : "false") + "`";
        case Value::Type::Int: return "integer `" + std::to_string(v.as_int()) + "`";
        case Value::Type::UInt: return "integer `" + std::to_string(v.as_uint()) + "`";
        case Value::Type::Float: return "floating point `" + float_text(v.as_double()) + "`";
        case Value::Type::String: return "string " + debug_quote(v.as_string());
        case Value::Type::Array: return "sequence";
        case Value::Type::Object: return "map";
    }
    return "value";
}

// Unlike `describe`, this leaves the value itself out, so the `damage` text built from it tells
// the kind of mistake without repeating the data.
std::string kind_in_words(const Value& v) {
    switch (v.type()) {
        case Value::Type::Null:
            return "null";
        case Value::Type::Bool:
            return "true or false";
        case Value::Type::Int:
        case Value::Type::UInt:
            return "an integer";
        case Value::Type::Float:
            return "a number with a fraction";
        case Value::Type::String:
            return "a string";
        case Value::Type::Array:
            return "a list";
        case Value::Type::Object:
            return "an object";
    }
    return "a value";
}

namespace {

// "DriveHistory" as "a drive history".
std::string record_in_words(std::string_view name) {
    std::string words;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool upper = c >= 'A' && c <= 'Z';
        // A space goes only where a small letter meets a capital, so a run of capitals stays
        // together: "ATAPort" gives "an ataport".
        if (upper && i > 0 && name[i - 1] >= 'a' && name[i - 1] <= 'z') words += ' ';
        words += upper ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (words.empty()) return "a value";
    // The article goes by the first letter as spelled, not by how the word sounds.
    const bool vowel = std::string_view("aeiou").find(words.front()) != std::string_view::npos;
    return (vowel ? "an " : "a ") + words;
}

}  // namespace

std::string expected_in_words(std::string_view expected) {
    static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
        {"u8", "a whole number from 0 to 255"},
        {"u16", "a whole number from 0 to 65535"},
        {"u32", "a whole number from 0 to 4294967295"},
        {"u64", "a whole number from 0 to 18446744073709551615"},
        {"i32", "a whole number from -2147483648 to 2147483647"},
        {"i64", "a whole number from -9223372036854775808 to 9223372036854775807"},
        {"f64", "a number"},
        {"a map", "an object"},
        {"a sequence", "a list"},
        {"a boolean", "true or false"},
        {"variant identifier", "a name"},
        {"unit variant", "a name"},
    };
    // These must match whole; a record name is tried after them, and text that fits neither is
    // returned unchanged, so callers may also pass ready-made wording.
    for (const auto& [given, words] : kWords)
        if (expected == given) return std::string(words);
    // The longer "struct variant " must be tried before "struct ", or the word "variant" would be
    // taken as part of the name.
    for (std::string_view record : {"struct variant ", "internally tagged enum ", "struct "}) {
        if (!expected.starts_with(record)) continue;
        std::string_view name = expected.substr(record.size());
        // Only the part after the last "::" is shown: "struct variant Event::DriveAdded" becomes
        // "a drive added".
        if (const std::size_t scope = name.rfind("::"); scope != std::string_view::npos) name = name.substr(scope + 2);
        return record_in_words(name);
    }
    return std::string(expected);
}

// Given "a string" and "u8", this makes "a string where a whole number from 0 to 255 was
// expected".
std::string where_expected(std::string_view found, std::string_view expected) {
    return std::string(found) + " where " + expected_in_words(expected) + " was expected";
}

std::string ReadError::fault() const {
    return (member.empty() ? std::string() : "member `" + member + "`: ") + damage + position_suffix;
}

// Clears the offset and its text form together so that they can't disagree. It works on an rvalue
// and moves the error out, so the caller's object is used up.
ReadError ReadError::unplaced() && {
    offset.reset();
    position_suffix.clear();
    return std::move(*this);
}

// For errors that have no place in a document. The fallback must be copied before `description` is
// moved from in the next statement.
ReadError Parser::plain(std::string description, std::string damage) {
    if (damage.empty()) damage = description;
    return ReadError{std::move(description), std::nullopt, {}, std::move(damage), {}};
}

ReadError unknown_name(const Parser& p, std::string_view given, const std::vector<std::string_view>& names,
                       std::optional<std::size_t> offset) {
    // The two texts differ on purpose: the description quotes the name that was found, while the
    // damage says only that it is unknown and lists the known ones, such as "one of `a`, `b`".
    std::string known;
    for (std::size_t i = 0; i < names.size(); ++i) known += (i ? ", `" : "`") + std::string(names[i]) + "`";
    const std::string damage = names.empty()       ? std::string("an unknown name")
                               : names.size() == 1 ? where_expected("an unknown name", known)
                                                   : where_expected("an unknown name", "one of " + known);
    // Without an offset the error is placed where the parser stands, which after reading a name is
    // just past its closing quote.
    return p.error_at(unknown_variant(given, names), offset.value_or(p.offset()), damage);
}

std::string unknown_variant(std::string_view given, const std::vector<std::string_view>& names) {
    std::string s = "unknown variant `" + std::string(given) + "`, expected ";
    // "expected " is the nine characters at the end, and they are replaced, giving "unknown
    // variant `x`, there are no variants".
    if (names.empty()) return s.replace(s.size() - 9, 9, "there are no variants");
    if (names.size() == 1) return s + "`" + std::string(names[0]) + "`";
    if (names.size() == 2) return s + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    s += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) s += ", ";
        s += "`";
        s += names[i];
        s += "`";
    }
    return s;
}

Parser::Parser(std::string_view text) : doc_(text), pos_(0), end_(text.size()) {}

// Reads only the stretch from `begin` to `end` but keeps the whole document, so errors give lines
// and columns of the full text. `end` is cut to the document's size; `begin` is taken as given.
Parser::Parser(std::string_view document, std::size_t begin, std::size_t end)
    : doc_(document), pos_(begin), end_(end < document.size() ? end : document.size()) {}

ReadError Parser::error_at(std::string description, std::size_t offset, std::string damage) const {
    if (damage.empty()) damage = description;
    // The search below reads up to `offset`, so it must not lie past the document's end.
    if (offset > doc_.size()) offset = doc_.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    const char* base = doc_.data();
    for (const char* p = base; (p = static_cast<const char*>(std::memchr(p, '\n', base + offset - p))) != nullptr;
         ++p) {
        ++line;
        // A line break that is itself the byte at fault is counted too, so such an error is placed
        // at column 0 of the next line.
        line_start = static_cast<std::size_t>(p - base) + 1;
    }
    std::string suffix = " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
    return ReadError{std::move(description), offset, std::move(suffix), std::move(damage), {}};
}

Status Parser::skip_ws_expect_value() {
    pos_ = skip_blanks(doc_, pos_, end_);
    if (pos_ >= end_) {
        return fail(error("EOF while parsing a value"));
    }
    return {};
}

// Moves past blanks but leaves the value itself unread. Only the first byte is looked at, so Bool
// means "starts with t or f"; the reading method finds out whether the rest is right.
Read<Parser::Kind> Parser::peek() {
    pos_ = skip_blanks(doc_, pos_, end_);
    if (pos_ >= end_) return fail(error("EOF while parsing a value"));
    switch (doc_[pos_]) {
        case 'n':
            return Kind::Null;
        case 't':
        case 'f': return Kind::Bool;
        case '"': return Kind::String;
        case '[': return Kind::Array;
        case '{': return Kind::Object;
        default:
            if (doc_[pos_] == '-' || (doc_[pos_] >= '0' && doc_[pos_] <= '9')) return Kind::Number;
            return fail(error_at("expected value", pos_ + 1));
    }
}

namespace {
// Moves `pos` only on a full match. What follows the word isn't looked at: in "nullx" the x is
// left for the next step to refuse. `pos` must not be past `end`, as the unsigned difference would
// wrap.
bool match_word(std::string_view doc, std::size_t& pos, std::size_t end, std::string_view w) {
    if (end - pos >= w.size() && doc.substr(pos, w.size()) == w) {
        pos += w.size();
        return true;
    }
    return false;
}
}  // namespace

Read<bool> Parser::take_null() {
    ZV_TRY_ASSIGN(Kind k, peek());
    // False means that a value of another kind is ahead and still unread, so a caller can take an
    // optional value by trying null first and then reading.
    if (k != Kind::Null) return false;
    if (!match_word(doc_, pos_, end_, "null")) {
        // Consume the matching prefix, as far as it goes, to point at the fault.
        std::string_view w = "null";
        // For "nulx" this moves over "nul", so the error points at the x; for a document that ends
        // in "nul" it reports the end instead.
        std::size_t i = 0;
        while (i < w.size() && pos_ < end_ && doc_[pos_] == w[i]) ++pos_, ++i;
        if (pos_ >= end_) return fail(error("EOF while parsing a value"));
        return fail(error_at("expected ident", pos_ + 1));
    }
    return true;
}

// Starts just after the opening quote and ends just after the closing one. Plain and valid
// non-ASCII bytes gather in a run that is copied in one go at an escape or at the end.
Read<std::string> Parser::parse_string_body() {
    std::string out;
    std::size_t run = pos_;
    for (;;) {
        // Fast path over plain bytes.
        while (pos_ < end_) {
            const auto c = static_cast<unsigned char>(doc_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++pos_;
        }
        if (pos_ >= end_) return fail(error("EOF while parsing a string"));
        const auto c = static_cast<unsigned char>(doc_[pos_]);
        if (c == '"') {
            out.append(doc_.data() + run, pos_ - run);
            ++pos_;
            return out;
        }
        if (c >= 0x80) {
            // The view is cut at `end_` so that a sequence can't borrow bytes from beyond the
            // stretch being read.
            const std::size_t n = utf8_seq(doc_.substr(0, end_), pos_);
            if (n == 0) return fail(error_at("invalid unicode code point", pos_ + 1));
            // The bytes stay as they are, so they remain part of the pending run.
            pos_ += n;
            continue;
        }
        if (c < 0x20) return fail(error_at("control character (\\u0000-\\u001F) found while parsing a string", pos_ + 1));
        // Escape.
        out.append(doc_.data() + run, pos_ - run);
        ++pos_;
        if (pos_ >= end_) return fail(error("EOF while parsing a string"));
        const char e = doc_[pos_++];
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                // Takes exactly four digits in either case. The position has already passed a
                // wrong character when the error is made.
                auto hex4 = [&](std::uint32_t& v) -> Status {
                    v = 0;
                    for (int k = 0; k < 4; ++k) {
                        if (pos_ >= end_) return fail(error("EOF while parsing a string"));
                        const char h = doc_[pos_++];
                        v <<= 4;
                        if (h >= '0' && h <= '9') v |= static_cast<std::uint32_t>(h - '0');
                        else if (h >= 'a' && h <= 'f') v |= static_cast<std::uint32_t>(h - 'a' + 10);
                        else if (h >= 'A' && h <= 'F') v |= static_cast<std::uint32_t>(h - 'A' + 10);
                        else return fail(error("invalid escape"));
                    }
                    return {};
                };
                std::uint32_t cp;
                ZV_TRY(hex4(cp));
                // A low surrogate has meaning only after a high one, which takes its partner along
                // below; one met here stands alone.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // The length is tested first, so both bytes can be read.
                    if (end_ - pos_ < 2 || doc_[pos_] != '\\' || doc_[pos_ + 1] != 'u')
                        return fail(error("unexpected end of hex escape"));
                    pos_ += 2;
                    std::uint32_t lo;
                    ZV_TRY(hex4(lo));
                    if (lo < 0xDC00 || lo > 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default: return fail(error("invalid escape"));
        }
        // The next run starts after the escape; otherwise its raw characters would be copied as
        // well.
        run = pos_;
    }
}

Read<Parser::Number> Parser::parse_number() {
    const std::size_t start = pos_;
    // Plain non-negative integers, the common case, in one pass; anything
    // else (signs, fractions, exponents, 20 digits and more) takes the full road.
    if (doc_[pos_] >= '1' && doc_[pos_] <= '9') {
        std::uint64_t u = 0;
        std::size_t i = pos_;
        // Nineteen digits are at most 9999999999999999999, which is below 2^64, so the sum can't
        // overflow. Position `pos_` moves only on success, leaving the full road to start from the
        // first digit.
        while (i < end_ && i - start < 19 && doc_[i] >= '0' && doc_[i] <= '9')
            u = u * 10 + static_cast<std::uint64_t>(doc_[i++] - '0');
        if (i >= end_ || (doc_[i] != '.' && doc_[i] != 'e' && doc_[i] != 'E' && (doc_[i] < '0' || doc_[i] > '9'))) {
            pos_ = i;
            return Number{Number::U, u, 0, 0.0};
        }
    }
    bool neg = false;
    if (doc_[pos_] == '-') {
        neg = true;
        ++pos_;
    }
    if (pos_ >= end_) return fail(error("EOF while parsing a value"));
    if (doc_[pos_] < '0' || doc_[pos_] > '9') return fail(error_at("invalid number", pos_ + 1));
    // JSON allows no leading zeros: "0" and "0.5" pass, "01" is refused.
    if (doc_[pos_] == '0') {
        ++pos_;
        if (pos_ < end_ && doc_[pos_] >= '0' && doc_[pos_] <= '9') return fail(error_at("invalid number", pos_ + 1));
    } else {
        while (pos_ < end_ && doc_[pos_] >= '0' && doc_[pos_] <= '9') ++pos_;
    }
    bool is_float = false;
    if (pos_ < end_ && doc_[pos_] == '.') {
        is_float = true;
        ++pos_;
        // A point must be followed by a digit, so "1." is refused, and the end of the text here
        // counts as a value cut short.
        if (pos_ >= end_) return fail(error("EOF while parsing a value"));
        if (doc_[pos_] < '0' || doc_[pos_] > '9') return fail(error_at("invalid number", pos_ + 1));
        while (pos_ < end_ && doc_[pos_] >= '0' && doc_[pos_] <= '9') ++pos_;
    }
    if (pos_ < end_ && (doc_[pos_] == 'e' || doc_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        if (pos_ < end_ && (doc_[pos_] == '+' || doc_[pos_] == '-')) ++pos_;
        if (pos_ >= end_) return fail(error("EOF while parsing a value"));
        if (doc_[pos_] < '0' || doc_[pos_] > '9') return fail(error_at("invalid number", pos_ + 1));
        while (pos_ < end_ && doc_[pos_] >= '0' && doc_[pos_] <= '9') ++pos_;
    }
    const char* b = doc_.data() + start;
    const char* e = doc_.data() + pos_;
    Number n{Number::F, 0, 0, 0.0};
    // The text has been checked against the grammar by now, so an integer conversion can fail only
    // by being out of range. It then falls through to the float: 18446744073709551616 becomes an
    // F.
    if (!is_float) {
        if (!neg) {
            auto r = std::from_chars(b, e, n.u);
            if (r.ec == std::errc()) {
                n.kind = Number::U;
                return n;
            }
        } else {
            auto r = std::from_chars(b, e, n.i);
            if (r.ec == std::errc()) {
                n.kind = Number::I;
                return n;
            }
        }
    }
    // Floats, and integers too wide for 64 bits.
    auto r = std::from_chars(b, e, n.f);
    // from_chars reports too large and too small alike and leaves the value unset, so strtod tells
    // them apart: 1e400 gives infinity and is refused, 1e-400 reads as 0.0.
    if (r.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is refused.
        const double approx = std::strtod(std::string(b, e).c_str(), nullptr);
        if (std::isinf(approx)) return fail(error("number out of range"));
        n.f = 0.0;
    } else if (r.ec != std::errc()) {
        return fail(error("invalid number"));
    }
    n.kind = Number::F;
    return n;
}

ReadError Parser::invalid_type_here(std::string_view expected) {
    // Describes the value ahead; scalars are consumed so that the error points
    // past them, containers are not.
    const std::size_t at = pos_;
    // The value is read in full to describe it. If it is malformed itself, that syntax error is
    // returned instead of the type mismatch.
    auto v = read_value();
    std::string found;
    if (!v) return std::move(v).error();
    found = describe(*v);
    // Going back to the opening bracket places the error where the unexpected container begins,
    // not after its possibly distant end.
    if (v->is_array() || v->is_object()) pos_ = at;
    return error("invalid type: " + found + ", expected " + std::string(expected),
                 where_expected(kind_in_words(*v), expected));
}

Read<Parser::Number> Parser::number_for(std::string_view expected) {
    ZV_TRY_ASSIGN(Kind k, peek());
    if (k != Kind::Number) return fail(invalid_type_here(expected));
    return parse_number();
}

// Takes the integer as text so that signed and unsigned values share one message.
ReadError Parser::out_of_range(const std::string& integer, std::string_view expected) const {
    return error("invalid value: integer `" + integer + "`, expected " + std::string(expected),
                 where_expected("an integer out of range", expected));
}

ReadError Parser::not_whole(double d, std::string_view expected) const {
    return error("invalid type: floating point `" + float_text(d) + "`, expected " + std::string(expected),
                 where_expected("a number with a fraction", expected));
}

template <class T>
Read<T> Parser::read_unsigned(std::string_view expected) {
    ZV_TRY_ASSIGN(Number n, number_for(expected));
    switch (n.kind) {
        case Number::U:
            // For a u8, 300 is above 255 and is refused as out of range; nothing is cut down to
            // fit.
            if (n.u > std::numeric_limits<T>::max()) return fail(out_of_range(std::to_string(n.u), expected));
            return static_cast<T>(n.u);
        case Number::I:
            return fail(out_of_range(std::to_string(n.i), expected));
        case Number::F:
            // A whole value in float form, such as 1.0 or 1e3, is refused here too, and so is an
            // integer too wide for 64 bits.
            return fail(not_whole(n.f, expected));
    }
    return fail(error("invalid number"));
}

template <class T>
Read<T> Parser::read_signed(std::string_view expected) {
    ZV_TRY_ASSIGN(Number n, number_for(expected));
    switch (n.kind) {
        case Number::U:
            // Compared as unsigned, since n.u may be above what a signed 64-bit integer holds and
            // would turn negative in a cast made first.
            if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return fail(out_of_range(std::to_string(n.u), expected));
            return static_cast<T>(n.u);
        case Number::I:
            if (n.i < std::numeric_limits<T>::min()) return fail(out_of_range(std::to_string(n.i), expected));
            return static_cast<T>(n.i);
        case Number::F:
            return fail(not_whole(n.f, expected));
    }
    return fail(error("invalid number"));
}

Read<std::uint64_t> Parser::read_u64(std::string_view expected) { return read_unsigned<std::uint64_t>(expected); }
Read<std::uint32_t> Parser::read_u32(std::string_view expected) { return read_unsigned<std::uint32_t>(expected); }
Read<std::uint16_t> Parser::read_u16(std::string_view expected) { return read_unsigned<std::uint16_t>(expected); }
Read<std::uint8_t> Parser::read_u8(std::string_view expected) { return read_unsigned<std::uint8_t>(expected); }
Read<std::int64_t> Parser::read_i64(std::string_view expected) { return read_signed<std::int64_t>(expected); }
Read<std::int32_t> Parser::read_i32(std::string_view expected) { return read_signed<std::int32_t>(expected); }

// Takes integers as well as floats, as JSON writers may leave out the fraction. Integers beyond
// 2^53 may be rounded.
Read<double> Parser::read_f64(std::string_view expected) {
    ZV_TRY_ASSIGN(Number n, number_for(expected));
    switch (n.kind) {
        case Number::U: return static_cast<double>(n.u);
        case Number::I: return static_cast<double>(n.i);
        case Number::F: return n.f;
    }
    return 0.0;
}

Read<bool> Parser::read_bool(std::string_view expected) {
    ZV_TRY_ASSIGN(Kind k, peek());
    if (k != Kind::Bool) return fail(invalid_type_here(expected));
    if (match_word(doc_, pos_, end_, "true")) return true;
    if (match_word(doc_, pos_, end_, "false")) return false;
    // Neither word matched and the position hasn't moved, so the general reader meets the same
    // bytes.
    ZV_TRY_ASSIGN(Value v, read_value());  // gives the syntax error
    return fail(error("expected ident"));
}

Read<std::string> Parser::read_string(std::string_view expected) {
    ZV_TRY_ASSIGN(Kind k, peek());
    if (k != Kind::String) return fail(invalid_type_here(expected));
    // Steps over the opening quote, as parse_string_body starts after it.
    ++pos_;
    return parse_string_body();
}

Read<std::size_t> Parser::read_enum(const std::vector<std::string_view>& names) {
    ZV_TRY_ASSIGN(Kind k, peek());
    if (k != Kind::String) return fail(invalid_type_here("variant identifier"));
    ++pos_;
    ZV_TRY_ASSIGN(std::string s, parse_string_body());
    // Gives the index into `names`, so their order must agree with what the caller does with the
    // number. The match is exact, including capitals.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == s) return i;
    return fail(unknown_name(*this, s, names));
}

Status Parser::begin_object(std::string_view expected) {
    ZV_TRY_ASSIGN(Kind k, peek());
    if (k != Kind::Object) return fail(invalid_type_here(expected));
    // Refused before anything is consumed or pushed, so the frames still match the containers that
    // were really entered.
    if (frames_.size() >= static_cast<std::size_t>(max_depth)) return fail(error_at("recursion limit exceeded", pos_ + 1));
    ++pos_;
    // The frame is marked as an object whose first key is still to come, which lets next_key
    // accept it without a comma. It stays until next_key meets the closing brace.
    frames_.push_back({true, true});
    return {};
}

Read<bool> Parser::next_key(std::string& key) {
    std::string_view view;
    ZV_TRY_ASSIGN(bool more, next_key(view));
    // Copied because the view may lie in the parser's key buffer, which a later key can overwrite.
    // At the end of the object `key` keeps its old content.
    if (more) key.assign(view);
    return more;
}

Read<std::string_view> Parser::parse_key_body() {
    // Keys without escapes or non-ASCII bytes are taken from the document as
    // they stand; others are decoded into the parser's own buffer.
    const std::size_t start = pos_;
    // Only `i` moves during the search, so when an escape or non-ASCII byte ends it,
    // parse_string_body still starts from the key's first byte.
    for (std::size_t i = pos_; i < end_; ++i) {
        const auto c = static_cast<unsigned char>(doc_[i]);
        if (c == '"') {
            pos_ = i + 1;
            return doc_.substr(start, i - start);
        }
        if (c == '\\' || c < 0x20 || c >= 0x80) break;
    }
    ZV_TRY_ASSIGN(key_buf_, parse_string_body());
    // This view is good only until the next key that needs decoding, including one inside a nested
    // object.
    return std::string_view(key_buf_);
}

Read<bool> Parser::next_key(std::string_view& key) {
    // Needs an object opened by begin_object. Between two calls the caller must read or skip the
    // member's value, or the next call finds that value where it expects a comma or brace.
    Frame& f = frames_.back();
    pos_ = skip_blanks(doc_, pos_, end_);
    if (pos_ >= end_) return fail(error("EOF while parsing an object"));
    char c = doc_[pos_];
    if (c == '}') {
        ++pos_;
        // `f` refers to the frame removed here and must not be used after it.
        frames_.pop_back();
        return false;
    }
    // From the second member on a comma is required, and a brace straight after it is refused:
    // {"a":1,} is an error while {} is not.
    if (!f.first) {
        if (c != ',') return fail(error_at("expected `,` or `}`", pos_ + 1));
        ++pos_;
        pos_ = skip_blanks(doc_, pos_, end_);
        if (pos_ >= end_) return fail(error("EOF while parsing a value"));
        c = doc_[pos_];
        if (c == '}') return fail(error_at("trailing comma", pos_ + 1));
    }
    f.first = false;
    if (c != '"') return fail(error_at("key must be a string", pos_ + 1));
    ++pos_;
    ZV_TRY_ASSIGN(key, parse_key_body());
    pos_ = skip_blanks(doc_, pos_, end_);
    if (pos_ >= end_) return fail(error("EOF while parsing an object"));
    if (doc_[pos_] != ':') return fail(error_at("expected `:`", pos_ + 1));
    // Keeps the colon's offset; blanks between the key and the colon lie before it.
    key_end_ = pos_;
    ++pos_;
    return true;
}

Status Parser::begin_array(std::string_view expected) {
    ZV_TRY_ASSIGN(Kind k, peek());
    if (k != Kind::Array) return fail(invalid_type_here(expected));
    if (frames_.size() >= static_cast<std::size_t>(max_depth)) return fail(error_at("recursion limit exceeded", pos_ + 1));
    ++pos_;
    // The frame is marked as a list whose first element is still to come; next_element removes it
    // at the closing bracket.
    frames_.push_back({false, true});
    return {};
}

Read<bool> Parser::next_element() {
    // Works like next_key, but on true the position is at the element itself, which the caller
    // must read before calling again. In "[,1]" the comma is taken for the first element, and the
    // value reader then refuses it.
    Frame& f = frames_.back();
    pos_ = skip_blanks(doc_, pos_, end_);
    if (pos_ >= end_) return fail(error("EOF while parsing a list"));
    char c = doc_[pos_];
    if (c == ']') {
        ++pos_;
        frames_.pop_back();
        return false;
    }
    if (!f.first) {
        if (c != ',') return fail(error_at("expected `,` or `]`", pos_ + 1));
        ++pos_;
        pos_ = skip_blanks(doc_, pos_, end_);
        if (pos_ >= end_) return fail(error("EOF while parsing a value"));
        if (doc_[pos_] == ']') return fail(error_at("trailing comma", pos_ + 1));
    }
    f.first = false;
    return true;
}

// Builds the value by calling itself for each element and member. `depth` grows by one per
// container and is held below max_depth, which bounds the call stack.
Read<Value> Parser::parse_any(int depth) {
    ZV_TRY_ASSIGN(Kind k, peek());
    switch (k) {
        case Kind::Null: {
            ZV_TRY(take_null());
            return Value();
        }
        case Kind::Bool: {
            if (match_word(doc_, pos_, end_, "true")) return Value(true);
            if (match_word(doc_, pos_, end_, "false")) return Value(false);
            // The word didn't match, so the first letter tells which one was meant, and the
            // matching part is stepped over: "trux" gives an error that points at the x.
            std::string_view w = doc_[pos_] == 't' ? "true" : "false";
            std::size_t i = 0;
            while (i < w.size() && pos_ < end_ && doc_[pos_] == w[i]) ++pos_, ++i;
            if (pos_ >= end_) return fail(error("EOF while parsing a value"));
            return fail(error_at("expected ident", pos_ + 1));
        }
        case Kind::Number: {
            ZV_TRY_ASSIGN(Number n, parse_number());
            if (n.kind == Number::U) return Value(static_cast<unsigned long long>(n.u));
            if (n.kind == Number::I) return Value(static_cast<long long>(n.i));
            return Value(n.f);
        }
        case Kind::String: {
            ++pos_;
            ZV_TRY_ASSIGN(std::string s, parse_string_body());
            return Value(std::move(s));
        }
        case Kind::Array: {
            if (depth >= max_depth) return fail(error_at("recursion limit exceeded", pos_ + 1));
            ZV_TRY(begin_array("a sequence"));
            Array a;
            for (;;) {
                ZV_TRY_ASSIGN(bool more, next_element());
                if (!more) break;
                ZV_TRY_ASSIGN(Value v, parse_any(depth + 1));
                a.push_back(std::move(v));
            }
            return Value(std::move(a));
        }
        case Kind::Object: {
            if (depth >= max_depth) return fail(error_at("recursion limit exceeded", pos_ + 1));
            ZV_TRY(begin_object("a map"));
            Object o;
            std::string key;
            for (;;) {
                ZV_TRY_ASSIGN(bool more, next_key(key));
                if (!more) break;
                ZV_TRY_ASSIGN(Value v, parse_any(depth + 1));
                // Duplicate keys are kept in document order and not merged. The key is moved out,
                // which is fine because next_key assigns it anew before the next use.
                o.emplace_back(std::move(key), std::move(v));
            }
            return Value(std::move(o));
        }
    }
    return Value();
}

// Starts from the containers already open, so the limit counts the whole nesting, not just the
// part below this value.
Read<Value> Parser::read_value() { return parse_any(static_cast<int>(frames_.size())); }

// Gives the offsets of the value's first byte and of the byte after its last, with leading blanks
// left out. The value is fully checked on the way, so the same stretch can be read later by a
// parser made for that range.
Read<std::pair<std::size_t, std::size_t>> Parser::skip() {
    ZV_TRY(skip_ws_expect_value());
    const std::size_t start = pos_;
    // Skipping walks the same grammar without building values.
    const std::size_t base_depth = frames_.size();
    for (;;) {
        ZV_TRY_ASSIGN(Kind k, peek());
        switch (k) {
            case Kind::Null: ZV_TRY(take_null()); break;
            case Kind::Bool: ZV_TRY(read_bool()); break;
            case Kind::Number: ZV_TRY(parse_number()); break;
            case Kind::String:
                ++pos_;
                ZV_TRY(parse_string_body());
                break;
            case Kind::Array: {
                ZV_TRY(begin_array("a sequence"));
                ZV_TRY_ASSIGN(bool more, next_element());
                // The container has a first element, so the outer loop reads it next. Open
                // containers are kept in frames_, so nesting doesn't use the call stack. An empty
                // container is already closed and counts as an ended value.
                if (more) continue;
                break;
            }
            case Kind::Object: {
                ZV_TRY(begin_object("a map"));
                std::string key;
                ZV_TRY_ASSIGN(bool more, next_key(key));
                if (more) continue;
                break;
            }
        }
        // A value ended: climb out of finished containers.
        for (;;) {
            // A scalar at the start returns here at once. For [[1],2] the 1 ends, the inner list
            // closes, the outer one reports another element, and after the 2 both frames are gone.
            if (frames_.size() == base_depth) return std::make_pair(start, pos_);
            if (frames_.back().object) {
                std::string key;
                ZV_TRY_ASSIGN(bool more, next_key(key));
                // Another member follows, so the climb stops and the outer loop reads its value.
                if (more) break;
            } else {
                ZV_TRY_ASSIGN(bool more, next_element());
                if (more) break;
            }
        }
    }
}

Status Parser::finish() {
    // Blanks may follow the value but nothing else, up to the end of the stretch being read.
    // Without this call, text after the value would go unnoticed.
    pos_ = skip_blanks(doc_, pos_, end_);
    if (pos_ < end_) return fail(error_at("trailing characters", pos_ + 1));
    return {};
}

Read<Value> parse(std::string_view text) {
    // Reads exactly one value: empty or blank text is an error, and so is a second value after the
    // first.
    Parser p(text);
    ZV_TRY_ASSIGN(Value v, p.read_value());
    ZV_TRY(p.finish());
    return v;
}

}  // namespace zelvar::json
