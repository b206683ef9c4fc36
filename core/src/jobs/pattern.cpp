// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/pattern.hpp"

#include <array>
#include <cstring>

namespace zelvar::checks {

namespace {

constexpr std::uint64_t kMultiplier = 2685821657736338717ULL;
constexpr std::size_t kLanes = 4;
// A 1 MiB block: the size the free-space test regenerates for every block.
constexpr std::size_t kLaneSteps = 1048576 / 8 / kLanes;

inline std::uint64_t step(std::uint64_t x) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return x;
}

// The state update is linear over GF(2), so a fixed number of steps is a
// 64×64 bit matrix (kept as the images of the 64 unit vectors). That lets one
// block's stream be produced as four independent lanes, each starting where
// the previous lane's stretch ends: same bytes, four times the parallelism.
using Matrix = std::array<std::uint64_t, 64>;

std::uint64_t times(const Matrix& m, std::uint64_t v) {
    std::uint64_t r = 0;
    for (int i = 0; i < 64; ++i)
        if (v >> i & 1) r ^= m[i];
    return r;
}

Matrix jump_matrix() {
    Matrix m;
    for (int i = 0; i < 64; ++i) m[i] = step(std::uint64_t{1} << i);
    for (std::size_t n = 1; n < kLaneSteps; n *= 2) {  // kLaneSteps is a power of two
        Matrix sq;
        for (int i = 0; i < 64; ++i) sq[i] = times(m, m[i]);
        m = sq;
    }
    return m;
}

void fill_serial(std::byte* out, std::size_t len, std::uint64_t x) {
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        x = step(x);
        const std::uint64_t v = x * kMultiplier;
        std::memcpy(out + i, &v, 8);  // little-endian host
    }
    if (i < len) {
        x = step(x);
        const std::uint64_t v = x * kMultiplier;
        std::memcpy(out + i, &v, len - i);
    }
}

}  // namespace

void fill_xorshift64star(std::byte* out, std::size_t len, std::uint64_t state) {
    if (len != kLaneSteps * kLanes * 8) return fill_serial(out, len, state);
    static const Matrix jump = jump_matrix();
    std::uint64_t x[kLanes];
    x[0] = state;
    for (std::size_t l = 1; l < kLanes; ++l) x[l] = times(jump, x[l - 1]);
    std::byte* lane[kLanes];
    for (std::size_t l = 0; l < kLanes; ++l) lane[l] = out + l * kLaneSteps * 8;
    for (std::size_t s = 0; s < kLaneSteps; ++s) {
        for (std::size_t l = 0; l < kLanes; ++l) {
            x[l] = step(x[l]);
            const std::uint64_t v = x[l] * kMultiplier;
            std::memcpy(lane[l] + s * 8, &v, 8);
        }
    }
}

}  // namespace zelvar::checks
