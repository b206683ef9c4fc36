// Property values as the storage services hand them out: the handful of
// value types a registry property or a disk description can hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvar::platform {

class CfValue {
public:
    enum class Type : std::uint8_t { String, Boolean, Number, Data, Dictionary, Array, Url, Uuid, Date };

    CfValue() = default;

    static CfValue string(std::string_view bytes) { return CfValue(Type::String, std::string(bytes)); }
    static CfValue boolean(bool b) {
        CfValue v(Type::Boolean, {});
        v.b_ = b;
        return v;
    }
    static CfValue integer(std::int64_t i) {
        CfValue v(Type::Number, {});
        v.i_ = i;
        return v;
    }
    static CfValue real(double d) {
        CfValue v(Type::Number, {});
        v.d_ = d;
        v.float_ = true;
        return v;
    }
    static CfValue data(std::string_view bytes) { return CfValue(Type::Data, std::string(bytes)); }
    static CfValue url(std::string_view text) { return CfValue(Type::Url, std::string(text)); }
    // 16 raw bytes.
    static CfValue uuid(std::string_view bytes16) { return CfValue(Type::Uuid, std::string(bytes16)); }
    static CfValue date(double seconds) {
        CfValue v(Type::Date, {});
        v.d_ = seconds;
        return v;
    }
    static CfValue array() { return CfValue(Type::Array, {}); }
    static CfValue dictionary() { return CfValue(Type::Dictionary, {}); }

    Type type() const { return type_; }
    bool is(Type t) const { return type_ == t; }

    // String, data, URL and UUID bytes.
    const std::string& bytes() const { return s_; }
    bool boolean_value() const { return b_; }
    bool is_float() const { return float_; }
    std::int64_t int_value() const { return float_ ? static_cast<std::int64_t>(d_) : i_; }
    double double_value() const { return float_ ? d_ : static_cast<double>(i_); }

    // Arrays: the items. Dictionaries: keys and values side by side.
    const std::vector<CfValue>& items() const { return items_; }
    const std::vector<CfValue>& keys() const { return keys_; }
    CfValue& push(CfValue v) {
        items_.push_back(std::move(v));
        return *this;
    }
    // Adds or replaces a member under a string key.
    CfValue& set(std::string_view key, CfValue v);
    // A member under a key of any type (kept as given).
    CfValue& set_raw(CfValue key, CfValue v) {
        keys_.push_back(std::move(key));
        items_.push_back(std::move(v));
        return *this;
    }
    // The member under a string key, or nullptr.
    const CfValue* get(std::string_view key) const;
    std::size_t size() const { return items_.size(); }

private:
    CfValue(Type t, std::string s) : type_(t), s_(std::move(s)) {}
    Type type_ = Type::String;
    bool b_ = false;
    bool float_ = false;
    std::int64_t i_ = 0;
    double d_ = 0;
    std::string s_;
    std::vector<CfValue> keys_;
    std::vector<CfValue> items_;
};

// A dictionary with string keys only, the usual property table.
using CfDict = CfValue;

}  // namespace zelvar::platform
