// SPDX-License-Identifier: GPL-3.0-or-later
// What the test gadget answers as a USB disk: the SCSI commands the kernel's usb-storage and sd
// send a disk, served from a backing file, and per bridge family its vendor commands, served from
// an NVMe controller (or, for a USB-SATA bridge, ATA PASS-THROUGH served by a SATA disk). Knows
// nothing of USB: the Bulk-Only Transport around it hands in each command block with the data the
// host sent and sends back what it answers.
//
// The vendor commands follow the bridges' published layouts, read here on the bridge's side and
// written independently of the tunnels that send them, so the machine test proves each against
// the other:
//   JMicron  A1h, byte 1 = 80h | phase: 0 the NVMe command (512 bytes out, "NVME"-signed),
//            2 its data in, or 3 for a command without data (Device Self-test) run, 15 the reply
//            (512 bytes in: signature, DW0 in word 2, status in word 5). It carries any admin
//            command; the one the gadget itself answers in front of the controller is the
//            drive's self-test (self_test.hpp).
//   ASMedia  E6h, byte 1 the opcode, byte 3 CDW10 bits 7:0, byte 7 CDW10 bits 23:16; data in.
//   Realtek  E4h, bytes 1-2 the length (little-endian), byte 3 the opcode, byte 4 CDW10 bits 7:0;
//            data in; above 512 bytes it answers with the previous command's stale data, as the
//            real bridges do.
// Anything else is ILLEGAL REQUEST, as from a bridge that doesn't know it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gadget {

using Bytes = std::vector<std::uint8_t>;

enum class Family { None, Jmicron, Asmedia, Realtek, Sata };
// How the gadget fails on purpose; or, for a SATA bridge, hides its drive from udev's ATA probe:
// a removable disk (which udev never probes), or a drive whose IDENTIFY data says it has no SMART.
enum class Fault { None, Signature, Short, Illegal, Zero, Removable, NoSmart };

std::optional<Family> family_named(std::string_view text);
std::optional<Fault> fault_named(std::string_view text);

// One NVMe admin command with data in, on the emulated controller.
struct NvmeCommand {
    std::uint8_t opcode = 0;
    std::uint32_t nsid = 0;
    std::uint32_t cdw[6] = {};  // CDW10 to CDW15
};
struct NvmeResult {
    int error = 0;             // the ioctl's errno; 0 when the controller answered
    std::uint16_t status = 0;  // the NVMe status field (0: success)
    std::uint32_t dw0 = 0;
};
using NvmeAdmin = std::function<NvmeResult(const NvmeCommand&, std::span<std::uint8_t> data)>;

// One ATA PASS-THROUGH command block passed on to the SATA disk.
struct PassThroughResult {
    int error = 0;            // the ioctl's errno, or EIO for a failure of the host adapter
    std::uint8_t status = 0;  // the SCSI status
    std::size_t transferred = 0;
    Bytes sense;
};
using AtaPassThrough =
    std::function<PassThroughResult(std::span<const std::uint8_t> cdb, bool in, std::span<std::uint8_t> data)>;

struct Options {
    Family family = Family::None;
    Fault fault = Fault::None;
    std::uint32_t nsid = 1;  // the namespace the bridge uses for Identify Namespace when not told
    std::string vendor = "HALVORA";
    std::string product = "USB BRIDGE";
    std::string revision = "0001";
    std::string serial = "HV0000000001";
};

// What one command block came back with.
struct Reply {
    Bytes data;            // data in, never more than the host asked for
    std::size_t used = 0;  // of the data out, the bytes the command took
    bool good = true;      // status GOOD; otherwise the sense is waiting for REQUEST SENSE
};

class Bridge {
public:
    // `disk` is the backing file's descriptor; its size is the disk's capacity.
    Bridge(Options options, int disk, NvmeAdmin nvme, AtaPassThrough ata);

    // Answers one command block. `host_in` and `host_length` are the transfer the host set up;
    // `out` the data it sent.
    Reply command(std::span<const std::uint8_t> cdb, bool host_in, std::size_t host_length,
                  std::span<const std::uint8_t> out);

    // The command's name in the log: the SCSI command, or which bridge's vendor command it is.
    static std::string name_of(std::span<const std::uint8_t> cdb);
    // The sense waiting, as "key/asc/ascq", or empty.
    std::string sense_text() const;

private:
    Reply fail(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq = 0);
    Reply illegal_opcode() { return fail(0x05, 0x20); }
    Reply invalid_field() { return fail(0x05, 0x24); }
    Reply give(Bytes data, std::size_t allocation);

    Reply inquiry(std::span<const std::uint8_t> cdb);
    Reply read_capacity(bool sixteen, std::span<const std::uint8_t> cdb);
    Reply mode_sense(bool ten, std::span<const std::uint8_t> cdb);
    Reply request_sense(std::span<const std::uint8_t> cdb);
    Reply read_write(bool write, std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> out);

    Reply jmicron(std::span<const std::uint8_t> cdb, std::size_t host_length, std::span<const std::uint8_t> out);
    Reply asmedia(std::span<const std::uint8_t> cdb, std::size_t host_length);
    Reply realtek(std::span<const std::uint8_t> cdb);
    Reply pass_through(std::span<const std::uint8_t> cdb, bool host_in, std::size_t host_length,
                       std::span<const std::uint8_t> out);
    // An NVMe command with `length` bytes in, with the fault modes of bridges that return no status.
    Reply nvme_in(const NvmeCommand& c, std::size_t length);

    Options o_;
    int disk_;
    std::uint64_t blocks_;
    NvmeAdmin nvme_;
    AtaPassThrough ata_;
    Bytes sense_;
    // JMicron: the command block of phase 0 and the outcome of its data phase.
    std::optional<NvmeCommand> jm_command_;
    NvmeResult jm_result_;
    // Realtek: the last page, which a transfer above 512 bytes gets back.
    Bytes stale_;
};

}  // namespace gadget
