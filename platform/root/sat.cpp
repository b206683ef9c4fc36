// SPDX-License-Identifier: GPL-3.0-or-later
#include "root/sat.hpp"

namespace zelvar::platform::root::sat {

namespace {

constexpr std::uint8_t kAtaReturnDescriptor = 0x09;
constexpr std::size_t kAtaReturnLength = 14;
constexpr std::uint8_t kRecoveredError = 0x01;
constexpr std::uint8_t kStatusError = 0x01;  // ERR in the ATA status register

// Where the sense data holds each register the device returned.
struct RegisterBytes {
    std::size_t error, count, lba_low, lba_mid, lba_high, device, status;
};
// In the ATA Return descriptor, from its type on.
constexpr RegisterBytes kInDescriptor{3, 5, 7, 9, 11, 12, 13};
// In fixed-format sense: the information and command-specific fields.
constexpr RegisterBytes kInFixedSense{3, 6, 9, 10, 11, 5, 4};

void returned_registers(std::span<const std::uint8_t> g, const RegisterBytes& at, AtaRegs& out) {
    out.error = g[at.error];
    out.count = g[at.count];
    out.lba_low = g[at.lba_low];
    out.lba_mid = g[at.lba_mid];
    out.lba_high = g[at.lba_high];
    out.device = g[at.device];
    out.status = g[at.status];
}

class SatDevice final : public Device {
public:
    explicit SatDevice(ScsiExecutor exec) : exec_(std::move(exec)) {}

    ReadStatus nvme_admin(std::uint8_t, std::uint32_t, std::uint32_t, std::span<std::uint8_t>) override {
        return ReadStatus::Unsupported;
    }

    ReadStatus ata(const AtaRegs& in, std::span<std::uint8_t> data, std::size_t& transferred, bool want_regs,
                   AtaRegs& out) override {
        const bool data_in = !data.empty();
        const ScsiResult r =
            exec_(command_block(in, data_in, want_regs), data_in ? Direction::In : Direction::None, data);
        transferred = r.rc == ReadStatus::Success ? r.transferred : 0;
        return outcome(r, want_regs, out);
    }

private:
    ScsiExecutor exec_;
};

}  // namespace

std::array<std::uint8_t, 16> command_block(const AtaRegs& in, bool data_in, bool want_regs) {
    std::array<std::uint8_t, 16> cdb{};
    cdb[0] = kPassThrough16;
    // The protocol: PIO data-in (4) or non-data (3).
    cdb[1] = static_cast<std::uint8_t>((data_in ? 4 : 3) << 1 | (in.extend ? 1 : 0));
    // CK_COND asks for the registers back; data-in (T_DIR) counted in blocks (BYT_BLOK) of the count
    // field (T_LENGTH 2).
    cdb[2] = static_cast<std::uint8_t>((want_regs ? 0x20 : 0) | (data_in ? 0x0E : 0));
    // A 48-bit command (EXTEND) carries each field's high-order byte before its low one.
    if (in.extend) {
        cdb[3] = in.features_ext;
        cdb[5] = in.count_ext;
        cdb[7] = in.lba_low_ext;
        cdb[9] = in.lba_mid_ext;
        cdb[11] = in.lba_high_ext;
    }
    cdb[4] = in.features;
    cdb[6] = in.count;
    cdb[8] = in.lba_low;
    cdb[10] = in.lba_mid;
    cdb[12] = in.lba_high;
    cdb[13] = in.device;
    cdb[14] = in.command;
    return cdb;
}

ReadStatus outcome(const ScsiResult& r, bool want_regs, AtaRegs& out) {
    if (r.rc != ReadStatus::Success) return r.rc;
    bool have_regs = false;
    if (r.status == kCheckCondition && r.sense_length > 0) {
        const auto sense = decode_sense(std::span(r.sense).first(r.sense_length));
        if (sense && sense->descriptor_format) {
            if (const auto d = sense->descriptor(kAtaReturnDescriptor, kAtaReturnLength)) {
                returned_registers(*d, kInDescriptor, out);
                have_regs = true;
            }
        } else if (sense && sense->bytes.size() >= 12) {
            returned_registers(sense->bytes, kInFixedSense, out);
            have_regs = true;
        }
        if (!have_regs && r.sense_key != kRecoveredError) return ReadStatus::IoError;
        if (r.sense_key != 0x00 && r.sense_key != kRecoveredError) return ReadStatus::IoError;
    } else if (r.status != 0) {
        return ReadStatus::IoError;
    }
    if (have_regs && (out.status & kStatusError)) return ReadStatus::IoError;
    if (want_regs && !have_regs) return ReadStatus::Unsupported;
    return ReadStatus::Success;
}

std::unique_ptr<Device> device(ScsiExecutor exec) { return std::make_unique<SatDevice>(std::move(exec)); }

}  // namespace zelvar::platform::root::sat
