// SPDX-License-Identifier: GPL-3.0-or-later
// The application's records of a drive's health: the report of one check with its NVMe or ATA
// half, the history samples and the trends.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Bridge/EngineJSON.hpp"

namespace halvora {

// One NVMe temperature sensor.
struct TempSensor {
    std::int64_t index = 0;
    std::int64_t celsius = 0;

    bool operator==(const TempSensor&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("index", s.index);
        v("celsius", s.celsius);
    }
};

// The NVMe SMART / Health Information log as the engine decoded it.
struct NvmeSmart {
    std::int64_t criticalWarning = 0;
    std::vector<std::string> criticalWarnings;
    std::int64_t temperatureKelvin = 0;
    std::optional<std::int64_t> temperatureCelsius;
    std::int64_t availableSpare = 0;
    std::int64_t availableSpareThreshold = 0;
    std::int64_t percentageUsed = 0;
    std::uint64_t dataUnitsRead = 0;
    std::uint64_t dataUnitsWritten = 0;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
    std::uint64_t hostReadCommands = 0;
    std::uint64_t hostWriteCommands = 0;
    std::uint64_t controllerBusyMinutes = 0;
    std::uint64_t powerCycles = 0;
    std::uint64_t powerOnHours = 0;
    std::uint64_t unsafeShutdowns = 0;
    std::uint64_t mediaErrors = 0;
    std::uint64_t errorLogEntries = 0;
    std::uint64_t warningTempMinutes = 0;
    std::uint64_t criticalTempMinutes = 0;
    std::vector<TempSensor> temperatureSensors;

    bool operator==(const NvmeSmart&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("criticalWarning", s.criticalWarning);
        v("criticalWarnings", s.criticalWarnings);
        v("temperatureKelvin", s.temperatureKelvin);
        v("temperatureCelsius", s.temperatureCelsius);
        v("availableSpare", s.availableSpare);
        v("availableSpareThreshold", s.availableSpareThreshold);
        v("percentageUsed", s.percentageUsed);
        v("dataUnitsRead", s.dataUnitsRead);
        v("dataUnitsWritten", s.dataUnitsWritten);
        v("bytesRead", s.bytesRead);
        v("bytesWritten", s.bytesWritten);
        v("hostReadCommands", s.hostReadCommands);
        v("hostWriteCommands", s.hostWriteCommands);
        v("controllerBusyMinutes", s.controllerBusyMinutes);
        v("powerCycles", s.powerCycles);
        v("powerOnHours", s.powerOnHours);
        v("unsafeShutdowns", s.unsafeShutdowns);
        v("mediaErrors", s.mediaErrors);
        v("errorLogEntries", s.errorLogEntries);
        v("warningTempMinutes", s.warningTempMinutes);
        v("criticalTempMinutes", s.criticalTempMinutes);
        v("temperatureSensors", s.temperatureSensors);
    }
};

// Facts from the NVMe Identify Controller data.
struct NvmeIdentify {
    std::int64_t pciVendorId = 0;
    std::string serial;
    std::string model;
    std::string firmware;
    std::optional<std::string> ieeeOui;
    std::optional<std::string> nvmeVersion;
    std::optional<std::int64_t> warningTempCelsius;
    std::optional<std::int64_t> criticalTempCelsius;
    std::uint64_t totalCapacity = 0;
    std::int64_t namespaces = 0;

    bool operator==(const NvmeIdentify&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("pciVendorId", s.pciVendorId);
        v("serial", s.serial);
        v("model", s.model);
        v("firmware", s.firmware);
        v("ieeeOui", s.ieeeOui);
        v("nvmeVersion", s.nvmeVersion);
        v("warningTempCelsius", s.warningTempCelsius);
        v("criticalTempCelsius", s.criticalTempCelsius);
        v("totalCapacity", s.totalCapacity);
        v("namespaces", s.namespaces);
    }
};

// Facts from the NVMe Identify Namespace data.
struct NvmeNamespace {
    std::uint64_t sizeBlocks = 0;
    std::uint64_t blockSize = 0;
    std::uint64_t sizeBytes = 0;

