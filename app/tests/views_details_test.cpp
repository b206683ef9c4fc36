// SPDX-License-Identifier: GPL-3.0-or-later
// The Details tab: the NVMe rows, the facts, the ATA table's cells and copies as tables of exact
// texts (English locale, UTC), and the tab itself on the demo's drives, rendered and clicked.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <limits>

#include "Model/Prefs.hpp"
#include "ViewRules/DetailRules.hpp"
#include "Views/DetailsTab.hpp"
#include "Views/Controls.hpp"
#include "Views/FocusRing.hpp"
#include "app_tests/drive_pages_support.hpp"
#include "app_tests/waits.hpp"

namespace halvora::views_details_test {
namespace {

using testing::at;
using testing::DemoRenderTest;
using testing::tinted;

// The largest 64-bit count, used where a sum or a conversion could wrap.
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

// A reading with distinct, easily traced numbers; fields left unset, such as the power cycles, are
// expected to show as 0. With identify false the reading has no identify data, which takes away
// the two threshold rows. Cases that edit h.identify must start from health(true), because they
// dereference the optional.
NvmeHealth health(bool identify) {
    NvmeHealth h;
    NvmeSmart& s = h.smart;
    s.temperature_kelvin = 310;
    s.available_spare = 100;
    s.available_spare_threshold = 10;
    s.percentage_used = 3;
    s.data_units_read = 1'234'567;
    // Units and bytes are separate fields, so they are kept in step by hand: 1,234,567 x 512,000 =
    // 632,098,304,000, and for the writes 2 x 512,000 = 1,024,000.
    s.bytes_read = 632'098'304'000;
    s.data_units_written = 2;
    s.bytes_written = 1'024'000;
    s.controller_busy_minutes = 0;
    s.temperature_sensors = {{1, 35}, {2, 40}};
    if (identify) {
        NvmeIdentify id;
        id.warning_temp_celsius = 70;
        id.critical_temp_celsius = 85;
        h.identify = id;
    }
    return h;
}

// Finds a row by its label, so a case doesn't depend on the row's position. The marker returned
// for an absent row differs from an empty text, which is a legal value.
QString value(const std::vector<DetailRow>& rows, const QString& field) {
    for (const DetailRow& r : rows)
        if (r.field == field) return r.value;
    return QStringLiteral("<missing>");
}

// Same lookup for the third column, where an empty text is common and must not be confused with a
// row that isn't there.
QString meaning(const std::vector<DetailRow>& rows, const QString& field) {
    for (const DetailRow& r : rows)
        if (r.field == field) return r.meaning;
    return QStringLiteral("<missing>");
}

// Pins wording and order together, since the whole vector is compared. The other NVMe tests look
// rows up by label and would not notice a swap.
TEST(DetailRules, NvmeRowsInOrderWithTheirWording) {
    const auto rows = DetailRules::nvme(health(true), TemperatureUnit::celsius);
    // Celsius and Kelvin differ by a whole 273 here: 310 K gives 310 - 273 = 37 °C, while the
    // thresholds go the other way, 70 + 273 = 343 K and 85 + 273 = 358 K.
    const std::vector<DetailRow> expected{
        {"Critical warning", "0x00", "Nothing flagged"},
        {"Composite temperature", "310 K (37 \u00B0C)", ""},
        {"Available spare", "100 %", "Threshold 10 %"},
        {"Percentage used", "3 %", "Of the rated write endurance"},
        {"Data units read", "1,234,567 (632.1 GB)", "Units of 512 000 bytes"},
        {"Data units written", "2 (1 MB)", "Units of 512 000 bytes"},
        {"Host read commands", "0", ""},
        {"Host write commands", "0", ""},
        {"Controller busy time", "0 min", "0 often means not reported"},
        {"Power cycles", "0", ""},
        {"Power on hours", "0", ""},
        {"Unsafe shutdowns", "0", "Common; not counted in the verdict"},
        {"Media and data integrity errors", "0", "Any increase means Replace soon"},
        {"Error log entries", "0", "An increase in 30 days means Watch"},
        {"Warning temperature time", "0 min", ""},
        {"Critical temperature time", "0 min", ""},
        {"Warning temperature threshold", "343 K (70 \u00B0C)", ""},
        {"Critical temperature threshold", "358 K (85 \u00B0C)", ""},
        {"Temperature sensors 1\u20138", "35 \u00B0C, 40 \u00B0C", ""},
    };
    EXPECT_EQ(rows, expected);
}

// Each case changes one thing in the full reading and checks one row. Fahrenheit is rounded from
// the Celsius figure: 37 x 9 / 5 + 32 = 98.6, shown as 99. The largest threshold is the greatest
// 32-bit Celsius value, and 2147483647 + 273 = 2147483920 no longer fits in 32 bits, so the sum
// needs a wider type.
TEST(DetailRules, NvmeValueCases) {
    struct Case {
        const char* name;
        std::function<void(NvmeHealth&)> edit;
        TemperatureUnit unit;
        const char* field;
        const char* value;
        const char* meaning;  // null: not checked
    };
    using U = TemperatureUnit;
    const Case cases[] = {
        {"warning names",
         [](NvmeHealth& h) {
             // The byte and the names are set separately: the value column prints the byte with
             // two hex digits, the meaning column joins the names. Underscores become spaces and
             // only the first name gets a capital.
             h.smart.critical_warning = 0x03;
             h.smart.critical_warnings = {"spare_below_threshold", "temperature"};
         },
         U::celsius, "Critical warning", "0x03", "Spare below threshold, temperature"},
        {"warning byte in hex",
         [](NvmeHealth& h) {
             // Three bits are set but one name is given, so this shows that the meaning comes from
             // the list of names and is not worked out from the byte. It also pins upper-case hex
             // digits.
             h.smart.critical_warning = 0xA4;
             h.smart.critical_warnings = {"read_only"};
         },
         U::celsius, "Critical warning", "0xA4", "Read only"},
        {"no Kelvin reading", [](NvmeHealth& h) { h.smart.temperature_kelvin = 0; }, U::celsius,
         "Composite temperature", "Not reported", ""},
        {"Fahrenheit", [](NvmeHealth&) {}, U::fahrenheit, "Composite temperature", "310 K (99 \u00B0F)", nullptr},
        {"below 273 K reads negative", [](NvmeHealth& h) { h.smart.temperature_kelvin = 100; }, U::celsius,
         "Composite temperature", "100 K (-173 \u00B0C)", nullptr},
        {"one busy minute", [](NvmeHealth& h) { h.smart.controller_busy_minutes = 1; }, U::celsius,
         "Controller busy time", "1 min", ""},
        {"no warning threshold", [](NvmeHealth& h) { h.identify->warning_temp_celsius.reset(); }, U::celsius,
         "Warning temperature threshold", "Not reported", nullptr},
        {"threshold in Fahrenheit", [](NvmeHealth&) {}, U::fahrenheit, "Critical temperature threshold",
         "358 K (185 \u00B0F)", nullptr},
        {"no sensors", [](NvmeHealth& h) { h.smart.temperature_sensors.clear(); }, U::celsius,
         "Temperature sensors 1\u20138", "Not reported", nullptr},
        {"largest counts",
         [](NvmeHealth& h) {
             // The unit count prints in full as an unsigned number, but the byte amount stops at
             // the signed 64-bit maximum, 9,223,372,036,854,775,807, hence 9.22 EB and not 18.4
             // EB.
             h.smart.data_units_read = kMax;
             h.smart.bytes_read = kMax;
         },
         U::celsius, "Data units read", "18,446,744,073,709,551,615 (9.22 EB)", nullptr},
        {"largest threshold",
         [](NvmeHealth& h) { h.identify->warning_temp_celsius = std::numeric_limits<std::int32_t>::max(); }, U::celsius,
         "Warning temperature threshold", "2147483920 K (2147483647 \u00B0C)", nullptr},
    };
    for (const Case& c : cases) {
        // A fresh reading for each case keeps one edit from leaking into the next.
        NvmeHealth h = health(true);
        c.edit(h);
        const auto rows = DetailRules::nvme(h, c.unit);
        // Missing readings must keep their row and say "Not reported"; dropping the row would give
        // 18 here.
        EXPECT_EQ(rows.size(), 19u) << c.name;
        EXPECT_EQ(value(rows, c.field), c.value) << c.name;
        if (c.meaning) {
            EXPECT_EQ(meaning(rows, c.field), c.meaning) << c.name;
        }
    }
}

// The two threshold rows depend on the identify data: 19 - 2 = 17. The sensors come after them and
// must stay last when they go.
TEST(DetailRules, WithoutIdentifyDataSeventeenRowsEndingWithTheSensors) {
    const auto rows = DetailRules::nvme(health(false), TemperatureUnit::celsius);
    // Stops the test on a wrong count, because back() on an empty vector is undefined.
    ASSERT_EQ(rows.size(), 17u);
    EXPECT_EQ(rows.back().field, "Temperature sensors 1\u20138");
    EXPECT_EQ(value(rows, "Warning temperature threshold"), "<missing>");
}

// A drive with fixed identity and capacity, so only the connection varies. Leaving uas out leaves
// d.usb empty, which is a different state from a UsbInfo that says false. The interface keeps its
// default; tests that depend on it set it themselves.
Drive drive(const char* label, Protocol protocol, bool internal, std::optional<bool> uas = std::nullopt) {
    Drive d;
    d.id = "disk4";
    d.key = "K";
    d.model = "Acme X1";
    d.interface_label = label;
    d.protocol = protocol;
    d.internal = internal;
    d.capacity = 1'000'204'886'016;
    if (uas) {
        d.usb = UsbInfo{};
        d.usb->uas = *uas;
    }
    return d;
}

// The built-in SSD of the recorded demo, as the engine lists it.
Drive builtIn() {
    Drive d = drive("Built-in SSD", Protocol::Nvme, true);
    d.interface = Interface::AppleFabric;
    return d;
}

// The line has up to two parts, the connection and the protocol. An internal drive's connection
// goes in brackets after "Internal"; the protocol is left out when unknown, or when an external
// drive's label already says it.
TEST(DetailRules, BusLine) {
    // For SCSI over USB the second part tells the transport, and both an absent UsbInfo and uas =
    // false read as mass storage. With NVMe the protocol is named even when uas is true.
    const std::pair<Drive, const char*> cases[] = {
        {builtIn(), "Internal (Apple Fabric) \u00B7 NVMe"},
        // The connection names the bus from the drive's interface, never from its label.
        {drive("Built-in SSD", Protocol::Nvme, true), "Internal (Built-in SSD) \u00B7 NVMe"},
        {drive("PCIe", Protocol::Nvme, true), "Internal (PCIe) \u00B7 NVMe"},
        {drive("USB", Protocol::Scsi, false, true), "USB \u00B7 USB Attached SCSI"},
        {drive("USB", Protocol::Scsi, false, false), "USB \u00B7 USB mass storage"},
        {drive("USB", Protocol::Scsi, false), "USB \u00B7 USB mass storage"},
        {drive("USB", Protocol::Nvme, false, true), "USB \u00B7 NVMe"},  // behind a bridge with an NVMe tunnel
        {drive("SATA", Protocol::Ata, false), "SATA"},  // the protocol only repeats the port
        {drive("SATA", Protocol::Ata, true), "Internal (SATA) \u00B7 SATA"},
        {drive("Thunderbolt", Protocol::Ata, false), "Thunderbolt \u00B7 SATA"},
        {drive("NVMe", Protocol::Nvme, false), "NVMe"},
        {drive("SD card", Protocol::Unknown, false), "SD card"},
    };
    for (const auto& [d, expected] : cases) EXPECT_EQ(DetailRules::busLine(d), expected) << expected;
}

// Keeps the label and value only, so expected lists stay short. A fact's kind is lost here and has
// to be checked on the fact itself.
std::vector<std::pair<QString, QString>> texts(const std::vector<DetailRules::Fact>& facts) {
    std::vector<std::pair<QString, QString>> out;
    for (const auto& f : facts) out.emplace_back(f.label, f.value);
    return out;
}

// Every source is filled in at once: the drive gives identity, capacity and device, the report
// gives the NVMe version, the time and the traffic. The list is compared in order.
TEST(DetailRules, FactsOfAConnectedDriveWithAReport) {
    Drive d = builtIn();
    d.serial = "S1";
    d.firmware = "1.0";
    d.block_size = 512;
    HealthReport r;
    r.time = 1'738'314'307;  // 2025-01-31 09:05:07 UTC
    r.nvme = health(true);
    r.nvme->identify->nvme_version = "1.4.0";
    // Differs from the drive's block size of 512 on purpose: the report's namespace wins, so "4096
    // bytes" is expected.
    r.nvme->namespace_.emplace().block_size = 4096;
    // Bytes read, bytes written, then the two error counts, which are added: 1 + 0 gives the
    // singular "1 I/O error".
    r.io_since_boot = IoStats{8'200'000'000, 1'200'000'000, 1, 0};
    const auto facts = DetailRules::facts(d, &r, nullptr);
    const std::vector<std::pair<QString, QString>> expected{
        {"Model", "Acme X1"},
        {"Serial", "S1"},
        {"Firmware", "1.0"},
        {"Connection", "Internal (Apple Fabric) \u00B7 NVMe"},
        {"NVMe version", "1.4.0"},
        {"Capacity", "1,000,204,886,016 bytes (1 TB)"},
        {"Sector size", "4096 bytes"},
        {"Device", "/dev/disk4"},
        {"Read at", "Jan 31, 2025, 9:05:07 AM"},
        {"Since connected", "8.2 GB read, 1.2 GB written, 1 I/O error"},
    };
    EXPECT_EQ(texts(facts), expected);
    // texts() drops the kind, so the mark that sets the serial apart from plain facts is checked
    // here.
    EXPECT_EQ(facts[1].kind, DetailRules::Fact::Kind::serial);
}

// A fact without a value gets no row, except the model, which keeps its row with an empty value
// even when neither drive nor record is given.
TEST(DetailRules, FactsLeaveOutWhatIsUnknown) {
    DriveRecord record;
    record.model = "Old Disk";
    record.serial = "R9";
    // With no drive listed, the stored record supplies the model and the serial; without a
    // connection there is no "Connection", "Capacity" or "Device" row.
    EXPECT_EQ(texts(DetailRules::facts(std::nullopt, nullptr, &record)),
              (std::vector<std::pair<QString, QString>>{{"Model", "Old Disk"}, {"Serial", "R9"}}));
    EXPECT_EQ(texts(DetailRules::facts(std::nullopt, nullptr, nullptr)),
              (std::vector<std::pair<QString, QString>>{{"Model", ""}}));
    // A listed drive without serial, firmware, block size or report: those rows, "Read at" and
    // "Since connected" are left out, and the rest keep their order.
    const auto facts = DetailRules::facts(drive("USB", Protocol::Scsi, false), nullptr, nullptr);
    EXPECT_EQ(texts(facts), (std::vector<std::pair<QString, QString>>{{"Model", "Acme X1"},
                                                                      {"Connection", "USB \u00B7 USB mass storage"},
                                                                      {"Capacity", "1,000,204,886,016 bytes (1 TB)"},
                                                                      {"Device", "/dev/disk4"}}));
}

// Both error counts are optional. One missing counts as nothing (4 and none give 4), while both
// missing drop the phrase altogether.
TEST(DetailRules, InputOutputErrorsAreCountedWithoutWrapping) {
    // The fourth case adds 1 to the largest count. Plain unsigned addition would give 0 errors;
    // the sum stays at the maximum instead. The byte amounts stop at the signed maximum, 9.22 EB.
    // Only exactly 1 takes the singular, for bytes and errors alike.
    const std::pair<IoStats, const char*> cases[] = {
        {{0, 0, 0, 0}, "0 bytes read, 0 bytes written, 0 I/O errors"},
        {{0, 0, 0, 1}, "0 bytes read, 0 bytes written, 1 I/O error"},
        {{1, 999, 2, 3}, "1 byte read, 999 bytes written, 5 I/O errors"},
        {{kMax, kMax, kMax, 1}, "9.22 EB read, 9.22 EB written, 18,446,744,073,709,551,615 I/O errors"},
        {{0, 0, 4, std::nullopt}, "0 bytes read, 0 bytes written, 4 I/O errors"},
        // No error counted at all (as on Linux): no "0 I/O errors" that nothing measured.
        {{1, 2, std::nullopt, std::nullopt}, "1 byte read, 2 bytes written"},
    };
    for (const auto& [io, expected] : cases) EXPECT_EQ(DetailRules::sinceConnected(io), expected);
}

// The value, worst and threshold are three different numbers, so a copy with two columns swapped
// can't pass by chance. An omitted note is stored as an empty string, which the rules treat as
// having no note.
AtaAttribute attribute(std::int64_t id, const char* name, std::uint64_t raw, std::optional<std::uint64_t> decoded = {},
                       std::optional<std::string> note = {}) {
    AtaAttribute a;
    a.id = id;
    a.name = name;
    a.value = 100;
    a.worst = 99;
    a.threshold = 36;
    a.raw = raw;
    a.decoded = decoded;
    a.note = note.value_or(std::string());
    return a;
}

// The cell and the copy may show the same raw value differently: without a decoded value the cell
// is hex and the copy is decimal.
TEST(DetailRules, AtaCellsAndCopies) {
    AtaAttribute hex = attribute(5, "Reallocated_Sector_Ct", 0x1F);
    // Only the low part of this raw value is the temperature (0x21 = 33); the decoded number
    // replaces the whole in both the cell and the copy.
    AtaAttribute decoded = attribute(194, "Temperature_Celsius", 0x2300000021, 33, "Hot once.");
    EXPECT_EQ(DetailRules::ataRaw(hex), "0x00000000001F");
    EXPECT_EQ(DetailRules::ataRaw(decoded), "33");
    // Hex is padded to at least 12 digits, as with 0x1F above, but a value that needs 16 is
    // printed whole and not cut to 12.
    EXPECT_EQ(DetailRules::ataRaw(attribute(1, "x", kMax)), "0xFFFFFFFFFFFFFFFF");

    const std::vector<AtaAttribute> table{hex, decoded};
    // One line for each chosen attribute, fields separated by tabs, with attribute 5 first as in
    // the table. The raw field of attribute 5 is 31, the decimal form of 0x1F.
    EXPECT_EQ(DetailRules::ataCopy(table, {194, 5}),
              (QStringList{"5\tReallocated_Sector_Ct\t100\t99\t36\t31", "194\tTemperature_Celsius\t100\t99\t36\t33"}));
    EXPECT_EQ(DetailRules::ataCopy(table, {}), QStringList{});

    const std::vector<DetailRow> rows{{"A", "1", ""}, {"B", "2", "why"}};
    // The label "gone" matches no row and adds no line. An empty meaning keeps its tab, so each
    // line has three fields and pastes into three columns.
    EXPECT_EQ(DetailRules::nvmeCopy(rows, {"B", "A", "gone"}), (QStringList{"A\t1\t", "B\t2\twhy"}));
}

// An attribute's meaning is what it measures; whether it foretells failure is its type, apart.
TEST(DetailRules, AtaMeaningAndType) {
    // The first true condition decides the meaning: failing now, then failed before, then the
    // note. The stacked line puts the type in front only for a pre-failure attribute, so an
    // advisory one without a note has an empty line.
    const struct {
        bool failingNow, failedInPast, prefail;
        std::optional<std::string> note;
        const char* meaning;
        const char* type;
        const char* stacked;  // the line under the attribute in the narrow table
    } cases[] = {
        {true, true, true, "A note", "Failing now", "Pre-failure", "Pre-failure \u00B7 Failing now"},
        {false, true, true, "A note", "Failed before", "Pre-failure", "Pre-failure \u00B7 Failed before"},
        {false, false, true, "A note", "A note", "Pre-failure", "Pre-failure \u00B7 A note"},
        {false, false, false, "A note", "A note", "Advisory", "A note"},
        {false, false, true, std::nullopt, "", "Pre-failure", "Pre-failure"},
        {false, false, false, std::nullopt, "", "Advisory", ""},
    };
    for (const auto& c : cases) {
        AtaAttribute a = attribute(5, "x", 0);
        a.failing_now = c.failingNow;
        a.failed_in_past = c.failedInPast;
        a.prefail = c.prefail;
        a.note = c.note.value_or(std::string());
        EXPECT_EQ(DetailRules::ataMeaning(a), c.meaning) << c.meaning;
        EXPECT_EQ(DetailRules::ataType(a), c.type) << c.meaning;
        EXPECT_EQ(DetailRules::ataStackedLine(a), c.stacked) << c.meaning;
    }
}

// The choice falls on the first selected attribute before its note is looked at. With {5, 194}
// that is 5, which has no note, so there is no explanation, although 194 has one. An empty note
// counts the same as none.
TEST(DetailRules, ExplanationOfTheFirstSelectedAttributeOnly) {
    const std::vector<AtaAttribute> table{attribute(5, "Reallocated_Sector_Ct", 0),
                                          attribute(194, "Temperature_Celsius", 0, {}, "Hot once."),
                                          attribute(197, "Current_Pending_Sector", 0, {}, "")};
    EXPECT_EQ(DetailRules::explanation(table, {194}), "194 Temperature_Celsius: Hot once.");
    EXPECT_EQ(DetailRules::explanation(table, {5, 194}), std::nullopt);
    EXPECT_EQ(DetailRules::explanation(table, {194, 197}), "194 Temperature_Celsius: Hot once.");
    EXPECT_EQ(DetailRules::explanation(table, {197}), std::nullopt);
    EXPECT_EQ(DetailRules::explanation(table, {}), std::nullopt);
}

// The report is looked at first, then the drive. A report with fields gives its table even if the
// drive claims no support or is no longer listed; without one, the drive's health support
// separates "never any fields" from "not read yet".
TEST(DetailRules, ContentUnderTheFacts) {
    using C = DetailRules::Content;
    HealthReport nvme, ata, none;
    // One health part in each report decides the table; the third report has neither, which stands
    // for a reading that gave no fields.
    nvme.nvme = health(false);
    ata.ata = AtaHealth{};
    Drive usb = drive("USB", Protocol::Scsi, false);
    usb.health_support.kind = HealthSupport::Kind::None;
    Drive sata = drive("SATA", Protocol::Ata, false);
    sata.health_support.kind = HealthSupport::Kind::Ata;
    Drive bridged = drive("USB", Protocol::Nvme, false);
    bridged.health_support = {HealthSupport::Kind::Nvme, std::nullopt, std::nullopt, BridgeFamily::Asmedia};
    none.source = Source::None;
    EXPECT_EQ(DetailRules::content(usb, &nvme), C::nvmeTable);
    EXPECT_EQ(DetailRules::content(std::nullopt, &ata), C::ataTable);
    EXPECT_EQ(DetailRules::content(usb, &none), C::noSmartFields);
    EXPECT_EQ(DetailRules::content(usb, nullptr), C::noSmartFields);
    EXPECT_EQ(DetailRules::content(std::nullopt, nullptr), C::notConnected);
    // A SATA drive can be read but has no report yet, so no message is shown: "no SMART fields"
    // would be untrue once the first reading arrives.
    EXPECT_EQ(DetailRules::content(sata, nullptr), C::nothing);
    // A bridge whose tunnel failed gives no fields either; one not read yet gives nothing yet.
    EXPECT_EQ(DetailRules::content(bridged, &none), C::noSmartFields);
    EXPECT_EQ(DetailRules::content(bridged, &nvme), C::nvmeTable);
    EXPECT_EQ(DetailRules::content(bridged, nullptr), C::nothing);
    // 19 rows of 28 make 532, which leaves 40 for the rest of the table. The rendered table is
    // held to the same 572.
    EXPECT_EQ(DetailRules::tableHeight(19), 572);
}

// USB has its own fixed sentence. Other connections are named in brackets by the drive's label,
// and an empty label drops the brackets with it.
TEST(DetailRules, NoSmartFieldsNamesTheDrivesOwnBus) {
    Drive usb = drive("USB", Protocol::Scsi, false);
    usb.interface = Interface::Usb;
    Drive virtio = drive("VirtIO", Protocol::Unknown, true);
    virtio.interface = Interface::Other;
    Drive card = drive("SD card", Protocol::Unknown, false);
    card.interface = Interface::SdCard;
    Drive unnamed = drive("", Protocol::Unknown, true);
    unnamed.interface = Interface::Other;
    const struct {
        const char* name;
        std::optional<Drive> drive;
        QString line;
    } cases[] = {
        {"usb", usb, QString::fromUtf16(DetailRules::kNoSmartFields)},
        {"virtio", virtio, u"No SMART fields: this drive’s connection (VirtIO) doesn’t pass them to apps."_qs},
        {"card reader", card, u"No SMART fields: this drive’s connection (SD card) doesn’t pass them to apps."_qs},
        {"no label", unnamed, u"No SMART fields: this drive’s connection doesn’t pass them to apps."_qs},
    };
    for (const auto& c : cases) EXPECT_EQ(DetailRules::noSmartFields(c.drive), c.line) << c.name;
}

// With room to spare, each column gets its need plus a gap of 12, and the stretching column takes
// the rest. With less room than the needs, columns shrink towards their floors in proportion to
// what each can spare. At less than the sum of the floors, the floors stand and the widths exceed
// the room.
TEST(DetailRules, ColumnWidthsShareTheRoomByWhatEachColumnHolds) {
    using Rules = std::vector<DetailRules::ColumnRule>;
    const Rules ata(std::begin(DetailRules::ataColumns), std::end(DetailRules::ataColumns));
    const Rules nvme(std::begin(DetailRules::nvmeColumns), std::end(DetailRules::nvmeColumns));
    // Needs and floors as the demo's tables give them: the longest attribute name, short decoded
    // raw values, "Pre-failure" in Type, "Failing now" in Meaning; wrapped, a column is as wide as
    // its longest word.
    const std::vector<int> ataNeeds{36, 196, 48, 48, 70, 56, 76, 90}, ataFloors{36, 110, 48, 48, 70, 56, 76, 66};
    // The needs add up to 630. At 645 the 15 left over give 5 to each column. At 470, 160 is
    // missing and spread over spares of 115, 74 and 155; shares are rounded down, and the last
    // column takes the leftover, so the total is exactly 470.
    const std::vector<int> nvmeNeeds{215, 170, 245}, nvmeFloors{100, 96, 90};
    struct Case {
        const char* name;
        // One case binds a temporary here. Brace initialisation of an aggregate extends its life
        // to that of the array; giving Case a constructor would leave the reference dangling.
        const Rules& rules;
        std::vector<int> needs;
        // A floor counts only up to the column's need: floors of 500 with 300 available still give
        // the plain needs.
        std::vector<int> floors;
        int available;  // the table's room in a window 1600, 1040 or 760 wide, or narrower
        std::vector<int> widths;
    } cases[] = {
        {"1600: each column as wide as it needs and its gap, Meaning the rest", ata, ataNeeds, ataFloors, 820,
         {48, 208, 60, 60, 82, 68, 88, 206}},
        {"1040", ata, ataNeeds, ataFloors, 750, {48, 208, 60, 60, 82, 68, 88, 136}},
        {"names and meanings wrap, by what each can spare", ata, ataNeeds, ataFloors, 560,
         {36, 149, 48, 48, 70, 56, 76, 77}},
        {"narrower than the widest words: the floors, and it scrolls", ata, ataNeeds, ataFloors, 300,
         {36, 110, 48, 48, 70, 56, 76, 66}},
        {"NVMe at 1600", nvme, nvmeNeeds, nvmeFloors, 820, {227, 182, 411}},
        {"NVMe at 1040", nvme, nvmeNeeds, nvmeFloors, 750, {227, 182, 341}},
        {"room for part of the gaps: the same part each", nvme, nvmeNeeds, nvmeFloors, 645, {220, 175, 250}},
        {"NVMe at 760: all three wrap, nothing scrolls", nvme, nvmeNeeds, nvmeFloors, 470, {161, 135, 174}},
        {"a minimum above the need", Rules{{100}, {0, true}}, {50, 20}, {50, 20}, 300, {112, 188}},
        {"no room at all", nvme, nvmeNeeds, nvmeFloors, -5, {100, 96, 90}},
        {"a floor above the need changes nothing", nvme, nvmeNeeds, {500, 500, 500}, 300, {215, 170, 245}},
    };
    for (const Case& c : cases) {
        const auto widths = DetailRules::columnWidths(c.rules, c.needs, c.floors, c.available);
        EXPECT_EQ(widths, c.widths) << c.name;
    }
}

// The tab on the demo's drives.
using DetailsTabRender = DemoRenderTest;

TEST_P(DetailsTabRender, TheDemoNvmeDriveShowsNineteenRowsAndCopiesThem) {
    startDemo();
    // Fixes the unit, so the picture doesn't depend on a stored preference.
    prefs.set(Prefs::kTemperatureUnit, "celsius");
    DetailsTab tab(demo("disk0").key, drives.list(), services);
    tab.resize(720, 900);
    const QImage image = picture(&tab, QStringLiteral("details-nvme"));

    // isVisible() is true only when the parents are shown too, so it is asked after the tab has
    // been rendered. Checks made before that use isVisibleTo().
    ASSERT_TRUE(tab.nvmeTable()->isVisible());
    EXPECT_FALSE(tab.ataTable()->isVisible());
    EXPECT_EQ(tab.nvmeTable()->model()->rowCount(), 19);
    EXPECT_EQ(tab.nvmeTable()->height(), 572);
    EXPECT_EQ(tab.nvmeTable()->model()->index(0, 2).data().toString(), "Nothing flagged");
    // The table's header and first row sit below the facts card, inside the tab.
    const QRect table = tab.nvmeTable()->geometry();
    EXPECT_GT(table.top(), 150);
    EXPECT_LE(table.bottom(), tab.height());
    // Compares a pixel in the header with one near the bottom of the last row; equal colours would
    // mean that the header or the table was not painted there.
    EXPECT_NE(at(image, table.left() + 40, table.top() + 6).rgb(), at(image, table.left() + 40, table.bottom() - 4).rgb());

    QTableView* view = tab.nvmeTable();
    // Row 3 is selected before row 0, so the copy below shows that lines follow the table and not
    // the order of selecting. The ranges span all three columns because selectedRows() counts only
    // fully selected rows.
    view->selectionModel()->select(QItemSelection(view->model()->index(3, 0), view->model()->index(3, 2)),
                                   QItemSelectionModel::Select);
    view->selectionModel()->select(QItemSelection(view->model()->index(0, 0), view->model()->index(0, 2)),
                                   QItemSelectionModel::Select);
    EXPECT_EQ(tab.selection(), (std::set<QString>{"Critical warning", "Percentage used"}));
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    // Must stop on failure, as the next line indexes the list.
    ASSERT_EQ(pasteboard->texts.size(), 1u);
    EXPECT_TRUE(pasteboard->texts[0].startsWith("Critical warning\t0x00\tNothing flagged\nPercentage used\t"))
        << pasteboard->texts[0];

    // A new reading keeps the selection by label.
    drives.check(demo("disk0").key, false);
    // The check finishes asynchronously. Without waiting, the selection would be counted before
    // the new reading had replaced the rows.
    ASSERT_TRUE(testing::waitUntil([&] { return drives.kept().checking().empty(); }));
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 2);
}

// The cell showing "Failing now", in the tab's coordinates: in the Meaning column of the eight, or
// at the end of the attribute's second line when the table is stacked.
QRect failingCell(const DetailsTab& tab) {
    const QTableView* view = tab.ataTable();
    const QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(); ++row)
        for (int column = 0; column < model->columnCount(); ++column)
            if (model->index(row, column).data().toString().endsWith(QStringLiteral("Failing now")))
                return view->visualRect(model->index(row, column)).translated(view->geometry().topLeft() +
                                                                               view->viewport()->pos());
    return {};
}

