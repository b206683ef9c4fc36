// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/health_pages.hpp"

#include "support/json_record.hpp"

namespace zelvar::nvme {

// ---------------------------------------------------------------- JSON

namespace {

// One table per struct serves both directions, so a member listed here is written and read under
// the same key. This one has no read function of its own: sensors are read only through kSmartLog,
// which names this table and so must stand below it.
constexpr json::Record kTempSensor{
    "struct TempSensor",
    json::field<&TempSensor::index>("index").required(),
    json::field<&TempSensor::celsius>("celsius").required(),
};

// The quoted key is the report's format and the member pointer is the C++ side. The member can be
// renamed freely, but another key would no longer match the reports already saved. No member here
// is marked required, unlike the two of kTempSensor.
constexpr json::Record kSmartLog{
    "struct SmartLog",
    json::field<&SmartLog::critical_warning>("critical_warning"),
    json::field<&SmartLog::critical_warnings>("critical_warnings"),
    json::field<&SmartLog::temperature_kelvin>("temperature_kelvin"),
    json::field<&SmartLog::temperature_celsius>("temperature_celsius"),
    json::field<&SmartLog::available_spare>("available_spare"),
    json::field<&SmartLog::available_spare_threshold>("available_spare_threshold"),
    json::field<&SmartLog::percentage_used>("percentage_used"),
    json::field<&SmartLog::endurance_group_critical_warning>("endurance_group_critical_warning"),
    json::field<&SmartLog::data_units_read>("data_units_read"),
    json::field<&SmartLog::data_units_written>("data_units_written"),
    json::field<&SmartLog::bytes_read>("bytes_read"),
    json::field<&SmartLog::bytes_written>("bytes_written"),
    json::field<&SmartLog::host_read_commands>("host_read_commands"),
    json::field<&SmartLog::host_write_commands>("host_write_commands"),
    json::field<&SmartLog::controller_busy_minutes>("controller_busy_minutes"),
    json::field<&SmartLog::power_cycles>("power_cycles"),
    json::field<&SmartLog::power_on_hours>("power_on_hours"),
    json::field<&SmartLog::unsafe_shutdowns>("unsafe_shutdowns"),
    json::field<&SmartLog::media_errors>("media_errors"),
    json::field<&SmartLog::error_log_entries>("error_log_entries"),
    json::field<&SmartLog::warning_temp_minutes>("warning_temp_minutes"),
    json::field<&SmartLog::critical_temp_minutes>("critical_temp_minutes"),
    json::field<&SmartLog::temperature_sensors>("temperature_sensors", kTempSensor),
    json::field<&SmartLog::thermal_throttle_light_count>("thermal_throttle_light_count"),
    json::field<&SmartLog::thermal_throttle_heavy_count>("thermal_throttle_heavy_count"),
    json::field<&SmartLog::thermal_throttle_light_seconds>("thermal_throttle_light_seconds"),
    json::field<&SmartLog::thermal_throttle_heavy_seconds>("thermal_throttle_heavy_seconds"),
};

// Only the two self-test members carry omit_empty. The namespaces count doesn't, and a 0 there
// needn't mean a drive without namespaces: a Realtek bridge delivers only the first 512 bytes of
// the Identify page, and the count lies beyond them.
constexpr json::Record kIdentifyController{
    "struct IdentifyController",
    json::field<&IdentifyController::pci_vendor_id>("pci_vendor_id"),
    json::field<&IdentifyController::pci_subsystem_vendor_id>("pci_subsystem_vendor_id"),
    json::field<&IdentifyController::serial>("serial"),
    json::field<&IdentifyController::model>("model"),
    json::field<&IdentifyController::firmware>("firmware"),
    json::field<&IdentifyController::ieee_oui>("ieee_oui"),
    json::field<&IdentifyController::nvme_version>("nvme_version"),
    json::field<&IdentifyController::warning_temp_celsius>("warning_temp_celsius"),
    json::field<&IdentifyController::critical_temp_celsius>("critical_temp_celsius"),
    json::field<&IdentifyController::total_capacity>("total_capacity"),
    json::field<&IdentifyController::unallocated_capacity>("unallocated_capacity"),
    json::field<&IdentifyController::namespaces>("namespaces"),
    json::field<&IdentifyController::error_log_page_entries>("error_log_page_entries"),
    json::field<&IdentifyController::smart_per_namespace>("smart_per_namespace"),
    json::field<&IdentifyController::firmware_slots>("firmware_slots"),
    json::field<&IdentifyController::power_states>("power_states"),
    json::field<&IdentifyController::self_test_supported>("self_test_supported").omit_empty(),
    json::field<&IdentifyController::extended_self_test_minutes>("extended_self_test_minutes").omit_empty(),
};

// Sizes are kept both in blocks and in bytes, and nothing here works one out from the other.
// Whoever fills the struct keeps them in step: 1953525168 blocks of 512 bytes go with a size_bytes
// of 1000204886016.
constexpr json::Record kIdentifyNamespace{
    "struct IdentifyNamespace",
    json::field<&IdentifyNamespace::size_blocks>("size_blocks"),
    json::field<&IdentifyNamespace::capacity_blocks>("capacity_blocks"),
    json::field<&IdentifyNamespace::utilization_blocks>("utilization_blocks"),
    json::field<&IdentifyNamespace::block_size>("block_size"),
    json::field<&IdentifyNamespace::size_bytes>("size_bytes"),
};

}  // namespace

// The tables are local to this file, so these functions are the way in for other files. Writing
// can share one name because the argument's type picks the overload and with it the table.
void write_json(json::Writer& w, const TempSensor& t) { kTempSensor.write(w, t); }
void write_json(json::Writer& w, const SmartLog& s) { kSmartLog.write(w, s); }
void write_json(json::Writer& w, const IdentifyController& c) { kIdentifyController.write(w, c); }
void write_json(json::Writer& w, const IdentifyNamespace& ns) { kIdentifyNamespace.write(w, ns); }

// For a caller that wants the struct alone as text. To place it inside a larger document, call
// write_json with that document's writer instead.
std::string to_json(const SmartLog& s) { return json::to_text(s); }
std::string to_json(const IdentifyController& c) { return json::to_text(c); }
std::string to_json(const IdentifyNamespace& ns) { return json::to_text(ns); }

// The readers need a name each, because they take the same parser and differ only in what they
// return, which C++ can't overload on. The health report's table passes these three as the codecs
// of its NVMe members, so a change of signature reaches there too.
json::Read<SmartLog> read_smart_log(json::Parser& p) { return kSmartLog.read(p); }
json::Read<IdentifyController> read_identify_controller(json::Parser& p) { return kIdentifyController.read(p); }
json::Read<IdentifyNamespace> read_identify_namespace(json::Parser& p) { return kIdentifyNamespace.read(p); }

}  // namespace zelvar::nvme

