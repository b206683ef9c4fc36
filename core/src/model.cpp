/*
 * Gives the drive model its text forms: names for enum values, a key for each drive, events for
 * the differences between two drive lists, and JSON in both directions. Writing walks a drive from
 * the outside in, handing its USB, health support and volume parts to their own writers. Reading
 * goes member by member through DriveReader, which accepts them in any order, notes which it has
 * seen and insists on the id at the end. Both directions share the enum name lists, and the member
 * names are spelled out on each side, so a change to one side needs the same change on the other.
 */
#include "model.hpp"

#include <array>

namespace zelvar::model {

// ---------------------------------------------------------------- enumerations

namespace {

// A value beyond the list gives an empty name instead of reading past its end. A negative value
// turns into a huge index in the cast and ends up the same way.
template <class E>
std::string_view name_in(const std::vector<std::string_view>& names, E v) {
    const auto i = static_cast<std::size_t>(v);
    return i < names.size() ? names[i] : std::string_view();
}

}  // namespace

// A name's position is its enum value: "usb" is at index 3, so Interface value 3 is written as
// "usb" and read_enum turns "usb" back into 3. A new name must go where its enum value is, or
// later names shift. The list is built on the first call and the reference stays valid after that.
const std::vector<std::string_view>& interface_names() {
    static const std::vector<std::string_view> names = {"apple_fabric", "pcie_internal", "thunderbolt", "usb",
                                                        "sata",         "sas",           "firewire",    "sd_card",
                                                        "disk_image",   "other"};
    return names;
}

const std::vector<std::string_view>& protocol_names() {
    static const std::vector<std::string_view> names = {"nvme", "ata", "scsi", "unknown"};
    return names;
}

const std::vector<std::string_view>& medium_names() {
    static const std::vector<std::string_view> names = {"ssd", "rotational", "unknown"};
    return names;
}

std::string_view to_string(Interface v) { return name_in(interface_names(), v); }
std::string_view to_string(Protocol v) { return name_in(protocol_names(), v); }
std::string_view to_string(Medium v) { return name_in(medium_names(), v); }

// ---------------------------------------------------------------- keys

namespace {

// Covers spaces beyond ASCII, such as the no-break space 0xA0 and the ideographic space 0x3000.
// The zero-width space 0x200B is just past the range ending at 0x200A, so it is kept as text.
bool is_unicode_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Code point and length of the UTF-8 sequence at s[i]; a stray byte counts as
// one non-space unit so that invalid text is never trimmed into.
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The top bits of the first byte tell the length: 0x41 gives 1, 0xC2 gives 2, 0xE3 gives 3 and
    // 0xF0 gives 4. A continuation byte such as 0x80 can't start a sequence and gives 0.
    std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // A sequence cut off by the end of the text is treated like a stray byte, which also keeps the
    // loop below within `s`.
    if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
    // The mask strips the length bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. For C2
    // A0 the first byte leaves 2, and the loop makes (2 << 6) | 0x20, which is 0xA0.
    std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (cc & 0x3F);
    }
    return {cp, n};
}

}  // namespace

// Returns a view into `s`, so the caller's text must outlive the result. Text of nothing but
// spaces is used up by the first loop and gives an empty view.
std::string_view trim(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        auto [cp, n] = decode_at(s, b);
        if (!is_unicode_space(cp)) break;
        b += n;
    }
    std::size_t e = s.size();
    while (e > b) {
        // Step back to the start of the last sequence.
        std::size_t start = e - 1;
        while (start > b && e - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        auto [cp, n] = decode_at(s, start);
        // The decoded sequence must end exactly at `e`. For "a" followed by a lone 0x80, the step
        // back lands on "a", whose length of 1 ends one byte early, so trimming stops and the odd
        // byte stays.
        if (start + n != e || !is_unicode_space(cp)) break;
        e = start;
    }
    return s.substr(b, e - b);
}

// Joins model and serial with a bar. A serial of only spaces counts as none: model " Disk ",
// serial "  " and fallback "disk4" give "Disk|disk4". The fallback is used as it is, without
// trimming.
std::string Drive::make_key(std::string_view model, const std::optional<std::string>& serial,
                            std::string_view fallback) {
    std::string key(trim(model));
    key += '|';
    const std::string_view s = serial ? trim(*serial) : std::string_view();
    key += s.empty() ? fallback : s;
    return key;
}

