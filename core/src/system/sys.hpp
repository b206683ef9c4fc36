// SPDX-License-Identifier: GPL-3.0-or-later
// Owned handles of registry objects, and the few registry queries the scan
// needs. Every handle obtained is released exactly once: when its IoObject is
// destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/cf_value.hpp"
#include "devices/ioregistry.hpp"

namespace zelvar::system::sys {

using Registry = platform::Registry;

class IoObject {
public:
    IoObject() = default;
    // Takes over one reference to `handle` (0: no object).
    IoObject(std::shared_ptr<const Registry> registry, std::uint32_t handle);
    IoObject(const IoObject&) = delete;
    IoObject& operator=(const IoObject&) = delete;
    IoObject(IoObject&& o) noexcept;
    IoObject& operator=(IoObject&& o) noexcept;
    ~IoObject();

    std::uint32_t handle() const { return handle_; }
    explicit operator bool() const { return handle_ != 0; }

    // Class name and entry name, at most 127 bytes, invalid UTF-8 replaced.
    std::string class_name() const;
    std::string name() const;
    bool conforms_to(std::string_view cls) const;
    // The children in registry order; empty when there are none.
    std::vector<IoObject> children() const;
    // The parent, or no object.
    IoObject parent() const;
    // The registry entry ID; 0 when it cannot be read.
    std::uint64_t entry_id() const;
    // One property, or nullptr.
    const platform::PropertyValue* property(std::string_view name) const;
    // The whole property table, or nullptr.
    const platform::PropertyValue* properties() const;
    // How the node answers self-monitoring requests.
    const platform::SmartPath* smart_path() const;

private:
    const platform::RegEntry* entry() const;
    std::shared_ptr<const Registry> reg_;
    std::uint32_t handle_ = 0;
};

// Every object of class `cls` (or derived from it), in registry order.
std::vector<IoObject> services_of_class(const std::shared_ptr<const Registry>& registry, std::string_view cls);
// The object with this entry ID, or no object.
IoObject service_with_entry_id(const std::shared_ptr<const Registry>& registry, std::uint64_t id);
// The media object with this device name, or no object.
IoObject service_with_device_name(const std::shared_ptr<const Registry>& registry, std::string_view device_name);

}  // namespace zelvar::system::sys
