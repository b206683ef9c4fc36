// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/trends.hpp"

namespace zelvar::history {

// Each member is written by hand, so a field added to Trends reaches the JSON only once it has a
// line here.
void write_json(json::Writer& w, const Trends& t) {
    w.begin_object();
    w.member("samples", t.samples);
    w.member("span_days", t.span_days);
    w.optional("bytes_written_per_day", t.bytes_written_per_day);
    w.optional("bytes_read_per_day", t.bytes_read_per_day);
    w.optional("wear_per_month", t.wear_per_month);
    // `life` is a nested object; it must be closed before the changes below, or they would become
    // its members.
    w.key("life").begin_object();
    w.member("kind", t.life.kind);
    w.optional("years", t.life.years);
    w.optional("until", t.life.until);
    w.member("message", t.life.message);
    w.end_object();
    // The changes go out unfiltered, without the verdict rules' month_change: a 0 beside a
    // `span_days` of 2 doesn't mean a month without new errors.
    w.optional("media_errors_change", t.media_errors_change);
    w.optional("reallocated_change", t.reallocated_change);
    w.optional("pending_change", t.pending_change);
    w.optional("uncorrectable_change", t.uncorrectable_change);
    w.optional("crc_errors_change", t.crc_errors_change);
    w.optional("error_log_change", t.error_log_change);
    w.optional("previous_temperature_celsius", t.previous_temperature_celsius);
    w.end_object();
}

}  // namespace zelvar::history