TEST_P(DetailsTabRender, AFailingAttributeReadsRedAndTheExplanationFollowsTheSelection) {
    startDemo();
    DetailsTab tab(demo("disk9").key, drives.list(), services);
    tab.resize(1100, 600);
    QTableView* view = tab.ataTable();
    const QAbstractItemModel* model = view->model();
    // The tab isn't shown yet, so this asks whether the table would be visible once the tab is.
    ASSERT_TRUE(view->isVisibleTo(&tab));
    ASSERT_GE(model->rowCount(), 1);

    const QImage image = picture(&tab, QStringLiteral("details-ata"));
    EXPECT_EQ(model->index(0, 7).data().toString(), "Failing now");
    EXPECT_EQ(model->index(0, 6).data().toString(), "Pre-failure");
    // Wide enough, the eight columns show whole and nothing scrolls sideways; a note longer than
    // Meaning is wide wraps onto a taller row. A row is taller exactly where its note wraps.
    QHeaderView* header = view->horizontalHeader();
    EXPECT_FALSE(view->horizontalScrollBar()->isVisibleTo(view));
    // Collects how much the wrapped rows add beyond 28 each, for the check of the table's total
    // height after the loop.
    int extra = 0;
    for (int row = 0; row < model->rowCount(); ++row) {
        for (int column = 0; column < 7; ++column)
            EXPECT_LE(view->sizeHintForIndex(model->index(row, column)).width(), header->sectionSize(column))
                << "row " << row << ", column " << column << " is whole";
        const QModelIndex note = model->index(row, 7);
        // The hint is the width of the note on one line, so a hint within the section means that
        // no wrapping is needed.
        const bool whole = view->sizeHintForIndex(note).width() <= header->sectionSize(7);
        if (whole)
            EXPECT_EQ(view->rowHeight(row), 28) << row;
        else
            EXPECT_GT(view->rowHeight(row), 28) << row << " wraps";
        // A wrapped note's row grows by its extra lines, not by one line more.
        const QFontMetrics cell(view->font());
        // The hint less the bare text width is the cell's margins; taking these from the section
        // leaves the width the text really has to wrap in.
        const int room = header->sectionSize(7) - (view->sizeHintForIndex(note).width() -
                                                   cell.horizontalAdvance(note.data().toString()));
        // The huge height leaves the width as the only limit, so the result is the full height of
        // the wrapped note.
        const int noteHeight =
            cell.boundingRect(QRect(0, 0, room, 1 << 20), Qt::TextWordWrap, note.data().toString()).height();
        // A row of 28 already holds one line, so only the further lines may add height: a note of
        // three lines adds about two. For one line the limit is 0.
        EXPECT_LE(view->rowHeight(row) - 28, std::max(noteHeight - cell.lineSpacing(), 0)) << row;
        extra += view->rowHeight(row) - 28;
    }
    EXPECT_EQ(view->height(), DetailRules::tableHeight(model->rowCount()) + extra);
    // The expected red is resolved for the appearance under test, since light and dark have
    // different shades.
    EXPECT_TRUE(testing::anyIn(image, QRectF(failingCell(tab)), [&](const QColor& c) {
        return tinted(c, Theme::errorText().resolve(GetParam()));
    })) << "the failing attribute's meaning is red";

    // Selecting an attribute with a note shows its explanation under the table.
    int noted = -1;
    // A filled tooltip marks a row with a note; the first such row is kept.
    for (int row = 0; row < model->rowCount(); ++row)
        if (!model->index(row, 7).data(Qt::ToolTipRole).toString().isEmpty() && noted < 0) noted = row;
    ASSERT_GE(noted, 0);
    // Taken now, because row numbers change when the table is stacked while the id stays the same.
    const std::int64_t id = model->index(noted, 0).data().toLongLong();
    view->selectRow(noted);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(pasteboard->texts.size(), 1u);
    // One selected attribute copies as a single line without a trailing newline.
    EXPECT_FALSE(pasteboard->texts[0].contains(u'\n'));
    EXPECT_EQ(tab.attrSelection(), (std::set<std::int64_t>{id}));

    // Too narrow for the eight: each attribute takes two lines, its name and values on the first,
    // its Meaning in full under the name, no word cut, "Failing now" still red, nothing to scroll.
    // The selection stays the attribute's, both its lines.
    tab.resize(480, 700);
    picture(&tab, QStringLiteral("details-ata-narrow-chosen"));
    EXPECT_EQ(tab.attrSelection(), (std::set<std::int64_t>{id}));
    const QModelIndexList chosen = view->selectionModel()->selectedRows();
    // Stacked, attribute i has the model rows 2i and 2i + 1, so one chosen attribute counts as two
    // rows, and both give the same number when halved.
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(chosen[0].row() / 2, chosen[1].row() / 2);
    // The picture searched for red below is taken without the highlight of a selected row.
    view->clearSelection();
    const QImage narrow = picture(&tab, QStringLiteral("details-ata-narrow"));
    EXPECT_TRUE(view->isColumnHidden(7));
    EXPECT_FALSE(view->horizontalScrollBar()->isVisibleTo(view));
    const QFontMetrics metrics(view->font());
    // Two model rows make one attribute in this layout; the count is used again once the table is
    // wide.
    const int attributes = model->rowCount() / 2;
    for (int i = 0; i < attributes; ++i) {
        const QModelIndex name = model->index(2 * i, 1), meaning = model->index(2 * i + 1, 1);
        // The meaning starts in the name's column and spans columns 1 to 5, which gives it the
        // room to wrap little.
        EXPECT_EQ(view->columnSpan(2 * i + 1, 1), 5) << i;
        const QRect cell = view->visualRect(meaning);
        if (meaning.data().toString().isEmpty()) {
            // An attribute with nothing to say hides its second row instead of removing it, so the
            // numbering 2i and 2i + 1 still holds for those after it.
            EXPECT_TRUE(view->isRowHidden(2 * i + 1)) << i;
            continue;
        }
        EXPECT_EQ(cell.left(), view->visualRect(name).left()) << "the meaning stands under the name";
        // As tall as its lines, with less than a line to spare.
        const int margins = view->sizeHintForIndex(name).width() - metrics.horizontalAdvance(name.data().toString());
        const int textHeight = metrics
                                   .boundingRect(QRect(0, 0, cell.width() - margins, 1 << 20), Qt::TextWordWrap,
                                                 meaning.data().toString())
                                   .height();
        EXPECT_GE(cell.height(), textHeight) << i;
        EXPECT_LT(cell.height() - textHeight, metrics.lineSpacing()) << i;
        // Wrapping breaks only between words, so a word wider than the cell would be cut even if
        // the height is right.
        for (const QString& word : testing::unbreakable(meaning.data().toString()))
            EXPECT_LE(metrics.horizontalAdvance(word), cell.width()) << word.toStdString() << " is cut";
        EXPECT_LE(cell.right(), view->viewport()->width()) << i;
    }
    EXPECT_TRUE(testing::anyIn(narrow, QRectF(failingCell(tab)), [&](const QColor& c) {
        return tinted(c, Theme::errorText().resolve(GetParam()));
    })) << "\"Failing now\" is red";

    // Wide again: eight columns, one row an attribute, the chosen one still chosen.
    view->selectRow(0);
    tab.resize(1100, 600);
    picture(&tab, QStringLiteral("details-ata-wide-again"));
    EXPECT_FALSE(view->isColumnHidden(7));
    EXPECT_EQ(model->rowCount(), attributes);
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(tab.attrSelection().size(), 1u);
}

