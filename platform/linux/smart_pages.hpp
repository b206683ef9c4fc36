// The health helper's pages: the fixed set of commands `halvora-read-health` may send, the text
// it prints for one drive, and a device that answers the engine's commands from that text.
//
// The text, one line each, ASCII, "\n" ending every line:
//
//     halvora-read-health 1 nvme /dev/nvme0 1          format 1, the kind, the device, the namespace
//     halvora-read-health 1 ata /dev/sda [if-awake]    format 1, the kind, the device
//     <command> <result> <data> <registers>            once for each command sent, in order
//     end                                              the helper finished
//
// <command> is one of the names in `kCommands`; <result> the command's platform return code as
// eight lower-case hexadecimal digits (00000000 for success); <data> the bytes that came, as
// lower-case hexadecimal pairs (fewer than asked for when the device gave fewer), or "-" for none;
// <registers> the ATA registers the device returned, as seven hexadecimal pairs (error, count,
// LBA low, LBA mid, LBA high, device, status), or "-" for a command that asks for none.
//
// NVMe: smart-log (Get Log Page 02h, 512 bytes), identify-controller (CNS 01h, 4096 bytes),
// identify-namespace (CNS 00h of the namespace in the first line, 4096 bytes).
// ATA: smart-read-data, then smart-enable and smart-read-data once more only when the first read
// failed, smart-read-thresholds, smart-return-status, identify-device (512 bytes each).
// With "if-awake" the helper first sends check-power-mode (CHECK POWER MODE, no data, registers
// returned); when the count register it returns says standby (00h, 01h, 40h or 41h) that is the
// only command, so a drive that is spun down stays spun down.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "smart_transport.hpp"

namespace zelvar::platform::smart::pages {

inline constexpr std::string_view kHelperName = "halvora-read-health";
inline constexpr int kFormat = 1;

// The helper's exit statuses.
inline constexpr int kExitRead = 0;       // it read the device, whatever the device answered
inline constexpr int kExitRefused = 64;   // a device outside the shapes it reads, or bad usage
inline constexpr int kExitNoDevice = 69;  // the device is not there
inline constexpr int kExitNotRoot = 77;   // not started through pkexec

enum class Command {
    SmartLog,
    IdentifyController,
    IdentifyNamespace,
    CheckPowerMode,
    SmartReadData,
    SmartEnable,
    SmartReadThresholds,
    SmartReturnStatus,
    IdentifyDevice,
};

struct CommandInfo {
    Command command;
    std::string_view name;
    bool nvme;
    std::size_t bytes;  // data-in length; 0 for a command without data
    bool registers;     // returns the ATA registers
};

inline constexpr CommandInfo kCommands[] = {
    {Command::SmartLog, "smart-log", true, 512, false},
    {Command::IdentifyController, "identify-controller", true, 4096, false},
    {Command::IdentifyNamespace, "identify-namespace", true, 4096, false},
    {Command::CheckPowerMode, "check-power-mode", false, 0, true},
    {Command::SmartReadData, "smart-read-data", false, 512, false},
    {Command::SmartEnable, "smart-enable", false, 0, false},
    {Command::SmartReadThresholds, "smart-read-thresholds", false, 512, false},
    {Command::SmartReturnStatus, "smart-return-status", false, 0, true},
    {Command::IdentifyDevice, "identify-device", false, 512, false},
};

const CommandInfo& info(Command c);

// What one run of the helper reads.
struct Request {
    enum class Kind { Nvme, Ata };
    Kind kind = Kind::Ata;
    std::string device;      // /dev/nvme<N> or /dev/sd<letters>
    std::uint32_t nsid = 0;  // NVMe: the disk's namespace
    bool if_awake = false;   // ATA: ask the power mode first, read nothing more in standby
};

// The helper's arguments ("nvme /dev/nvme<N> <namespace>", "ata /dev/sd<letters> [if-awake]"),
// or nothing when they are not in exactly those shapes. Only the text is looked at.
std::optional<Request> parse_arguments(const std::vector<std::string>& args);
// The arguments that ask for `r`.
std::vector<std::string> arguments(const Request& r);

struct Entry {
    Command command = Command::SmartLog;
    IOReturn result = kIOReturnSuccess;
    std::vector<std::uint8_t> data;
    std::optional<AtaRegs> registers;
};

struct Recording {
    Request request;
    std::vector<Entry> entries;
};

// Whether CHECK POWER MODE's count register says the drive is spun down.
bool is_standby(std::uint8_t count);

// Performs the engine's health read of `r` on `device`, recording each command's result.
Recording record(Device& device, const Request& r);

std::string print(const Recording& recording);

// Reads the printed text back; on failure `error` says what is wrong with it.
std::optional<Recording> parse(std::string_view text, std::string& error);

// A device that answers each command of the engine's health read from `recording`, each
// recorded result once and in order; a command that was not recorded is unsupported.
std::unique_ptr<Device> replay(Recording recording);

}  // namespace zelvar::platform::smart::pages
