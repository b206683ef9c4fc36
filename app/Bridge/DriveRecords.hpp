// SPDX-License-Identifier: GPL-3.0-or-later
// The application's records of the engine's drives, drive events and volume facts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Bridge/EngineJSON.hpp"

namespace halvora {

// Plain value records for drives, their volumes and USB facts, the volume behind a path, and
// changes in the drive list. Apart from DriveEvent, each lists its fields in a static `members`
// template, and the coders in EngineJSON.hpp take reading, writing and hashing from that list.
// Drive nests UsbInfo, HealthSupport and Volume, so visiting a drive reaches the whole tree. A new
// field needs both its declaration and its line in `members`: equality would notice it without the
// second, but the coders would not.
struct UsbInfo {
    std::optional<std::int64_t> vendorId;
    std::optional<std::int64_t> productId;
    std::optional<std::string> vendor;
    std::optional<std::string> product;
    std::optional<std::string> serial;
    std::optional<bool> uas;

    bool operator==(const UsbInfo&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("vendorId", s.vendorId);
        v("productId", s.productId);
        v("vendor", s.vendor);
        v("product", s.product);
        v("serial", s.serial);
        v("uas", s.uas);
    }
};

// Says whether and how health can be read, as a kind with optional details. The kind must be
// present when read through `members`; the reason and bridge may be missing or null.
struct HealthSupport {
    std::string kind;
    std::optional<std::string> reason;
    // The family of the USB bridge whose tunnel carries the health reads ("ASMedia").
    std::optional<std::string> bridge{};

    bool operator==(const HealthSupport&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("kind", s.kind);
        v("reason", s.reason);
        v("bridge", s.bridge);
    }
};

// One volume of a drive. The volumes form a flat list in Drive, with `parent` as an optional text
// rather than a pointer, so copying or comparing a drive needs no fixing of links.
struct Volume {
    std::string bsdName;
    std::string kind;
    std::optional<std::string> parent;
    std::optional<std::string> name;
    std::optional<std::string> content;
    std::optional<std::string> filesystem;
    std::optional<std::string> mountPoint;
    // The default serves records built in code. Read through `members`, a missing or null size is
    // an error and doesn't fall back to 0, because the field isn't optional.
    std::int64_t size = 0;
    // None differs from 0: a volume with no free space at all holds 0, while one whose free space
    // wasn't given holds nothing.
    std::optional<std::int64_t> free;
    // As `df` counts them (see VerdictRules::volumeSpace); absent in older records and fixtures.
    std::optional<std::int64_t> used;
    std::optional<std::int64_t> reserved;
    bool writable = false;
    // A missing list and an empty one are different values: they compare unequal, and when written
    // through `members` the first leaves the key out while the second gives [].
    std::optional<std::vector<std::string>> roles;

    // Returns a reference into this volume, so it must not outlive the volume or be kept across a
    // change of bsdName.
    const std::string& id() const { return bsdName; }

    bool operator==(const Volume&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        // With snake-case keys this becomes "bsd_name"; the names given here are the field names,
        // and the key style is applied later.
        v("bsdName", s.bsdName);
        v("kind", s.kind);
        v("parent", s.parent);
        v("name", s.name);
        v("content", s.content);
        v("filesystem", s.filesystem);
        v("mountPoint", s.mountPoint);
        v("size", s.size);
        v("free", s.free);
        v("used", s.used);
        v("reserved", s.reserved);
        v("writable", s.writable);
        v("roles", s.roles);
    }
};

// One physical drive (whole disk); identified by `id`.
struct Drive {
    std::string id;
    std::string key;
    std::string model;
    std::optional<std::string> vendor;
    std::optional<std::string> serial;
    std::optional<std::string> firmware;
    std::int64_t capacity = 0;
    std::optional<std::int64_t> blockSize;
    std::string interface;
    std::string interfaceLabel;
    std::string protocolName;
    std::string medium;
    bool isInternal = false;
    bool removable = false;
    bool ejectable = false;
    bool isVirtual = false;
    std::optional<UsbInfo> usb;
    HealthSupport healthSupport;
    std::vector<Volume> volumes;

    bool operator==(const Drive&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("id", s.id);
        v("key", s.key);
        v("model", s.model);
        v("vendor", s.vendor);
        v("serial", s.serial);
        v("firmware", s.firmware);
        v("capacity", s.capacity);
        v("blockSize", s.blockSize);
        v("interface", s.interface);
        v("interfaceLabel", s.interfaceLabel);
        // The third argument gives the key, since the one made from the field name would be
        // "protocol_name". Renaming the member in C++ therefore leaves stored and received texts
        // alone, but changing this argument does not.
        v("protocolName", s.protocolName, "protocol");
        v("medium", s.medium);
        // Stored without the "is": the key made from the field name would be "is_internal", which
        // a text using "internal" doesn't have, and reading would fail because the member is
        // required.
        v("isInternal", s.isInternal, "internal");
        v("removable", s.removable);
        v("ejectable", s.ejectable);
        v("isVirtual", s.isVirtual, "virtual");
        v("usb", s.usb);
        v("healthSupport", s.healthSupport);
        v("volumes", s.volumes);
    }
};

// The facts of the volume that holds a path.
struct VolumeInfo {
    std::string path;
    std::string mountPoint;
    std::optional<std::string> bsdName;
    std::string filesystem;
    std::int64_t total = 0;
    std::int64_t available = 0;
    std::int64_t used = 0;
    std::optional<std::int64_t> reserved;  // free but kept for root
    bool readOnly = false;

    bool operator==(const VolumeInfo&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("path", s.path);
        v("mountPoint", s.mountPoint);
        v("bsdName", s.bsdName);
        v("filesystem", s.filesystem);
        v("total", s.total);
        v("available", s.available);
        v("used", s.used);
        v("reserved", s.reserved);
        v("readOnly", s.readOnly);
    }
};

// One change in the drive list. Built by the watch's event reader, never decoded directly.
struct DriveEvent {
    // DriveEvent has no `members` list, so the record coders don't apply to it and the order of
    // these enumerators isn't a file format.
    enum class Type { added, changed, removed };

    Type type = Type::changed;
    std::optional<Drive> drive;  // added and changed
    std::string id;              // removed: the id the drive had

    // The three makers keep the fields in step with the type: added and changed carry the full
    // drive and leave `id` empty, so a reader takes the id from the drive; removed has no drive
    // and carries only the id.
    static DriveEvent added(Drive d) { return {Type::added, std::move(d), {}}; }
    static DriveEvent changed(Drive d) { return {Type::changed, std::move(d), {}}; }
    static DriveEvent removed(std::string id) { return {Type::removed, std::nullopt, std::move(id)}; }

    bool operator==(const DriveEvent&) const = default;
};

}  // namespace halvora
