// One open disk for self-monitoring commands: raw NVMe admin commands and ATA commands (through
// the SCSI ATA PASS-THROUGH translation), behind an interface that tests replace with recorded
// pages and injected failures. Results are the platform's 32-bit return codes; operating-system
// errors are mapped onto them. The health helper links this alone (with the pages), so it holds
// nothing but the device access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zelvar::platform::smart {

using IOReturn = std::uint32_t;
constexpr IOReturn kIOReturnSuccess = 0;
constexpr IOReturn kIOReturnError = 0xE00002BC;
constexpr IOReturn kIOReturnNoMemory = 0xE00002BD;
constexpr IOReturn kIOReturnNoDevice = 0xE00002C0;
constexpr IOReturn kIOReturnNotPrivileged = 0xE00002C1;
constexpr IOReturn kIOReturnBadArgument = 0xE00002C2;
constexpr IOReturn kIOReturnExclusiveAccess = 0xE00002C5;
constexpr IOReturn kIOReturnUnsupported = 0xE00002C7;
constexpr IOReturn kIOReturnIOError = 0xE00002CA;
constexpr IOReturn kIOReturnTimeout = 0xE00002D6;
constexpr IOReturn kIOReturnNotReady = 0xE00002D8;
constexpr IOReturn kIOReturnNotPermitted = 0xE00002E2;
constexpr IOReturn kIOReturnUnderrun = 0xE00002E7;

IOReturn from_errno(int err);

// ATA registers of one command, or as the device left them.
struct AtaRegs {
    std::uint8_t features = 0, count = 0, lba_low = 0, lba_mid = 0, lba_high = 0, device = 0, command = 0;
    std::uint8_t error = 0, status = 0;  // on return
};

class Device {
public:
    virtual ~Device() = default;
    // An NVMe admin command that reads `data.size()` bytes.
    virtual IOReturn nvme_admin(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10,
                                std::span<std::uint8_t> data) = 0;
    // An ATA command: PIO data-in of `data.size()` bytes, or no data when empty.
    // `transferred` receives the bytes that came; `out` the returned registers
    // when `want_regs` is set.
    virtual IOReturn ata(const AtaRegs& in, std::span<std::uint8_t> data, std::size_t& transferred, bool want_regs,
                         AtaRegs& out) = 0;
};

// A device on an open descriptor of an NVMe controller or a SCSI disk, which it closes.
std::unique_ptr<Device> device_on(int fd);

}  // namespace zelvar::platform::smart
