// The pseudo-random test data of the writing tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zelvar::checks {

// Fills `len` bytes with the xorshift64* stream from `state` (non-zero), eight
// bytes per step in little-endian order; the last step is cut to fit.
inline void fill_xorshift64star(std::byte* out, std::size_t len, std::uint64_t state) {
    std::uint64_t x = state;
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        const std::uint64_t v = x * 2685821657736338717ULL;
        std::memcpy(out + i, &v, 8);  // little-endian host
    }
    if (i < len) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        const std::uint64_t v = x * 2685821657736338717ULL;
        std::memcpy(out + i, &v, len - i);
    }
}

}  // namespace zelvar::checks
