// SPDX-License-Identifier: GPL-3.0-or-later
// The readers and writers of the Qt values the application's record files and the updater's files
// hold, for their tables (see Bridge/FileJSON.hpp).
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "Bridge/FileJSON.hpp"

namespace halvora::FileJSON {

// A QString as a JSON string, UTF-8 both ways.
struct QtText {
    using is_codec = void;
    json::Status read(json::Parser& p, QString& out) const;
    void write(json::Writer& w, const QString& text) const;
};
inline constexpr QtText kQtText{};

// A QStringList as an array of JSON strings.
struct QtTexts {
    using is_codec = void;
    json::Status read(json::Parser& p, QStringList& out) const;
    void write(json::Writer& w, const QStringList& texts) const;
};
inline constexpr QtTexts kQtTexts{};

// A date as an internet date-time to the whole second, "2026-03-14T09:26:53Z": written in UTC with
// its fraction dropped (years 1 to 9999 only), read with "Z" or an offset and kept in UTC.
struct Date {
    using is_codec = void;
    json::Status read(json::Parser& p, QDateTime& out) const;
    void write(json::Writer& w, const QDateTime& date) const;
};
inline constexpr Date kDate{};

// A UUID, written in upper case without braces, read in either case.
struct Uuid {
    using is_codec = void;
    json::Status read(json::Parser& p, QUuid& out) const;
    void write(json::Writer& w, const QUuid& id) const;
};
inline constexpr Uuid kUuid{};

}  // namespace halvora::FileJSON