// ---------------------------------------------------------------- diff

namespace {

// Both must agree, because an id can pass to another drive. The same id with a new key is then a
// different drive, reported as one removed and one added.
bool same_drive(const Drive& a, const Drive& b) { return a.id == b.id && a.key == b.key; }

// Works on its own copy, so the caller's list keeps its free space. Free space changes with
// ordinary use, and without this step each saved file could raise a changed event.
Drive without_free(Drive d) {
    for (auto& v : d.volumes) v.free.reset();
    return d;
}

}  // namespace

// Removals are put out before additions and changes. If "disk4" is swapped for another drive with
// the same id, a listener that keeps drives by id first drops the old one and then takes the new
// one; the other way round it would drop the new one.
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
        // Points into `old`, which isn't altered here, so it stays valid for the comparison below.
        // Null means the drive wasn't there before.
        const Drive* before = nullptr;
        for (const auto& o : old)
            if (same_drive(o, n)) {
                before = &o;
                break;
            }
        // Free space is left out of the comparison only. The event carries `n` whole, so a
        // listener gets the current free space along with whatever else changed.
        if (!before)
            events.push_back(DriveEvent::added(n));
        else if (without_free(*before) != without_free(n))
            events.push_back(DriveEvent::changed(n));
    }
    return events;
}

// ---------------------------------------------------------------- writing

void write(json::Writer& w, const UsbInfo& u) {
    w.begin_object()
        .optional("vendor_id", u.vendor_id)
        .optional("product_id", u.product_id)
        .optional("vendor", u.vendor)
        .optional("product", u.product)
        .optional("serial", u.serial)
        .member("uas", u.uas);
    w.end_object();
}

void write(json::Writer& w, const HealthSupport& h) {
    w.begin_object().member("kind", h.kind).optional("reason", h.reason).optional("entry_id", h.entry_id);
    w.end_object();
}

void write(json::Writer& w, const Volume& v) {
    w.begin_object()
        .member("bsd_name", v.bsd_name)
        .member("kind", v.kind)
        .optional("parent", v.parent)
        .optional("name", v.name)
        .optional("content", v.content)
        .optional("filesystem", v.filesystem)
        .optional("mount_point", v.mount_point)
        .member("size", v.size)
        .optional("free", v.free)
        .member("writable", v.writable);
    // An empty list is left out, so a volume without roles has no "roles" member at all.
    if (!v.roles.empty()) w.member("roles", v.roles);
    w.end_object();
}

// The names written here must match kDriveMembers letter for letter, since the reader skips a name
// it doesn't know without an error and the value would be lost.
void write(json::Writer& w, const Drive& d) {
    w.begin_object()
        .member("id", d.id)
        .member("key", d.key)
        .member("model", d.model)
        .optional("vendor", d.vendor)
        .optional("serial", d.serial)
        .optional("firmware", d.firmware)
        .member("capacity", d.capacity)
        .optional("block_size", d.block_size)
        .member("interface", to_string(d.interface))
        .member("interface_label", d.interface_label)
        .member("protocol", to_string(d.protocol))
        .member("medium", to_string(d.medium))
        .member("internal", d.internal)
        .member("removable", d.removable)
        .member("ejectable", d.ejectable)
        .member("virtual", d.is_virtual);
    // The key is written only together with its object, because a key must be followed by a value.
    // Health support and volumes have no such test and are written for every drive, the volumes as
    // an empty array if there are none.
    if (d.usb) {
        w.key("usb");
        write(w, *d.usb);
    }
    w.key("health_support");
    write(w, d.health_support);
    w.key("volumes").begin_array();
    for (const auto& v : d.volumes) write(w, v);
    w.end_array().end_object();
}