    bool operator==(const NvmeNamespace&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("sizeBlocks", s.sizeBlocks);
        v("blockSize", s.blockSize);
        v("sizeBytes", s.sizeBytes);
    }
};

// The NVMe half of a health report.
struct NvmeHealth {
    NvmeSmart smart;
    std::optional<NvmeIdentify> identify;
    std::optional<NvmeNamespace> namespace_;

    bool operator==(const NvmeHealth&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("smart", s.smart);
        v("identify", s.identify);
        v("namespace", s.namespace_);
    }
};

// One ATA SMART attribute; identified by `id`.
struct AtaAttribute {
    std::int64_t id = 0;
    std::string name;
    bool prefail = false;
    std::int64_t value = 0;
    std::int64_t worst = 0;
    std::int64_t threshold = 0;
    std::uint64_t raw = 0;
    std::optional<std::uint64_t> decoded;
    bool failingNow = false;
    bool failedInPast = false;
    std::optional<std::string> note;

    bool operator==(const AtaAttribute&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("id", s.id);
        v("name", s.name);
        v("prefail", s.prefail);
        v("value", s.value);
        v("worst", s.worst);
        v("threshold", s.threshold);
        v("raw", s.raw);
        v("decoded", s.decoded);
        v("failingNow", s.failingNow);
        v("failedInPast", s.failedInPast);
        v("note", s.note);
    }
};

// Facts from the ATA IDENTIFY data.
struct AtaIdentify {
    std::string model;
    std::string serial;
    std::string firmware;
    std::int64_t rotationRate = 0;
    std::uint64_t sectors = 0;

    bool operator==(const AtaIdentify&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("model", s.model);
        v("serial", s.serial);
        v("firmware", s.firmware);
        v("rotationRate", s.rotationRate);
        v("sectors", s.sectors);
    }
};

// The ATA half of a health report.
struct AtaHealth {
    std::vector<AtaAttribute> attributes;
    std::optional<bool> thresholdExceeded;
    std::optional<std::string> selfTest;
    std::optional<std::int64_t> selfTestCode;  // selfTest as the standard's number
    std::optional<AtaIdentify> identify;
    bool checksumOk = false;

    bool operator==(const AtaHealth&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("attributes", s.attributes);
        v("thresholdExceeded", s.thresholdExceeded);
        v("selfTest", s.selfTest);
        v("selfTestCode", s.selfTestCode);
        v("identify", s.identify);
        v("checksumOk", s.checksumOk);
    }
};

// What kept a drive's health from being read, as the engine's causes, in their order: the system
// refused this user, the read failed or timed out, the connection has no way to ask, a USB
// bridge passes no health commands through, the disk was left asleep, the drive went away or
// stopped answering, or the health helper is from another version.
enum class Cause { permission, io, timeout, noInterface, bridge, asleep, gone, helperOtherVersion };

inline const std::array<std::string_view, 8>& textNames(Cause) {
    static const std::array<std::string_view, 8> names{"permission", "io",     "timeout", "no_interface",
                                                       "bridge",     "asleep", "gone",    "helper_other_version"};
    return names;
}

// The engine's name of `cause`, as reports and the C interface take it.
inline std::string_view causeName(Cause cause) { return textNames(cause)[static_cast<std::size_t>(cause)]; }

// Why a report has no health data.
struct Unavailable {
    std::string reason;
    std::optional<std::string> detail;
    // What kept it from being read; none from an engine that doesn't say.
    std::optional<Cause> cause{};

    bool operator==(const Unavailable&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("reason", s.reason);
        v("detail", s.detail);
        v("cause", s.cause);
    }
};

// The block driver's counters since the drive was attached.
struct IoStats {
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
    std::uint64_t readErrors = 0;
    std::uint64_t writeErrors = 0;

    bool operator==(const IoStats&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("bytesRead", s.bytesRead);
        v("bytesWritten", s.bytesWritten);
        v("readErrors", s.readErrors);
        v("writeErrors", s.writeErrors);
    }
};

// The flat, comparable health values of a report.
struct KeyValues {
    std::optional<std::int64_t> temperatureCelsius;
    std::optional<std::int64_t> percentageUsed;
    std::optional<std::int64_t> availableSpare;
    std::optional<std::uint64_t> powerOnHours;
    std::optional<std::uint64_t> powerCycles;
    std::optional<std::uint64_t> unsafeShutdowns;
    std::optional<std::uint64_t> bytesRead;
    std::optional<std::uint64_t> bytesWritten;
    std::optional<std::uint64_t> mediaErrors;
    std::optional<std::uint64_t> reallocated;
    std::optional<std::uint64_t> pending;
    std::optional<std::uint64_t> offlineUncorrectable;
    std::optional<std::uint64_t> reportedUncorrectable;
    std::optional<std::uint64_t> crcErrors;
    std::optional<std::uint64_t> errorLogEntries;

