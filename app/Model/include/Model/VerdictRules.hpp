// SPDX-License-Identifier: GPL-3.0-or-later
// The rules that turn the engine's records into what the application shows about a drive.
// Pure functions of their arguments, callable from any thread; only TemperatureUnit::current
// reads a preference and the locale.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Bridge/DriveRecords.hpp"
#include "Model/Levels.hpp"
#include "Model/Records.hpp"

namespace halvora {

class Preferences;

enum class TemperatureUnit { celsius, fahrenheit };

namespace Temperature {
// The unit the user chose ("celsius", "fahrenheit"), else the locale's: Fahrenheit for the US
// measurement system, Celsius otherwise. Evaluated anew on every use.
TemperatureUnit current(const Preferences& prefs);
// Whole degrees Celsius in the unit, rounded half away from zero: "31 °C", "99 °F".
QString format(TemperatureUnit unit, std::int64_t celsius);
}  // namespace Temperature

// What a drive's row shows.
// The states that show no reading now (asleep, failed, not connected) carry the level the drive
// shows (`last`) and what its last check read itself (`checked`, `checkedLevel`): where the two
// differ, a finding of a drive test raised the level, or the settle rule holds it.
struct DriveState {
    struct Verdict {
        VerdictLevel level;
        bool operator==(const Verdict&) const = default;
    };
    struct Asleep {
        std::optional<QDateTime> lastCheck;
        std::optional<VerdictLevel> last;
        std::optional<VerdictLevel> checked{};
        bool operator==(const Asleep&) const = default;
    };
    struct Failed {
        QString message;
        std::optional<VerdictLevel> last{};
        std::optional<VerdictLevel> checked{};
        bool operator==(const Failed&) const = default;
    };
    struct NotConnected {
        QDateTime lastSeen;
        std::optional<VerdictLevel> last;
        std::optional<VerdictLevel> checked{};
        bool operator==(const NotConnected&) const = default;
    };
    struct Checking {
        bool operator==(const Checking&) const = default;
    };

    std::variant<Verdict, Asleep, Failed, NotConnected, Checking> value;

    QString title() const;
    bool operator==(const DriveState&) const = default;
};

// The temperature a drive runs hot at, as the engine's verdict judges it: the NVMe drive's own
// warning temperature where it gives a plausible one (`own`), else 70 °C for an SSD and 55 °C for
// a hard disk.
struct TemperatureLimit {
    std::int64_t celsius = 0;
    bool own = false;
    bool operator==(const TemperatureLimit&) const = default;
};

// Used and total bytes over a drive's mounted volumes.
// Space as `df` counts it: total = used + reserved + free, where reserved is what only root may
// still write, never counted as used.
struct DriveSpace {
    std::int64_t used = 0;
    std::int64_t total = 0;
    std::int64_t free = 0;
    std::int64_t reserved = 0;
    bool operator==(const DriveSpace&) const = default;
};

namespace VerdictRules {

// The level to show after a new report: a worse reading shows at once, a better one only when
// the reading before it was better than what is shown too. `previousRaw` and `newRaw` are raw
// levels, the raised levels of two readings in a row before settling (the record keeps the last as
// `lastRawLevel`).
VerdictLevel settle(std::optional<VerdictLevel> shown, std::optional<VerdictLevel> previousRaw, VerdictLevel newRaw);

// What the newest completed read or free-space test of a drive found, if anything. The records
// are one drive's, oldest first.
std::optional<QString> testFinding(const std::vector<TestRecord>& tests);

// The one way a drive test's finding moves a level: `level` (a reading's, else what is known of the
// drive) raised to Replace soon where the drive's newest tests (`tests`, oldest first) found
// something. The window, the tray, the notices and the exporter all raise through it.
VerdictLevel raised(VerdictLevel level, const std::vector<TestRecord>& tests);

// The level a report reads before settling: the engine's verdict, raised by the drive's tests.
VerdictLevel raisedLevel(const HealthReport& report, const std::vector<TestRecord>& tests);

// What the drive's last check read itself: its record's `lastCheckLevel`; for a record kept before
// that was, its `lastRawLevel` where no finding can have raised it (a raised level is only ever
// Replace soon); else none.
std::optional<VerdictLevel> checkedLevel(const DriveRecord& record);

// The level to show after a change that is no reading (a test's end, a rename, a reload): `raised`
// is the drive's level raised anew (noData without a reading in hand). Only a reading counts for
// `settle`, so a worse level shows at once and a better one waits for readings; none stays none
// where nothing raises it.
std::optional<VerdictLevel> reraise(std::optional<VerdictLevel> shown, VerdictLevel raised);

// The message of the first reason whose level is not "info".
std::optional<QString> firstReason(const HealthReport& report);

// The sentence shown under a drive's verdict. `drive` is the connected drive, when it is
// connected: a report without health data names USB only for a drive on USB.
QString sentence(const HealthReport& report, VerdictLevel level, const std::vector<TestRecord>& tests,
                 TemperatureUnit unit, const std::optional<Drive>& drive);

// Why a drive has no health data, without a reason the engine gave in detail: for a drive behind a
// USB bridge whose tunnel failed, `reason` (which names the bridge and what failed); the USB text
// for any other drive on USB; otherwise `reason` (the report's), the drive's health-support reason,
// or the general text, the first there is.
QString noHealthSentence(const std::optional<Drive>& drive, const std::optional<std::string>& reason);

// The name a drive gets when the user gave it none.
QString autoName(const Drive& drive);
// The name a record keeps: the one the user gave the drive, else the one it got when first seen.
QString recordName(const DriveRecord& record);
// The name shown for a drive: its record's, else the one the connected drive would get, else its
// key.
QString shownName(const std::string& key, const DriveRecord* record, const std::optional<Drive>& drive);
// Whether the application lists a drive the engine reports: physical drives only, never a disk
// image.
bool lists(const Drive& drive);

// The drive's volumes that belong to the user, in the drive's order: the named partitions and
// volumes the engine doesn't hide as the system's.
std::vector<Volume> userVolumes(const Drive& drive);
// The user volumes that have a mount point: the ones tests can run on.
std::vector<Volume> testVolumes(const Drive& drive);

// Used and total bytes over the mounted volumes, each APFS container counted once; none when the
// total is below 1. Sums hold at the ends of the 64-bit range rather than overflow.
std::optional<DriveSpace> space(const Drive& drive);
// One mounted volume's space, the one computation every view of a volume's size, used or free
// reads. From the engine's `used` and `reserved` when it gives them; otherwise (older records,
// fixtures) the volume's size, or its APFS container's, less `free`. None when `free` is unknown.
std::optional<DriveSpace> volumeSpace(const Volume& volume, const std::vector<Volume>& driveVolumes);

// The name of the system symbol for the drive.
QString busGlyph(const Drive& drive);

// The one warning temperature of a drive, the verdict's, for everything that shows one; none
// without a report or where the report holds no health data to judge.
std::optional<TemperatureLimit> temperatureLimit(const HealthReport* report);

// Power-on time in words: "Less than an hour", "5 hours", "4.17 days", "104 days".
QString powerOn(std::uint64_t hours);

}  // namespace VerdictRules

}  // namespace halvora