TEST_P(DetailsTabRender, ClickingTheSerialCopiesItForOneAndAHalfSeconds) {
    startDemo();
    DetailsTab tab(demo("disk0").key, drives.list(), services);
    tab.resize(720, 900);
    // Rendering first gives the widgets their final geometry, which the click positions below rely
    // on.
    picture(&tab, QStringLiteral("details-serial"));
    QWidget* serial = tab.serialButton();
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->toolTip(), "Serial number (click to copy)");

    QTest::mouseClick(serial, Qt::LeftButton);
    EXPECT_EQ(pasteboard->texts, std::vector<QString>{"0ba0000000000001"});
    EXPECT_TRUE(tab.copied());
    // Time moves only by these steps. The first click's timer is due at 1500 and the second click,
    // made at 1000, has one due at 2500. At 1000 + 499 = 1499 the flag still stands; 1 more ends
    // the first timer and clears it.
    timers->advance(std::chrono::milliseconds(1000));
    // A second click starts a second timer; the first one to end clears the flag.
    QWidget* grid = serial->parentWidget();
    // Half the height plus 10 up from the centre is 10 above the serial's top edge. The click goes
    // to the parent, because geometry() is in the parent's coordinates and the point lies outside
    // the serial itself.
    QTest::mouseClick(grid, Qt::LeftButton, {}, serial->geometry().center() - QPoint(0, serial->height() / 2 + 10));
    EXPECT_EQ(pasteboard->texts.size(), 2u) << "the click area reaches above the serial";
    timers->advance(std::chrono::milliseconds(499));
    EXPECT_TRUE(tab.copied());
    timers->advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(tab.copied());
}

