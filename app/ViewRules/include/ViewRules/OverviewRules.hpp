// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of the drive page's Overview tab, apart from its widgets: which tile block it shows,
// the six fact tiles' texts, accents and trend points, the space tile, the tile grid's columns,
// and the volume rows and last-test section below them. Plain functions; no widgets.
//
// Tiles show the newest report when there is one, else the newest history sample, else (for a
// connected drive being read for the first time) "…" everywhere. A value the drive does not
// report shows "Not reported" and keeps its tile, so the grid keeps its shape. Counts are grouped;
// byte counts beyond the signed 64-bit range show as its largest value; temperatures round
// halves away from zero.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Bridge/DriveRecords.hpp"
#include "Model/Levels.hpp"
#include "Model/VerdictRules.hpp"
#include "ViewRules/PageRules.hpp"

namespace halvora::OverviewRules {

// The values one tile grid shows. `ata` makes the error tile count reallocated sectors, and name
// beside them the unstable and unreadable ones the disk has, which the verdict counts too.
struct TileValues {
    std::optional<std::int64_t> temperature;
    std::optional<std::int64_t> percentage_used;
    std::optional<std::uint64_t> power_on_hours;
    std::optional<std::uint64_t> bytes_written;
    std::optional<std::uint64_t> bytes_read;
    std::optional<std::uint64_t> unsafe_shutdowns;
    std::optional<std::uint64_t> media_errors;
    std::optional<std::uint64_t> reallocated;
    bool ata = false;
    std::optional<std::uint64_t> pending{};
    std::optional<std::uint64_t> offline_uncorrectable{};

    static TileValues from(const HealthReport& report);
    static TileValues from(const Sample& sample);
    bool operator==(const TileValues&) const = default;
};

// Which block heads the tab.
enum class Block { noData, report, sample, waiting, none };
// `withoutHealth`: DrivePageRules::withoutHealthData.
Block block(bool withoutHealth, bool connected, bool hasReport, bool hasSamples);
// Whether the tiles are drawn faint: all but a connected drive's verdict with a report.
bool dimmed(const DriveState& state, bool hasReport, bool connected);

// The colour that marks a value needing attention: orange for Watch, red for Replace soon.
enum class Accent { none, orange, red };
Accent accent(VerdictLevel level);

struct Tile {
    QString label{};
    QString value{};
    std::optional<QString> help{};
    bool accented = false;  // the value in the accent colour
    std::optional<QString> glyph{};
    bool reported = true;
    std::vector<PageRules::SparkPoint> points{};

    bool operator==(const Tile&) const = default;
};

struct TileInput {
    TileValues values{};
    const HealthReport* report = nullptr;
    const std::vector<Sample>* samples = nullptr;
    Accent accent = Accent::none;
    std::optional<QDateTime> at{};  // when the values were taken, for values from history
    bool waiting = false;
    TemperatureUnit unit = TemperatureUnit::celsius;
    QDateTime now{};
};

// The six fact tiles: wear, temperature, power on, data written, unsafe shutdowns, errors.
std::vector<Tile> tiles(const TileInput& input);

// The grid's columns at a width: 4 from 600 points, else 2.
int columns(double width);
inline constexpr double kFourColumnWidth = 600;

// The space tile, as `df` counts it: the bar and the percentage are of the space that can be
// written (used + free); what only root may write is named apart and counted in neither.
struct Space {
    QString value{};  // "25 GB used · 231 GB free", "Not connected" or "No mounted volumes"
    bool known = false;
    double fraction = 0;
    QString percentText{};      // "10 % used"; empty without a space or without writable space
    QString reservedText{};     // "14 GB reserved for the system"; empty where nothing is reserved
    QString explain{};          // what the reserved space is; empty where nothing is reserved
    QString accessibilityValue{}; // the value, the percentage and the reserve, or "Not mounted"
    bool operator==(const Space&) const = default;
};
// `df`'s Use%: used ÷ (used + free), rounded up to a whole percent; none when both are 0.
std::optional<int> usedPercent(std::int64_t used, std::int64_t free);
Space space(const std::optional<Drive>& drive);

// --- Volumes and the last test

// "1 volume", "3 volumes".
QString volumesDetail(std::size_t count);
// The volume's name, else its BSD name.
QString volumeName(const Volume& volume);
// "APFS · 300 GB used of 500 GB · /Volumes/Work": file system, space (the APFS container's size
// for an APFS volume), mount point; parts that are unknown are left out.
QString volumeFacts(const Volume& volume, const std::vector<Volume>& driveVolumes);
// "APFS", "Mac OS Extended", "FAT32", "ExFAT", or the name upper-cased.
QString fileSystemName(const std::string& filesystem);
QString volumeSymbol(const Volume& volume);

// What ends a volume row: an eject button (mounted on an external drive), nothing (mounted on the
// internal drive) or "Not mounted" with a Mount button.
enum class VolumeControl { eject, none, mount };
VolumeControl volumeControl(const Volume& volume, bool internalDrive);
// "Eject “Work”".
QString ejectHelp(const Volume& volume);

// The symbol of a kept test's kind.
QString lastTestSymbol(TestKind kind);

}  // namespace halvora::OverviewRules
