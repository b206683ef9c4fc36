// SPDX-License-Identifier: GPL-3.0-or-later
// Property values as the storage services hand them out: the handful of
// value types a registry property or a disk description can hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvar::platform {

class PropertyValue {
public:
    enum class Type : std::uint8_t { String, Boolean, Number, Data, Dictionary, Array, Url, Uuid, Date };

    PropertyValue() = default;

    static PropertyValue string(std::string_view bytes) { return PropertyValue(Type::String, std::string(bytes)); }
    static PropertyValue boolean(bool b) {
        PropertyValue v(Type::Boolean, {});
        v.b_ = b;
        return v;
    }
    static PropertyValue integer(std::int64_t i) {
        PropertyValue v(Type::Number, {});
        v.i_ = i;
        return v;
    }
    static PropertyValue real(double d) {
        PropertyValue v(Type::Number, {});
        v.d_ = d;
        v.float_ = true;
        return v;
    }
    static PropertyValue data(std::string_view bytes) { return PropertyValue(Type::Data, std::string(bytes)); }
    static PropertyValue url(std::string_view text) { return PropertyValue(Type::Url, std::string(text)); }
    // 16 raw bytes.
    static PropertyValue uuid(std::string_view bytes16) { return PropertyValue(Type::Uuid, std::string(bytes16)); }
    static PropertyValue date(double seconds) {
        PropertyValue v(Type::Date, {});
        v.d_ = seconds;
        return v;
    }
    static PropertyValue array() { return PropertyValue(Type::Array, {}); }
    static PropertyValue dictionary() { return PropertyValue(Type::Dictionary, {}); }

    Type type() const { return type_; }
    bool is(Type t) const { return type_ == t; }

    // String, data, URL and UUID bytes.
    const std::string& bytes() const { return s_; }
    bool boolean_value() const { return b_; }
    bool is_float() const { return float_; }
    std::int64_t int_value() const { return float_ ? static_cast<std::int64_t>(d_) : i_; }
    double double_value() const { return float_ ? d_ : static_cast<double>(i_); }

    // Arrays: the items. Dictionaries: keys and values side by side.
    const std::vector<PropertyValue>& items() const { return items_; }
    const std::vector<PropertyValue>& keys() const { return keys_; }
    PropertyValue& push(PropertyValue v) {
        items_.push_back(std::move(v));
        return *this;
    }
    // Adds or replaces a member under a string key.
    PropertyValue& set(std::string_view key, PropertyValue v);
    // A member under a key of any type (kept as given).
    PropertyValue& set_raw(PropertyValue key, PropertyValue v) {
        keys_.push_back(std::move(key));
        items_.push_back(std::move(v));
        return *this;
    }
    // The member under a string key, or nullptr.
    const PropertyValue* get(std::string_view key) const;
    std::size_t size() const { return items_.size(); }

private:
    PropertyValue(Type t, std::string s) : type_(t), s_(std::move(s)) {}
    Type type_ = Type::String;
    bool b_ = false;
    bool float_ = false;
    std::int64_t i_ = 0;
    double d_ = 0;
    std::string s_;
    std::vector<PropertyValue> keys_;
    std::vector<PropertyValue> items_;
};

// A dictionary with string keys only, the usual property table.
using PropertyDict = PropertyValue;

}  // namespace zelvar::platform
