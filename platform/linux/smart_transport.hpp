// Self-monitoring access to a disk: raw NVMe admin commands and ATA commands
// (through the SCSI ATA PASS-THROUGH translation), behind a transport that
// tests replace with recorded pages and injected failures. Results are the
// platform's 32-bit return codes; operating-system errors are mapped onto them.
//
// The system transport opens the device directly. When the kernel refuses this user (EACCES or
// EPERM on the open or on the first command), it runs the installed health helper through
// pkexec, once for that read, and answers the read's commands from the pages the helper printed.
// A refusal of that route (polkit said no, the prompt was dismissed, pkexec or an agent is
// missing) is remembered for the rest of the process: nobody is asked twice. A helper that polkit
// doesn't know as ours (a build tree that isn't installed) is never run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "ioregistry.hpp"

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

// The commands of the health reads: the ATA commands and SMART features, and the NVMe admin
// opcodes, named once for the transport and the helper's pages.
constexpr std::uint8_t kSmartCommand = 0xB0;
constexpr std::uint8_t kSmartReadData = 0xD0;
constexpr std::uint8_t kSmartReadThresholds = 0xD1;
constexpr std::uint8_t kSmartEnable = 0xD8;
constexpr std::uint8_t kSmartDisable = 0xD9;
constexpr std::uint8_t kSmartReturnStatus = 0xDA;
constexpr std::uint8_t kIdentifyDevice = 0xEC;
constexpr std::uint8_t kCheckPowerMode = 0xE5;
constexpr std::uint8_t kNvmeGetLogPage = 0x02;
constexpr std::uint8_t kNvmeIdentify = 0x06;

// ATA registers of one command, or as the device left them.
struct AtaRegs {
    std::uint8_t features = 0, count = 0, lba_low = 0, lba_mid = 0, lba_high = 0, device = 0, command = 0;
    std::uint8_t error = 0, status = 0;  // on return
};

// One open device.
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

class Transport {
public:
    virtual ~Transport() = default;
    virtual IOReturn open(const SmartPath& path, std::unique_ptr<Device>& out) = 0;
};

// The namespace whose identify data a read of `path` asks for: the disk's own, 1 where the system
// names none.
inline std::uint32_t namespace_of(const SmartPath& path) { return path.nsid ? path.nsid : 1; }

// The real devices of this machine.
std::shared_ptr<Transport> system_transport();

// A device on an open descriptor of an NVMe controller or a SCSI disk, which it closes.
std::unique_ptr<Device> device_on(int fd);

// The way to a drive the kernel won't open for this user.
struct HelperRoute {
    std::string helper;  // the installed health helper; empty for none
    std::string policy;  // the polkit actions file that must name `helper` as its program
    std::string pkexec = "/usr/bin/pkexec";
    // pkexec's authentication and the helper's read together; the helper itself ends sooner.
    std::chrono::milliseconds limit{120000};
    // Only a helper that root owns and nobody else can change is run (tests turn this off).
    bool helper_owned_by_root = true;
};

// The route of this copy: the helper beside the library that holds this code, and the actions
// file polkit reads.
HelperRoute installed_route();

using DirectOpen = std::function<IOReturn(const SmartPath&, std::unique_ptr<Device>&)>;

// The system transport with its route and direct opener given (tests refuse the direct open).
std::shared_ptr<Transport> linux_transport(HelperRoute route, DirectOpen direct = {});

// The NVMe SMART interface of one open device.
class NvmeSmart {
public:
    explicit NvmeSmart(Device& d) : d_(d) {}
    // The 512-byte SMART / Health Information log.
    IOReturn SMARTReadData(std::span<std::uint8_t, 512> out);
    // Identify data: namespace 0 gives the controller's, any other that namespace's.
    IOReturn GetIdentifyData(std::span<std::uint8_t, 4096> out, std::uint32_t ns);

private:
    Device& d_;
};

// Whether CHECK POWER MODE's count register says the drive has spun down
// (standby, or a power mode with the spindle stopped).
constexpr bool spun_down(std::uint8_t count) {
    return count == 0x00 || count == 0x01 || count == 0x40 || count == 0x41;
}

// The ATA SMART interface of one open device.
class AtaSmart {
public:
    explicit AtaSmart(Device& d) : d_(d) {}
    IOReturn SMARTReadData(std::span<std::uint8_t, 512> out);
    IOReturn SMARTReadDataThresholds(std::span<std::uint8_t, 512> out);
    IOReturn SMARTEnableDisableOperations(bool enable);
    IOReturn SMARTReturnStatus(bool& exceeded);
    IOReturn GetATAIdentifyData(std::span<std::uint8_t> out, std::uint32_t& got);
    // CHECK POWER MODE, which never spins the drive up: `count` receives the
    // count register, the drive's power mode (see spun_down).
    IOReturn CheckPowerMode(std::uint8_t& count);

private:
    IOReturn smart_in(std::uint8_t feature, std::span<std::uint8_t, 512> out);
    Device& d_;
};

}  // namespace zelvar::platform::smart
