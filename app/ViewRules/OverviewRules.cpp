// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewRules/OverviewRules.hpp"

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "Model/Saturating.hpp"
#include "Model/TestPlans.hpp"
#include "Model/Wording.hpp"
#include "ViewRules/TestWords.hpp"
#include "ViewRules/TestsSheetRules.hpp"

namespace halvora::OverviewRules {

namespace {

// Prepares the overview page of a drive: which block of content to show, the six value tiles, the
// space bar and the wording for each volume. Tile values come from a live report or a saved
// sample, both reduced to TileValues so that tiles() treats them alike. The tiles' small trend
// lines are cut from the saved samples. Sizes follow one rule throughout: space reserved for the
// system is named apart and counts as neither used nor free.
QString separator() { return QString::fromUtf16(kFactSeparator); }

// The free space only root may use: its own part, never counted as used.
QString reservedText(std::int64_t bytes) { return byteString(bytes) + QStringLiteral(" reserved for the system"); }

QString groupedCount(std::uint64_t count) { return wordingLocale().toString(static_cast<qulonglong>(count)); }

// A byte count from the engine's unsigned counters, held at the largest signed value.
QString bytes(std::uint64_t count) {
    // The cap is applied before the cast, since a larger count would turn negative as a signed
    // value.
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return byteString(static_cast<std::int64_t>(std::min(count, limit)));
}

// Collects one field from the samples of the last window seconds. The field is passed as a member
// pointer, so the same loop serves counters of different types. Samples without the value are
// skipped, not drawn as 0, and a null convert keeps the value as stored.
template <class T>
std::vector<PageRules::SparkPoint> trend(const std::vector<Sample>* samples, const QDateTime& now, std::int64_t window,
                                         std::optional<T> KeyValues::*field, double (*convert)(double) = nullptr) {
    std::vector<PageRules::SparkPoint> points;
    if (!samples) return points;
    // Saturating, so an extreme window can't overflow the subtraction.
    const std::int64_t cutoff = saturatingSub(now.toSecsSinceEpoch(), window);
    for (const Sample& s : *samples) {
        const auto& value = s.values.*field;
        if (s.time < cutoff || !value) continue;
        const double v = static_cast<double>(*value);
        points.push_back({static_cast<double>(s.time), convert ? convert(v) : v});
    }
    return points;
}

double toFahrenheit(double celsius) { return celsius * 9.0 / 5.0 + 32.0; }

constexpr std::int64_t kDay = 86'400;

// The values are passed by position, so this order must match TileValues; two counters of the same
// type could be swapped without a compile error.
TileValues valuesOf(const KeyValues& v, bool ata) {
    return {v.temperature_celsius, v.percentage_used, v.power_on_hours, v.bytes_written, v.bytes_read,
            v.unsafe_shutdowns,    v.media_errors,    v.reallocated,    ata,             v.pending,
            v.offline_uncorrectable};
}

}  // namespace

TileValues TileValues::from(const HealthReport& report) { return valuesOf(report.values, report.ata.has_value()); }

// A sample has no ATA section to ask, so the kind is inferred: reallocated sectors without a media
// error count mean ATA. A sample with neither counts as not ATA.
TileValues TileValues::from(const Sample& s) {
    return valuesOf(s.values, !s.values.media_errors && s.values.reallocated);
}

// The first match wins. A drive known to give no health data shows that even if a report or
// samples exist, a report outranks samples, and waiting appears only for a connected drive with
// neither.
Block block(bool withoutHealth, bool connected, bool hasReport, bool hasSamples) {
    if (withoutHealth) return Block::noData;
    if (hasReport) return Block::report;
    if (hasSamples) return Block::sample;
    if (connected) return Block::waiting;
    return Block::none;
}

// Full strength needs all three: a verdict, a report behind it and a connected drive.
bool dimmed(const DriveState& state, bool hasReport, bool connected) {
    return !(std::holds_alternative<DriveState::Verdict>(state.value) && hasReport && connected);
}

// Only the levels that call for action get a colour; every other level gives none.
Accent accent(VerdictLevel level) {
    if (level == VerdictLevel::watch) return Accent::orange;
    if (level == VerdictLevel::replaceSoon) return Accent::red;
    return Accent::none;
}

// Builds the tiles in a fixed order: wear, temperature, power on, data written, unsafe shutdowns,
// errors. Each stands alone, and one without a value is still added with the placeholder text and
// reported set to false.
std::vector<Tile> tiles(const TileInput& in) {
    const TileValues& v = in.values;
    // Includes its own separator, so it can be appended to any help text and adds nothing when no
    // time is given.
    const QString at = in.at ? separator() + QStringLiteral("at ") + DateText::shortTime(*in.at) : QString();
    const QString missing = in.waiting ? QStringLiteral("\u2026") : QStringLiteral("Not reported");
    // A value is marked where a reason above Info is about it.
    const auto judged = [&](std::initializer_list<ReasonCode> about) {
        // Without a report there are no reasons to search, so the wear and temperature tiles stay
        // unmarked when the values come from a saved sample.
        if (!in.report) return false;
        return std::any_of(in.report->assessment.reasons.begin(), in.report->assessment.reasons.end(),
                           [&](const Reason& r) {
                               return r.level != zelvar::verdict::Level::Info &&
                                      std::find(about.begin(), about.end(), r.code) != about.end();
                           });
    };
    const bool hasAccent = in.accent != Accent::none;
    const bool fahrenheit = in.unit == TemperatureUnit::fahrenheit;

    std::vector<Tile> out;
    {
        Tile wear{QStringLiteral("Wear"), missing,
                  QStringLiteral("Of the drive\u2019s rated write endurance. Drives usually keep working past 100 %, "
                                 "but the maker no longer guarantees them.") +
                      at};
        if (v.percentage_used) wear.value = percentText(*v.percentage_used) + QStringLiteral(" used");
        wear.accented =
            hasAccent && judged({ReasonCode::LifeUsedUp, ReasonCode::LifeMostlyUsed, ReasonCode::SsdLifeLow});
        wear.reported = v.percentage_used.has_value();
        // A value the drive doesn't report now draws no line, whatever older samples hold.
        if (wear.reported) wear.points = trend(in.samples, in.now, 90 * kDay, &KeyValues::percentage_used);
        out.push_back(std::move(wear));
    }
    {
        const auto limit = VerdictRules::temperatureLimit(in.report);
        // Without a reading to judge, the limit isn't known, and none is named.
        const QString help = limit ? QStringLiteral("Warning at ") + Temperature::format(in.unit, limit->celsius) +
                                         (limit->own ? QStringLiteral(" (the drive\u2019s own limit)") : QString())
                                   : QStringLiteral("No warning limit known");
        Tile temperature{QStringLiteral("Temperature"), missing, help + at};
        if (v.temperature) temperature.value = Temperature::format(in.unit, *v.temperature);
        temperature.accented = hasAccent && judged({ReasonCode::Temperature});
        temperature.reported = v.temperature.has_value();
        // The trend is converted just as the tile's value is formatted, so the line and the number
        // share a unit. Its window is one day, against 90 for wear and 7 for data written.
        if (temperature.reported)
            temperature.points =
                trend(in.samples, in.now, kDay, &KeyValues::temperature_celsius, fahrenheit ? &toFahrenheit : nullptr);
        out.push_back(std::move(temperature));
    }
    {
        Tile power{QStringLiteral("Power on"), missing, std::nullopt};
        // The help names the exact hours, so it exists only together with the value.
        if (v.power_on_hours) {
            power.value = VerdictRules::powerOn(*v.power_on_hours);
            power.help = QStringLiteral("Total time switched on, ") +
                         withUnit(groupedCount(*v.power_on_hours), QStringLiteral("hours")) + at;
        }
        power.reported = v.power_on_hours.has_value();
        out.push_back(std::move(power));
    }
    {
        QString help = QStringLiteral("Since new.");
        // The amount read has no tile of its own and appears only in this help text, even when the
        // amount written is missing.
        if (v.bytes_read) help += QStringLiteral(" Read: ") + bytes(*v.bytes_read);
        Tile written{QStringLiteral("Data written"), missing, help + at};
        if (v.bytes_written) written.value = bytes(*v.bytes_written);
        written.reported = v.bytes_written.has_value();
        if (written.reported) written.points = trend(in.samples, in.now, 7 * kDay, &KeyValues::bytes_written);
        out.push_back(std::move(written));
    }
    {
        Tile unsafe{QStringLiteral("Unsafe shutdowns"), missing,
                    QStringLiteral("Power lost or unplugged before the drive was ready. Common; not counted in the "
                                   "verdict")};
        if (v.unsafe_shutdowns) unsafe.value = groupedCount(*v.unsafe_shutdowns);
        unsafe.reported = v.unsafe_shutdowns.has_value();
        out.push_back(std::move(unsafe));
    }
    {
        // Both counters may be absent, and only the one for this kind of drive is used. An ATA
        // disk without a reallocated count shows as not reported, whatever its media error count.
        const std::optional<std::uint64_t> count = v.ata ? v.reallocated : v.media_errors;
        Tile errors{v.ata ? QStringLiteral("Reallocated sectors") : QStringLiteral("Media errors"), missing,
                    v.ata ? QStringLiteral("Sectors the disk replaced with spares after errors. Any at all means "
                                           "Watch; an increase means Replace soon")
                          : QStringLiteral("Blocks the drive couldn\u2019t read or write. Any increase means "
                                           "Replace soon")};
        if (count) errors.value = groupedCount(*count);
        errors.reported = count.has_value();
        // A disk's unstable and unreadable sectors are counted by its verdict as its reallocated
        // ones are; the tile shows each it has beside them.
        bool more = false;
        // The extra counts are appended to the main one, so they need it to be present. With 3
        // reallocated, 2 pending and 0 uncorrectable, the tile shows 3 and then 2 unstable; the
        // zero is left out.
        if (v.ata && count) {
            const std::pair<std::optional<std::uint64_t>, const char16_t*> others[] = {
                {v.pending, u"unstable"}, {v.offline_uncorrectable, u"unreadable"}};
            for (const auto& [n, word] : others) {
                if (!n || *n == 0) continue;
                errors.value += separator() + withUnit(groupedCount(*n), QString::fromUtf16(word));
                more = true;
            }
        }
        // Decided from the counts rather than from the reasons, so it also works for a saved
        // sample. No reallocated sectors but 1 pending still marks the tile, through more.
        if (count && (*count > 0 || more) && hasAccent) {
            errors.accented = true;
            errors.glyph = QStringLiteral("exclamationmark.triangle");
        }
        out.push_back(std::move(errors));
    }
    return out;
}

// Goes straight from two columns to four, so the six tiles never stand in three.
int columns(double width) { return width >= kFourColumnWidth ? 4 : 2; }

// Rounds up, so any used space shows as at least 1: used 1 and free 999 is 0.1 and gives 1. By the
// same rule, used 999 and free 1 gives 100. Negative sizes count as 0, and two zeros give no
// percentage, which also avoids dividing by zero.
std::optional<int> usedPercent(std::int64_t used, std::int64_t free) {
    used = std::max<std::int64_t>(used, 0);
    free = std::max<std::int64_t>(free, 0);
    if (used == 0 && free == 0) return std::nullopt;
    // In long double, so that sizes near the 64-bit end neither overflow nor lose the rounding up.
    const long double share =
        static_cast<long double>(used) * 100.0L / (static_cast<long double>(used) + static_cast<long double>(free));
    return static_cast<int>(std::ceil(share));
}

Space space(const std::optional<Drive>& drive) {
    Space out;
    // Empty in two cases, which the text below tells apart: no drive at all, or a drive for which
    // no space figures are found.
    const auto used = drive ? VerdictRules::space(*drive) : std::nullopt;
    if (!used) {
        out.value = drive ? QStringLiteral("No mounted volumes") : QStringLiteral("Not connected");
        out.accessibilityValue = QStringLiteral("Not mounted");
        return out;
    }
    out.known = true;
    out.value = byteString(used->used) + QStringLiteral(" used") + separator() + byteString(used->free) +
                QStringLiteral(" free");
    // The reserve is left out of the sum, so a disk whose writable space is used up shows a full
    // bar even though reserved blocks remain.
    const std::int64_t writable = saturatingAdd(used->used, used->free);
    // The bar takes the exact share and only the text is rounded up: used 1 and free 999 draw
    // 0.001 beside a text of 1 percent. The guard covers a total of 0.
    out.fraction = writable > 0 ? static_cast<double>(used->used) / static_cast<double>(writable) : 0.0;
    if (const auto percent = usedPercent(used->used, used->free))
        out.percentText = percentText(*percent) + QStringLiteral(" used");
    if (used->reserved > 0) {
        out.reservedText = reservedText(used->reserved);
        out.explain = byteString(used->reserved) +
                      QStringLiteral(" only root can write to, so that the system keeps working when the disk is "
                                     "full. Counted as neither used nor free, as df counts it.");
    }
    // Only the parts that were filled in are spoken, so no empty item leaves a stray comma.
    QStringList spoken{out.value};
    if (!out.percentText.isEmpty()) spoken << out.percentText;
    if (!out.reservedText.isEmpty()) spoken << out.reservedText;
    out.accessibilityValue = spoken.join(QStringLiteral(", "));
    return out;
}

QString volumesDetail(std::size_t count) { return counted(static_cast<std::int64_t>(count), QStringLiteral("volume")); }

QString volumeName(const Volume& volume) {
    return QString::fromStdString(volume.name ? *volume.name : volume.device_name);
}

// The known names are matched exactly, in lower case. Anything else is shown in capitals, so
// "ext4" becomes "EXT4".
QString fileSystemName(const std::string& filesystem) {
    if (filesystem == "apfs") return QStringLiteral("APFS");
    if (filesystem == "hfs") return QStringLiteral("Mac OS Extended");
    if (filesystem == "msdos") return QStringLiteral("FAT32");
    if (filesystem == "exfat") return QStringLiteral("ExFAT");
    return QString::fromStdString(filesystem).toUpper();
}

// Lists what is known, in the order file system, space, mount point. A missing fact is left out
// together with its separator.
QString volumeFacts(const Volume& volume, const std::vector<Volume>& driveVolumes) {
    QStringList parts;
    if (volume.filesystem && !volume.filesystem->empty()) parts << fileSystemName(*volume.filesystem);
    if (const auto space = VerdictRules::volumeSpace(volume, driveVolumes)) {
        // As df and the space tile count it: used of what can be written, the reserve named apart.
        parts << byteString(space->used) + QStringLiteral(" used of ") +
                     byteString(saturatingSub(space->total, space->reserved));
        if (space->reserved > 0) parts << reservedText(space->reserved);
    }
    if (volume.mount_point) parts << QString::fromStdString(*volume.mount_point);
    return parts.join(separator());
}

QString volumeSymbol(const Volume& volume) {
    const bool backup = std::find(volume.roles.begin(), volume.roles.end(), "Backup") != volume.roles.end();
    return backup ? QStringLiteral("clock.arrow.circlepath") : QStringLiteral("externaldrive.fill");
}

// An unmounted volume offers mounting on any drive. Once mounted, only a volume on an external
// drive can be ejected, and one on an internal drive gets no control.
VolumeControl volumeControl(const Volume& volume, bool internalDrive) {
    if (!volume.mount_point) return VolumeControl::mount;
    return internalDrive ? VolumeControl::none : VolumeControl::eject;
}

// Goes through volumeName, so a volume without a name is quoted by its device name.
QString ejectHelp(const Volume& volume) {
    return QStringLiteral("Eject \u201C") + volumeName(volume) + QStringLiteral("\u201D");
}

QString lastTestSymbol(TestKind kind) { return TestWords::symbol(kind); }

}  // namespace halvora::OverviewRules
