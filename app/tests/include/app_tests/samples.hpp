// SPDX-License-Identifier: GPL-3.0-or-later
// Engine texts shaped like the engine's own output, shared by the bridge's unit tests.
#pragma once

#include <string>

#include "Bridge/EngineJSON.hpp"
#include "app_tests/test_json.hpp"

namespace samples {

// Three JSON texts, a drive and two health reports, that tests read whole or change one member at
// a time by JSON pointer. Pointers count array items from 0, so reordering a list changes what an
// index reaches. The line breaks lie between members, where JSON allows whitespace, and the
// sequence )" may not occur inside, since it ends the raw string. Here the first volume has its
// optional members filled in, while the second leaves out name, content, filesystem, mount point
// and free space and names the first as its parent.
inline const char* kDrive = R"({"id":"disk4","key":"Acme-X1-123","model":"Acme X1","vendor":"Acme",
 "serial":"123","firmware":"1.0","capacity":1000204886016,"block_size":512,"interface":"usb",
 "interface_label":"USB","protocol":"scsi","medium":"ssd","internal":false,"removable":false,
 "ejectable":true,"virtual":false,"entry_id":4242,
 "usb":{"vendor_id":1234,"product_id":5678,"vendor":"Acme","product":"Box","uas":true},
 "health_support":{"kind":"none","reason":"This enclosure doesn't pass health data through."},
 "volumes":[{"bsd_name":"disk4s1","kind":"partition","name":"Backup","content":"Apple_HFS",
 "filesystem":"hfs","mount_point":"/Volumes/Backup","size":1000000000000,"free":4000,"writable":true},
 {"bsd_name":"disk4s2","kind":"apfs_volume","parent":"disk4s1","size":10,"writable":false,"roles":["Data"]}]})";

// The figures agree where one follows from another: 310 K less 273 is 37 °C, 2 data units of
// 512000 bytes are 1024000 bytes written, and 122138133 blocks of 4096 bytes are 500277792768. The
// data units read are the exception: 18446744073709551615 is the largest unsigned 64-bit number,
// which a signed integer or a double can't hold exactly. Explicit nulls stand beside real values,
// and the media error change of -2 needs a signed type.
inline const char* kReport = R"({"drive_id":"disk0","drive_key":"APPLE-SSD-1","model":"APPLE SSD",
 "medium":"ssd","time":1700000000,"source":"nvme","raw_hex":"00ff",
 "nvme":{"smart":{"critical_warning":0,"critical_warnings":[],"temperature_kelvin":310,
 "temperature_celsius":37,"available_spare":100,"available_spare_threshold":10,"percentage_used":3,
 "data_units_read":18446744073709551615,"data_units_written":2,"bytes_read":512000,"bytes_written":1024000,
 "host_read_commands":5,"host_write_commands":6,"controller_busy_minutes":7,"power_cycles":8,
 "power_on_hours":9,"unsafe_shutdowns":10,"media_errors":0,"error_log_entries":11,
 "warning_temp_minutes":0,"critical_temp_minutes":0,"endurance_group_critical_warning":0,
 "temperature_sensors":[{"index":1,"celsius":37},{"index":2,"celsius":40}]},
 "identify":{"pci_vendor_id":4203,"serial":"S1","model":"APPLE SSD","firmware":"F1","ieee_oui":"00-1b-44",
 "nvme_version":null,"warning_temp_celsius":null,"critical_temp_celsius":85,"total_capacity":500277790720,
 "namespaces":1,"power_states":0},
 "namespace":{"size_blocks":122138133,"block_size":4096,"size_bytes":500277792768,"capacity_blocks":1}},
 "io_since_boot":{"bytes_read":1,"bytes_written":2,"read_errors":0,"write_errors":0,"read_retries":0,"write_retries":0},
 "values":{"temperature_celsius":37,"percentage_used":3,"available_spare":100,"power_on_hours":9,
 "power_cycles":8,"unsafe_shutdowns":10,"bytes_read":512000,"bytes_written":1024000,"media_errors":0,
 "error_log_entries":11},
 "assessment":{"verdict":"good","headline":"This drive is healthy.","reasons":[
 {"code":"unsafe_shutdowns","level":"info","message":"3% of rated life used."},
 {"code":"critical_temp_time","level":"info","message":"Temperature is normal."}]},
 "trends":{"samples":4,"span_days":3,"bytes_written_per_day":1.5,"wear_per_month":0.2,
 "life":{"kind":"estimate","years":12.5,"until":2100000000,"message":"About 12 years left."},
 "media_errors_change":-2,"pending_change":0}})";

// The counterpart with an "ata" object and no "nvme", "io_since_boot" or "trends". It sets zero,
// null and absent apart: attribute 5 decodes to 0 and has no note, while attribute 194 has a null
// decoded value, a note and no flags. "values" and "reasons" are present but empty.
inline const char* kAtaReport = R"({"drive_id":"disk2","drive_key":"WD-1","model":"WD Blue","medium":"rotational",
 "time":1700000000,"source":"ata","ata":{"attributes":[{"id":5,"name":"Reallocated_Sector_Ct","prefail":true,
 "value":100,"worst":100,"threshold":36,"raw":0,"decoded":0,"failing_now":false,"failed_in_past":false,"flags":51},
 {"id":194,"name":"Temperature_Celsius","prefail":false,"value":35,"worst":50,"threshold":0,"raw":35,
 "decoded":null,"failing_now":false,"failed_in_past":false,"note":"Hot once."}],"threshold_exceeded":false,
 "checksum_ok":true,"identify":{"model":"WD Blue","serial":"W1","firmware":"01","rotation_rate":7200,
 "sectors":1953525168,"smart_enabled":true}},
 "values":{},"assessment":{"verdict":"unknown","headline":"h","reasons":[]}})";

// A JSON text with the member at a JSON pointer ("/volumes/0/writable") replaced, or removed
// when the change is `removed()`.
using halvora::TestJSON::edited;
using halvora::TestJSON::removed;

}  // namespace samples
