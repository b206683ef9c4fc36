// SPDX-License-Identifier: GPL-3.0-or-later
// A disk's I/O counters, from its "stat" file: read for every disk by the scan, and again by every
// health read, whose counters must be the current ones.
#include <algorithm>
#include <cctype>
#include <vector>

#include "scan.hpp"

namespace zelvar::platform {

std::optional<PropertyValue> disk_statistics(const std::string& canonical) {
    auto text = read_attr(canonical + "/stat");
    if (!text) return std::nullopt;
    std::vector<std::uint64_t> f;
    std::size_t i = 0;
    const std::string& s = *text;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        if (i >= s.size()) break;
        std::uint64_t v = 0;
        bool ok = false;
        while (i < s.size() && s[i] != ' ') {
            if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
            v = v > (UINT64_MAX - 9) / 10 ? UINT64_MAX : v * 10 + static_cast<unsigned>(s[i] - '0');
            ok = true;
            ++i;
        }
        if (ok) f.push_back(v);
    }
    if (f.size() < 8) return std::nullopt;
    const auto i64 = [](std::uint64_t v) {
        return PropertyValue::integer(static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX)));
    };
    PropertyValue st = PropertyValue::dictionary();
    st.set("Operations (Read)", i64(f[0]));
    st.set("Bytes (Read)", i64(scan::saturating_mul(f[2], 512)));
    st.set("Total Time (Read)", i64(scan::saturating_mul(f[3], 1000000)));
    st.set("Operations (Write)", i64(f[4]));
    st.set("Bytes (Write)", i64(scan::saturating_mul(f[6], 512)));
    st.set("Total Time (Write)", i64(scan::saturating_mul(f[7], 1000000)));
    return st;
}

}  // namespace zelvar::platform