    bool operator==(const KeyValues&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("temperatureCelsius", s.temperatureCelsius);
        v("percentageUsed", s.percentageUsed);
        v("availableSpare", s.availableSpare);
        v("powerOnHours", s.powerOnHours);
        v("powerCycles", s.powerCycles);
        v("unsafeShutdowns", s.unsafeShutdowns);
        v("bytesRead", s.bytesRead);
        v("bytesWritten", s.bytesWritten);
        v("mediaErrors", s.mediaErrors);
        v("reallocated", s.reallocated);
        v("pending", s.pending);
        v("offlineUncorrectable", s.offlineUncorrectable);
        v("reportedUncorrectable", s.reportedUncorrectable);
        v("crcErrors", s.crcErrors);
        v("errorLogEntries", s.errorLogEntries);
    }
};

// One finding of the engine's verdict rules.
struct Reason {
    std::string code;
    std::string level;
    std::string message;

    bool operator==(const Reason&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("code", s.code);
        v("level", s.level);
        v("message", s.message);
    }
};

// The engine's verdict.
struct Assessment {
    std::string verdict;
    std::string headline;
    std::vector<Reason> reasons;

    bool operator==(const Assessment&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("verdict", s.verdict);
        v("headline", s.headline);
        v("reasons", s.reasons);
    }
};

// The temperatures the engine's rules judge the drive's against.
struct TemperatureLimits {
    std::int64_t warningCelsius = 0;
    std::optional<std::int64_t> criticalCelsius;

    bool operator==(const TemperatureLimits&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("warningCelsius", s.warningCelsius);
        v("criticalCelsius", s.criticalCelsius);
    }
};

// The projected rated life.
struct Life {
    std::string kind;
    std::optional<double> years;
    std::optional<std::int64_t> until;
    std::string message;

    bool operator==(const Life&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("kind", s.kind);
        v("years", s.years);
        v("until", s.until);
        v("message", s.message);
    }
};

// What a drive's history shows.
struct Trends {
    std::int64_t samples = 0;
    double spanDays = 0;
    std::optional<double> bytesWrittenPerDay;
    std::optional<double> bytesReadPerDay;
    std::optional<double> wearPerMonth;
    Life life;
    std::optional<std::int64_t> mediaErrorsChange;

    bool operator==(const Trends&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("samples", s.samples);
        v("spanDays", s.spanDays);
        v("bytesWrittenPerDay", s.bytesWrittenPerDay);
        v("bytesReadPerDay", s.bytesReadPerDay);
        v("wearPerMonth", s.wearPerMonth);
        v("life", s.life);
        v("mediaErrorsChange", s.mediaErrorsChange);
    }
};

// One entry of a drive's own self-test log. `kind` and `result` are the engine's words ("short",
// "passed", "failed_read", "aborted_by_host", …).
struct SelfTestEntry {
    std::string kind;
    std::string result;
    std::int64_t code = 0;
    std::uint64_t powerOnHours = 0;
    std::optional<std::int64_t> percentRemaining;
    std::optional<std::uint64_t> failingLba;
    std::optional<std::int64_t> segment;

    bool operator==(const SelfTestEntry&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("kind", s.kind);
        v("result", s.result);
        v("code", s.code);
        v("powerOnHours", s.powerOnHours);
        v("percentRemaining", s.percentRemaining);
        v("failingLba", s.failingLba);
        v("segment", s.segment);
    }
};

// The self-test a drive is running now; `kind` is "unknown" where the drive doesn't say.
struct SelfTestProgress {
    std::string kind;
    std::int64_t percentRemaining = 100;