void write(json::Writer& w, const DriveEvent& e) {
    w.begin_object();
    switch (e.type) {
        case DriveEvent::Type::Added:
        case DriveEvent::Type::Changed:
            // Added and changed events have the same shape and carry the whole drive under
            // "drive". A removed one carries only the id, as in {"type":"removed","id":"disk4"},
            // so `e.drive` isn't looked at for it.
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

namespace {

using json::Parser;
using json::Status;

// This helper and the ones below store the value through `out` and return only a status, which
// lets each case of a member switch end in a single return.
Status read_text(Parser& p, std::string& out) {
    ZV_TRY_ASSIGN(out, p.read_string());
    return {};
}

Status read_opt_text(Parser& p, std::optional<std::string>& out) {
    return json::read_optional(p, out, [](Parser& q) { return q.read_string(); });
}

Status read_opt_u64(Parser& p, std::optional<std::uint64_t>& out) {
    return json::read_optional(p, out, [](Parser& q) { return q.read_u64(); });
}

Status read_flag(Parser& p, bool& out) {
    ZV_TRY_ASSIGN(out, p.read_bool());
    return {};
}

// The reverse of name_in: the index of the name found becomes the enum value. The cast has no
// check of its own and relies on `names` being in the order of E.
template <class E>
Status read_enum(Parser& p, E& out, const std::vector<std::string_view>& names) {
    ZV_TRY_ASSIGN(std::size_t i, p.read_enum(names));
    out = static_cast<E>(i);
    return {};
}

json::Read<UsbInfo> read_usb(Parser& p) {
    static const std::vector<std::string_view> names = {"vendor_id", "product_id", "vendor",
                                                        "product",   "serial",     "uas"};
    UsbInfo u;
    ZV_TRY(json::read_object(p, "struct UsbInfo", names, 0, [&](std::size_t i, Parser& q) -> Status {
        // The index is the position in `names`, so the cases and the list must be kept in step.
        // The default case stands for "uas"; a name added after it would be read as a flag until
        // it gets a case of its own.
        switch (i) {
            case 0:
                return json::read_optional(q, u.vendor_id, [](Parser& r) { return r.read_u16(); });
            case 1:
                return json::read_optional(q, u.product_id, [](Parser& r) { return r.read_u16(); });
            case 2:
                return read_opt_text(q, u.vendor);
            case 3:
                return read_opt_text(q, u.product);
            case 4:
                return read_opt_text(q, u.serial);
            default:
                return read_flag(q, u.uas);
        }
    }));
    return u;
}

json::Read<HealthSupport> read_health_support(Parser& p) {
    static const std::vector<std::string_view> names = {"kind", "reason", "entry_id"};
    HealthSupport h;
    ZV_TRY(json::read_object(p, "struct HealthSupport", names, json::bits({0}), [&](std::size_t i, Parser& q) {
        switch (i) {
            case 0:
                return read_text(q, h.kind);
            case 1:
                return read_opt_text(q, h.reason);
            default:
                return read_opt_u64(q, h.entry_id);
        }
    }));
    return h;
}

json::Read<Volume> read_volume(Parser& p) {
    static const std::vector<std::string_view> names = {"bsd_name", "kind",       "parent",      "name",
                                                        "content",  "filesystem", "mount_point", "size",
                                                        "free",     "writable",   "roles"};
    Volume v;
    ZV_TRY(json::read_object(p, "struct Volume", names, json::bits({0, 1}), [&](std::size_t i, Parser& q) -> Status {
        switch (i) {
            case 0:
                return read_text(q, v.bsd_name);
            case 1:
                return read_text(q, v.kind);
            case 2:
                return read_opt_text(q, v.parent);
            case 3:
                return read_opt_text(q, v.name);
            case 4:
                return read_opt_text(q, v.content);
            case 5:
                return read_opt_text(q, v.filesystem);
            case 6:
                return read_opt_text(q, v.mount_point);
            // The braces keep anything the macro declares inside this case, since C++ doesn't let
            // a later case label jump over an initialised local.
            case 7: {
                ZV_TRY_ASSIGN(v.size, q.read_u64());
                return {};
            }
            case 8:
                return read_opt_u64(q, v.free);
            case 9:
                return read_flag(q, v.writable);
            // Index 10, "roles", the one member here that is a list of texts.
            default:
                return json::read_list(q, v.roles, [](Parser& r) { return r.read_string(); });
        }
    }));
    return v;
}

// A member's position here is both its case number in read_member and its bit in seen_, so the
// order can't change on its own. The size must match the number of names: a larger one would add
// empty names, and an empty key would then count as a member.
const std::array<std::string_view, 19> kDriveMembers = {
    "id",       "key",      "model",          "vendor",    "serial",
    "firmware", "capacity", "block_size",     "interface", "interface_label",
    "protocol", "medium",   "internal",       "removable", "ejectable",
    "virtual",  "usb",      "health_support", "volumes"};

// Returns the size of the list, 19, for a name that isn't in it, so callers must compare before
// using the result as an index.
std::size_t member_index(std::string_view key) {
    for (std::size_t i = 0; i < kDriveMembers.size(); ++i)
        if (kDriveMembers[i] == key) return i;
    return kDriveMembers.size();
}

}  // namespace

bool DriveReader::is_member(std::string_view key) { return member_index(key) < kDriveMembers.size(); }

json::Status DriveReader::read_member(json::Parser& p, std::string_view key, std::size_t key_offset) {
    const std::size_t i = member_index(key);
    if (i >= kDriveMembers.size()) {
        // The value of an unknown member still has to be read past, or the parser would stand at
        // that value when the next key is asked for. Text with additional members can therefore be
        // read.
        ZV_TRY(p.skip());
        return {};
    }
    // "model" has index 2 and so bit 4. A second "model" finds that bit set and fails, with the
    // error placed at `key_offset`, instead of quietly replacing the first value.
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (seen_ & bit) return fail(p.error_at("duplicate field `" + std::string(key) + "`", key_offset));
    // Set before the value is read, so a member counts as seen whatever its value, null included.
    seen_ |= bit;
    Drive& d = drive_;
    switch (i) {
        case 0:
            return read_text(p, d.id);
        case 1:
            return read_text(p, d.key);
        case 2:
            return read_text(p, d.model);
        case 3:
            return read_opt_text(p, d.vendor);
        case 4:
            return read_opt_text(p, d.serial);
        case 5:
            return read_opt_text(p, d.firmware);
        case 6: {
            ZV_TRY_ASSIGN(d.capacity, p.read_u64());
            return {};
        }
        case 7:
            return read_opt_u64(p, d.block_size);
        case 8:
            return read_enum(p, d.interface, interface_names());
        case 9:
            return read_text(p, d.interface_label);
        case 10:
            return read_enum(p, d.protocol, protocol_names());
        case 11:
            return read_enum(p, d.medium, medium_names());
        case 12:
            return read_flag(p, d.internal);
        case 13:
            return read_flag(p, d.removable);
        case 14:
            return read_flag(p, d.ejectable);
        case 15:
            return read_flag(p, d.is_virtual);
        case 16:
            return json::read_optional(p, d.usb, read_usb);
        case 17: {
            ZV_TRY_ASSIGN(d.health_support, read_health_support(p));
            return {};
        }
        // Only index 18, "volumes", gets here, since larger values were dealt with at the top.
        default:
            return json::read_list(p, d.volumes, read_volume);
    }
}

json::Read<Drive> DriveReader::finish(const json::Parser& p) {
    // Bit 1 belongs to index 0, "id", the one member a drive can't do without. Other members that
    // were absent keep the values a new Drive starts with.
    if (!(seen_ & 1)) return fail(p.error("missing field `id`"));
    // Moves the drive out of the reader, so this has to be the last call and can be made only
    // once.
    return std::move(drive_);
}

json::Read<Drive> read_drive(json::Parser& p, std::string_view expected) {
    ZV_TRY(p.begin_object(expected));
    DriveReader reader;
    std::string key;
    for (;;) {
        ZV_TRY_ASSIGN(bool more, p.next_key(key));
        if (!more) break;
        // key_end() is taken while the parser still stands just after the key. Once the value has
        // been read, the position for a duplicate error would no longer be at hand.
        ZV_TRY(reader.read_member(p, key, p.key_end()));
    }
    return reader.finish(p);
}

}  // namespace zelvar::model
