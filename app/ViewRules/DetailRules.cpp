// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewRules/DetailRules.hpp"

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <limits>

#include "Model/DriveSelfTests.hpp"
#include "Model/Saturating.hpp"
#include "Model/Wording.hpp"
#include "ViewRules/DateWords.hpp"
#include "ViewRules/DesignRules.hpp"

namespace halvora::DetailRules {

namespace {

// Turns a drive, its health report and its stored record into the words and rows of a detail view,
// and works out how wide the columns of its tables are. The unnamed helpers each word one kind of
// value, and nvme, facts and selfTestRows string those values into rows. The content function
// picks which table or message applies, and the copy functions turn selected rows into
// tab-separated lines. Nothing is kept between calls: each result follows from the arguments and
// the wording locale alone.
constexpr std::int64_t kKelvinOffset = 273;

// An unsigned count with the locale's digit grouping, however large.
QString grouped(std::uint64_t n) { return wordingLocale().toString(static_cast<qulonglong>(n)); }

// A size, the count held at the largest signed 64-bit value.
QString bytes(std::uint64_t n) {
    // The count is capped before the cast, because a value above 9223372036854775807 would come
    // out of it negative and read as a negative size.
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return byteString(static_cast<std::int64_t>(n > most ? most : n));
}

QString minutes(std::uint64_t n) { return withUnit(grouped(n), QStringLiteral("min")); }

QString percent(std::int64_t n) { return percentText(n); }

// "310 K (37 °C)": a Kelvin reading with its value in the chosen unit, worked out signed so a
// reading below 273 K reads as the negative temperature it is.
QString kelvin(std::int64_t k, TemperatureUnit unit) {
    return withUnit(QString::number(k), QStringLiteral("K")) + QStringLiteral(" (") +
           Temperature::format(unit, saturatingSub(k, kKelvinOffset)) + u')';
}

// Works the other way round from kelvin: the input is in Celsius and the Kelvin figure is derived,
// so 70 becomes 343 K with 70 °C, or its value in the chosen unit, in the brackets. A missing
// threshold is said in words, so it can't be taken for a real 0 °C.
QString threshold(const std::optional<std::int64_t>& celsius, TemperatureUnit unit) {
    if (!celsius) return QStringLiteral("Not reported");
    return withUnit(QString::number(saturatingAdd(*celsius, kKelvinOffset)), QStringLiteral("K")) +
           QStringLiteral(" (") + Temperature::format(unit, *celsius) + u')';
}

// Underscores become spaces and only the first letter of the whole line is raised, so "spare_low"
// and "read_only" read as "Spare low, read only".
QString warningNames(const std::vector<std::string>& names) {
    if (names.empty()) return QString::fromUtf16(kNothingFlagged);
    QStringList words;
    for (const std::string& name : names) words << qstr(name).replace(u'_', u' ');
    QString joined = words.join(QStringLiteral(", "));
    // A list holding one empty name joins to an empty string, which has no first character to
    // raise.
    if (!joined.isEmpty()) joined[0] = joined[0].toUpper();
    return joined;
}

QString sensors(const std::vector<TempSensor>& list, TemperatureUnit unit) {
    if (list.empty()) return QStringLiteral("Not reported");
    QStringList values;
    // The values carry no sensor number, so their order in the list is all that tells them apart.
    for (const TempSensor& s : list) values << Temperature::format(unit, s.celsius);
    return values.join(QStringLiteral(", "));
}

}  // namespace

// The rows are in the order they are shown. Their field texts also serve as the keys nvmeCopy
// selects by, so each must stay unique within the table.
std::vector<DetailRow> nvme(const NvmeHealth& health, TemperatureUnit unit) {
    const NvmeSmart& s = health.smart;
    const QString units = QStringLiteral("Units of 512 000 bytes");
    // The warning byte is padded to two hex digits, so 4 shows as 0x04, with the named flags
    // beside it. A composite temperature below 1 K counts as no reading; without that check a zero
    // would show as 273 degrees below zero Celsius.
    std::vector<DetailRow> rows{
        {QStringLiteral("Critical warning"),
         QString::asprintf("0x%02llX", static_cast<unsigned long long>(s.critical_warning)),
         warningNames(s.critical_warnings)},
        {QStringLiteral("Composite temperature"),
         s.temperature_kelvin < 1 ? QStringLiteral("Not reported") : kelvin(s.temperature_kelvin, unit),
         {}},
        {QStringLiteral("Available spare"), percent(s.available_spare),
         QStringLiteral("Threshold ") + percent(s.available_spare_threshold)},
        {QStringLiteral("Percentage used"), percent(s.percentage_used), QStringLiteral("Of the rated write endurance")},
        {QStringLiteral("Data units read"),
         grouped(s.data_units_read) + QStringLiteral(" (") + bytes(s.bytes_read) + u')', units},
        {QStringLiteral("Data units written"),
         grouped(s.data_units_written) + QStringLiteral(" (") + bytes(s.bytes_written) + u')', units},
        {QStringLiteral("Host read commands"), grouped(s.host_read_commands), {}},
        {QStringLiteral("Host write commands"), grouped(s.host_write_commands), {}},
        {QStringLiteral("Controller busy time"), minutes(s.controller_busy_minutes),
         s.controller_busy_minutes == 0 ? QStringLiteral("0 often means not reported") : QString()},
        {QStringLiteral("Power cycles"), grouped(s.power_cycles), {}},
        {QStringLiteral("Power on hours"), grouped(s.power_on_hours), {}},
        {QStringLiteral("Unsafe shutdowns"), grouped(s.unsafe_shutdowns),
         QStringLiteral("Common; not counted in the verdict")},
        {QStringLiteral("Media and data integrity errors"), grouped(s.media_errors),
         QStringLiteral("Any increase means Replace soon")},
        {QStringLiteral("Error log entries"), grouped(s.error_log_entries),
         QStringLiteral("An increase in 30 days means Watch")},
        {QStringLiteral("Warning temperature time"), minutes(s.warning_temp_minutes), {}},
        {QStringLiteral("Critical temperature time"), minutes(s.critical_temp_minutes), {}},
    };
    // Without identify data both threshold rows are left out. With it they are present even when a
    // value is missing, and then say "Not reported".
    if (health.identify) {
        rows.push_back({QStringLiteral("Warning temperature threshold"),
                        threshold(health.identify->warning_temp_celsius, unit),
                        {}});
        rows.push_back({QStringLiteral("Critical temperature threshold"),
                        threshold(health.identify->critical_temp_celsius, unit),
                        {}});
    }
    rows.push_back({QStringLiteral("Temperature sensors 1\u20138"), sensors(s.temperature_sensors, unit), {}});
    return rows;
}

// Joins where the drive sits with the protocol it speaks, so an internal drive labelled PCIe gives
// "Internal (PCIe)" followed by "NVMe". Both branches add a first part, which the later comparison
// with parts.front() relies on.
QString busLine(const Drive& drive) {
    QStringList parts;
    if (drive.internal) {
        const QString label =
            drive.interface == Interface::AppleFabric ? QStringLiteral("Apple Fabric") : qstr(drive.interface_label);
        parts << QStringLiteral("Internal (") + label + u')';
    } else {
        parts << qstr(drive.interface_label);
    }
    QString protocol;
    if (drive.protocol == Protocol::Nvme) protocol = QStringLiteral("NVMe");
    if (drive.protocol == Protocol::Ata) protocol = QStringLiteral("SATA");
    // SCSI is worded by its USB transport: a set uas flag gives "USB Attached SCSI", while a clear
    // flag or absent USB details give "USB mass storage". A protocol outside these three leaves
    // the text empty and adds no part.
    if (drive.protocol == Protocol::Scsi)
        protocol = drive.usb && drive.usb->uas ? QStringLiteral("USB Attached SCSI")
                                                 : QStringLiteral("USB mass storage");
    // A SATA drive on a SATA port would read "SATA · SATA": the word is said once.
    if (!protocol.isEmpty() && protocol != parts.front()) parts << protocol;
    return parts.join(QString::fromUtf16(kFactSeparator));
}

// A counted zero is still shown, as "0 I/O errors"; only a missing count drops the phrase. The
// singular is used for exactly one.
QString sinceConnected(const IoStats& io) {
    QString text = bytes(io.bytes_read) + QStringLiteral(" read, ") + bytes(io.bytes_written) + QStringLiteral(" written");
    // Errors nothing counted are left out, never shown as none.
    if (const auto errors = io.errors())
        text += QStringLiteral(", ") +
                withUnit(grouped(*errors), *errors == 1 ? QStringLiteral("I/O error") : plural(QStringLiteral("I/O error")));
    return text;
}

// Each of the three sources may be absent. The connected drive comes first, the record fills in
// for model and serial, and the report adds what was read. With none of them the result is a
// single Model row with an empty value.
std::vector<Fact> facts(const std::optional<Drive>& drive, const HealthReport* report, const DriveRecord* record) {
    std::vector<Fact> rows;
    QString model;
    if (drive)
        model = qstr(drive->model);
    else if (record)
        model = qstr(record->model);
    rows.push_back({QStringLiteral("Model"), model});

    std::optional<std::string> serial = drive ? drive->serial : std::nullopt;
    // The record's serial is used both when the drive is gone and when a connected drive reports
    // none. If neither has one, the row is left out.
    if (!serial && record) serial = record->serial;
    if (serial) rows.push_back({QStringLiteral("Serial"), qstr(*serial), Fact::Kind::serial});

    if (drive) {
        if (drive->firmware) rows.push_back({QStringLiteral("Firmware"), qstr(*drive->firmware)});
        rows.push_back({QStringLiteral("Connection"), busLine(*drive)});
        // Each link of this chain is optional, so the tests must run from the outside in before
        // the version is read.
        if (report && report->nvme && report->nvme->identify && report->nvme->identify->nvme_version)
            rows.push_back({QStringLiteral("NVMe version"), qstr(*report->nvme->identify->nvme_version)});
        // The exact byte count comes first, then the same capacity as a short size. The namespace
        // is spelled out because a plain grouped would find the helper at the top, which takes an
        // unsigned count.
        rows.push_back({QStringLiteral("Capacity"),
                        withUnit(halvora::grouped(drive->capacity), QStringLiteral("bytes")) + QStringLiteral(" (") +
                            byteString(drive->capacity) + u')',
                        Fact::Kind::text, true});
        // The block size of the NVMe namespace wins over the one the drive itself lists. The
        // latter is signed, so a negative value is raised to 0 before the cast, which would
        // otherwise turn it into a huge number.
        std::optional<std::uint64_t> block;
        if (report && report->nvme && report->nvme->namespace_)
            block = report->nvme->namespace_->block_size;
        else if (drive->block_size)
            block = static_cast<std::uint64_t>(std::max<std::int64_t>(*drive->block_size, 0));
        if (block) rows.push_back({QStringLiteral("Sector size"), withUnit(QString::number(*block), QStringLiteral("bytes"))});
        rows.push_back({QStringLiteral("Device"), QStringLiteral("/dev/") + qstr(drive->id)});
    }
    // This stands outside the drive block, so the time of a report still shows after its drive is
    // unplugged.
    if (report) {
        rows.push_back({QStringLiteral("Read at"), DateWords::dateTimeWithSeconds(dateFromSeconds(report->time))});
        if (report->io_since_boot)
            rows.push_back(
                {QStringLiteral("Since connected"), sinceConnected(*report->io_since_boot), Fact::Kind::text, true});
    }
    return rows;
}

// The order of the tests is the priority. A report with fields wins even with no drive connected,
// so its table stays up after unplugging; only then do the drive's own abilities decide.
Content content(const std::optional<Drive>& drive, const HealthReport* report) {
    if (report && report->nvme) return Content::nvmeTable;
    if (report && report->ata) return Content::ataTable;
    // A connected drive whose support is neither NVMe nor ATA has no fields to wait for, so it
    // gets the explanation and not an empty page.
    if (drive && drive->health_support.kind != HealthSupport::Kind::Nvme && drive->health_support.kind != HealthSupport::Kind::Ata) return Content::noSmartFields;
    // A drive behind a USB bridge whose tunnel failed: its report holds nothing.
    if (drive && drive->health_support.bridge && report && report->source == Source::None)
        return Content::noSmartFields;
    if (!drive) return Content::notConnected;
    // What remains is a connected drive that can report NVMe or ATA fields but has no such table
    // in hand.
    return Content::nothing;
}

// An absent drive, and one that shows USB in its interface, bridge or USB details, gets the fixed
// wording. Other drives are told which connection is the cause, and an empty label drops the
// brackets so that "()" never appears.
QString noSmartFields(const std::optional<Drive>& drive) {
    if (!drive || drive->interface == Interface::Usb || drive->health_support.bridge || drive->usb)
        return QString::fromUtf16(kNoSmartFields);
    const QString bus = qstr(drive->interface_label);
    return bus.isEmpty() ? QStringLiteral("No SMART fields: this drive\u2019s connection doesn\u2019t pass them to apps.")
                         : QStringLiteral("No SMART fields: this drive\u2019s connection (%1) doesn\u2019t pass them "
                                          "to apps.")
                               .arg(bus);
}

// A decoded value is shown in decimal. Otherwise the raw value is padded to twelve hex digits,
// enough for six bytes, so 255 reads 0x0000000000FF.
QString ataRaw(const AtaAttribute& a) {
    if (a.decoded) return QString::number(*a.decoded);
    return QString::asprintf("0x%012llX", static_cast<unsigned long long>(a.raw));
}

QString ataType(const AtaAttribute& a) { return a.prefail ? QStringLiteral("Pre-failure") : QStringLiteral("Advisory"); }

// Only the pre-failure type is named here; an advisory attribute with no meaning to tell gives an
// empty line.
QString ataStackedLine(const AtaAttribute& a) {
    QStringList parts;
    if (a.prefail) parts << ataType(a);
    if (const QString meaning = ataMeaning(a); !meaning.isEmpty()) parts << meaning;
    return parts.join(QString::fromUtf16(kFactSeparator));
}

// The most urgent state wins: failing now hides an earlier failure, and either one hides the
// attribute's note.
QString ataMeaning(const AtaAttribute& a) {
    if (a.failing_now) return QStringLiteral("Failing now");
    if (a.failed_in_past) return QStringLiteral("Failed before");
    return qstr(a.note);
}

// Lines follow the order of the table, not the order of selection, and selected fields with no
// matching row are ignored.
QStringList nvmeCopy(const std::vector<DetailRow>& rows, const std::set<QString>& selected) {
    QStringList lines;
    for (const DetailRow& r : rows)
        if (selected.count(r.field)) lines << r.field + u'\t' + r.value + u'\t' + r.meaning;
    return lines;
}

QStringList ataCopy(const std::vector<AtaAttribute>& attributes, const std::set<std::int64_t>& selected) {
    QStringList lines;
    for (const AtaAttribute& a : attributes) {
        if (!selected.count(a.id)) continue;
        // An undecoded raw value is copied in decimal, unlike in ataRaw: 255 is copied as "255"
        // where the table text is in hex.
        lines << QStringList{QString::number(a.id),    qstr(a.name),
                             QString::number(a.value), QString::number(a.worst),
                             QString::number(a.threshold), QString::number(a.decoded.value_or(a.raw))}
                     .join(u'\t');
    }
    return lines;
}

// Explains the first selected attribute in table order. If that one has no note the answer is
// empty, even when a later selected attribute has one.
std::optional<QString> explanation(const std::vector<AtaAttribute>& attributes, const std::set<std::int64_t>& selected) {
    for (const AtaAttribute& a : attributes) {
        if (!selected.count(a.id)) continue;
        if (a.note.empty()) return std::nullopt;
        return QString::number(a.id) + u' ' + qstr(a.name) + QStringLiteral(": ") + qstr(a.note);
    }
    return std::nullopt;
}

// 28 for each row plus a fixed 40, so ten rows need 320. A negative count is treated as an empty
// table.
int tableHeight(int rows) { return 28 * std::max(rows, 0) + 40; }

// Gives each column the larger of its minimum and its need, then either shares out spare room or
// takes back what is missing. The needs and floors lists may be shorter than the rules: a missing
// need counts as 0, and a wrapping column with no floor can't shrink.
std::vector<int> columnWidths(const std::vector<ColumnRule>& rules, const std::vector<int>& needs,
                              const std::vector<int>& floors, int available) {
    const std::size_t n = rules.size();
    std::vector<int> widths(n), floor(n);
    long long total = 0;
    std::size_t rest = n;
    for (std::size_t i = 0; i < n; ++i) {
        const int need = i < needs.size() ? std::max(needs[i], 0) : 0;
        widths[i] = std::max(rules[i].minimum, need);
        // A column that doesn't wrap has its full width as its floor, which leaves it nothing to
        // give up below. The width is never under the need, itself at least 0, so the clamp's
        // upper bound can't fall below its lower one.
        floor[i] = rules[i].wraps && i < floors.size() ? std::clamp(floors[i], 0, widths[i]) : widths[i];
        total += widths[i];
        // If several columns are marked as rest, the last one gets the leftover; a value of n
        // means there is none.
        if (rules[i].rest) rest = i;
    }
    const long long room = std::max(available, 0);
    if (total <= room) {
        // Everything fits: each column keeps its gap, as far as the room goes, and the rest column
        // takes what is left over.
        const long long gap = n == 0 ? 0 : std::min<long long>(kCellGap, (room - total) / (long long)n);
        // Two columns totalling 300 in a room of 330 get at most 15 each, or kCellGap if that is
        // smaller. What the cap or the whole-number division leaves over goes to the rest column,
        // if there is one.
        for (std::size_t i = 0; i < n; ++i) widths[i] = int(widths[i] + gap);
        if (rest < n) widths[rest] = int(widths[rest] + (room - total - gap * (long long)n));
        return widths;
    }
    // Short: the wrapping columns give way, each in proportion to what it can spare above its
    // floor (rounded up, so the table is never left too wide by a rounding); at their floors the
    // table scrolls.
    const long long missing = total - room;
    long long spare = 0;
    for (std::size_t i = 0; i < n; ++i) spare += widths[i] - floor[i];
    long long taken = 0;
    // The test for spare above 0 also guards the division below. The spare total stays fixed
    // during the loop, so each share is measured against the same whole.
    for (std::size_t i = 0; i < n && spare > 0 && taken < missing; ++i) {
        const long long can = widths[i] - floor[i];
        // With 10 missing and columns that can spare 20 and 10, the first share rounds up from
        // 6.67 to 7. The second would round up to 4 but is held to the 3 still missing, so exactly
        // 10 is taken. When more is missing than can be spared, the first limit stops each column
        // at its floor.
        const long long cut = std::min({can, (missing * can + spare - 1) / spare, missing - taken});
        widths[i] = int(widths[i] - cut);
        taken += cut;
    }
    return widths;
}

// Keeps the order of the log. Kind, result words and the failed flag all come from
// DriveSelfTestRules, so the flag and the words are drawn from the same result.
std::vector<DriveSelfTestRow> selfTestRows(const std::vector<DriveSelfTestEntry>& log) {
    const QLocale locale = wordingLocale();
    std::vector<DriveSelfTestRow> rows;
    rows.reserve(log.size());
    for (const DriveSelfTestEntry& e : log) {
        DriveSelfTestRow row;
        row.hours = locale.toString(static_cast<qulonglong>(e.power_on_hours));
        row.kind = DriveSelfTestRules::kindTitle(e.kind);
        row.result = DriveSelfTestRules::resultWords(e.result);
        // A test with no failing address shows a dash, which keeps it apart from a failure at
        // address 0.
        row.lba = e.failing_lba ? locale.toString(static_cast<qulonglong>(*e.failing_lba)) : QStringLiteral("\u2014");
        row.failed = DriveSelfTestRules::failed(e.result);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace halvora::DetailRules