// The serial's focus ring stands off its digits, in the ring's colour all round.
TEST_P(DetailsTabRender, TheSerialsRingStandsOffItsDigits) {
    startDemo();
    // The keyboard state is shared by the whole process, so it starts from a known value here and
    // is put back after the picture; otherwise later tests would inherit it.
    FocusRing::setKeyboard(false);
    DetailsTab tab(demo("disk0").key, drives.list(), services);
    tab.resize(720, 900);
    tab.show();
    tab.activateWindow();
    // A widget gets real keyboard focus only in an active window; without this the ring could be
    // missing for a reason unrelated to its drawing.
    ASSERT_TRUE(testing::windowActive(&tab));
    QWidget* serial = tab.serialButton();
    ASSERT_NE(serial, nullptr);
    serial->setFocus(Qt::TabFocusReason);
    FocusRing::setKeyboard(true);
    const QImage image = picture(&tab, QStringLiteral("details-serial-focused"));
    FocusRing::setKeyboard(false);

    // The picture is of the whole tab, so the serial's rectangle is moved into the tab's
    // coordinates.
    const QRect r(serial->mapTo(&tab, QPoint(0, 0)), serial->size());
    const QColor accent = Theme::accent(serial);
    const auto ring = [&](const QColor& c) { return tinted(c, accent); };
    // Nothing of it within 2 points of the digits (across the middle, and down through it; the
    // rounded corners pass closer to the empty corners).
    EXPECT_FALSE(testing::anyIn(image, QRectF(r.left() - 2, r.center().y() - 3, r.width() + 4, 6), ring));
    EXPECT_FALSE(testing::anyIn(image, QRectF(r.center().x() - 20, r.top() - 2, 40, r.height() + 4), ring));
    // The bands lie 3 to 5 points outside the serial. QRect::bottom() is the last row inside, one
    // less than top plus height, so the lower band starts at + 4 to match the upper one at - 5.
    for (const QRectF& band : {QRectF(r.left(), r.top() - 5, r.width(), 2), QRectF(r.left(), r.bottom() + 4, r.width(), 2),
                               QRectF(r.left() - 5, r.top(), 2, r.height())})
        EXPECT_TRUE(testing::anyIn(image, band, ring)) << band.x() << ", " << band.y();
}

