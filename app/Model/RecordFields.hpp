// SPDX-License-Identifier: GPL-3.0-or-later
// The readers and writers of the Qt values the application's record files hold, for their tables
// (see Bridge/FileJSON.hpp).
#pragma once

#include <QDateTime>
#include <QUuid>

#include "Bridge/FileJSON.hpp"

namespace halvora::FileJSON {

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
