// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bridge/EngineJSON.hpp"

#include <cctype>

namespace halvora {

namespace coding {

std::string snakeCase(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 4);
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') {
            out.push_back('_');
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string keyFor(const char* name, const char* key, KeyStyle style) {
    if (key) return key;
    return style == KeyStyle::snake ? snakeCase(name) : std::string(name);
}

std::string Path::text() const {
    if (parts_.empty()) return "the top level";
    std::string out = "$";
    for (const auto& p : parts_) out += p;
    return out;
}

void fail(const Path& path, const std::string& problem) {
    throw DecodeError("Couldn't read the value at " + path.text() + ": " + problem + ".");
}

std::string kindName(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a truth value";
        case Json::value_t::string:
            return "a text";
        case Json::value_t::array:
            return "a list";
        case Json::value_t::object:
            return "an object";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "a number";
        default:
            return "something else";
    }
}

void read(const Json& j, std::string& out, const Path& path) {
    if (!j.is_string()) fail(path, "expected a text, found " + kindName(j));
    out = j.get_ref<const std::string&>();
}

void read(const Json& j, bool& out, const Path& path) {
    if (!j.is_boolean()) fail(path, "expected a truth value, found " + kindName(j));
    out = j.get<bool>();
}

namespace {

// A floating-point number reads as an integer only when it is one exactly. Beyond 2^53 a double no
// longer tells neighbouring integers apart, so the text it came from may have been rounded.
constexpr double kExactLimit = 9007199254740992.0;
bool integral(double d) { return std::isfinite(d) && std::trunc(d) == d; }

std::string numberText(const Json& j) { return j.dump(); }

}  // namespace

void read(const Json& j, std::int64_t& out, const Path& path) {
    switch (j.type()) {
        case Json::value_t::number_integer:
            out = j.get<std::int64_t>();
            return;
        case Json::value_t::number_unsigned: {
            const auto u = j.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                fail(path, numberText(j) + " is too large for a signed 64-bit integer");
            out = static_cast<std::int64_t>(u);
            return;
        }
        case Json::value_t::number_float: {
            const double d = j.get<double>();
            if (!integral(d)) fail(path, numberText(j) + " is not a whole number");
            if (d < -kExactLimit || d > kExactLimit)
                fail(path, numberText(j) + " is too large to read exactly as an integer");
            out = static_cast<std::int64_t>(d);
            return;
        }
        default:
            fail(path, "expected a number, found " + kindName(j));
    }
}

void read(const Json& j, std::uint64_t& out, const Path& path) {
    switch (j.type()) {
        case Json::value_t::number_unsigned:
            out = j.get<std::uint64_t>();
            return;
        case Json::value_t::number_integer: {
            const auto i = j.get<std::int64_t>();
            if (i < 0) fail(path, numberText(j) + " is negative where an unsigned count belongs");
            out = static_cast<std::uint64_t>(i);
            return;
        }
        case Json::value_t::number_float: {
            const double d = j.get<double>();
            if (!integral(d)) fail(path, numberText(j) + " is not a whole number");
            if (d < 0) fail(path, numberText(j) + " is negative where an unsigned count belongs");
            if (d > kExactLimit) fail(path, numberText(j) + " is too large to read exactly as an integer");
            out = static_cast<std::uint64_t>(d);
            return;
        }
        default:
            fail(path, "expected a number, found " + kindName(j));
    }
}

void read(const Json& j, double& out, const Path& path) {
    if (!j.is_number()) fail(path, "expected a number, found " + kindName(j));
    out = j.get<double>();
}

void write(Json& j, const std::string& v) { j = v; }
void write(Json& j, bool v) { j = v; }
void write(Json& j, std::int64_t v) { j = v; }
void write(Json& j, std::uint64_t v) { j = v; }
void write(Json& j, double v) { j = v; }

}  // namespace coding

namespace EngineJSON {

namespace {

// nlohmann's messages begin with "[json.exception.parse_error.101] "; the rest is the useful part.
std::string withoutTag(const char* what) {
    std::string_view s(what);
    if (!s.empty() && s.front() == '[') {
        auto end = s.find("] ");
        if (end != std::string_view::npos) s.remove_prefix(end + 2);
    }
    return std::string(s);
}

void checkFinite(const Json& j) {
    if (j.is_number_float() && !std::isfinite(j.get<double>()))
        throw EncodeError("The value can't be written as JSON: a number isn't finite.");
    if (j.is_structured())
        for (const auto& e : j) checkFinite(e);
}

}  // namespace

Json parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        throw DecodeError("The text isn't valid JSON: " + withoutTag(e.what()));
    }
}

std::string serialize(const Json& j) {
    checkFinite(j);
    try {
        return j.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        throw EncodeError("The value can't be written as JSON: " + withoutTag(e.what()));
    }
}

}  // namespace EngineJSON

}  // namespace halvora
