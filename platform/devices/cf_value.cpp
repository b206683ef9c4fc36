// SPDX-License-Identifier: GPL-3.0-or-later
#include "cf_value.hpp"

namespace zelvar::platform {

// Looks up and sets dictionary members by string key in a linear search, keeping keys_ and items_
// in step so that one index serves both; keys of other types are passed over.
PropertyValue& PropertyValue::set(std::string_view key, PropertyValue v) {
    for (std::size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i].type_ == Type::String && keys_[i].s_ == key) {
            items_[i] = std::move(v);
            return *this;
        }
    keys_.push_back(PropertyValue::string(key));
    items_.push_back(std::move(v));
    return *this;
}

// The pointer goes into items_, so adding a member may invalidate it.
const PropertyValue* PropertyValue::get(std::string_view key) const {
    for (std::size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i].type_ == Type::String && keys_[i].s_ == key) return &items_[i];
    return nullptr;
}

}  // namespace zelvar::platform
