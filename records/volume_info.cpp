// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/volume_info.hpp"

#include "support/json_record.hpp"

namespace zelvar::volume {

namespace {

// One table drives both directions: write_json and to_json send a VolumeInfo out through it and
// read_volume_info takes one in, so the keys written are the keys looked for. The key need not
// match the field's name: device_name travels as "bsd_name", and changing that string changes the
// JSON format for writer and reader alike.
constexpr json::Record kVolumeInfo{
    "struct VolumeInfo",
    json::field<&VolumeInfo::path>("path").required(),
    json::field<&VolumeInfo::mount_point>("mount_point").required(),
    json::field<&VolumeInfo::device>("device").required(),
    json::field<&VolumeInfo::device_name>("bsd_name").omit_empty(),
    json::field<&VolumeInfo::filesystem>("filesystem").required(),
    json::field<&VolumeInfo::total>("total").required(),
    json::field<&VolumeInfo::available>("available").required(),
    json::field<&VolumeInfo::used>("used").required(),
    json::field<&VolumeInfo::reserved>("reserved").required(),
    json::field<&VolumeInfo::read_only>("read_only").required(),
    json::field<&VolumeInfo::local>("local").required(),
};

}  // namespace

void write_json(json::Writer& w, const VolumeInfo& info) { kVolumeInfo.write(w, info); }

std::string to_json(const VolumeInfo& info) { return json::to_text(info, kVolumeInfo); }

json::Read<VolumeInfo> read_volume_info(json::Parser& p) { return kVolumeInfo.read(p); }

}  // namespace zelvar::volume
