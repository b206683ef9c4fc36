// SPDX-License-Identifier: GPL-3.0-or-later
// The root stack's tests' view of commands: bytes written as hex, and the commands a disk of ATA
// PASS-THROUGH sends.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "root/sat.hpp"

namespace zelvar::platform::test_util {

// Bytes as hex digits, two to a byte and nothing between, as command blocks are written in tables.
inline std::string hex(std::span<const std::uint8_t> bytes) {
    std::string s;
    for (auto b : bytes) {
        static const char* d = "0123456789abcdef";
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

// A command block as tables write it, its bytes grouped with spaces, as `hex` writes it.
inline std::string ungrouped(std::string block) {
    std::erase(block, ' ');
    return block;
}

// A SCSI command a device sent: its block as `hex` writes it, its data's direction and length.
struct SentScsi {
    std::string block;
    root::Direction dir;
    std::size_t bytes;
};

// The SCSI commands a disk of ATA PASS-THROUGH sent while `use` spoke to it, each answered as
// done in full.
template <class Use>
std::vector<SentScsi> sent_through_sat(Use&& use) {
    std::vector<SentScsi> sent;
    auto device =
        root::sat::device([&](std::span<const std::uint8_t> cdb, root::Direction dir, std::span<std::uint8_t> data) {
            sent.push_back({hex(cdb), dir, data.size()});
            root::ScsiResult r;
            r.transferred = data.size();
            return r;
        });
    use(*device);
    return sent;
}

}  // namespace zelvar::platform::test_util
