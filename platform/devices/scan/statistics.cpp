// SPDX-License-Identifier: GPL-3.0-or-later
// A disk's I/O counters, from its "stat" file: read for every disk by the scan, and again by every
// health read, whose counters must be the current ones.
#include <algorithm>
#include <cctype>
#include <vector>

#include "devices/scan.hpp"

namespace zelvar::platform::devices {

std::optional<DiskStatistics> disk_statistics(const std::string& canonical) {
    auto text = os::read_attr(canonical + "/stat");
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
    // Sectors of 512 bytes and milliseconds; what a counter holds stays within a signed number.
    const auto clamp = [](std::uint64_t v) { return std::min<std::uint64_t>(v, INT64_MAX); };
    DiskStatistics st;
    st.reads = clamp(f[0]);
    st.bytes_read = clamp(scan::saturating_mul(f[2], 512));
    st.read_ns = clamp(scan::saturating_mul(f[3], 1000000));
    st.writes = clamp(f[4]);
    st.bytes_written = clamp(scan::saturating_mul(f[6], 512));
    st.write_ns = clamp(scan::saturating_mul(f[7], 1000000));
    return st;
}

}  // namespace zelvar::platform::devices