    bool operator==(const SelfTestProgress&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("kind", s.kind);
        v("percentRemaining", s.percentRemaining);
    }
};

// What a drive's own self-test offers through the route it is read by: the kinds ("short",
// "extended", "conveyance") with the drive's estimates in minutes, or why none is offered; the
// test it runs now; and its log, newest first (none when the log couldn't be read).
struct DriveSelfTest {
    std::vector<std::string> offered;
    std::optional<std::int64_t> shortMinutes;
    std::optional<std::int64_t> extendedMinutes;
    std::optional<std::int64_t> conveyanceMinutes;
    std::optional<std::string> whyNot;
    std::optional<SelfTestProgress> running;
    std::optional<std::vector<SelfTestEntry>> log;

    bool operator==(const DriveSelfTest&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("offered", s.offered);
        v("shortMinutes", s.shortMinutes);
        v("extendedMinutes", s.extendedMinutes);
        v("conveyanceMinutes", s.conveyanceMinutes);
        v("whyNot", s.whyNot);
        v("running", s.running);
        v("log", s.log);
    }
};

// One health check of one drive. Holds no raw health data.
struct HealthReport {
    std::string driveId;
    std::string driveKey;
    std::string model;
    std::string medium;
    std::int64_t time = 0;
    std::string source;
    std::optional<NvmeHealth> nvme;
    std::optional<AtaHealth> ata;
    std::optional<Unavailable> unavailable;
    // True when the disk had spun down and a background check left it asleep (nothing was read).
    std::optional<bool> standby;
    std::optional<IoStats> ioSinceBoot;
    KeyValues values;
    std::optional<TemperatureLimits> temperatureLimits;
    Assessment assessment;
    std::optional<Trends> trends;
    std::optional<DriveSelfTest> driveSelfTest;

    bool leftAsleep() const { return standby.value_or(false); }
    bool operator==(const HealthReport&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("driveId", s.driveId);
        v("driveKey", s.driveKey);
        v("model", s.model);
        v("medium", s.medium);
        v("time", s.time);
        v("source", s.source);
        v("nvme", s.nvme);
        v("ata", s.ata);
        v("unavailable", s.unavailable);
        v("standby", s.standby);
        v("ioSinceBoot", s.ioSinceBoot);
        v("values", s.values);
        v("temperatureLimits", s.temperatureLimits);
        v("assessment", s.assessment);
        v("trends", s.trends);
        v("driveSelfTest", s.driveSelfTest);
    }
};

// One self-test result as the history keeps it: when Halvora first saw it (seconds since 1970).
struct SelfTestLine {
    std::int64_t time = 0;  // when Halvora first saw the result
    std::string kind;
    std::string result;
    std::uint64_t powerOnHours = 0;
    std::optional<std::uint64_t> failingLba;
    // When the drive ran it, from its power-on hours against the drive's; none where they can't say.
    std::optional<std::int64_t> ranAt{};

    bool operator==(const SelfTestLine&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("time", s.time);
        v("kind", s.kind);
        v("result", s.result);
        v("powerOnHours", s.powerOnHours);
        v("failingLba", s.failingLba);
        v("ranAt", s.ranAt);
    }
};

// One history sample: a time and the key values the application keeps (it leaves out power cycles,
// the offline and reported uncorrectable counts and the CRC errors).
struct Sample {
    std::int64_t time = 0;
    std::optional<std::int64_t> temperatureCelsius;
    std::optional<std::int64_t> percentageUsed;
    std::optional<std::int64_t> availableSpare;
    std::optional<std::uint64_t> powerOnHours;
    std::optional<std::uint64_t> unsafeShutdowns;
    std::optional<std::uint64_t> bytesRead;
    std::optional<std::uint64_t> bytesWritten;
    std::optional<std::uint64_t> mediaErrors;
    std::optional<std::uint64_t> reallocated;
    std::optional<std::uint64_t> pending;
    std::optional<std::uint64_t> errorLogEntries;

    bool operator==(const Sample&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("time", s.time);
        v("temperatureCelsius", s.temperatureCelsius);
        v("percentageUsed", s.percentageUsed);
        v("availableSpare", s.availableSpare);
        v("powerOnHours", s.powerOnHours);
        v("unsafeShutdowns", s.unsafeShutdowns);
        v("bytesRead", s.bytesRead);
        v("bytesWritten", s.bytesWritten);
        v("mediaErrors", s.mediaErrors);
        v("reallocated", s.reallocated);
        v("pending", s.pending);
        v("errorLogEntries", s.errorLogEntries);
    }
};

}  // namespace halvora
