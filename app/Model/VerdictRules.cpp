// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/VerdictRules.hpp"

#include <QLocale>
#include <QStringList>
#include <cmath>
#include <limits>

#include "Model/Prefs.hpp"
#include "Model/Saturating.hpp"
#include "Model/Wording.hpp"

namespace halvora {

namespace {

// Turns health reports, test records and drive facts into the levels, sentences, names and space
// figures shown for a drive. A test finding can raise the engine's verdict, settle() delays
// improvements, and sentence() words the resulting level with the reasons behind it. The functions
// keep no state: what they need from earlier checks comes in as arguments, so callers have to pass
// the previous levels and the test list in its stored order.
QString joined(const QStringList& parts) {
    QStringList kept;
    for (const auto& p : parts)
        if (!p.isEmpty()) kept << p;
    return kept.join(u' ');
}

QString trimmedBlanks(const QString& s) {
    qsizetype begin = 0, end = s.size();
    // Only spaces and tabs are cut, not line breaks. A text of nothing but blanks becomes empty,
    // which autoName() relies on for the vendor.
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(s[begin])) ++begin;
    while (end > begin && blank(s[end - 1])) --end;
    return s.mid(begin, end - begin);
}

}  // namespace

namespace Temperature {

TemperatureUnit current(const Preferences& prefs) {
    const QString unit = prefs.temperatureUnit();
    if (unit == QStringLiteral("celsius")) return TemperatureUnit::celsius;
    if (unit == QStringLiteral("fahrenheit")) return TemperatureUnit::fahrenheit;
    // Any other setting follows the system locale. Only the US system gives Fahrenheit; the UK's
    // imperial system stays with Celsius.
    return QLocale().measurementSystem() == QLocale::ImperialUSSystem ? TemperatureUnit::fahrenheit
                                                                      : TemperatureUnit::celsius;
}

QString format(TemperatureUnit unit, std::int64_t celsius) {
    const double c = static_cast<double>(celsius);
    // 38 °C gives 38 * 9 / 5 + 32 = 100.4, shown as 100.
    const double value = unit == TemperatureUnit::celsius ? c : c * 9.0 / 5.0 + 32.0;
    // Written from the floating-point value itself, so no size of reading needs an integer.
    const double rounded = std::round(value) + 0.0;  // + 0.0 turns -0 into 0
    return withUnit(QString::number(rounded, 'f', 0),
                    unit == TemperatureUnit::celsius ? QStringLiteral("\u00B0C") : QStringLiteral("\u00B0F"));
}

}  // namespace Temperature

QString DriveState::title() const {
    struct Titles {
        QString operator()(const Verdict& v) const {
            switch (v.level) {
                case VerdictLevel::noData:
                    return QStringLiteral("No health data");
                case VerdictLevel::good:
                    return QStringLiteral("Good");
                case VerdictLevel::watch:
                    return QStringLiteral("Watch");
                case VerdictLevel::replaceSoon:
                    return QStringLiteral("Replace soon");
            }
            return {};
        }
        QString operator()(const Asleep&) const { return QStringLiteral("Asleep"); }
        QString operator()(const Failed&) const { return QStringLiteral("Couldn\u2019t read health data"); }
        QString operator()(const NotConnected&) const { return QStringLiteral("Not connected"); }
        QString operator()(const Checking&) const { return QStringLiteral("Checking\u2026"); }
    };
    // std::visit needs an overload for each alternative, so a new state without a title doesn't
    // compile.
    return std::visit(Titles{}, value);
}

