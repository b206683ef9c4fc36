// SPDX-License-Identifier: GPL-3.0-or-later
// The updater's files as record tables of the engine's JSON layer (json_record.hpp): Qt's texts
// as members, members whose value of another type reads as absent, and a whole document read
// with a refusal that names the member at fault.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json_record.hpp"

namespace halvora::UpdateJSON {

namespace json = zelvar::json;

// A QString as a JSON string, UTF-8 both ways.
struct Text {
    using is_codec = void;

    json::Status read(json::Parser& p, QString& out) const {
        auto text = p.read_string();
        if (!text) return zelvar::fail(std::move(text).error());
        out = QString::fromStdString(*text);
        return {};
    }
    void write(json::Writer& w, const QString& text) const { w.value(text.toStdString()); }
};

// A QStringList as an array of JSON strings.
struct Texts {
    using is_codec = void;

    json::Status read(json::Parser& p, QStringList& out) const {
        out.clear();
        ZV_TRY(p.begin_array("a sequence"));
        for (;;) {
            ZV_TRY_ASSIGN(const bool more, p.next_element());
            if (!more) return {};
            QString text;
            ZV_TRY(Text{}.read(p, text));
            out << text;
        }
    }
    void write(json::Writer& w, const QStringList& texts) const {
        w.begin_array();
        for (const QString& text : texts) Text{}.write(w, text);
        w.end_array();
    }
};

// A member the host may give with any type: read through `Inner` when the value is of the type
// it reads, else (null or another type) left at its default, as when it is absent. Text that
// isn't JSON at all is still refused.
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

// The record `record` as the whole of `text`: one object, white space around it and a byte order
// mark before it allowed. Unknown members are skipped; a member given twice, a missing required
// member or a member of the wrong type is refused, the message naming the member.
template <class R>
json::Read<typename R::Class> read(std::string_view text, const R& record) {
    const std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    json::Parser p(text, start, text.size());
    typename R::Class out{};
    ZV_TRY(json::read_object(p, record.expected(), record.names(), record.required(),
                             [&](std::size_t i, json::Parser& q) -> json::Status {
                                 json::Status member = record.read_member(i, q, out);
                                 if (member) return member;
                                 json::ReadError e = std::move(member).error();
                                 e.description = "member `" + std::string(record.names()[i]) + "`: " + e.description;
                                 return zelvar::fail(std::move(e));
                             }));
    ZV_TRY(p.finish());
    return out;
}

// The same, none for a text that isn't such a record.
template <class R>
std::optional<typename R::Class> decode(std::string_view text, const R& record) {
    auto found = UpdateJSON::read(text, record);
    if (!found) return std::nullopt;
    return std::move(*found);
}

}  // namespace halvora::UpdateJSON
