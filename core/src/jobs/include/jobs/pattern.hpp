// SPDX-License-Identifier: GPL-3.0-or-later
// The pseudo-random test data of the writing tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvar::checks {

// Fills `len` bytes with the xorshift64* stream from `state` (non-zero), eight
// bytes per step in little-endian order; the last step is cut to fit.
void fill_xorshift64star(std::byte* out, std::size_t len, std::uint64_t state);

}  // namespace zelvar::checks