namespace VerdictRules {

// Lets a worse level through at once but asks for two better readings in a row before the shown
// level improves. With watch shown, a first good after a watch keeps watch; the next good, now
// with good as the previous reading, shows good.
VerdictLevel settle(std::optional<VerdictLevel> shown, std::optional<VerdictLevel> previousRaw, VerdictLevel newRaw) {
    if (newRaw == VerdictLevel::noData) return VerdictLevel::noData;
    // With nothing shown yet there is nothing to hold on to, so the new level counts at once.
    if (!shown || *shown == VerdictLevel::noData) return newRaw;
    if (rank(newRaw) >= rank(*shown)) return newRaw;
    // Without an earlier reading this better one counts as the first, and the shown level holds.
    if (!previousRaw) return *shown;
    if (rank(*previousRaw) >= rank(*shown)) return *shown;  // the first better reading: hold
    // Both readings are better than what is shown, and the worse of the two wins: from
    // replaceSoon, a watch followed by good shows watch.
    return rank(newRaw) > rank(*previousRaw) ? newRaw : *previousRaw;
}

std::optional<QString> testFinding(const std::vector<TestRecord>& tests) {
    // Goes from the end of the list to the front, so the last completed read or free-space test
    // decides. Speed tests and file system checks are passed over.
    for (auto it = tests.rbegin(); it != tests.rend(); ++it) {
        if (it->state != JobState::Completed) continue;
        if (it->kind == TestKind::readFiles) {
            const auto* read = findings<ReadFilesResult>(it->result);
            if (read && read->unreadable_count >= 1)
                return QStringLiteral("The read test found ") +
                       counted(static_cast<std::int64_t>(read->unreadable_count), "file") +
                       QStringLiteral(" that can\u2019t be read.");
            // A completed read test with nothing to report ends the search too, so findings before
            // it no longer count.
            return std::nullopt;
        }
        if (it->kind == TestKind::freeSpace) {
            const auto* free = findings<FreeSpaceResult>(it->result);
            if (free && free->bad_blocks > 0)
                return QStringLiteral("The free-space test found ") +
                       counted(static_cast<std::int64_t>(free->bad_blocks), "block") +
                       QStringLiteral(" that came back wrong.");
            return std::nullopt;
        }
    }
    return std::nullopt;
}

VerdictLevel raised(VerdictLevel level, const std::vector<TestRecord>& tests) {
    // A finding overrides any level, noData included.
    return testFinding(tests) ? VerdictLevel::replaceSoon : level;
}

VerdictLevel raisedLevel(const HealthReport& report, const std::vector<TestRecord>& tests) {
    return raised(verdictLevelFromEngine(report.assessment.verdict), tests);
}

std::optional<VerdictLevel> checkedLevel(const DriveRecord& record) {
    if (record.lastCheckLevel) return record.lastCheckLevel;
    // raised() gives replaceSoon for a test finding alone, so this level can't be put down to the
    // check itself. In that case the answer is left open.
    if (record.lastRawLevel != VerdictLevel::replaceSoon) return record.lastRawLevel;
    return std::nullopt;
}

std::optional<VerdictLevel> reraise(std::optional<VerdictLevel> shown, VerdictLevel raised) {
    // Missing data says nothing about the drive and leaves the shown level alone.
    if (raised == VerdictLevel::noData) return shown;
    // Moves the level up only. Bringing it down again is left to settle().
    if (!shown || rank(raised) > rank(*shown)) return raised;
    return shown;
}

std::optional<QString> firstReason(const HealthReport& report) {
    for (const auto& reason : report.assessment.reasons)
        if (reason.level != zelvar::verdict::Level::Info) return qstr(reason.message);
    return std::nullopt;
}

QString noHealthSentence(const std::optional<Drive>& drive, const std::optional<std::string>& reason) {
    // A bridge whose tunnel failed: the engine's sentence names the bridge and what failed.
    if (drive && drive->health_support.bridge && reason) return qstr(*reason);
    // Asked before the plain reason, so a USB drive without a bridge gets this explanation even
    // when a reason was passed in.
    if (drive && drive->interface == Interface::Usb)
        return QStringLiteral(
            "This drive doesn\u2019t report health over USB. Many USB enclosures hide it from apps: their bridge "
            "doesn\u2019t pass health requests through. The drive may be perfectly fine.");
    if (reason) return qstr(*reason);
    // The caller's reason goes first; the drive's own is used when none was passed.
    if (drive && drive->health_support.reason) return qstr(*drive->health_support.reason);
    return QStringLiteral("This drive doesn\u2019t report health data to apps. The drive may be perfectly fine.");
}

QString sentence(const HealthReport& report, VerdictLevel level, const std::vector<TestRecord>& tests,
                 TemperatureUnit unit, const std::optional<Drive>& drive) {
    const auto finding = testFinding(tests);
    switch (level) {
        case VerdictLevel::noData:
            // A report that comes with details has a reason worth showing as it stands, ahead of
            // the texts chosen by drive.
            if (report.unavailable && report.unavailable->detail) return qstr(report.unavailable->reason);
            // Not the USB text for every drive: a drive on any other bus hears why it has none.
            return noHealthSentence(drive, report.unavailable ? std::optional(report.unavailable->reason) : std::nullopt);
        case VerdictLevel::good: {
            QStringList parts;
            // The empty part is dropped by joined(). With a reason that isn't mere info, the
            // sentence just leaves out the claim of no errors.
            parts << (firstReason(report) ? QString() : QStringLiteral("No errors reported."));
            if (report.values.percentage_used)
                parts << percentText(*report.values.percentage_used) + QStringLiteral(" of its rated life used.");
            if (report.values.temperature_celsius)
                parts << Temperature::format(unit, *report.values.temperature_celsius) + QStringLiteral(" now.");
            return joined(parts);
        }
        case VerdictLevel::watch:
            return joined({firstReason(report).value_or(QString()), QStringLiteral("Keep a current backup.")});
        case VerdictLevel::replaceSoon: {
            // The engine's own verdict, before tests raised it: level alone can't tell which of
            // the two led to replaceSoon.
            const bool engineSaysReplace =
                verdictLevelFromEngine(report.assessment.verdict) == VerdictLevel::replaceSoon;
            // The finding leads when there is no health source or the engine itself doesn't ask
            // for replacement; otherwise the engine's reason does.
            const std::optional<QString> lead =
                report.source == Source::None || !engineSaysReplace ? finding : firstReason(report);
            const QString base =
                joined({lead.value_or(QString()), QStringLiteral("Back it up now and plan a replacement.")});
            // When both speak, the finding is put in front: finding, engine's reason, then the
            // advice. If the finding already leads, comparing it with lead keeps it from appearing
            // twice.
            if (report.source != Source::None && finding && lead != finding) return *finding + u' ' + base;
            return base;
        }
    }
    return {};
}

QString autoName(const Drive& drive) {
    // The name of a system volume stands only for internal drives. External ones are named by
    // vendor and model even if they hold a system.
    if (drive.internal) {
        for (const auto& volume : drive.volumes) {
            const bool system = std::find(volume.roles.begin(), volume.roles.end(), "System") != volume.roles.end();
            if (!system) continue;
            if (volume.name) return qstr(*volume.name);
            // The first system volume settles it; if it has no name, the model is used and later
            // volumes are not asked.
            break;
        }
    }
    const QString model = trimmedBlanks(qstr(drive.model));
    const QString vendor = drive.vendor ? trimmedBlanks(qstr(*drive.vendor)) : QString();
    // The vendor is left out when the model already contains it in any letter case: vendor "ABC"
    // with model "Abc X1" stays "Abc X1", with model "X1" it becomes "ABC X1".
    if (!vendor.isEmpty() && !model.toLower().contains(vendor.toLower())) return vendor + u' ' + model;
    return model;
}

QString recordName(const DriveRecord& record) {
    return QString::fromStdString(record.customName ? *record.customName : record.autoName);
}

QString shownName(const std::string& key, const DriveRecord* record, const std::optional<Drive>& drive) {
    // A stored record wins over the connected drive, so a custom name stays. The bare key is the
    // last resort.
    if (record) return recordName(*record);
    if (drive) return autoName(*drive);
    return QString::fromStdString(key);
}

bool lists(const Drive& drive) { return !drive.is_virtual; }

std::vector<Volume> userVolumes(const Drive& drive) {
    std::vector<Volume> out;
    for (const auto& v : drive.volumes) {
        if (!v.name || v.name->empty() || v.hidden) continue;
        // Leaves out other kinds, such as snapshots, even when they have a name.
        if (v.kind != Volume::Kind::ContainerVolume && v.kind != Volume::Kind::Partition) continue;
        out.push_back(v);
    }
    return out;
}

std::vector<Volume> testVolumes(const Drive& drive) {
    std::vector<Volume> out;
    // userVolumes() returns copies that live until the loop ends, so moving them out doesn't touch
    // the drive.
    for (auto& v : userVolumes(drive))
        if (v.mount_point) out.push_back(std::move(v));
    return out;
}

std::optional<DriveSpace> volumeSpace(const Volume& v, const std::vector<Volume>& driveVolumes) {
    // Without a free figure nothing can be worked out, so the volume has no space to show.
    if (!v.free) return std::nullopt;
    DriveSpace s;
    s.free = std::max<std::int64_t>(*v.free, 0);
    if (v.used) {
        s.used = std::max<std::int64_t>(*v.used, 0);
        s.reserved = std::max<std::int64_t>(v.reserved.value_or(0), 0);
        // With a used figure the total is the sum of the parts rather than v.size, so the parts
        // always fill the whole. The additions saturate instead of overflowing.
        s.total = saturatingAdd(saturatingAdd(s.used, s.reserved), s.free);
        return s;
    }
    s.total = v.size;
    if (v.kind == Volume::Kind::ContainerVolume && v.parent) {
        const auto container = std::find_if(driveVolumes.begin(), driveVolumes.end(),
                                            [&](const Volume& c) { return c.device_name == *v.parent; });
        // A volume in a container draws on the container's space, so the total is the container's
        // size. If the container isn't in the list, the volume's own size stays.
        if (container != driveVolumes.end()) s.total = container->size;
    }
    // Never below zero: a total of 100 with 120 free gives 0 used.
    s.used = std::max<std::int64_t>(0, saturatingSub(s.total, s.free));
    return s;
}

std::optional<DriveSpace> space(const Drive& drive) {
    std::vector<std::string> counted;
    DriveSpace sum;
    for (const auto& v : drive.volumes) {
        if (!v.mount_point || v.kind == Volume::Kind::Snapshot) continue;
        const auto one = volumeSpace(v, drive.volumes);
        // Skipped before its key is noted, so another volume of the same container can still
        // supply the figures.
        if (!one) continue;
        // Volumes of one container share its space and so share a key. Two mounted volumes with
        // the same parent are added once, with the figures of the first.
        const std::string key = v.kind == Volume::Kind::ContainerVolume && v.parent ? *v.parent : v.device_name;
        if (std::find(counted.begin(), counted.end(), key) != counted.end()) continue;
        counted.push_back(key);
        sum.total = saturatingAdd(sum.total, one->total);
        sum.used = saturatingAdd(sum.used, one->used);
        sum.free = saturatingAdd(sum.free, one->free);
        sum.reserved = saturatingAdd(sum.reserved, one->reserved);
    }
    // Nothing mounted, or no usable sizes, means no figure at all rather than a total of zero.
    if (sum.total < 1) return std::nullopt;
    return sum;
}

std::optional<TemperatureLimit> temperatureLimit(const HealthReport* report) {
    if (!report || !report->temperature_limits) return std::nullopt;
    const std::int64_t celsius = report->temperature_limits->warning_celsius;
    // Marks the limit as the drive's own only if its NVMe identify data states the same
    // temperature.
    const bool own = report->nvme && report->nvme->identify &&
                     report->nvme->identify->warning_temp_celsius == celsius;
    return TemperatureLimit{celsius, own};
}

QString busGlyph(const Drive& drive) {
    // Where the drive sits goes before its bus, so an internal drive gets this symbol whatever its
    // interface.
    if (drive.internal) return QStringLiteral("internaldrive");
    if (drive.interface == Interface::Thunderbolt) return QStringLiteral("externaldrive.connected.to.line.below");
    if (drive.interface == Interface::SdCard) return QStringLiteral("sdcard");
    // Only removable USB media count as sticks; other USB drives fall through to the general
    // external symbol.
    if (drive.interface == Interface::Usb && drive.removable) return QStringLiteral("mediastick");
    return QStringLiteral("externaldrive");
}

QString powerOn(std::uint64_t hours) {
    if (hours == 0) return QStringLiteral("Less than an hour");
    if (hours < 24) return counted(static_cast<std::int64_t>(hours), "hour");
    const std::uint64_t days = hours / 24;
    // Below ten days two decimals are shown: 30 hours are 1.25 days. From 240 hours on, whole days
    // are counted and the rest is cut off, so 263 hours are still 10 days.
    if (days < 10) return withUnit(QString::number(static_cast<double>(hours) / 24.0, 'f', 2), QStringLiteral("days"));
    return withUnit(wordingLocale().toString(static_cast<qulonglong>(days)), plural(QStringLiteral("day")));
}

}  // namespace VerdictRules

}  // namespace halvora
