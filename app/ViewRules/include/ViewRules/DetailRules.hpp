// SPDX-License-Identifier: GPL-3.0-or-later
// The wording of a drive's raw facts and health data, for the Details tab, the exported report
// and the self-test. Pure functions of their arguments (and of the locale, for grouped numbers and
// dates); no widgets.
//
// - `nvme(health, unit)`: the NVMe SMART / Health Information log as labelled rows with their
//   worded values and meanings: 17 rows, or 19 with Identify data, the sensors row always last.
// - `busLine(drive)`: how the drive is attached ("Internal (Apple Fabric) · NVMe"); a protocol
//   word that only repeats the interface label is left out ("SATA", not "SATA · SATA").
// - `facts(drive, report, record)`: the rows of the Details tab's facts card; a fact whose source
//   is absent is left out.
// - The ATA attribute table: `ataRaw` and `ataMeaning` for its cells, `ataCopy` for copying.
// - `nvmeCopy` / `ataCopy`: one tab-separated text per selected row, in table order.
// - `explanation(attributes, selected)`: the note of the first selected attribute in table order.
// - `content(drive, report)`: what the tab shows under the facts card.
// - `tableHeight(rows)`: 28 points a row plus 40, so a table never scrolls by itself.
// - `nvmeColumns` / `ataColumns` and `columnWidths`: how wide each column of the two tables is at
//   a width: as wide as what it holds, the Meaning column taking the rest; where the room is short
//   the columns that wrap share the shortage by what each can spare, so the table scrolls sideways
//   only where even the widest words don't fit; where the room allows, every column keeps
//   `kCellGap` clear after its texts.
//
// Counts above the largest signed 64-bit value are worded as they are when grouped, and held at
// that value where they become a size; sums and offsets saturate instead of wrapping.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "Bridge/DriveRecords.hpp"
#include "Model/Records.hpp"
#include "Model/VerdictRules.hpp"

namespace halvora {

// One row of the NVMe table; its label is its identity within one list.
struct DetailRow {
    QString field;
    QString value;
    QString meaning;

    bool operator==(const DetailRow&) const = default;
};

namespace DetailRules {

// The critical-warning byte's meaning when nothing is set.
inline constexpr char16_t kNothingFlagged[] = u"Nothing flagged";

std::vector<DetailRow> nvme(const NvmeHealth& health, TemperatureUnit unit);

QString busLine(const Drive& drive);

// One row of the facts card. The serial is a click-to-copy button, the others plain text.
struct Fact {
    enum class Kind { text, serial };
    QString label;
    QString value;
    Kind kind = Kind::text;
    bool tabular = false;  // digits of equal width

    bool operator==(const Fact&) const = default;
};
std::vector<Fact> facts(const std::optional<Drive>& drive, const HealthReport* report, const DriveRecord* record);

// The "Since connected" fact: sizes read and written and the I/O error count.
QString sinceConnected(const IoStats& io);

// What the tab shows under the facts card, first match wins.
enum class Content { nvmeTable, ataTable, noSmartFields, notConnected, nothing };
Content content(const std::optional<Drive>& drive, const HealthReport* report);

inline constexpr char16_t kNoSmartFields[] = u"No SMART fields: the USB bridge doesn\u2019t pass them to apps.";
// Why a drive shows no fields, naming its own bus: the USB sentence above for a drive on USB (or
// behind a bridge); "No SMART fields: this drive’s connection (VirtIO) doesn’t pass them to apps."
// for any other.
QString noSmartFields(const std::optional<Drive>& drive);
inline constexpr char16_t kNotConnected[] = u"Connect the drive to read its details again. Its history is under History.";
inline constexpr char16_t kNote[] =
    u"Raw values as the drive reports them. The Meaning column explains the ones that matter; the verdict uses the "
    u"rules in Help \u203A How Verdicts Work.";

// ATA table cells: the raw value ("0x00000000001F", or the decoded value in decimal), the type
// ("Pre-failure" when falling to its threshold foretells failure, else "Advisory") and the
// meaning ("Failing now", "Failed before", else the note).
QString ataRaw(const AtaAttribute& attribute);
QString ataType(const AtaAttribute& attribute);
QString ataMeaning(const AtaAttribute& attribute);
// The line under an attribute where the table is too narrow for its columns: the meaning, after
// "Pre-failure" for a pre-failure attribute ("Pre-failure · Sectors the disk replaced…").
QString ataStackedLine(const AtaAttribute& attribute);

// Copied texts, one per selected row in table order.
QStringList nvmeCopy(const std::vector<DetailRow>& rows, const std::set<QString>& selected);
QStringList ataCopy(const std::vector<AtaAttribute>& attributes, const std::set<std::int64_t>& selected);

// "194 Temperature_Celsius: Hot once." for the first selected attribute in table order, when it
// has a note; none otherwise.
std::optional<QString> explanation(const std::vector<AtaAttribute>& attributes, const std::set<std::int64_t>& selected);

int tableHeight(int rows);

// One row of the self-test log table: Power-on hours, Kind, Result, First failing LBA ("—" where
// the drive names none).
struct DriveSelfTestRow {
    QString hours;
    QString kind;
    QString result;
    QString lba;
    bool failed = false;

    bool operator==(const DriveSelfTestRow&) const = default;
};
// The drive's self-test log as the table shows it, in the log's own order (newest first).
std::vector<DriveSelfTestRow> selfTestRows(const std::vector<DriveSelfTestEntry>& log);
// The table's heading and what it says when the log holds no test yet.
inline constexpr char16_t kSelfTestLog[] = u"Self-test log";
inline constexpr char16_t kSelfTestLogEmpty[] = u"The drive hasn\u2019t run a self-test yet.";

// The width of a table column. Each column is as wide as its title and its whole texts need on
// one line, at least `minimum`, and kCellGap more so that its texts keep clear of the next
// column's; the `rest` column takes whatever room is left over. Where the room is short, the
// columns first give up their gaps, evenly; then the columns that `wrap` give way, each in
// proportion to what it can spare, down to their floors (the widest word of their texts), their
// texts wrapping onto taller rows; what still does not fit makes the table wider than its room
// (it scrolls sideways).
struct ColumnRule {
    int minimum = 0;
    bool rest = false;
    bool wraps = false;
};
// Field, Value, Meaning: each wraps at its spaces.
inline constexpr ColumnRule nvmeColumns[] = {{0, false, true}, {0, false, true}, {0, true, true}};
// ID, Attribute, Value, Worst, Threshold, Raw, Type, Meaning: the numbers and the type keep their
// line, the names and meanings wrap. An attribute's note does not widen Meaning: it wraps in the
// room Meaning has.
inline constexpr ColumnRule ataColumns[] = {{0}, {0, false, true}, {0}, {0}, {0}, {0}, {0}, {0, true, true}};
// Power-on hours, Kind, Result, First failing LBA: the result wraps, the last column takes the rest.
inline constexpr ColumnRule selfTestColumns[] = {{0}, {0}, {0, false, true}, {0, true, false}};
// The room a column keeps after its texts where the table has it.
inline constexpr int kCellGap = 12;

// The columns' widths in `available` points, for columns whose title and texts need `needs`
// points on one line and may go down to `floors` where they wrap (one of each per rule).
std::vector<int> columnWidths(const std::vector<ColumnRule>& rules, const std::vector<int>& needs,
                              const std::vector<int>& floors, int available);

}  // namespace DetailRules

}  // namespace halvora
