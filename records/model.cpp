// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/model.hpp"

#include <algorithm>

#include "support/json_record.hpp"
#include "support/text.hpp"

namespace zelvar::model {

// ---------------------------------------------------------------- enumerations

namespace {

// Holds the JSON form of drives, volumes and drive events, the keys that tell drives apart, and
// the comparison of two drive lists. make_key joins a model with a serial or a fallback, and
// twin_key decides which of several drives with the same key may use it and which gets a longer
// one. diff matches drives by id and key and turns the differences into events. Reading and
// writing share one table per record, except that an event is written by hand because its members
// depend on its type. Name lists are indexed by enumeration value, so their order matters.
const std::vector<std::string_view> kInterfaceNames = {
    "apple_fabric", "pcie_internal", "thunderbolt", "usb", "sata", "sas", "firewire", "sd_card", "disk_image", "other"};
const std::vector<std::string_view> kProtocolNames = {"nvme", "ata", "scsi", "unknown"};
const std::vector<std::string_view> kMediumNames = {"ssd", "rotational", "unknown"};
// HealthSupport::Kind::Unknown is the empty text, which reads back as it.
const std::vector<std::string_view> kHealthKindNames = {"nvme", "ata", "none", ""};
const std::vector<std::string_view> kVolumeKindNames = {"partition", "apfs_container", "apfs_volume", "apfs_snapshot"};

// Values beyond the list give empty text rather than reading past its end.
template <class E>
std::string_view name_in(const std::vector<std::string_view>& names, E v) {
    const auto i = static_cast<std::size_t>(v);
    return i < names.size() ? names[i] : std::string_view();
}

}  // namespace

const std::vector<std::string_view>& interface_names() { return kInterfaceNames; }
const std::vector<std::string_view>& protocol_names() { return kProtocolNames; }
const std::vector<std::string_view>& medium_names() { return kMediumNames; }

std::string_view to_string(Interface v) { return name_in(interface_names(), v); }
std::string_view to_string(Protocol v) { return name_in(protocol_names(), v); }
std::string_view to_string(Medium v) { return name_in(medium_names(), v); }
std::string_view to_string(BridgeFamily v) { return platform::root::usb_bridge::name(v); }
std::string_view to_string(HealthSupport::Kind v) { return name_in(kHealthKindNames, v); }
std::string_view to_string(Volume::Kind v) { return name_in(kVolumeKindNames, v); }

// ---------------------------------------------------------------- keys

std::string Drive::make_key(std::string_view model, const std::optional<std::string>& serial,
                            std::string_view fallback) {
    // Model and serial are trimmed and joined by a bar: " Disk A " with "S1 " gives "Disk A|S1".
    std::string key(trim(model));
    key += '|';
    // A serial of nothing but blanks counts as none: with the fallback "sdb" the key becomes "Disk
    // A|sdb". The fallback is added as given, untrimmed.
    const std::string_view s = serial ? trim(*serial) : std::string_view();
    key += s.empty() ? fallback : s;
    return key;
}

// The key this drive would have with its id as the fallback, for drives without a usable serial.
// With model "Disk A", id "sdb" and key "Disk A|port2" it returns "Disk A|sdb". Nothing comes back
// when there is a serial, whose key doesn't depend on the id, or when the present key is already
// that one.
std::optional<std::string> Drive::former_key() const {
    if (serial && !trim(*serial).empty()) return std::nullopt;
    std::string former = make_key(model, std::nullopt, id);
    if (former == key) return std::nullopt;
    return former;
}

// Chooses between the plain key and one extended by `apart`. The twins are the `apart` texts of
// the other drives with the same key, listed before and after this one. `kept` answers in two
// layers: an empty outer value means nothing is kept under that key, an empty inner one that
// something is kept but its holder isn't named, and a filled one is the holder's `apart` text.
std::string twin_key(std::string_view key, std::string_view apart, const std::vector<std::string>& twins_before,
                     const std::vector<std::string>& twins_after,
                     const std::function<std::optional<std::optional<std::string>>(const std::string&)>& kept) {
    // Key "A|S1" and `apart` "port2" give "A|S1|port2".
    const auto kept_apart = [&](std::string_view other) { return std::string(key) + "|" + std::string(other); };
    const std::string own = kept_apart(apart);
    // Has to come before the test for twins: a drive already kept apart stays under its own key
    // even while its twin is absent, or it would take over what is kept under the plain key.
    if (kept(own)) return own;
    if (twins_before.empty() && twins_after.empty()) return std::string(key);
    const std::optional<std::optional<std::string>> holder = kept(std::string(key));
    // A named holder settles it: if "port1" holds the key, the drive at "port1" gets the plain key
    // and the one at "port2" its own, whatever the order of the list.
    if (holder && *holder) return **holder == apart ? std::string(key) : own;
    // Nothing kept says whose the key is: the first listed that isn't kept apart takes it.
    const bool taken = std::any_of(twins_before.begin(), twins_before.end(),
                                   [&](const std::string& twin) { return !kept(kept_apart(twin)); });
    // With "port1" listed before and nothing kept under its extended key, "port1" takes the plain
    // key and this drive gets its own. Twins listed after this one don't count here, so of several
    // new twins only the first gets the plain key.
    return taken ? own : std::string(key);
}

// ---------------------------------------------------------------- diff

namespace {

// Both have to match, so another drive that turns up under a used id counts as one removed and one
// added, not as changed.
bool same_drive(const Drive& a, const Drive& b) { return a.id == b.id && a.key == b.key; }

// Works on a copy, so the lists being compared stay as they are. Clearing these three figures
// keeps ordinary writing to a volume from raising an event, while a new size or mount point still
// does.
Drive without_free(Drive d) {
    for (auto& v : d.volumes) {
        v.free.reset();
        v.used.reset();
        v.reserved.reset();
    }
    return d;
}

}  // namespace

// Removals come first, then additions and changes in the order of `now`. When an id passes to
// another drive, its removal thus precedes its addition; the other way round, a receiver that goes
// by id would drop the new drive.
std::vector<DriveEvent> diff(const std::vector<Drive>& old, const std::vector<Drive>& now) {
    std::vector<DriveEvent> events;
    for (const auto& o : old) {
        bool kept = false;
        for (const auto& n : now)
            if (same_drive(o, n)) {
                kept = true;
                break;
            }
        if (!kept) events.push_back(DriveEvent::removed(o.id));
    }
    for (const auto& n : now) {
        // Points into `old`, which stays unchanged throughout, so no copy is needed to compare.
        const Drive* before = nullptr;
        for (const auto& o : old)
            if (same_drive(o, n)) {
                before = &o;
                break;
            }
        if (!before)
            events.push_back(DriveEvent::added(n));
        else if (without_free(*before) != without_free(n))
            events.push_back(DriveEvent::changed(n));
    }
    return events;
}

// ---------------------------------------------------------------- JSON

namespace {

// Optional members are left out when not given.
constexpr json::Record kUsbInfo{
    "struct UsbInfo",
    json::field<&UsbInfo::vendor_id>("vendor_id").omit_empty(),
    json::field<&UsbInfo::product_id>("product_id").omit_empty(),
    json::field<&UsbInfo::vendor>("vendor").omit_empty(),
    json::field<&UsbInfo::product>("product").omit_empty(),
    json::field<&UsbInfo::serial>("serial").omit_empty(),
    json::field<&UsbInfo::uas>("uas"),
};

// An empty `kind` is still a value and is written; only leaving the member out makes reading fail.
constexpr json::Record kHealthSupport{
    "struct HealthSupport",
    json::field<&HealthSupport::kind>("kind", json::Names{&kHealthKindNames}).required(),
    json::field<&HealthSupport::reason>("reason").omit_empty(),
    json::field<&HealthSupport::entry_id>("entry_id").omit_empty(),
    json::field<&HealthSupport::bridge>("bridge", json::Names{&platform::root::usb_bridge::kFamilyNames}).omit_empty(),
};

// The device name travels as `bsd_name`, so renaming the C++ member must leave the JSON name
// alone. That name and `kind` are the only members a volume can't be read without.
constexpr json::Record kVolume{
    "struct Volume",
    json::field<&Volume::device_name>("bsd_name").required(),
    json::field<&Volume::kind>("kind", json::Names{&kVolumeKindNames}).required(),
    json::field<&Volume::parent>("parent").omit_empty(),
    json::field<&Volume::name>("name").omit_empty(),
    json::field<&Volume::content>("content").omit_empty(),
    json::field<&Volume::filesystem>("filesystem").omit_empty(),
    json::field<&Volume::mount_point>("mount_point").omit_empty(),
    json::field<&Volume::size>("size"),
    json::field<&Volume::free>("free").omit_empty(),
    json::field<&Volume::used>("used").omit_empty(),
    json::field<&Volume::reserved>("reserved").omit_empty(),
    json::field<&Volume::writable>("writable"),
    json::field<&Volume::roles>("roles").omit_empty(),
    json::field<&Volume::hidden>("hidden").omit_empty(),
};

// Only `id` is required; other members may be missing from the text. `is_virtual` is written as
// "virtual", which C++ reserves as a keyword. The same table serves read_drive, DriveReader and
// events, so a change here reaches all three.
constexpr json::Record kDrive{
    "struct Drive",
    json::field<&Drive::id>("id").required(),
    json::field<&Drive::key>("key"),
    json::field<&Drive::model>("model"),
    json::field<&Drive::vendor>("vendor").omit_empty(),
    json::field<&Drive::serial>("serial").omit_empty(),
    json::field<&Drive::firmware>("firmware").omit_empty(),
    json::field<&Drive::capacity>("capacity"),
    json::field<&Drive::block_size>("block_size").omit_empty(),
    json::field<&Drive::interface>("interface", json::Names{&kInterfaceNames}),
    json::field<&Drive::interface_label>("interface_label"),
    json::field<&Drive::protocol>("protocol", json::Names{&kProtocolNames}),
    json::field<&Drive::medium>("medium", json::Names{&kMediumNames}),
    json::field<&Drive::internal>("internal"),
    json::field<&Drive::removable>("removable"),
    json::field<&Drive::ejectable>("ejectable"),
    json::field<&Drive::is_virtual>("virtual"),
    json::field<&Drive::usb>("usb", kUsbInfo).omit_empty(),
    json::field<&Drive::health_support>("health_support", kHealthSupport),
    json::field<&Drive::volumes>("volumes", kVolume),
    json::field<&Drive::place>("place").omit_empty(),
};

}  // namespace

void write(json::Writer& w, const UsbInfo& u) { kUsbInfo.write(w, u); }
void write(json::Writer& w, const HealthSupport& h) { kHealthSupport.write(w, h); }
void write(json::Writer& w, const Volume& v) { kVolume.write(w, v); }
void write(json::Writer& w, const Drive& d) { kDrive.write(w, d); }

// Added and changed events carry the whole drive, a removed one only its id.
void write(json::Writer& w, const DriveEvent& e) {
    w.begin_object();
    switch (e.type) {
        case DriveEvent::Type::Added:
        case DriveEvent::Type::Changed:
            // key() leaves the writer waiting for a value, so the drive has to be written right
            // after it.
            w.member("type", e.type == DriveEvent::Type::Added ? "added" : "changed").key("drive");
            write(w, e.drive);
            break;
        case DriveEvent::Type::Removed:
            w.member("type", "removed").member("id", e.id);
            break;
    }
    w.end_object();
}

std::string to_json(const Drive& d) {
    json::Writer w;
    write(w, d);
    return w.take();
}

std::string to_json(const std::vector<Drive>& drives) {
    json::Writer w;
    w.begin_array();
    for (const auto& d : drives) write(w, d);
    w.end_array();
    return w.take();
}

std::string to_json(const DriveEvent& e) {
    json::Writer w;
    write(w, e);
    return w.take();
}

// ---------------------------------------------------------------- reading

bool DriveReader::is_member(std::string_view key) { return kDrive.find(key) < kDrive.size(); }

// For a caller that walks an object itself and picks out the drive's members with is_member.
// `seen_` gathers them across calls until finish checks it.
json::Status DriveReader::read_member(json::Parser& p, std::string_view key, std::size_t key_offset) {
    return json::read_member_named(kDrive, p, key, key_offset, drive_, seen_);
}

// Comes last and only once, as it moves the drive out of the reader.
json::Read<Drive> DriveReader::finish(const json::Parser& p) {
    ZV_TRY(json::check_required(p, kDrive.names(), kDrive.required(), seen_));
    return std::move(drive_);
}

json::Read<Drive> read_drive(json::Parser& p, std::string_view expected) {
    Drive d;
    ZV_TRY(kDrive.read_as(p, d, expected));
    return d;
}

namespace {

// In the order of DriveEvent::Type. The writer above spells the same three words itself, so a
// change has to be made in both places.
const std::vector<std::string_view> kEventTypeNames = {"added", "changed", "removed"};

// Used for reading only. `drive` and `id` aren't marked as required because each type of event
// needs just one of them.
constexpr json::Record kDriveEvent{
    "struct DriveEvent",
    json::field<&DriveEvent::type>("type", json::Names{&kEventTypeNames}).required(),
    json::field<&DriveEvent::drive>("drive", kDrive),
    json::field<&DriveEvent::id>("id"),
};

}  // namespace

json::Read<DriveEvent> read_event(json::Parser& p) {
    DriveEvent e;
    std::uint64_t seen = 0;
    // Has to run before the next check, since the type is known only after the whole object is
    // read.
    ZV_TRY(kDriveEvent.read_seen(p, e, seen));
    // Which member an event needs follows from its type, which the table alone can't say.
    ZV_TRY(kDriveEvent.require(p, seen, e.type == DriveEvent::Type::Removed ? "id" : "drive"));
    return e;
}

}  // namespace zelvar::model
