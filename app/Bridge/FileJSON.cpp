// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bridge/FileJSON.hpp"

#include <algorithm>
#include <charconv>

namespace halvora::FileJSON {

// The check comes before the writer is touched, so a text that isn't valid UTF-8 throws with
// nothing of it written.
void Text::write(json::Writer& w, const std::string& v) const {
    if (!json::is_valid_utf8(v)) throw Unwritable{};
    w.value(v);
}

void Finite::write(json::Writer& w, double v) const {
    // JSON has no form for NaN or an infinity.
    if (!std::isfinite(v)) throw Unwritable{};
    w.value(v);
}

namespace {

// A number with a fraction or an exponent in the form the files have always held: the shortest
// digits that read back as the same number, plain from 0.0001 up to below 10^15 (with a fraction
// even when whole), otherwise with an exponent of at least two digits and its sign ("1e-05").
std::string oldNumber(std::string_view token) {
    double d = 0;
    const auto parsed = std::from_chars(token.data(), token.data() + token.size(), d);
    // A number out of a double's range, such as 1e400, keeps its token as it was written.
    if (parsed.ec != std::errc() || !std::isfinite(d)) return std::string(token);
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    char buf[64];
    // Without a precision, to_chars gives the shortest digits that read back as the same double:
    // 1234.5 becomes "1.2345e+03".
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const bool negative = sci.front() == '-';
    const std::size_t e = sci.find('e');
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i)
        if (sci[i] != '.') digits += sci[i];
    int exponent = 0;
    // from_chars takes a minus sign but no plus, so a plus is stepped over first.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    const int k = static_cast<int>(digits.size());
    // For 1234.5 the digits are "12345", so k is 5, the exponent 3 and n 4.
    const int n = exponent + 1;  // where the decimal point falls after the digits' first
    std::string out = negative ? "-" : "";
    // A whole number: 1500 has the digits "15" and n = 4, so two zeros and ".0" follow, giving
    // "1500.0".
    if (k <= n && n <= 15) {
        out += digits + std::string(static_cast<std::size_t>(n - k), '0') + ".0";
    } else if (0 < n && n <= 15) {
        out += digits.substr(0, static_cast<std::size_t>(n)) + "." + digits.substr(static_cast<std::size_t>(n));
    } else if (-4 < n && n <= 0) {
        // 0.0001 has n = -3 and gets three zeros after the point; 0.00001 has n = -4 and falls to
        // the exponent form.
        out += "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
    } else {
        // 1.5e-7 has the digits "15" and n = -6, so it becomes "1.5e-07"; 10^15 has n = 16 and
        // becomes "1e+15".
        out += digits.substr(0, 1);
        if (k > 1) out += "." + digits.substr(1);
        const int shown = n - 1;
        out += shown < 0 ? "e-" : "e+";
        const int magnitude = shown < 0 ? -shown : shown;
        if (magnitude < 10) out += '0';
        out += std::to_string(magnitude);
    }
    return out;
}

// Offsets into the whole document, with `end` just past the value; the value's text isn't copied.
struct Spans {
    std::string key;  // empty for an array's element
    std::size_t begin;
    std::size_t end;
};

void newline(std::string& out, Layout layout, int depth) {
    if (!layout.pretty) return;
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Lays out the value at `p`, which the engine's writer wrote and so reads.
void layOut(json::Parser& p, Layout layout, int depth, std::string& out) {
    const auto kind = p.peek();
    if (!kind) return;
    const bool object = *kind == json::Parser::Kind::Object;
    if (object || *kind == json::Parser::Kind::Array) {
        std::vector<Spans> members;
        if (object) {
            if (!p.begin_object("")) return;
            std::string key;
            while (true) {
                const auto more = p.next_key(key);
                if (!more || !*more) break;
                const auto span = p.skip();
                if (!span) return;
                members.push_back({key, span->first, span->second});
            }
            // Sorting by the keys' bytes makes the output independent of the order written, with
            // "Z" before "a"; equal keys keep their order. Arrays are never sorted, as their order
            // has meaning.
            std::stable_sort(members.begin(), members.end(),
                             [](const Spans& a, const Spans& b) { return a.key < b.key; });
        } else {
            if (!p.begin_array("")) return;
            while (true) {
                const auto more = p.next_element();
                if (!more || !*more) break;
                const auto span = p.skip();
                if (!span) return;
                members.push_back({{}, span->first, span->second});
            }
        }
        out += object ? '{' : '[';
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i) out += ',';
            newline(out, layout, depth + 1);
            if (object) {
                json::write_string(out, members[i].key);
                out += layout.pretty ? ": " : ":";
            }
            // The new parser gets the same whole document, bounded to one member, so spans found
            // at deeper levels still count from the document's start.
            json::Parser q(p.document(), members[i].begin, members[i].end);
            layOut(q, layout, depth + 1, out);
        }
        // An empty object or array stays "{}" or "[]" even in the pretty layout.
        if (!members.empty()) newline(out, layout, depth);
        out += object ? '}' : ']';
        return;
    }
    const auto span = p.skip();
    if (!span) return;
    const std::string_view token = p.document().substr(span->first, span->second - span->first);
    // The kind is checked because a text may hold these characters too. Whole numbers are copied
    // digit for digit, since a double can't hold every integer above 2^53.
    if (*kind == json::Parser::Kind::Number && token.find_first_of(".eE") != std::string_view::npos)
        out += oldNumber(token);
    else
        out += token;
}

}  // namespace

// Reading failures aren't reported: if not even the first value's kind can be read, the result is
// empty.
std::string laidOut(std::string_view compact, Layout layout) {
    json::Parser p(compact);
    std::string out;
    out.reserve(compact.size() + compact.size() / 4);
    layOut(p, layout, 0, out);
    if (!layout.escapeSlashes) return out;
    // A slash can only stand inside a text.
    std::string escaped;
    escaped.reserve(out.size() + 16);
    // Runs over the finished output, so keys and values are both covered: "a/b" becomes "a\/b",
    // which reads back the same.
    for (const char c : out) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string failure(std::string_view text, const json::ReadError& error) {
    // Parsing the text again tells broken JSON from valid JSON that didn't fit what the reader
    // expected; only the former gets the prefix.
    if (!json::parse(text)) return "The text isn't valid JSON: " + error.fault();
    return error.fault();
}

}  // namespace halvora::FileJSON
