// SPDX-License-Identifier: GPL-3.0-or-later
// ATA commands through the SCSI ATA PASS-THROUGH translation (SAT), as a translator over the one
// SCSI seam the tunnels use: the 16-byte command block an ATA command becomes, and what the sense
// data that comes back says of it (the registers the device returned, and whether it failed).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "root/device.hpp"

namespace zelvar::platform::root::sat {

// ATA PASS-THROUGH (16)'s opcode.
constexpr std::uint8_t kPassThrough16 = 0x85;
// The time limit of one ATA command.
constexpr std::chrono::milliseconds kCommandLimit{20000};

// The command block of `in`: PIO data-in counted in blocks of the count field when `data_in`, no
// data otherwise; with `want_regs` (CK_COND) the device's registers come back in the sense data.
std::array<std::uint8_t, 16> command_block(const AtaRegs& in, bool data_in, bool want_regs);

// What the command whose answer is `r` came to, with the registers the device returned in `out`
// (from the ATA Return descriptor, or fixed-format sense's information fields). Only "no sense"
// and "recovered error" with registers count as success; an error bit in the returned status does
// not; registers asked for and not returned are unsupported.
ReadStatus outcome(const ScsiResult& r, bool want_regs, AtaRegs& out);

// A disk that answers ATA commands through `exec` (`sg_io` with kCommandLimit for a real one). It
// answers no NVMe command.
std::unique_ptr<Device> device(ScsiExecutor exec);

}  // namespace zelvar::platform::root::sat
