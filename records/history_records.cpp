// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/history_records.hpp"

namespace zelvar::history {

// Each record's JSON form comes from its constexpr table in the header, so writer and reader share
// one list of keys and can't drift apart.
void write_json(json::Writer& w, const Sample& s) { kSample.write(w, s); }

json::Read<Sample> read_sample(json::Parser& p) { return kSample.read(p); }

// An empty span gives an empty array, not null.
std::string samples_json(std::span<const Sample> samples) {
    json::Writer w;
    w.begin_array();
    for (const Sample& s : samples) write_json(w, s);
    w.end_array();
    return w.take();
}

void write_json(json::Writer& w, const SelfTestLine& line) { kSelfTestLine.write(w, line); }

json::Read<SelfTestLine> read_self_test_line(json::Parser& p) {
    // Optional members whose keys the line omits, such as failing_lba, stay empty from these
    // defaults.
    SelfTestLine line;
    ZV_TRY(kSelfTestLine.read(p, line));
    return line;
}

void write_json(json::Writer& w, const DriveLine& line) { kDriveLine.write(w, line); }

json::Read<DriveLine> read_drive_line(json::Parser& p) {
    DriveLine line;
    ZV_TRY(kDriveLine.read(p, line));
    return line;
}

SelfTestLine line_of(const SelfTestRecord& record, std::optional<std::int64_t> ran_at) {
    // Filled by position, so this order must follow SelfTestLine's members; an empty ran_at leaves
    // its key out of the JSON.
    return {record.time, record.kind, record.result, record.power_on_hours, record.failing_lba, ran_at};
}

}  // namespace zelvar::history
