// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "Model/Prefs.hpp"
#include "Model/VerdictRules.hpp"
#include "app_tests/drive_self_test_samples.hpp"
#include "app_tests/model_support.hpp"

namespace halvora::model_verdict_test {
namespace {

using L = VerdictLevel;
using testing::DataDir;

// Builds one finished or stopped test record, with a read result, a free-space result or none. The
// two counts are optional so that a result of 0, which clears a drive, stays apart from having no
// result, which decides nothing. Lists of these records run from oldest to newest, so the last
// decisive one is the one that counts.
TestRecord test(TestKind kind, JobState state, std::optional<std::uint64_t> unreadable = std::nullopt,
                std::optional<std::uint64_t> badBlocks = std::nullopt) {
    TestRecord t;
    t.id = QUuid::createUuid();
    t.kind = kind;
    t.volume = "Data";
    t.date = QDateTime::currentDateTimeUtc();
    t.state = state;
    // Asks whether a count was given, not whether it is above zero: test(readFiles, Completed, 0)
    // still carries a ReadFilesResult, with unreadable_count 0.
    if (unreadable) {
        ReadFilesResult r;
        r.unreadable_count = *unreadable;
        t.result = r;
    }
    // Given both counts, the free-space result would replace the read result, since a record holds
    // one result. Callers pass std::nullopt for the first count to reach this one.
    if (badBlocks) {
        FreeSpaceResult r;
        r.bad_blocks = *badBlocks;
        t.result = r;
    }
    return t;
}

// Builds a health report from short words, which the shared test helpers turn into a source, a
// verdict and reason levels. The health values stay unset, so a test that wants wear or
// temperature in its sentence fills them in afterwards.
HealthReport report(const char* verdict, std::vector<std::pair<const char*, const char*>> reasons = {},
                    const char* source = "nvme") {
    HealthReport r;
    r.source = halvora::testing::sourceOf(source);
    r.assessment.verdict = halvora::testing::verdictOf(verdict);
    // Every reason gets the same code whatever its text says. The checks here turn on level and
    // message, so a test that depends on the code has to set it itself.
    for (const auto& [level, message] : reasons)
        r.assessment.reasons.push_back({ReasonCode::MediaErrors, halvora::testing::levelOf(level), message});
    return r;
}

// Builds a volume from what the selection rules look at: kind, name and mount point. Without a
// mount argument the volume counts as not mounted. Size, free space, parent, roles and the hidden
// flag are left for the test to set.
Volume volume(const char* bsd, Volume::Kind kind, std::optional<std::string> name,
              std::optional<std::string> mount = std::nullopt) {
    Volume v;
    v.device_name = bsd;
    v.kind = kind;
    v.name = std::move(name);
    v.mount_point = std::move(mount);
    return v;
}

// Checks how the level on show follows a new reading. A worse reading counts at once, while a
// better one has to be borne out by the reading before it.
TEST(VerdictRules, SettleRule) {
    struct Case {
        std::optional<L> shown, previous;
        L raw, expected;
    };
    // Columns are the level shown, the reading before, the new reading and the level expected. A
    // drop goes only as far as the worse of the last two readings: replaceSoon shown, then watch,
    // then good gives watch. With no earlier reading the shown level holds, so replaceSoon, none,
    // good stays replaceSoon. Having no data isn't a level to hold: a noData reading shows at
    // once, and a drive showing noData takes the next reading as it is, even where the one before
    // was replaceSoon.
    const Case cases[] = {
        {L::good, L::good, L::watch, L::watch},
        {L::watch, L::watch, L::good, L::watch},
        {L::watch, L::good, L::good, L::good},
        {L::replaceSoon, L::watch, L::good, L::watch},
        {L::replaceSoon, L::good, L::watch, L::watch},
        {std::nullopt, std::nullopt, L::good, L::good},
        {L::replaceSoon, std::nullopt, L::good, L::replaceSoon},
        {L::watch, L::good, L::noData, L::noData},
        {L::noData, L::replaceSoon, L::good, L::good},
        {L::good, std::nullopt, L::replaceSoon, L::replaceSoon},
        {L::replaceSoon, L::noData, L::good, L::good},
    };
    for (const auto& c : cases) {
        // The failure text gives shown/previous/raw, with "none" for an empty optional, so a
        // failing row can be found without counting.
        EXPECT_EQ(VerdictRules::settle(c.shown, c.previous, c.raw), c.expected)
            << (c.shown ? rawValue(*c.shown) : "none") << "/" << (c.previous ? rawValue(*c.previous) : "none") << "/"
            << rawValue(c.raw);
    }
}

// Checks which test in a drive's history speaks for it, and in what words. Only a completed test
// that has a result for files or free space is decisive. The newest of those wins, and a clean one
// leaves no finding.
TEST(VerdictRules, TestFinding) {
    using Tests = std::vector<TestRecord>;
    // A cancelled read with a count of 0 doesn't clear the 3 files found before it, and neither
    // does a failed one. Speed and file system checks are passed over, so the 2 bad blocks before
    // them still stand. The two decisive kinds share one verdict: a clean free-space test clears
    // the 2 unreadable files found earlier. A completed read test with no result finds nothing.
    // The counts of 1 and 1234 pin the singular and the thousands separator.
    const std::pair<Tests, std::optional<QString>> cases[] = {
        {{test(TestKind::readFiles, JobState::Completed, 3)}, "The read test found 3 files that can\u2019t be read."},
        {{test(TestKind::readFiles, JobState::Completed, 1)}, "The read test found 1 file that can\u2019t be read."},
        {{test(TestKind::readFiles, JobState::Completed, 1234)},
         "The read test found 1,234 files that can\u2019t be read."},
        {{test(TestKind::readFiles, JobState::Completed, 3), test(TestKind::readFiles, JobState::Completed, 0)},
         std::nullopt},
        {{test(TestKind::readFiles, JobState::Completed, 3), test(TestKind::readFiles, JobState::Cancelled, 0),
          test(TestKind::readFiles, JobState::Failed)},
         "The read test found 3 files that can\u2019t be read."},
        {{test(TestKind::freeSpace, JobState::Completed, std::nullopt, 1)},
         "The free-space test found 1 block that came back wrong."},
        {{test(TestKind::freeSpace, JobState::Completed, std::nullopt, 2), test(TestKind::speed, JobState::Completed),
          test(TestKind::fsCheck, JobState::Completed)},
         "The free-space test found 2 blocks that came back wrong."},
        {{test(TestKind::readFiles, JobState::Completed, 2),
          test(TestKind::freeSpace, JobState::Completed, std::nullopt, 0)},
         std::nullopt},
        {{test(TestKind::readFiles, JobState::Completed)}, std::nullopt},
        {{test(TestKind::speed, JobState::Completed), test(TestKind::fsCheck, JobState::Completed)}, std::nullopt},
        {{}, std::nullopt},
    };
    // The rows have no names, so the index is what tells a failing one apart.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(VerdictRules::testFinding(cases[i].first), cases[i].second) << "case " << i;
}

// The one rule by which a test's finding raises a level, whoever asks: the newest decisive test
// decides, and it only ever raises.
TEST(VerdictRules, ATestFindingRaisesToReplaceSoon) {
    // These lists have to outlive the table below, whose rows refer to them instead of holding
    // copies.
    const std::vector<TestRecord> none;
    const std::vector<TestRecord> found{test(TestKind::freeSpace, JobState::Completed, std::nullopt, 4)};
    const std::vector<TestRecord> cleared{test(TestKind::readFiles, JobState::Completed, 3),
                                          test(TestKind::readFiles, JobState::Completed, 0)};
    // The cancelled run carries a count of 0 and would clear the drive if its state were ignored.
    // The 3 files found before it must go on counting.
    const std::vector<TestRecord> stopped{test(TestKind::readFiles, JobState::Completed, 3),
                                          test(TestKind::readFiles, JobState::Cancelled, 0)};
    struct Case {
        L level;
        // A reference, so a row needs a named list; a list written out in the row would be gone by
        // the time the loop reads it.
        const std::vector<TestRecord>& tests;
        L expected;
    };
    // The cleared list leaves watch at watch: a clean test takes away its own finding, not what
    // the readings say. A finding lifts even noData, as a drive that hides its health can still
    // fail a test.
    const Case cases[] = {
        {L::noData, none, L::noData},          {L::good, none, L::good},
        {L::watch, cleared, L::watch},         {L::noData, found, L::replaceSoon},
        {L::good, found, L::replaceSoon},      {L::watch, stopped, L::replaceSoon},
        {L::replaceSoon, none, L::replaceSoon}, {L::replaceSoon, found, L::replaceSoon},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(VerdictRules::raised(cases[i].level, cases[i].tests), cases[i].expected) << "case " << i;
    // raisedLevel starts from the report's own verdict in place of a level handed in, and must
    // agree with raised: good with 4 bad blocks becomes replaceSoon, and watch with a cleared
    // history stays watch.
    EXPECT_EQ(VerdictRules::raisedLevel(report("good"), found), L::replaceSoon);
    EXPECT_EQ(VerdictRules::raisedLevel(report("watch"), cleared), L::watch);
}

// A change that is no reading raises at once but never lowers: only readings settle.
TEST(VerdictRules, ReraiseNeverLowers) {
    struct Case {
        std::optional<L> shown;
        L raised;
        std::optional<L> expected;
    };
    // The result is the worse of the two levels, with noData below good. With nothing shown, a
    // raise to noData leaves it empty, so a drive not yet judged doesn't turn into one without
    // health data; a raise to replaceSoon fills it.
    const Case cases[] = {
        {L::watch, L::good, L::watch},
        {L::replaceSoon, L::watch, L::replaceSoon},
        {L::watch, L::noData, L::watch},
        {std::nullopt, L::noData, std::nullopt},
        {L::good, L::replaceSoon, L::replaceSoon},
        {L::noData, L::replaceSoon, L::replaceSoon},
        {std::nullopt, L::replaceSoon, L::replaceSoon},
        {L::watch, L::watch, L::watch},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VerdictRules::reraise(c.shown, c.raised), c.expected)
            << (c.shown ? rawValue(*c.shown) : "none") << "/" << rawValue(c.raised);
}

// The first reason above info is taken in the report's own order, not the worst one: with info,
// watch and replace listed, the watch text "b" is the answer. A report with nothing but info has
// no reason to give.
TEST(VerdictRules, FirstReasonSkipsInfo) {
    EXPECT_EQ(VerdictRules::firstReason(report("watch", {{"info", "a"}, {"watch", "b"}, {"replace", "c"}})), "b");
    EXPECT_EQ(VerdictRules::firstReason(report("good", {{"info", "a"}})), std::nullopt);
}

// Checks the sentence shown under a level. It is put together from the tests' finding, the
// report's reason and the advice for that level, and a drive without data gets the most specific
// explanation there is.
TEST(VerdictRules, Sentences) {
    const QString usb =
        "This drive doesn\u2019t report health over USB. Many USB enclosures hide it from apps: their bridge doesn\u2019t "
        "pass health requests through. The drive may be perfectly fine.";
    const auto C = TemperatureUnit::celsius;
    const std::vector<TestRecord> none;
    const std::vector<TestRecord> badRead{test(TestKind::readFiles, JobState::Completed, 3)};
    const QString finding = "The read test found 3 files that can\u2019t be read.";
    const QString replace = "Back it up now and plan a replacement.";

    // The info reason "x" must not reach the sentence, which is built from the two values set
    // below.
    HealthReport good = report("good", {{"info", "x"}});
    good.values.percentage_used = 5;
    good.values.temperature_celsius = 31;
    // Neither wear nor temperature is set here, so there is nothing to follow the opening words,
    // and the watch reason keeps the sentence from claiming that no errors were reported. The
    // expected text is empty.
    HealthReport goodWithWatchReason = report("good", {{"watch", "y"}});
    HealthReport unavailable = report("unknown", {}, "none");
    unavailable.unavailable = Unavailable{"The enclosure hides SMART.", std::string("no passthrough")};
    // Keeps the message and drops the detail. On USB that decides the text: with a detail the
    // report's message is used, without one the general USB explanation takes its place.
    HealthReport unavailableNoDetail = unavailable;
    unavailableNoDetail.unavailable->detail.reset();
    const HealthReport worn = report("watch", {{"watch", "It has used 92 % of its rated life."}});
    const HealthReport condemned = report("replace_soon", {{"replace", "The drive reports media errors."}});
    // The engine's reason reads exactly like the test's finding, to show that the same words
    // aren't said twice. The c_str() pointer holds only until this statement ends.
    const HealthReport condemnedSameText = report("replace_soon", {{"replace", finding.toStdString().c_str()}});

    // The drives differ in what can explain missing data: a USB drive with a reason of its own,
    // the same one with a known bridge, a drive off USB with a reason, and a SATA drive with none.
    Drive onUsb;
    onUsb.interface = Interface::Usb;
    onUsb.health_support.reason = "USB bridges hide it.";
    Drive bridged = onUsb;
    bridged.health_support.bridge = BridgeFamily::Asmedia;
    Drive onVirtio;
    onVirtio.interface = Interface::Other;
    onVirtio.health_support.reason = "This bus doesn\u2019t pass health data on.";
    Drive bare;
    bare.interface = Interface::Sata;
    const QString general = "This drive doesn\u2019t report health data to apps. The drive may be perfectly fine.";

    struct Case {
        const char* name;
        HealthReport report;
        L level;
        std::vector<TestRecord> tests;
        QString expected;
        // Last, with a default, so rows that don't depend on the drive can leave it out. An empty
        // drive means one that isn't connected.
        std::optional<Drive> drive{};
    };
    // For replaceSoon the finding comes first, then the engine's reason, then the advice. The
    // level and the report can disagree: where the settle rule holds replaceSoon over a watch
    // report, the reason "w" is left out, since it doesn't explain the level shown, and the advice
    // stands alone.
    const Case cases[] = {
        {"good", good, L::good, none, "No errors reported. 5 % of its rated life used. 31 \u00B0C now."},
        {"good with a watch reason", goodWithWatchReason, L::good, none, ""},
        {"no data with detail", unavailable, L::noData, none, "The enclosure hides SMART.", onUsb},
        {"no data without detail, on USB", unavailableNoDetail, L::noData, none, usb, onUsb},
        {"no data without unavailable, on USB", report("unknown"), L::noData, none, usb, onUsb},
        // A bridge whose tunnel failed: the engine's words say which and what failed.
        {"no data without detail, behind a bridge", unavailableNoDetail, L::noData, none, "The enclosure hides SMART.",
         bridged},
        // Off USB the report's own reason speaks, then the drive's health support, then the
        // general words: never the USB text.
        {"no data without detail, off USB", unavailableNoDetail, L::noData, none, "The enclosure hides SMART.",
         onVirtio},
        {"no data without detail, not connected", unavailableNoDetail, L::noData, none, "The enclosure hides SMART."},
        {"no data without unavailable, off USB", report("unknown"), L::noData, none,
         "This bus doesn\u2019t pass health data on.", onVirtio},
        {"no data, nothing said anywhere", report("unknown"), L::noData, none, general, bare},
        {"no data, not connected, nothing said", report("unknown"), L::noData, none, general},
        {"watch", worn, L::watch, none, "It has used 92 % of its rated life. Keep a current backup."},
        {"watch without reason", report("watch"), L::watch, none, "Keep a current backup."},
        {"engine condemns", condemned, L::replaceSoon, none, "The drive reports media errors. " + replace},
        {"engine condemns, test found", condemned, L::replaceSoon, badRead,
         finding + " The drive reports media errors. " + replace},
        {"engine condemns with the finding's own words", condemnedSameText, L::replaceSoon, badRead,
         finding + " " + replace},
        {"raised by a test", report("good"), L::replaceSoon, badRead, finding + " " + replace},
        {"held by the settle rule", report("watch", {{"watch", "w"}}), L::replaceSoon, none, replace},
        {"no health source, test found", report("unknown", {}, "none"), L::replaceSoon, badRead,
         finding + " " + replace},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VerdictRules::sentence(c.report, c.level, c.tests, C, c.drive), c.expected) << c.name;
}

// Checks the name a drive gets when the user gave none: the system volume's name for an internal
// drive, otherwise vendor and model.
TEST(VerdictRules, AutoName) {
    Drive internal;
    internal.internal = true;
    internal.model = "APPLE SSD AP0512Z";
    internal.volumes = {volume("disk3s1", Volume::Kind::ContainerVolume, "Macintosh HD - Data"),
                        volume("disk3s5", Volume::Kind::ContainerVolume, "Macintosh HD")};
    // The role picks the volume, not its place in the list: "Macintosh HD - Data" comes first but
    // has no System role.
    internal.volumes[1].roles = std::vector<std::string>{"System"};
    EXPECT_EQ(VerdictRules::autoName(internal), "Macintosh HD");
    // With the system volume unnamed the name falls back to the model, not to the other volume,
    // which still has a name.
    internal.volumes[1].name.reset();
    EXPECT_EQ(VerdictRules::autoName(internal), "APPLE SSD AP0512Z");

    Drive external;
    external.model = "PSSD T7";
    external.vendor = "Samsung";
    EXPECT_EQ(VerdictRules::autoName(external), "Samsung PSSD T7");
    // A model that already starts with the vendor doesn't get it twice. The comparison ignores
    // case, so "samsung pssd" below stays as it is too.
    external.model = "Samsung PSSD T7";
    EXPECT_EQ(VerdictRules::autoName(external), "Samsung PSSD T7");
    external.model = "samsung pssd";
    EXPECT_EQ(VerdictRules::autoName(external), "samsung pssd");
    // Tabs and spaces around either part are trimmed, and a vendor of nothing but white space
    // counts as none, so no stray space is left in front of the model.
    external.model = " \tPSSD T7\t ";
    external.vendor = " \t ";
    EXPECT_EQ(VerdictRules::autoName(external), "PSSD T7");
    external.vendor = "\tWD ";
    EXPECT_EQ(VerdictRules::autoName(external), "WD PSSD T7");
}

// The name a drive is shown by: the user's over the first one, a record's over what the drive
// would be called now, and the key when nothing is known. Disk images are never listed.
TEST(VerdictRules, ShownNameAndListing) {
    Drive drive;
    drive.key = "PSSD T7|S123";
    drive.model = "PSSD T7";
    drive.vendor = "Samsung";
    DriveRecord named;
    named.autoName = "First Name";
    named.customName = "Backups";
    DriveRecord unnamed;
    unnamed.autoName = "First Name";
    struct Case {
        const char* name;
        // Points at the records above, which must outlive the table; nullptr stands for a drive
        // that has no record.
        const DriveRecord* record;
        std::optional<Drive> drive;
        QString shown;
    };
    const Case cases[] = {
        {"the user's name", &named, drive, "Backups"},
        {"the name it got first, not today's", &unnamed, drive, "First Name"},
        {"a record without the drive", &unnamed, std::nullopt, "First Name"},
        {"the drive without a record", nullptr, drive, "Samsung PSSD T7"},
        {"neither", nullptr, std::nullopt, "PSSD T7|S123"},
    };
    for (const Case& c : cases) EXPECT_EQ(VerdictRules::shownName(drive.key, c.record, c.drive), c.shown) << c.name;
    // recordName works from the record alone and keeps the same order: "Backups" wins over "First
    // Name".
    EXPECT_EQ(VerdictRules::recordName(named), "Backups");

    EXPECT_TRUE(VerdictRules::lists(drive));
    // The table holds copies of the drive made before this change, and only the listing check sees
    // the virtual one.
    drive.is_virtual = true;
    EXPECT_FALSE(VerdictRules::lists(drive));
}

// Checks which volumes the user is shown and which of those a test can run on.
TEST(VerdictRules, UserAndTestVolumes) {
    Drive d;
    // Two of the nine pass. The rest fall out for being hidden, being a container or a snapshot,
    // or having no name, where an empty name counts as none. The flags below go by position, so a
    // volume added in the middle shifts them.
    d.volumes = {
        volume("nvme0n1p2", Volume::Kind::Partition, "debian", "/"),
        volume("nvme0n1p1", Volume::Kind::Partition, "EFI system partition", "/boot/efi"),
        volume("disk3", Volume::Kind::Container, "Container"),
        volume("sda1", Volume::Kind::Partition, std::nullopt, "/media/x"),
        volume("sda2", Volume::Kind::Partition, "", "/media/y"),
        volume("sda3", Volume::Kind::Partition, "Boot"),
        volume("sda4", Volume::Kind::Partition, "Stick", "/media/Stick"),
        volume("disk3s4", Volume::Kind::Snapshot, "Snap", "/"),
        volume("disk3s6", Volume::Kind::ContainerVolume, "Recovery"),
    };
    d.volumes[1].hidden = true;  // the engine says which are the system's
    d.volumes[5].hidden = true;
    d.volumes[8].hidden = true;
    std::vector<std::string> names;
    for (const auto& v : VerdictRules::userVolumes(d)) names.push_back(v.device_name);
    EXPECT_EQ(names, (std::vector<std::string>{"nvme0n1p2", "sda4"}));
    // "Stick" loses its mount point and with it its place among the test volumes: a test works
    // through mounted files, so the root volume is the only one left.
    d.volumes[6].mount_point.reset();
    names.clear();
    for (const auto& v : VerdictRules::testVolumes(d)) names.push_back(v.device_name);
    EXPECT_EQ(names, (std::vector<std::string>{"nvme0n1p2"}));
}

// Checks the sums over a drive's volumes. DriveSpace holds used, size, free and reserved, in that
// order.
TEST(VerdictRules, SpaceCountsEachContainerOnce) {
    Drive d;
    d.volumes = {volume("disk3", Volume::Kind::Container, "Container"),
                 volume("disk3s1", Volume::Kind::ContainerVolume, "Macintosh HD", "/"),
                 volume("disk3s5", Volume::Kind::ContainerVolume, "Data", "/System/Volumes/Data"),
                 volume("disk3s6", Volume::Kind::Snapshot, "snap", "/snap"),
                 volume("disk4s1", Volume::Kind::Partition, "Stick", "/Volumes/Stick")};
    // Volumes of one container share its space, so the 200 free that both report is counted once,
    // against the container's 500: 300 used. The stick adds 50 to the size, 60 to the free space
    // and 0 used. Together that is 300 used, 550 in size and 260 free.
    d.volumes[0].size = 500;
    for (auto* v : {&d.volumes[1], &d.volumes[2]}) {
        v->parent = "disk3";
        v->size = 100;
        v->free = 200;
    }
    // Figures large enough to show in the sums if the snapshot, although mounted, were counted.
    d.volumes[3].free = 0;
    d.volumes[3].size = 1000;
    d.volumes[4].size = 50;
    d.volumes[4].free = 60;  // more free than size: used never below 0
    EXPECT_EQ(VerdictRules::space(d), (DriveSpace{300, 550, 260, 0}));

    // The parent "disk3" now matches no listed volume. The two volumes still count as one, with a
    // size of 100: 100 less 200 free gives 0 used, and 100 plus the stick's 50 gives 150. The free
    // space is 260 as before.
    d.volumes[0].device_name = "disk9";  // the container isn't listed: the volume's own size
    EXPECT_EQ(VerdictRules::space(d), (DriveSpace{0, 150, 260, 0}));

    // Where the engine gives df's figures they are taken as they are: what only root may write is
    // its own part, never used, and the size is the file system's, not the partition's.
    Drive ext4;
    ext4.volumes = {volume("sda2", Volume::Kind::Partition, "275 GB Volume", "/"),
                    volume("sda3", Volume::Kind::Partition, "Home", "/home")};
    // The size comes from the parts, 25 used + 231 free + 14 reserved = 270, not from the
    // partition's 275. Working out used as size less free would give 44 and count the reserve and
    // the file system's own overhead as the user's data.
    ext4.volumes[0].size = 275;
    ext4.volumes[0].used = 25;
    ext4.volumes[0].reserved = 14;
    ext4.volumes[0].free = 231;
    ext4.volumes[1].size = 100;
    ext4.volumes[1].used = 40;
    ext4.volumes[1].free = 58;  // no reserve; the partition is larger than its file system
    // The home volume adds 40 used and 58 free, so 98 in size. The drive's sums are 65 used, 289
    // free and 14 reserved, which again add up to its size of 368.
    EXPECT_EQ(VerdictRules::volumeSpace(ext4.volumes[0], ext4.volumes), (DriveSpace{25, 270, 231, 14}));
    EXPECT_EQ(VerdictRules::space(ext4), (DriveSpace{65, 368, 289, 14}));

    // With no volume mounted there is no answer at all, not a row of zeros, even though this one
    // has a size and a free figure.
    Drive unmounted;
    unmounted.volumes = {volume("disk5s1", Volume::Kind::Partition, "X")};
    unmounted.volumes[0].size = 100;
    unmounted.volumes[0].free = 10;
    EXPECT_EQ(VerdictRules::space(unmounted), std::nullopt);

    // Extreme figures must neither wrap nor overflow. The negative free space counts as 0, each
    // volume then has its whole size used, and adding the two stops at the largest 64-bit value.
    Drive huge;
    huge.volumes = {volume("a", Volume::Kind::Partition, "A", "/a"), volume("b", Volume::Kind::Partition, "B", "/b")};
    for (auto& v : huge.volumes) {
        v.size = std::numeric_limits<std::int64_t>::max();
        v.free = std::numeric_limits<std::int64_t>::min();
    }
    EXPECT_EQ(VerdictRules::space(huge),
              (DriveSpace{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), 0, 0}));
}

// One drive is changed step by step, so each check also shows which property wins: removable stays
// set from the second step on, yet the SD card and Thunderbolt glyphs ignore it, and internal wins
// over the Thunderbolt interface.
TEST(VerdictRules, BusGlyph) {
    Drive d;
    d.interface = Interface::Usb;
    EXPECT_EQ(VerdictRules::busGlyph(d), "externaldrive");
    d.removable = true;
    EXPECT_EQ(VerdictRules::busGlyph(d), "mediastick");
    d.interface = Interface::SdCard;
    EXPECT_EQ(VerdictRules::busGlyph(d), "sdcard");
    d.interface = Interface::Thunderbolt;
    EXPECT_EQ(VerdictRules::busGlyph(d), "externaldrive.connected.to.line.below");
    d.internal = true;
    EXPECT_EQ(VerdictRules::busGlyph(d), "internaldrive");
}

// One warning temperature per drive, the verdict's, as the engine's report carries it: the
// chart's line, the tile and its "own limit" all read it from there.
TEST(VerdictRules, TemperatureLimitIsTheVerdicts) {
    // Stands in for the file's report() inside this test. The limit argument is the one the
    // verdict used, identify is what an NVMe drive states about itself; identify has no effect
    // unless nvme is set.
    auto report = [](std::optional<std::int32_t> limit, std::optional<std::int32_t> identify, bool nvme) {
        HealthReport r;
        if (nvme) {
            r.nvme.emplace();
            if (identify) r.nvme->identify.emplace().warning_temp_celsius = identify;
        } else {
            r.ata.emplace();
        }
        if (limit) r.temperature_limits = zelvar::verdict::TemperatureLimits{*limit, std::nullopt};
        return r;
    };
    struct Case {
        const char* name;
        HealthReport report;
        std::optional<TemperatureLimit> limit;
    };
    // The flag says whether the limit is the drive's own. It is true for 84 against a stated 84.
    // With 70 judged and 30 stated the judged limit stands and the flag is false, and a drive
    // without an NVMe part never sets it.
    const Case cases[] = {
        {"hard disk", report(55, std::nullopt, false), TemperatureLimit{55, false}},
        {"ATA SSD", report(70, std::nullopt, false), TemperatureLimit{70, false}},
        {"NVMe with its own", report(84, 84, true), TemperatureLimit{84, true}},
        {"NVMe with an implausible own", report(70, 30, true), TemperatureLimit{70, false}},
        {"nothing judged", report(std::nullopt, std::nullopt, false), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(VerdictRules::temperatureLimit(&c.report), c.limit) << c.name;
    // No report gives no limit, so a caller may pass nullptr for a drive that hasn't been read.
    EXPECT_EQ(VerdictRules::temperatureLimit(nullptr), std::nullopt);
}

TEST(VerdictRules, PowerOnTime) {
    // Hours are used up to 23, then days: two decimals below ten days, whole days from there on.
    // 100 hours are 4.17 days and 239 are 9.96, while 2510 hours, 104.58 days, are cut to 104 and
    // not rounded up. The largest value has to come out exact to the last digit, which a double
    // couldn't hold.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "Less than an hour"},
        {1, "1 hour"},
        {5, "5 hours"},
        {23, "23 hours"},
        {24, "1.00 days"},
        {100, "4.17 days"},
        {239, "9.96 days"},
        {240, "10 days"},
        {2510, "104 days"},
        {240000, "10,000 days"},
        {std::numeric_limits<std::uint64_t>::max(), "768,614,336,404,564,650 days"},
    };
    for (const auto& [hours, expected] : cases) EXPECT_EQ(VerdictRules::powerOn(hours), expected) << hours;
}

TEST(VerdictRules, DriveStateTitles) {
    // Asleep and Not connected carry the last known level, but the title tells the state and not
    // that level: a sleeping drive last judged replaceSoon reads "Asleep".
    const std::pair<DriveState, const char*> cases[] = {
        {{DriveState::Verdict{L::noData}}, "No health data"},
        {{DriveState::Verdict{L::good}}, "Good"},
        {{DriveState::Verdict{L::watch}}, "Watch"},
        {{DriveState::Verdict{L::replaceSoon}}, "Replace soon"},
        {{DriveState::Asleep{std::nullopt, L::replaceSoon}}, "Asleep"},
        {{DriveState::Failed{"x"}}, "Couldn\u2019t read health data"},
        {{DriveState::NotConnected{QDateTime::currentDateTimeUtc(), L::good}}, "Not connected"},
        {{DriveState::Checking{}}, "Checking\u2026"},
    };
    for (const auto& [state, title] : cases) EXPECT_EQ(state.title(), QString(title));
    // Both have the same title, so equality has to look at the message too; otherwise a change of
    // error would pass for no change.
    EXPECT_NE(DriveState{DriveState::Failed{"a"}}, DriveState{DriveState::Failed{"b"}});
}

TEST(Temperature, Format) {
    // Fahrenheit is rounded to the nearest whole degree: 37 gives 98.6 and shows 99, -1 gives 30.2
    // and shows 30. The largest input shows one more than it is, as the value passes through a
    // double, which can't hold 2^63 - 1 and takes 2^63.
    const std::tuple<TemperatureUnit, std::int64_t, const char*> cases[] = {
        {TemperatureUnit::celsius, 31, "31 \u00B0C"},
        {TemperatureUnit::celsius, 100, "100 \u00B0C"},
        {TemperatureUnit::celsius, -4, "-4 \u00B0C"},
        {TemperatureUnit::fahrenheit, 37, "99 \u00B0F"},
        {TemperatureUnit::fahrenheit, -1, "30 \u00B0F"},
        {TemperatureUnit::fahrenheit, 0, "32 \u00B0F"},
        {TemperatureUnit::fahrenheit, -18, "0 \u00B0F"},  // -0.4 rounds to 0, never "-0"
        {TemperatureUnit::fahrenheit, -20, "-4 \u00B0F"},
        {TemperatureUnit::celsius, std::numeric_limits<std::int64_t>::max(), "9223372036854775808 \u00B0C"},
    };
    for (const auto& [unit, celsius, expected] : cases) EXPECT_EQ(Temperature::format(unit, celsius), expected);
}

TEST(Temperature, CurrentFollowsThePreferenceThenTheLocale) {
    // Must come before the preferences, so that they open in the test's own folder.
    DataDir data;  // preferences in a suite of their own
    Preferences prefs;
    // A stored unit would win over the locale, so it has to be gone before the locale can be
    // checked.
    prefs.remove(Prefs::kTemperatureUnit);
    EXPECT_EQ(Temperature::current(prefs), TemperatureUnit::fahrenheit);  // en_US
    // The default locale belongs to the whole process, so it is put back to the United States
    // further down for the tests that run afterwards.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    EXPECT_EQ(Temperature::current(prefs), TemperatureUnit::celsius);
    prefs.set(Prefs::kTemperatureUnit, QStringLiteral("fahrenheit"));
    EXPECT_EQ(Temperature::current(prefs), TemperatureUnit::fahrenheit);
    // Celsius is now checked against a locale that would give Fahrenheit, so the preference is
    // seen to win in both directions.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    prefs.set(Prefs::kTemperatureUnit, QStringLiteral("celsius"));
    EXPECT_EQ(Temperature::current(prefs), TemperatureUnit::celsius);
    // An unknown unit counts as none and the locale decides again, which is Fahrenheit here only
    // because the United States locale was set above.
    prefs.set(Prefs::kTemperatureUnit, QStringLiteral("kelvin"));
    EXPECT_EQ(Temperature::current(prefs), TemperatureUnit::fahrenheit);
    prefs.store()->clear();
}

}  // namespace
}  // namespace halvora::model_verdict_test