TEST_P(DetailsTabRender, DrivesWithoutTablesSayWhy) {
    startDemo();
    DetailsTab usb(demo("disk6").key, drives.list(), services);
    usb.resize(720, 400);
    picture(&usb, QStringLiteral("details-usb"));
    EXPECT_FALSE(usb.nvmeTable()->isVisibleTo(&usb));
    EXPECT_FALSE(usb.ataTable()->isVisibleTo(&usb));
    const auto labels = usb.findChildren<TextLabel*>();
    // Requires the label to be visible as well as to match, because a hidden label could carry the
    // same text.
    auto shows = [](const QList<TextLabel*>& list, const QString& text) {
        return std::any_of(list.begin(), list.end(), [&](TextLabel* l) { return l->isVisible() && l->text() == text; });
    };
    EXPECT_TRUE(shows(labels, QString::fromUtf16(DetailRules::kNoSmartFields)));

    // A drive that went away keeps its record and, while the store holds it, its report.
    const std::string key = demo("disk8").key;
    DetailsTab gone(key, drives.list(), services);
    gone.resize(720, 400);
    drives.engine()->fixtureCommand(R"({"cmd":"unplug","id":"disk8"})");
    // The engine handles the command asynchronously, so the checks wait until the drive has left
    // the list.
    ASSERT_TRUE(testing::waitUntil([&] { return !drives.drive(key); }));
    EXPECT_TRUE(gone.ataTable()->isVisibleTo(&gone)) << "the held report's table stays";
    auto reports = drives.reports();
    // Works on a copy and hands it back without this drive's report. With neither drive nor report
    // the tab falls to the "not connected" message.
    reports.erase(key);
    drives.kept().setReports(reports);
    picture(&gone, QStringLiteral("details-gone"));
    EXPECT_TRUE(shows(gone.findChildren<TextLabel*>(), QString::fromUtf16(DetailRules::kNotConnected)));
}

// Runs each rendered test once in light and once in dark; GetParam() gives the appearance that
// expected colours are resolved for.
INSTANTIATE_TEST_SUITE_P(Looks, DetailsTabRender, ::testing::Values(Appearance::light, Appearance::dark),
                         testing::lookName);

}  // namespace
}  // namespace halvora::views_details_test
