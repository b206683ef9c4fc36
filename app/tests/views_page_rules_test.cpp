// SPDX-License-Identifier: GPL-3.0-or-later
// The drive page's rules with their exact texts, in an English locale and UTC: the verdict card by
// state, its meta line and action, the test banner, the overview's tile block and tiles, the space
// tile, and the volume rows and last test.
#include <gtest/gtest.h>

#include <limits>

#include "Model/Wording.hpp"
#include "ViewRules/DesignRules.hpp"
#include "ViewRules/DrivePageRules.hpp"
#include "ViewRules/OverviewRules.hpp"
#include "ViewRules/TestsSheetRules.hpp"
#include "app_tests/model_support.hpp"
#include "app_tests/page_samples.hpp"

namespace halvora::views_page_rules_test {
namespace {

using namespace DrivePageRules;
using O = OverviewRules::Accent;

// The fixed clock for the whole file. Every age and clock text below is worked from it: 300
// seconds earlier reads "5 minutes ago", 3600 seconds earlier "8:26 AM". Moving it means changing
// those texts too.
const QDateTime kNow = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53), Qt::UTC);
// Fed in as a byte count and as a shutdown count: the first must be clamped to the signed range,
// the second must print in full.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// The braces pick the Verdict alternative of DriveState, so a test can name a level without
// spelling out the state around it.
DriveState verdict(VerdictLevel level) { return {DriveState::Verdict{level}}; }

// Only the key and the firmware are set here. The model "Extreme Pro", the Thunderbolt link and
// the 2 TB that later texts expect come from the defaults of pages::drive.
Drive nvmeDrive() { return pages::drive({.key = "X10|S1", .firmware = "2.1"}); }