namespace zelvar::ata {

// ---------------------------------------------------------------- JSON

namespace {

// As in the NVMe tables, keys are the saved format. No member is marked required or omit_empty.
constexpr json::Record kIdentify{
    "struct Identify",
    json::field<&Identify::model>("model"),
    json::field<&Identify::serial>("serial"),
    json::field<&Identify::firmware>("firmware"),
    json::field<&Identify::rotation_rate>("rotation_rate"),
    json::field<&Identify::sectors>("sectors"),
    json::field<&Identify::logical_sector_size>("logical_sector_size"),
    json::field<&Identify::smart_supported>("smart_supported"),
    json::field<&Identify::smart_enabled>("smart_enabled"),
};

// The table describes one attribute. The list functions below and the single ones go through it
// alike, so an attribute has the same form alone and in a list. Only the note carries omit_empty.
constexpr json::Record kAttribute{
    "struct Attribute",
    json::field<&Attribute::id>("id"),
    json::field<&Attribute::name>("name"),
    json::field<&Attribute::flags>("flags"),
    json::field<&Attribute::prefail>("prefail"),
    json::field<&Attribute::value>("value"),
    json::field<&Attribute::worst>("worst"),
    json::field<&Attribute::threshold>("threshold"),
    json::field<&Attribute::raw>("raw"),
    json::field<&Attribute::decoded>("decoded"),
    json::field<&Attribute::failing_now>("failing_now"),
    json::field<&Attribute::failed_in_past>("failed_in_past"),
    json::field<&Attribute::note>("note").omit_empty(),
};

}  // namespace

// Overloads by type again, in this namespace so that an unqualified call finds them through the
// argument.
void write_json(json::Writer& w, const Identify& id) { kIdentify.write(w, id); }
void write_json(json::Writer& w, const Attribute& a) { kAttribute.write(w, a); }

// A list needs its own overload, since the table knows only a single element and write_with
// applies it to each in turn. An unqualified call still finds it here, although the vector is a
// std type, because the namespace of its element type is searched as well.
void write_json(json::Writer& w, const std::vector<Attribute>& attributes) {
    json::write_with(kAttribute, w, attributes);
}

std::string to_json(const Identify& id) { return json::to_text(id); }
std::string to_json(const Attribute& a) { return json::to_text(a); }

// The ATA part of the health report uses both: read_identify for its identify member and
// read_attribute for the elements of its attributes.
json::Read<Identify> read_identify(json::Parser& p) { return kIdentify.read(p); }
json::Read<Attribute> read_attribute(json::Parser& p) { return kAttribute.read(p); }

// The counterpart of the list overload of write_json, for a document or member that is a bare list
// of attributes.
json::Read<std::vector<Attribute>> read_attributes(json::Parser& p) {
    std::vector<Attribute> out;
    // On an error this returns at once, so the attributes read before the bad one are dropped with
    // the local list and the caller never sees part of a list.
    ZV_TRY(json::read_with(kAttribute, p, out));
    return out;
}

}  // namespace zelvar::ata