// A 500 GB APFS container, and its volume "Work" with 200 GB free.
const Volume kContainer = pages::volume({.bsd = "disk4", .kind = Volume::Kind::Container, .size = 500'000'000'000});
// The parent must match the container's bsd name, since the used space is worked from the
// container: 500 GB less 200 GB free gives 300 GB used. The volume's own 320 GB would give 120 GB,
// which is what the orphan case in the Volumes test expects.
const Volume kWork = pages::volume({.bsd = "disk4s1", .parent = "disk4", .name = "Work", .mount = "/Volumes/Work",
                                    .filesystem = "apfs", .size = 320'000'000'000, .free = 200'000'000'000});

// One table drives look(), sentence() and action() together, so a state can't get the symbol of
// one case and the button of another. A new state needs one row with all three answers.
TEST(VerdictCard, EachStateHasItsLookSentenceAndAction) {
    struct Case {
        const char* name;
        DriveState state;
        // Reaches action() alone; look() and sentence() are worked from the state. It decides
        // between the two "no data" rows: connected offers the read test, gone offers nothing.
        bool connected;
        Look look;
        // The whole expected text. Every row passes the same stored sentence in, so a row whose
        // text lacks it also proves that the state leaves it out.
        QString sentence;
        Action action;
    };
    // The drive store's sentence: here the finding that raised a level.
    const QString stored =
        QStringLiteral("The read test found 12 files that can\u2019t be read. Back it up now and plan a replacement.");
    // In the states below that carry two levels, the first is the one the drive is shown at and
    // the second is the one its last check read. The sentence depends on whether they differ.
    const auto replace = VerdictLevel::replaceSoon, watch = VerdictLevel::watch, good = VerdictLevel::good;
    // Neither a time nor a level is known, so the sentence puts "earlier" where the time would
    // stand and names no level.
    const DriveState asleepEarlier{DriveState::Asleep{std::nullopt, std::nullopt}};
    // Shown level and checked level agree, so the sentence names the level after the time and the
    // stored finding stays out of it.
    const DriveState asleepGood{DriveState::Asleep{kNow, good, good}};
    // A failed check gives its own reason as the sentence. With equal levels nothing follows it;
    // the raised variant below adds the stored sentence after the reason, where the other states
    // put it in front.
    const DriveState failed{DriveState::Failed{QStringLiteral("The drive stopped answering."), watch, watch}};
    const DriveState goneWatch{DriveState::NotConnected{kNow, watch, watch}};
    // No level at all: the text ends its first sentence at the time, with no colon and no level
    // after it.
    const DriveState gone{DriveState::NotConnected{kNow, std::nullopt}};
    // Shown at a level its last check didn't read: raised by a finding, held by the settle rule, or
    // kept from before the check's own level was (none known).
    const DriveState asleepRaised{DriveState::Asleep{kNow, replace, watch}};
    // The shown level is worse than the one read, so the stored sentence explains Watch first and
    // the check's own Good follows it.
    const DriveState asleepHeld{DriveState::Asleep{kNow, watch, good}};
    // The stored sentence still leads, because an unknown check level differs from the shown one,
    // but after the time no level is named.
    const DriveState asleepUnknown{DriveState::Asleep{kNow, replace, std::nullopt}};
    const DriveState failedRaised{DriveState::Failed{QStringLiteral("The drive stopped answering."), replace, watch}};
    // With differing levels the wording changes from "at 9:26 AM: Watch" to "the last check said
    // Watch", so that the checked level isn't taken for the one the drive is shown at.
    const DriveState goneRaised{DriveState::NotConnected{kNow, replace, watch}};
    const DriveState checking{DriveState::Checking{}};
    const Case cases[] = {
        {"good", verdict(VerdictLevel::good), true,
         {"checkmark.circle.fill", Tone::green, "Good", Tone::green}, stored, Action::none},
        {"watch", verdict(VerdictLevel::watch), true,
         {"exclamationmark.triangle.fill", Tone::orange, "Watch", Tone::orange}, stored, Action::none},
        {"replace", verdict(VerdictLevel::replaceSoon), true,
         {"xmark.octagon.fill", Tone::red, "Replace soon", Tone::red}, stored, Action::none},
        {"no data, connected", verdict(VerdictLevel::noData), true,
         {"questionmark.circle", Tone::secondary, "No health data", Tone::none}, stored, Action::runReadTest},
        {"no data, gone", verdict(VerdictLevel::noData), false,
         {"questionmark.circle", Tone::secondary, "No health data", Tone::none}, stored, Action::none},
        {"asleep, nothing known", asleepEarlier, true,
         {"moon.zzz", Tone::secondary, "Asleep", Tone::none},
         "The last check was at earlier. Checking now would wake the drive.", Action::checkNowWakes},
        {"asleep", asleepGood, true, {"moon.zzz", Tone::secondary, "Asleep", Tone::none},
         "The last check was at 9:26\u202FAM: Good. Checking now would wake the drive.", Action::checkNowWakes},
        {"asleep, raised by a finding", asleepRaised, true, {"moon.zzz", Tone::secondary, "Asleep", Tone::none},
         stored + " The last check was at 9:26\u202FAM: Watch. Checking now would wake the drive.",
         Action::checkNowWakes},
        {"asleep, held", asleepHeld, true, {"moon.zzz", Tone::secondary, "Asleep", Tone::none},
         stored + " The last check was at 9:26\u202FAM: Good. Checking now would wake the drive.",
         Action::checkNowWakes},
        {"asleep, the check's level unknown", asleepUnknown, true, {"moon.zzz", Tone::secondary, "Asleep", Tone::none},
         stored + " The last check was at 9:26\u202FAM. Checking now would wake the drive.", Action::checkNowWakes},
        {"failed", failed, true,
         {"exclamationmark.triangle", Tone::orange, "Couldn\u2019t read health data", Tone::orange},
         "The drive stopped answering.", Action::checkNow},
        {"failed, raised", failedRaised, true,
         {"exclamationmark.triangle", Tone::orange, "Couldn\u2019t read health data", Tone::orange},
         "The drive stopped answering. " + stored, Action::checkNow},
        {"gone, was watch", goneWatch, false,
         {"externaldrive.badge.xmark", Tone::secondary, "Not connected", Tone::none},
         "Last seen Mar 14, 2026 at 9:26\u202FAM: Watch. History is kept until you forget the drive.", Action::none},
        {"gone, raised", goneRaised, false,
         {"externaldrive.badge.xmark", Tone::secondary, "Not connected", Tone::none},
         stored + " Last seen Mar 14, 2026 at 9:26\u202FAM; the last check said Watch. History is kept until you "
                  "forget the drive.",
         Action::none},
        {"gone", gone, false, {"externaldrive.badge.xmark", Tone::secondary, "Not connected", Tone::none},
         "Last seen Mar 14, 2026 at 9:26\u202FAM. History is kept until you forget the drive.", Action::none},
        {"checking", checking, true, {"", Tone::none, "Checking\u2026", Tone::none}, "Reading health data.",
         Action::none},
    };
    // The row's name is printed with each failure, as the expectations share the same lines for
    // all rows. They don't stop the test, so one run reports every row that is off.
    for (const auto& c : cases) {
        EXPECT_EQ(look(c.state), c.look) << c.name;
        // The time's blank follows the locale's short time style.
        EXPECT_EQ(sentence(c.state, stored).replace(u'\u202F', u' '), QString(c.sentence).replace(u'\u202F', u' '))
            << c.name;
        // The same NoData level gives runReadTest when connected and none when gone, so the state
        // by itself isn't enough to choose the action.
        EXPECT_EQ(action(c.state, c.connected), c.action) << c.name;
    }
    // The sleeping drive's button has a title of its own because pressing it wakes the drive. The
    // other two actions need no such warning.
    EXPECT_EQ(actionTitle(Action::checkNow), "Check Now");
    EXPECT_EQ(actionTitle(Action::checkNowWakes), "Check Now (wakes it)");
    EXPECT_EQ(actionTitle(Action::runReadTest), "Run Read Test");
}

// The parts are joined in a fixed order: model, firmware, connection, then the check. A part with
// nothing to say leaves no separator behind, as the quiet drive's bare "Extreme Pro" shows.
TEST(VerdictCard, MetaLine) {
    DriveRecord record;
    record.model = "Old Disk";
    record.capacity = 500'000'000'000;
    // 300 seconds before the clock given to metaLine(), hence "checked 5 minutes ago".
    record.lastCheck = kNow.addSecs(-300);

    // Without health support the line has neither firmware nor check time, though both are set
    // here, and shows the connection and the capacity instead.
    Drive usb = nvmeDrive();
    usb.health_support.kind = HealthSupport::Kind::None;
    usb.model = "Portable";
    usb.interface = Interface::Usb;
    usb.interface_label = "USB";
    // Loses each optional part in turn: no firmware, an internal link that isn't named, and later
    // a null record, which means no check time.
    Drive quiet = nvmeDrive();
    quiet.firmware.reset();
    quiet.interface = Interface::PcieInternal;
    Drive bridged = nvmeDrive();
    bridged.interface = Interface::Usb;
    // A known bridge replaces the plain connection name with the bridge and its family; the
    // firmware and the check time stay, as health data can still be read through it.
    bridged.health_support.bridge = BridgeFamily::Asmedia;

    // While a check runs, "checking…" takes the place of the last check's age, although the record
    // has one.
    EXPECT_EQ(metaLine(nvmeDrive(), &record, true, kNow), "Extreme Pro \u00B7 firmware 2.1 \u00B7 Thunderbolt \u00B7 checking\u2026");
    EXPECT_EQ(metaLine(nvmeDrive(), &record, false, kNow), "Extreme Pro \u00B7 firmware 2.1 \u00B7 Thunderbolt \u00B7 checked 5 minutes ago");
    EXPECT_EQ(metaLine(quiet, nullptr, false, kNow), "Extreme Pro");
    EXPECT_EQ(metaLine(bridged, &record, false, kNow),
              "Extreme Pro \u00B7 firmware 2.1 \u00B7 through the USB bridge (ASMedia) \u00B7 checked 5 minutes ago");
    EXPECT_EQ(metaLine(usb, &record, false, kNow), "Portable \u00B7 USB \u00B7 2 TB");
    // Without a drive the record supplies the model and capacity. Its last check isn't shown even
    // though it is set.
    EXPECT_EQ(metaLine(std::nullopt, &record, false, kNow), "Old Disk \u00B7 500 GB");
    // Neither a drive nor a record gives an empty string, so a caller must be ready for a line
    // with no text.
    EXPECT_EQ(metaLine(std::nullopt, nullptr, false, kNow), "");
}

// A drive gone from the Mac shows what it showed while connected: without health data it keeps
// the explanation, not six empty tiles.
TEST(VerdictCard, DrivesWithoutHealthData) {
    Drive usb = nvmeDrive();
    usb.health_support.kind = HealthSupport::Kind::None;
    Drive bridged = nvmeDrive();
    bridged.health_support.bridge = BridgeFamily::Asmedia;
    // The two reports differ only in their source: None stands for a report that read nothing,
    // Nvme for one that read data. No values are needed for the choice tested here.
    HealthReport none;
    none.source = Source::None;
    HealthReport read;
    read.source = Source::Nvme;
    // The last raw level is the fallback when a gone drive has no report. With a report it doesn't
    // count: the rows pair an empty report with a good record, and a full one with a no-data
    // record, and the report wins both times.
    DriveRecord noData;
    noData.lastRawLevel = VerdictLevel::noData;
    DriveRecord good;
    good.lastRawLevel = VerdictLevel::good;
    // Has no raw level at all, which must not be taken for noData: a drive that was never checked
    // has not been found to lack health data.
    const DriveRecord unchecked;
    struct Case {
        const char* name;
        std::optional<Drive> drive;
        const HealthReport* report;
        const DriveRecord* record;
        // Whether history is kept for the drive. It turns the answer only for a gone drive whose
        // report is empty; a connected drive without support, or behind a bridge that read
        // nothing, keeps the explanation despite its history.
        bool samples;
        bool without;
    };
    // For a connected drive, support comes first: plain NVMe support gives false even with an
    // empty report, a drive behind a bridge depends on what the report read, and no support gives
    // true even with a full report.
    const Case cases[] = {
        {"connected without health support", usb, &read, &good, true, true},
        {"connected with NVMe health", nvmeDrive(), &none, &noData, false, false},
        {"connected behind a USB bridge whose tunnel failed", bridged, &none, &noData, true, true},
        {"connected behind a USB bridge, read", bridged, &read, &good, true, false},
        {"gone, its report read nothing", std::nullopt, &none, &good, false, true},
        {"gone, its report read data", std::nullopt, &read, &noData, false, false},
        {"gone, history kept", std::nullopt, &none, &noData, true, false},
        {"gone, no report, last reading found none", std::nullopt, nullptr, &noData, false, true},
        {"gone, no report, last reading good", std::nullopt, nullptr, &good, false, false},
        {"gone, never checked", std::nullopt, nullptr, &unchecked, false, false},
        {"gone, no record", std::nullopt, nullptr, nullptr, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DrivePageRules::withoutHealthData(c.drive, c.report, c.record, c.samples), c.without) << c.name;
}

// A one-line text of facts never shows a number cut short: only the name shortens, down to a
// third of the line, and the other parts go whole from the middle, with no mark in their place.
TEST(FittedParts, OnlyTheNameIsCutShort) {
    // Three characters wide, and counted in every width below: four parts cost nine characters in
    // separators alone.
    const QString dot = QStringLiteral(" \u00B7 ");
    // Lengths 17, 17, 11 and 21 with 9 for the separators make 75, the exact fit of the first
    // case. At 71 a third is over 23, so the 17-character name isn't cut and "Thunderbolt" goes,
    // leaving 61. At 50 the firmware goes too, leaving 41.
    const QStringList four{"APPLE SSD AP1024R", "firmware 591.40.3", "Thunderbolt", "checked 5 minutes ago"};
    // Lengths 30, 12 and 16 make 64 with separators. At 60 the name is cut to 26, above its floor
    // of 20. At 45 it would get 11, below its floor of 15, so the firmware goes and the name has
    // 26 again.
    const QStringList three{"Samsung Portable SSD T7 Shield", "firmware 1.2", "checked just now"};
    // The last two parts and the separators take 30 of 45, which leaves the name 15, exactly a
    // third. The floor itself is thus still allowed and no part has to go.
    const QStringList item{"iPhone 16 Pro, iOS 26.1", "184,211 files", "Mar 3, 2026"};
    // Stands in for font metrics: each code unit is one wide, so the expected cuts can be counted
    // by hand and don't depend on installed fonts.
    const auto chars = [](const QString& s) { return double(s.size()); };
    struct Case {
        const char* name;
        QStringList parts;
        double width;
        // The index of the part that may be shortened. Empty, or past the end as in the 5 for a
        // list of two, means that no part may be cut.
        std::optional<qsizetype> nameAt;
        QString shown;
    };
    const Case cases[] = {
        {"all fit", four, 75, 0, four.join(dot)},
        {"a short name keeps its length: a part goes", four, 71, 0,
         "APPLE SSD AP1024R \u00B7 firmware 591.40.3 \u00B7 checked 5 minutes ago"},
        {"and another", four, 50, 0, "APPLE SSD AP1024R \u00B7 checked 5 minutes ago"},
        {"a long name takes the shortfall", three, 60, 0,
         "Samsung Portable SSD T7 S\u2026 \u00B7 firmware 1.2 \u00B7 checked just now"},
        {"two parts: the name gives up its room", three, 45, 0,
         "Samsung Portable SSD T7 S\u2026 \u00B7 checked just now"},
        {"narrower still: the name alone", three, 15, 0, "Samsung Portab\u2026"},
        {"the count stays whole", item, 45, 0, "iPhone 16 Pro,\u2026 \u00B7 184,211 files \u00B7 Mar 3, 2026"},
        {"no name: whole parts only", {"1,234 files", "Mar 14, 2026"}, 20, std::nullopt, "1,234 files"},
        {"no name, three parts", {"Portable", "USB", "2 TB"}, 16, std::nullopt, "Portable \u00B7 2 TB"},
        {"a name out of range counts as none", {"Old Disk", "500 GB"}, 12, 5, "Old Disk"},
        {"one part", {"Extreme Pro"}, 8, 0, "Extreme\u2026"},
        {"nothing", {}, 0, 0, ""},
    };
    for (const Case& c : cases) {
        const QString shown = DesignRules::fitParts(c.parts, dot, c.width, chars, c.nameAt);
        EXPECT_EQ(shown, c.shown) << c.name;
        // Only lines with a name must fit, as the name can shrink. Without one the first part
        // stays whole, even where it is wider than the line.
        EXPECT_TRUE(shown.size() <= c.width || !c.nameAt) << c.name;
        // The mark has to be the single ellipsis character, one unit wide; three dots would throw
        // off the widths counted above.
        EXPECT_FALSE(shown.contains(QStringLiteral("...")));
    }
}

TEST(FittedParts, ElidedCutsBetweenWholeCharactersWithOneEllipsis) {
    const auto chars = [](const QString& s) { return double(s.size()); };
    struct Case {
        QString text;
        Qt::TextElideMode mode;
        double width;
        QString shown;
    };
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");  // one character of four code units
    // The mark counts towards the width: at 8, "Samsung" takes 7 and the mark 1. A blank beside
    // the mark is dropped, so the middle cut is 7 wide rather than 8. Two flags and "ab" at 6 keep
    // one flag, 5 with the mark, since the next flag can't be split. Width 0 still shows the mark.
    const Case cases[] = {
        {"Samsung T7", Qt::ElideRight, 10, "Samsung T7"},   {"Samsung T7", Qt::ElideRight, 8, "Samsung\u2026"},
        {"Samsung T7", Qt::ElideMiddle, 8, "Sams\u2026T7"}, {"Samsung T7", Qt::ElideLeft, 4, "\u2026T7"},
        {"Samsung T7", Qt::ElideRight, 0, "\u2026"},        {flag + flag + "ab", Qt::ElideRight, 6, flag + "\u2026"},
    };
    for (const Case& c : cases) EXPECT_EQ(DesignRules::elided(c.text, c.mode, c.width, chars), c.shown) << c.width;
}

TEST(TestBanner, TitleDetailAndPause) {
    Volume data;
    data.name = "Data";
    TestRun run;
    // The run holds all its tests at once and the index says which one is current, so the banner
    // is moved on below by changing the index alone.
    run.tests = {{TestKind::readFiles, data, 0}, {TestKind::speed, data, 1 << 30}, {TestKind::fsCheck, data, 0}};
    run.index = 0;
    // No snapshot exists yet for the read test. The title still says 0 %, but the fraction stays
    // empty, so that a test that hasn't reported differs from one that reported zero.
    auto b = banner(run);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->title, "Read test \u00B7 0 %");
    EXPECT_EQ(b->detail, QStringList{"Starting\u2026"});
    EXPECT_FALSE(b->fraction);
    EXPECT_TRUE(b->canPause);

    JobSnapshot s;
    s.kind = JobKind::Speed;
    s.state = JobState::Running;
    s.progress.phase = JobPhase::SeqWrite;
    s.progress.bytes_total = 100'000'000'000;
    // 60 GB remain at 200 MB/s, which is 300 seconds: the "about 5 minutes left" in the title.
    s.progress.bytes_done = 40'000'000'000;
    s.progress.rate = 200'000'000;
    // The percentage comes from this fraction and not from the bytes, which would give 40 %. It is
    // cut, not rounded: 42.9 shows as 42, so the title doesn't run ahead of the work.
    s.progress.fraction = 0.429;
    run.index = 1;
    // Snapshots are found by the test's key, so this one belongs to the speed test alone. Once the
    // index moves on to the filesystem check, the banner starts at 0 % again though this entry is
    // still there.
    run.snapshots["speed"] = s;
    b = banner(run);
    EXPECT_EQ(b->title, "Speed test \u00B7 42 % \u00B7 about 5 minutes left");
    EXPECT_EQ(b->detail, (QStringList{"Sequential write", "200 MB/s"}));
    EXPECT_EQ(b->fraction, 0.429);
    // Paused, the snapshot's rate and the time left from it stand still: neither is shown.
    b = banner(run, true);
    EXPECT_EQ(b->title, "Speed test \u00B7 42 % \u00B7 paused");
    EXPECT_EQ(b->detail, QStringList{"Sequential write"});
    EXPECT_EQ(b->fraction, 0.429);

    run.index = 2;
    b = banner(run);
    EXPECT_EQ(b->title, "Filesystem check \u00B7 0 %");
    // A filesystem check can't be paused, unlike the read test above.
    EXPECT_FALSE(b->canPause);

    // An index one past the last test means the run is over, and there is no banner.
    run.index = 3;
    EXPECT_FALSE(banner(run));
}

// A test's facts line too narrow for all its facts drops whole ones, never part of one (it once
// read "112,377 files read · 228…"): the banner's, and the running sheet's with the time left.
// Each case's widths are counted in characters; at every width what shows is whole facts in their
// order, the first at least, and all of them where they fit.
TEST(TestBanner, ItsFactsGoWholeAtEveryWidth) {
    TestRun run;
    run.tests = {{TestKind::readFiles, Volume{}, 0}};
    run.index = 0;
    // 771.6 GB remain at 83 MB/s, about 9,296 seconds or 2.6 hours, which the sheet rounds to
    // "About 3 hours left".
    const JobSnapshot reading = pages::reading(
        {.files = 112'377, .done = 228'400'000'000, .total = 1'000'000'000'000, .rate = 83'000'000, .fraction = 0.23});
    run.snapshots["read_files"] = reading;
    const auto shown = banner(run);
    ASSERT_TRUE(shown);
    const QStringList live = RunningRules::liveFacts(TestKind::readFiles, reading);
    ASSERT_EQ(shown->detail, (QStringList{"112,377 files read", "228.4 GB of 1 TB", "83 MB/s"}));
    // The sheet's facts are the banner's with the time left at the end. An assertion that stops
    // the test, because the widths below are counted from exactly these texts.
    ASSERT_EQ(live, shown->detail + QStringList{"About 3 hours left"});

    const QString dot = QString::fromUtf16(kFactSeparator);
    const auto chars = [](const QString& text) { return double(text.size()); };
    struct Case {
        const char* name;
        QStringList facts;
        double width;
        QString shown;
    };
    // The facts are 18, 16, 7 and 18 long, with 3 for each separator: 47 for the banner, 68 for
    // the sheet. Dropped facts can come back: at 57 the bytes give way to the time left, which
    // needs 39 in all, but at 38 that no longer fits, while the bytes, needing 37, do.
    const Case cases[] = {
        {"the banner, all", shown->detail, 47, "112,377 files read \u00B7 228.4 GB of 1 TB \u00B7 83 MB/s"},
        {"the banner, a fact short", shown->detail, 46, "112,377 files read \u00B7 83 MB/s"},
        {"the banner, the first alone", shown->detail, 27, "112,377 files read"},
        {"the sheet, the rate goes first", live, 67,
         "112,377 files read \u00B7 228.4 GB of 1 TB \u00B7 About 3 hours left"},
        {"the sheet, then the bytes", live, 57, "112,377 files read \u00B7 About 3 hours left"},
        {"the sheet, then the time left", live, 38, "112,377 files read \u00B7 228.4 GB of 1 TB"},
        {"the sheet, the first alone", live, 36, "112,377 files read"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DesignRules::fitParts(c.facts, dot, c.width, chars, std::nullopt), c.shown) << c.name;
        // Runs from no room at all to one more than the full line, so both sides of every point
        // where a fact drops out are tried, not just the widths picked above.
        for (int width = 0; width <= c.facts.join(dot).size() + 1; ++width) {
            const QString line = DesignRules::fitParts(c.facts, dot, width, chars, std::nullopt);
            const QStringList parts = line.split(dot);
            qsizetype last = -1;
            for (const QString& part : parts) {
                // A fact cut short isn't found in the list and gives -1, which can't be above the
                // last position. The same comparison therefore catches cut, swapped and repeated
                // facts. It relies on the facts being different from one another.
                const qsizetype at = c.facts.indexOf(part);
                EXPECT_GT(at, last) << c.name << " at " << width << ": " << line.toStdString();
                last = at;
            }
            EXPECT_EQ(parts.front(), c.facts.front()) << c.name << " at " << width;
            // A line wider than its room is allowed only when it is down to the first fact, which
            // stays whole even at width 0.
            EXPECT_TRUE(line.size() <= width || parts.size() == 1) << c.name << " at " << width;
            if (width >= c.facts.join(dot).size()) {
                EXPECT_EQ(line, c.facts.join(dot)) << c.name;
            }
        }
    }
}

// --- Overview

HealthReport nvmeReport() {
    HealthReport r;
    r.nvme.emplace();
    r.nvme->identify.emplace();
    // Having the drive's own warning temperature here is what adds "(the drive's own limit)" to
    // the temperature help. The reports without Identify data below get the bare number.
    r.nvme->identify->warning_temp_celsius = 84;
    r.temperature_limits = zelvar::verdict::TemperatureLimits{84, std::nullopt};
    r.values.temperature_celsius = 41;
    r.values.percentage_used = 3;
    // 1234 hours are 51.4 days: the tile shows "51 days" and its help keeps the exact hours.
    r.values.power_on_hours = 1234;
    r.values.bytes_written = 412'000'000'000;
    r.values.bytes_read = 980'000'000'000;
    r.values.unsafe_shutdowns = 12'345;
    r.values.media_errors = 0;
    return r;
}

// Takes just the values out of the tiles, so a whole row can be compared in one expectation and a
// failure prints all of them.
std::vector<QString> values(const std::vector<OverviewRules::Tile>& tiles) {
    std::vector<QString> out;
    for (const auto& t : tiles) out.push_back(t.value);
    return out;
}

TEST(OverviewTiles, BlockChoice) {
    using OverviewRules::Block;
    // The first flag outranks everything, even a report that is there. Next comes a report,
    // whether or not something is being waited for; only without one do the sample and waiting
    // blocks get their turn.
    EXPECT_EQ(OverviewRules::block(true, true, true, true), Block::noData);
    EXPECT_EQ(OverviewRules::block(true, false, true, false), Block::noData);
    EXPECT_EQ(OverviewRules::block(false, true, true, true), Block::report);
    EXPECT_EQ(OverviewRules::block(false, false, true, true), Block::report);
    EXPECT_EQ(OverviewRules::block(false, false, false, true), Block::sample);
    EXPECT_EQ(OverviewRules::block(false, true, false, false), Block::waiting);
    EXPECT_EQ(OverviewRules::block(false, false, false, false), Block::none);

    // Only a verdict with both flags set shows at full strength. Clearing either one dims the
    // tiles, and so does a check in progress.
    EXPECT_FALSE(OverviewRules::dimmed(verdict(VerdictLevel::good), true, true));
    EXPECT_TRUE(OverviewRules::dimmed(verdict(VerdictLevel::good), true, false));
    EXPECT_TRUE(OverviewRules::dimmed(verdict(VerdictLevel::good), false, true));
    EXPECT_TRUE(OverviewRules::dimmed({DriveState::Checking{}}, true, true));
}

TEST(OverviewTiles, FromAReport) {
    const HealthReport report = nvmeReport();
    // The values are taken out of the report here, while the report itself is kept as a pointer.
    // It must outlive the input, and a later change to its values needs a fresh
    // TileValues::from().
    OverviewRules::TileInput in{OverviewRules::TileValues::from(report), &report};
    in.now = kNow;
    const auto tiles = OverviewRules::tiles(in);
    // Stops the test if the count is off, as the indexes below would otherwise reach past the end.
    ASSERT_EQ(tiles.size(), 6u);
    EXPECT_EQ(values(tiles), (std::vector<QString>{"3 % used", "41 \u00B0C", "51 days", "412 GB", "12,345", "0"}));
    const std::vector<QString> labels{"Wear", "Temperature", "Power on", "Data written", "Unsafe shutdowns", "Media errors"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(tiles[i].label, labels[i]);
        EXPECT_TRUE(tiles[i].reported);
        // The input's accent is left at its default, and without one no tile is coloured.
        EXPECT_FALSE(tiles[i].accented);
        EXPECT_FALSE(tiles[i].glyph);
    }
    EXPECT_EQ(tiles[0].help, "Of the drive\u2019s rated write endurance. Drives usually keep working past 100 %, but the "
                             "maker no longer guarantees them.");
    EXPECT_EQ(tiles[1].help, "Warning at 84 \u00B0C (the drive\u2019s own limit)");
    EXPECT_EQ(tiles[2].help, "Total time switched on, 1,234 hours");
    EXPECT_EQ(tiles[3].help, "Since new. Read: 980 GB");
    EXPECT_EQ(tiles[4].help, "Power lost or unplugged before the drive was ready. Common; not counted in the verdict");
    EXPECT_EQ(tiles[5].help, "Blocks the drive couldn\u2019t read or write. Any increase means Replace soon");
}

TEST(OverviewTiles, MissingValuesAndLimits) {
    HealthReport bare;
    // Present but empty, so the report counts as NVMe while no tile has a value to show.
    bare.nvme.emplace();  // no Identify data: the general limit
    bare.temperature_limits = zelvar::verdict::TemperatureLimits{70, std::nullopt};
    OverviewRules::TileInput in{OverviewRules::TileValues::from(bare), &bare};
    in.now = kNow;
    auto tiles = OverviewRules::tiles(in);
    // All six tiles stay in place without values, so the row keeps its shape and the indexes used
    // in these tests keep their meaning.
    for (const auto& t : tiles) {
        EXPECT_EQ(t.value, "Not reported") << t.label;
        EXPECT_FALSE(t.reported) << t.label;
    }
    EXPECT_EQ(tiles[1].help, "Warning at 70 \u00B0C");
    EXPECT_FALSE(tiles[2].help);  // power on says nothing without a value
    EXPECT_EQ(tiles[3].help, "Since new.");

    in.unit = TemperatureUnit::fahrenheit;
    // The same missing value now reads as still to come: "…" instead of "Not reported".
    in.waiting = true;
    tiles = OverviewRules::tiles(in);
    EXPECT_EQ(tiles[0].value, "\u2026");
    // Limits follow the chosen unit as well as readings do: 70 × 9 / 5 + 32 = 158.
    EXPECT_EQ(tiles[1].help, "Warning at 158 \u00B0F");

    // A hard disk is warned at the verdict's 55 °C; a report with nothing to judge names no limit.
    HealthReport disk;
    disk.ata.emplace();
    disk.temperature_limits = zelvar::verdict::TemperatureLimits{55, std::nullopt};
    in = OverviewRules::TileInput{OverviewRules::TileValues::from(disk), &disk};
    EXPECT_EQ(OverviewRules::tiles(in)[1].help, "Warning at 55 \u00B0C");
    HealthReport none;
    in = OverviewRules::TileInput{OverviewRules::TileValues::from(none), &none};
    EXPECT_EQ(OverviewRules::tiles(in)[1].help, "No warning limit known");

    // Temperatures round to the nearest degree, halves away from zero; bytes beyond the signed
    // range show as its largest value; zero reads as zero.
    struct Case {
        std::int64_t celsius;
        TemperatureUnit unit;
        const char* text;
    };
    // 41 °C is 105.8 °F and rounds to 106. -18 °C is -0.4 °F and must read "0", not "-0".
    const Case temperatures[] = {{41, TemperatureUnit::fahrenheit, "106 \u00B0F"},
                                 {-18, TemperatureUnit::fahrenheit, "0 \u00B0F"},
                                 {-1, TemperatureUnit::celsius, "-1 \u00B0C"},
                                 {0, TemperatureUnit::celsius, "0 \u00B0C"}};
    for (const auto& c : temperatures) {
        // No report is attached: a tile's value needs only the values given to it.
        OverviewRules::TileInput t;
        t.values.temperature = c.celsius;
        t.unit = c.unit;
        t.now = kNow;
        EXPECT_EQ(OverviewRules::tiles(t)[1].value, c.text) << c.celsius;
    }
    OverviewRules::TileInput big;
    // Clamped to 9,223,372,036,854,775,807, hence "9.22 EB". A plain conversion to the signed type
    // would turn it negative. The shutdown count below isn't a size and prints all its digits.
    big.values.bytes_written = kU64Max;
    big.values.bytes_read = 0;
    // A known zero differs from a missing value: it reads "Less than an hour", where no value
    // reads "Not reported".
    big.values.power_on_hours = 0;
    big.values.unsafe_shutdowns = kU64Max;
    big.now = kNow;
    tiles = OverviewRules::tiles(big);
    EXPECT_EQ(tiles[3].value, "9.22 EB");
    EXPECT_EQ(tiles[3].help, "Since new. Read: 0 bytes");
    EXPECT_EQ(tiles[2].value, "Less than an hour");
    EXPECT_EQ(tiles[4].value, "18,446,744,073,709,551,615");
}

TEST(OverviewTiles, AccentsFollowTheLevelAndTheReasons) {
    HealthReport report = nvmeReport();
    // Media errors need no reason in the assessment. A count above zero together with an accent is
    // enough to colour the tile and give it its glyph, whereas wear and temperature are coloured
    // through the reasons set below.
    report.values.media_errors = 2;
    report.assessment.reasons = {{ReasonCode::SsdLifeLow, zelvar::verdict::Level::Watch, "Wear"},
                                 {ReasonCode::Temperature, zelvar::verdict::Level::Watch, "Hot"}};
    OverviewRules::TileInput in{OverviewRules::TileValues::from(report), &report};
    in.now = kNow;
    in.accent = OverviewRules::accent(VerdictLevel::watch);
    EXPECT_EQ(in.accent, O::orange);
    auto tiles = OverviewRules::tiles(in);
    EXPECT_TRUE(tiles[0].accented);
    EXPECT_TRUE(tiles[1].accented);
    EXPECT_TRUE(tiles[5].accented);
    EXPECT_EQ(tiles[5].glyph, "exclamationmark.triangle");

    // Reasons that only inform colour nothing; no accent (a Good drive) colours nothing.
    report.assessment.reasons = {{ReasonCode::LifeMostlyUsed, zelvar::verdict::Level::Info, "Wear"},
                                 {ReasonCode::Temperature, zelvar::verdict::Level::Info, "Warm"}};
    // The input isn't rebuilt: tiles() reads the reasons through the report pointer on each call,
    // so the new list takes effect here.
    tiles = OverviewRules::tiles(in);
    EXPECT_FALSE(tiles[0].accented);
    EXPECT_FALSE(tiles[1].accented);
    // Good has no accent, so even the two media errors still in the input lose both colour and
    // glyph.
    in.accent = OverviewRules::accent(VerdictLevel::good);
    EXPECT_EQ(in.accent, O::none);
    tiles = OverviewRules::tiles(in);
    EXPECT_FALSE(tiles[5].accented);
    EXPECT_FALSE(tiles[5].glyph);

    // No media errors while Replace soon: no glyph, no colour.
    report.values.media_errors = 0;
    // Needed because the input holds its own values: changing the report alone would leave the old
    // count of 2 in the tile.
    in.values = OverviewRules::TileValues::from(report);
    in.accent = OverviewRules::accent(VerdictLevel::replaceSoon);
    EXPECT_EQ(in.accent, O::red);
    tiles = OverviewRules::tiles(in);
    EXPECT_FALSE(tiles[5].accented);
    EXPECT_FALSE(tiles[5].glyph);
}

TEST(OverviewTiles, AtaAndHistoryValues) {
    HealthReport ata{};
    // Having ATA data is what turns the last tile from media errors to reallocated sectors.
    ata.ata.emplace();
    ata.values.reallocated = 8;
    OverviewRules::TileInput in{OverviewRules::TileValues::from(ata), &ata};
    in.now = kNow;
    auto tiles = OverviewRules::tiles(in);
    EXPECT_EQ(tiles[5].label, "Reallocated sectors");
    EXPECT_EQ(tiles[5].value, "8");
    EXPECT_EQ(tiles[5].help,
              "Sectors the disk replaced with spares after errors. Any at all means Watch; an increase means Replace soon");
    // The unstable and unreadable sectors a Watch names show beside the reallocated ones.
    struct Counter {
        std::uint64_t reallocated, pending, uncorrectable;
        const char* value;
        bool marked;
    };
    // A zero reallocated count still leads the text, so "0 · 6 unstable" shows why the tile is
    // marked. Other counts appear only when above zero. All three rows use the orange accent, yet
    // the one with nothing to count stays unmarked.
    for (const Counter& c : {Counter{0, 6, 0, "0 \u00B7 6 unstable", true},
                             Counter{0, 0, 0, "0", false},
                             Counter{8, 1'204, 2, "8 \u00B7 1,204 unstable \u00B7 2 unreadable", true}}) {
        HealthReport watch = ata;
        watch.values.reallocated = c.reallocated;
        watch.values.pending = c.pending;
        watch.values.offline_uncorrectable = c.uncorrectable;
        OverviewRules::TileInput w{OverviewRules::TileValues::from(watch), &watch, nullptr, OverviewRules::Accent::orange};
        // A copy, not a reference, so the tile stays valid whatever becomes of the list it was
        // taken from.
        const auto errors = OverviewRules::tiles(w)[5];
        EXPECT_EQ(errors.value, c.value);
        EXPECT_EQ(errors.accented, c.marked) << c.value;
        EXPECT_EQ(errors.glyph.has_value(), c.marked) << c.value;
    }

    Sample sample;
    sample.time = kNow.addSecs(-3600).toSecsSinceEpoch();
    sample.values.reallocated = 1;
    // A sample doesn't carry a drive kind; it is told from its counters. A reallocated count alone
    // means ATA, but once a media error count is present, even zero, the sample counts as NVMe.
    EXPECT_TRUE(OverviewRules::TileValues::from(sample).ata);
    sample.values.media_errors = 0;
    EXPECT_FALSE(OverviewRules::TileValues::from(sample).ata);

    // Values from history end their helps with the time they were taken.
    sample.values.percentage_used = 4;
    sample.values.power_on_hours = 30;
    sample.values.bytes_written = 5;
    // Built from history alone, with no report behind it; the time set next is what the helps end
    // with.
    OverviewRules::TileInput old{OverviewRules::TileValues::from(sample)};
    old.at = QDateTime::fromSecsSinceEpoch(sample.time, Qt::UTC);
    old.now = kNow;
    tiles = OverviewRules::tiles(old);
    // These four helps get the time even where the tile has no value, as with the temperature
    // here. The shutdown help below explains the counter and stays without one.
    for (int i : {0, 1, 2, 3}) {
        const QString help = tiles[std::size_t(i)].help.value_or(QString());
        // replace() changes the string it is called on, so it works on a copy, and the message
        // prints the text as it was. The blank before AM depends on the locale data, as in the
        // verdict card.
        EXPECT_TRUE(QString(help).replace(u'\u202F', u' ').endsWith(" \u00B7 at 8:26 AM")) << help;
    }
    // 30 hours are 1.25 days. Short times keep their decimals, where the 51.4 days of the full
    // report lost theirs.
    EXPECT_EQ(tiles[2].value, "1.25 days");
    EXPECT_EQ(tiles[4].help, "Power lost or unplugged before the drive was ready. Common; not counted in the verdict");
}

TEST(OverviewTiles, TrendPointsKeepTheirWindow) {
    const std::int64_t now = kNow.toSecsSinceEpoch();
    std::vector<Sample> samples;
    // Takes an age in seconds rather than a time, so the edge of each window can be read straight
    // from the calls. Samples go in oldest first, the order the points are expected in.
    auto add = [&](std::int64_t age, std::optional<std::int64_t> temperature, std::optional<std::int64_t> wear,
                   std::optional<std::uint64_t> written) {
        Sample s;
        s.time = now - age;
        s.values.temperature_celsius = temperature;
        s.values.percentage_used = wear;
        s.values.bytes_written = written;
        samples.push_back(s);
    };
    add(7'776'001, 30, 1, 10);      // beyond 90 days
    add(7'776'000, 31, 2, 11);      // exactly 90 days
    add(604'800, 32, std::nullopt, 12);  // exactly 7 days
    add(86'400, 30, 3, std::nullopt);    // exactly a day
    add(60, 35, 3, 14);
    OverviewRules::TileInput in;
    in.values.percentage_used = 3;
    in.values.temperature = 35;
    in.values.bytes_written = 14;
    in.samples = &samples;
    in.now = kNow;
    in.unit = TemperatureUnit::fahrenheit;
    auto tiles = OverviewRules::tiles(in);
    using P = PageRules::SparkPoint;
    auto t = [&](std::int64_t age) { return double(now - age); };
    // Wear looks back 90 days with the edge included: the sample one second older is out. The one
    // at 7 days has no wear value and is skipped, leaving no gap or zero in the line.
    EXPECT_EQ(tiles[0].points, (std::vector<P>{{t(7'776'000), 2}, {t(86'400), 3}, {t(60), 3}}));
    // Temperature looks back one day, and its points are in the shown unit: 30 °C is 86 °F and 35
    // °C is 95 °F.
    EXPECT_EQ(tiles[1].points, (std::vector<P>{{t(86'400), 86}, {t(60), 95}}));
    // Written bytes look back 7 days. The sample a day old has no count, so two points remain.
    EXPECT_EQ(tiles[3].points, (std::vector<P>{{t(604'800), 12}, {t(60), 14}}));
    EXPECT_TRUE(tiles[2].points.empty());

    // A value the drive doesn't report (a hard disk's wear, a disk that counts no writes) reads
    // "Not reported" with no line under it, whatever the history holds.
    in.values = {};
    tiles = OverviewRules::tiles(in);
    for (std::size_t i : {0u, 1u, 3u}) {
        EXPECT_EQ(tiles[i].value, "Not reported") << i;
        EXPECT_TRUE(tiles[i].points.empty()) << i;
    }
}

TEST(SpaceTile, UsedAndFreeAsDfCountsThem) {
    Drive d = nvmeDrive();
    d.volumes = {kContainer, kWork};
    auto s = OverviewRules::space(d);
    EXPECT_TRUE(s.known);
    EXPECT_EQ(s.value, "300 GB used \u00B7 200 GB free");
    // 300 GB of the container's 500 GB. The space is the container's, as the volume only shares
    // it.
    EXPECT_DOUBLE_EQ(s.fraction, 0.6);
    EXPECT_EQ(s.percentText, "60 % used");
    EXPECT_EQ(s.reservedText, "");
    EXPECT_EQ(s.explain, "");
    EXPECT_EQ(s.accessibilityValue, "300 GB used \u00B7 200 GB free, 60 % used");

    // An ext4 root as df showed it on a test machine (Size 270,553,174,016, Used 18,884,636,672,
    // Avail 83,860,643,840, Use% 19): what only root may write is named apart, and neither the bar
    // nor the percentage counts it, where dividing by the size gave 7 %.
    Volume root = kWork;
    root.kind = Volume::Kind::Partition;
    // Without a parent there is no container to count from, so the figures must come from the
    // partition's own used, free and reserved space.
    root.parent.reset();
    root.used = 18'884'636'672;
    root.free = 83'860'643'840;
    // What df leaves over once used and available are taken from the size: 167,807,893,504 bytes,
    // the "167.81 GB" below.
    root.reserved = 270'553'174'016 - 18'884'636'672 - 83'860'643'840;
    d.volumes = {root};
    s = OverviewRules::space(d);
    EXPECT_EQ(s.value, "18.88 GB used \u00B7 83.86 GB free");
    EXPECT_EQ(s.percentText, "19 % used");
    // 18.88 of the 102.75 GB that can be written. The bar keeps the exact share of 0.1838, while
    // the percentage beside it is rounded up to 19.
    EXPECT_NEAR(s.fraction, 0.1838, 0.0001);
    EXPECT_EQ(s.reservedText, "167.81 GB reserved for the system");
    EXPECT_TRUE(s.explain.startsWith("167.81 GB only root can write to")) << s.explain.toStdString();

    // Everything reserved: nothing can be written, so there is no share of it to show.
    root.used = 0;
    root.free = 0;
    d.volumes = {root};
    s = OverviewRules::space(d);
    // Still known: the figures were read, they just leave no space to divide by. The fraction
    // falls back to 0 and the percentage to no text.
    EXPECT_TRUE(s.known);
    EXPECT_EQ(s.fraction, 0);
    EXPECT_EQ(s.percentText, "");

    // A container alone has no mounted volume, so there are no figures to show although the drive
    // is there. Without a drive the tile says "Not connected" instead.
    d.volumes = {kContainer};
    s = OverviewRules::space(d);
    EXPECT_EQ(s.value, "No mounted volumes");
    EXPECT_EQ(s.percentText, "");
    EXPECT_EQ(s.accessibilityValue, "Not mounted");
    EXPECT_EQ(OverviewRules::space(std::nullopt).value, "Not connected");

    // The width of 600 belongs to the wider layout: just below it there are two columns, from it
    // on four.
    EXPECT_EQ(OverviewRules::columns(599.9), 2);
    EXPECT_EQ(OverviewRules::columns(600), 4);
}

// df's Use%: of the space that can be written, rounded up to a whole percent.
TEST(SpaceTile, UsedPercentRoundsUpAsDfDoes) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // Covers what the formula must survive: 1 of 200 is 0.5 % and rounds up to 1, exact shares
    // such as 50 and 99 must not creep up, a negative used counts as 0, and nothing used with
    // nothing free has no percentage. Two largest values overflow a signed 64-bit sum, yet must
    // give 50.
    const struct {
        std::int64_t used, free;
        std::optional<int> percent;
    } cases[] = {
        {0, 100, 0},     {1, 199, 1},   {50, 50, 50},         {2, 1, 67},
        {99, 1, 99},     {100, 0, 100}, {0, 0, std::nullopt}, {-5, 10, 0},
        {kMax, kMax, 50}, {1, kMax, 1},  {18'884'636'672, 83'860'643'840, 19},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OverviewRules::usedPercent(c.used, c.free), c.percent) << c.used << " used, " << c.free << " free";
}

TEST(Volumes, FactsAndControls) {
    Volume apfs = kWork;
    // volumeFacts() looks up a volume's parent in this list. The orphan below names a parent that
    // isn't in it and so falls back to its own size: 320 less 200 gives 120 GB used.
    const std::vector<Volume> all{kContainer, apfs};

    Volume orphan = apfs;  // its container is not among the drive's volumes
    orphan.parent = "disk9";
    Volume overfull = apfs;
    overfull.kind = Volume::Kind::Partition;
    overfull.filesystem = "exfat";
    // More free than the whole size would make the used space negative; it is shown as 0 bytes.
    overfull.free = 900'000'000'000;
    Volume bare;
    bare.device_name = "disk4s3";
    // Neither a name, a file system nor sizes: the facts shrink to the mount point, and the eject
    // help has to use the device name.
    bare.kind = Volume::Kind::Partition;
    bare.mount_point = "/Volumes/NONAME";
    Volume unmounted = bare;
    unmounted.mount_point.reset();
    Volume ext4 = overfull;
    ext4.filesystem = "ext4";
    // Used and free give the total of 256 GB. The size of 320 GB copied from the volume above
    // isn't used once the used space is known.
    ext4.used = 25'000'000'000;
    ext4.reserved = 14'000'000'000;
    ext4.free = 231'000'000'000;
    Volume odd = overfull;
    odd.filesystem = "ntfs";
    // The largest size less the smallest free value doesn't fit in 64 signed bits. The result has
    // to stop at the largest value, 9.22 EB, instead of wrapping round.
    odd.free = std::numeric_limits<std::int64_t>::min();
    odd.size = kI64Max;

    struct Case {
        const char* name;
        Volume volume;
        const char* facts;
    };
    const Case cases[] = {
        {"apfs in its container", apfs, "APFS \u00B7 300 GB used of 500 GB \u00B7 /Volumes/Work"},
        {"apfs without its container", orphan, "APFS \u00B7 120 GB used of 320 GB \u00B7 /Volumes/Work"},
        {"more free than total", overfull, "ExFAT \u00B7 0 bytes used of 320 GB \u00B7 /Volumes/Work"},
        // Used of what can be written, as df and the space tile count it: the reserve is apart.
        {"df's figures, with a reserve", ext4,
         "EXT4 \u00B7 25 GB used of 256 GB \u00B7 14 GB reserved for the system \u00B7 /Volumes/Work"},
        {"no file system, no free", bare, "/Volumes/NONAME"},
        {"nothing known", unmounted, ""},
        {"beyond the range", odd, "NTFS \u00B7 9.22 EB used of 9.22 EB \u00B7 /Volumes/Work"},
    };
    // Every case gets the same list of volumes, so the difference between the first two rows comes
    // from the parent alone.
    for (const auto& c : cases) EXPECT_EQ(OverviewRules::volumeFacts(c.volume, all), c.facts) << c.name;
    EXPECT_EQ(OverviewRules::fileSystemName("hfs"), "Mac OS Extended");
    EXPECT_EQ(OverviewRules::fileSystemName("msdos"), "FAT32");

    EXPECT_EQ(OverviewRules::volumesDetail(1), "1 volume");
    EXPECT_EQ(OverviewRules::volumesDetail(3), "3 volumes");
    // The flag takes the eject control away from a mounted volume but leaves an unmounted one its
    // mount control, which is why both are tried with both values.
    EXPECT_EQ(OverviewRules::volumeControl(apfs, false), OverviewRules::VolumeControl::eject);
    EXPECT_EQ(OverviewRules::volumeControl(apfs, true), OverviewRules::VolumeControl::none);
    EXPECT_EQ(OverviewRules::volumeControl(unmounted, true), OverviewRules::VolumeControl::mount);
    EXPECT_EQ(OverviewRules::volumeControl(unmounted, false), OverviewRules::VolumeControl::mount);
    EXPECT_EQ(OverviewRules::ejectHelp(apfs), "Eject \u201CWork\u201D");
    EXPECT_EQ(OverviewRules::ejectHelp(bare), "Eject \u201Cdisk4s3\u201D");
    EXPECT_EQ(OverviewRules::volumeSymbol(apfs), "externaldrive.fill");
    // Set only now, after the plain symbol was checked on the same volume. Backup stands second in
    // the list, so the rule can't look at the first role alone.
    apfs.roles = std::vector<std::string>{"Data", "Backup"};
    EXPECT_EQ(OverviewRules::volumeSymbol(apfs), "clock.arrow.circlepath");

    EXPECT_EQ(OverviewRules::lastTestSymbol(TestKind::freeSpace), "square.and.arrow.down.on.square");
    EXPECT_EQ(OverviewRules::lastTestSymbol(TestKind::fsCheck), "checkmark.shield");
}

}  // namespace
}  // namespace halvora::views_page_rules_test
