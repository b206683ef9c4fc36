// SPDX-License-Identifier: GPL-3.0-or-later
// The tests sheet's rules with their exact texts, in an English locale and UTC: the plan's
// defaults, blockers, order and estimate; what a drive in trouble opens with; the running and
// finished views' texts and when cancelling a run asks first; the results sheet's choice of records
// and every result view's items.
#include <gtest/gtest.h>

#include <limits>

#include "Views/CancelQuestion.hpp"
#include "ViewRules/ResultRules.hpp"
#include "ViewRules/TestsSheetRules.hpp"
#include "app_tests/model_support.hpp"
#include "app_tests/page_samples.hpp"

namespace halvora::views_sheet_rules_test {
namespace {

using namespace TestPlanRules;
using Item = ResultRules::Item;
using Type = Item::Type;

// Binary unit, 2^30 bytes. The sizes the sheet offers are multiples of it, while free space and
// amounts of data in the tests are often decimal, so 900'000'000 bytes counts as less than one of
// these.
constexpr std::int64_t GiB = 1'073'741'824;
// Every date and age in the tests is counted from this fixed moment, so no expected text depends
// on the day of the run. Thirty days earlier is Feb 12, which the speed test's comparison line
// relies on, and the minutes show up as 9:26 AM in a section title.
const QDateTime kNow = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53), Qt::UTC);

// Builds a mounted volume of a constant 1 TB, so the used space follows from the free space alone:
// 800 GB free means 200 GB used. A missing name and an unknown free space are passed as nullopt,
// which the rules must tell apart from an empty name and from zero bytes.
Volume makeVolume(const char* bsd, std::optional<const char*> name, const char* mount, std::optional<std::int64_t> free,
                  bool writable = true) {
    return pages::volume({.bsd = bsd,
                          .name = name ? std::optional<std::string>(*name) : std::nullopt,
                          .mount = mount,
                          .size = 1'000'000'000'000,
                          .free = free,
                          .writable = writable});
}

// Leaves everything but the internal flag and the volumes the same, so a difference between two
// drives' texts comes from those two alone. Capacity and connection come from the sample builder's
// own values.
Drive drive(bool internal, std::vector<Volume> volumes) {
    return pages::drive({.key = "K", .model = "Disk", .internal = internal, .volumes = std::move(volumes)});
}

// Reduces a plan to its kinds in plan order, so one comparison checks both which tests are in it
// and how they are sorted.
std::vector<TestKind> kinds(const std::vector<PlannedTest>& plan) {
    std::vector<TestKind> out;
    for (const auto& t : plan) out.push_back(t.kind);
    return out;
}

// Checks how the free space of the picked volume sets the first ticks and sizes. With 5 GiB free,
// a 4 GiB free-space test would leave just 1 GiB, so 1 GiB is chosen; with 7 GiB free it leaves 3
// GiB and 4 GiB is chosen. The speed file grows from a quarter GiB to a full one somewhere between
// 7 and 9 GiB free.
TEST(TestPlan, DefaultsFollowThePickedVolume) {
    struct Case {
        const char* name;
        // An unknown amount is treated like too little: the speed test loses its tick and the
        // free-space size falls to the smallest, just as with 900 MB free.
        std::optional<std::int64_t> free;
        bool speedTicked;
        // With the speed test unticked, its size still has a value, 1 GiB in both such cases, so
        // the size choice isn't blank if the user ticks the test by hand.
        std::int64_t speedSize, freeSize;
    };
    const Case cases[] = {
        {"500 GB", 500'000'000'000, true, GiB, 4 * GiB},
        {"5 GiB", 5 * GiB, true, GiB / 4, GiB},
        {"7 GiB", 7 * GiB, true, GiB / 4, 4 * GiB},
        {"9 GiB", 9 * GiB, true, GiB, 4 * GiB},
        {"900 MB", 900'000'000, false, GiB, GiB},
        {"free unknown", std::nullopt, false, GiB, GiB},
    };
    for (const auto& c : cases) {
        // The first volume is read-only with a single byte free, so a rule that took the first
        // one, or measured its free space, would fail in every case here.
        const std::vector<Volume> volumes{makeVolume("disk3s1", "Macintosh HD", "/", 1, false),
                                          makeVolume("disk3s5", "Data", "/System/Volumes/Data", c.free)};
        PlanState state;
        applyDefaults(state, volumes);
        EXPECT_EQ(state.chosen.count(TestKind::speed) == 1, c.speedTicked) << c.name;
        EXPECT_EQ(state.speedSize, c.speedSize) << c.name;
        EXPECT_EQ(state.freeSize, c.freeSize) << c.name;
        // All kinds are asked, ticked or not: a kind the user ticks later must already have the
        // same picked volume. The result is dereferenced at once, so a volume has to be found for
        // each kind.
        for (const TestKind kind : allTestKinds) EXPECT_EQ(volume(state, kind, volumes)->device_name, "disk3s5") << c.name;
    }

    // The first writable volume, else the first.
    PlanState state;
    // Both volumes have the same 10 GiB free, so only being writable can make the second one win
    // over the first.
    const std::vector<Volume> external{makeVolume("disk6s1", "RO", "/Volumes/RO", 10 * GiB, false),
                                       makeVolume("disk6s2", "RW", "/Volumes/RW", 10 * GiB)};
    applyDefaults(state, external);
    EXPECT_EQ(state.volumeID.at(TestKind::fsCheck), "disk6s2");
    state = {};
    // With the read-only volume alone there is still a choice, since a test that only reads can
    // run on it.
    applyDefaults(state, {external[0]});
    EXPECT_EQ(state.volumeID.at(TestKind::readFiles), "disk6s1");

    // Nothing mounted: no volume, no speed test, the smallest free-space size, nothing planned.
    state = {};
    // A choice left over from a volume that is no longer there. The defaults must remove it and
    // not just leave it unused, which is why the whole map is expected to be empty afterwards.
    state.volumeID[TestKind::speed] = "gone";
    applyDefaults(state, {});
    EXPECT_TRUE(state.volumeID.empty());
    EXPECT_EQ(state.chosen, (std::set<TestKind>{TestKind::readFiles}));
    EXPECT_EQ(state.freeSize, GiB);
    // The read test stays ticked but is blocked, so the plan comes out empty. The note then has
    // two possible causes to tell apart: a tick without a volume asks for a volume, and no tick at
    // all asks for a tick.
    EXPECT_EQ(blocker(state, TestKind::readFiles, {}), "No mounted volume");
    EXPECT_TRUE(plan(state, {}).empty());
    EXPECT_EQ(emptyPlanNote(state), "Choose a volume");
    state.chosen.clear();
    EXPECT_EQ(emptyPlanNote(state), "Tick a test");
}

// Runs each case through both the blocker and the plan, because they must agree: a test with a
// blocker is left out of the plan, and one without is in it.
TEST(TestPlan, Blockers) {
    struct Case {
        const char* name;
        Volume volume;
        TestKind kind;
        // Size picked for the free-space test, in bytes; 0 stands for all free space. The other
        // kinds don't depend on it here, so their rows just carry 1 GiB.
        std::int64_t freeSize;
        std::optional<QString> blocker;
    };
    const Volume readOnly = makeVolume("disk7s1", "STICK", "/Volumes/STICK", 10 * GiB, false);
    // One byte short of 1 GiB and read-only as well, so two blockers apply to a speed test. The
    // expected text shows which goes first: the missing space is named, not the read-only mount.
    const Volume readOnlyFull = makeVolume("disk7s1", "STICK", "/Volumes/STICK", GiB - 1, false);
    // Read-only like the stick, but mounted at the root. Here the writing tests aren't blocked, so
    // the rule has to look at the mount point as well as the writable flag.
    const Volume root = makeVolume("disk3s1", "Macintosh HD", "/", 10 * GiB, false);
    // The file-system check is offered only where its checker can judge the volume as mounted.
    const auto mounted = [](const char* fs, bool writable) {
        // The 10 GiB free rules out a lack of space as the reason, so only the file system and the
        // way it is mounted decide these cases.
        Volume v = makeVolume("sda2", "Home", "/home", 10 * GiB, writable);
        v.filesystem = fs;
        return v;
    };
    // Shared text for the file systems that can be judged only when mounted read-only; %1 takes
    // the file system's name. Btrfs has its own text, since a read-only mount isn't enough for it.
    const QString writing = "\u201CHome\u201D is mounted for writing, and its %1 file system can\u2019t be judged while "
                            "it may change: check it from a live system, or mount it read-only";
    // The size cases fix how much must stay free after the test. With 17 GiB free, a 16 GiB test
    // leaves 1 GiB and is refused; with 18 GiB it leaves 2 GiB and runs. With 2 GiB free, a 1 GiB
    // test leaves 1 GiB and is refused again. The two ends of the 64-bit range are there because
    // subtracting from the smallest value would overflow, which is undefined for signed integers.
    const Case cases[] = {
        {"ext4 mounted for writing, check", mounted("ext4", true), TestKind::fsCheck, GiB, writing.arg("ext4")},
        {"xfs mounted for writing, check", mounted("xfs", true), TestKind::fsCheck, GiB, writing.arg("xfs")},
        {"ext4 mounted read-only, check", mounted("ext4", false), TestKind::fsCheck, GiB, std::nullopt},
        {"btrfs mounted read-only, check", mounted("btrfs", false), TestKind::fsCheck, GiB,
         "\u201CHome\u201D is mounted, and its btrfs file system can only be checked unmounted: check it from a "
         "live system"},
        {"vfat mounted for writing, check", mounted("vfat", true), TestKind::fsCheck, GiB, writing.arg("vfat")},
        {"exfat mounted read-only, check", mounted("exfat", false), TestKind::fsCheck, GiB, std::nullopt},
        {"no checker known, check", mounted("zfs", true), TestKind::fsCheck, GiB, std::nullopt},
        {"read-only, free space", readOnly, TestKind::freeSpace, GiB, "\u201CSTICK\u201D is read-only"},
        {"read-only, speed", readOnly, TestKind::speed, GiB, "\u201CSTICK\u201D is read-only"},
        {"read-only and full, speed", readOnlyFull, TestKind::speed, GiB,
         "Not enough free space on \u201CSTICK\u201D for the test file"},
        {"read-only, read test", readOnly, TestKind::readFiles, GiB, std::nullopt},
        {"read-only, check", readOnly, TestKind::fsCheck, GiB, std::nullopt},
        {"the startup volume", root, TestKind::freeSpace, GiB, std::nullopt},
        {"the startup volume, speed", root, TestKind::speed, GiB, std::nullopt},
        {"17 GiB free, 16 GB", makeVolume("d", "Work", "/Volumes/Work", 17 * GiB), TestKind::freeSpace, 16 * GiB,
         "Not enough free space on \u201CWork\u201D for that size"},
        {"17 GiB free, all free space", makeVolume("d", "Work", "/Volumes/Work", 17 * GiB), TestKind::freeSpace, 0,
         std::nullopt},
        {"18 GiB free, 16 GB", makeVolume("d", "Work", "/Volumes/Work", 18 * GiB), TestKind::freeSpace, 16 * GiB,
         std::nullopt},
        // Nearly full: free minus the reserve is negative, never a huge unsigned number.
        {"1 GiB free, 4 GB", makeVolume("d", "Work", "/Volumes/Work", GiB), TestKind::freeSpace, 4 * GiB,
         "Not enough free space on \u201CWork\u201D for that size"},
        {"2 GiB free, 1 GB", makeVolume("d", "Work", "/Volumes/Work", 2 * GiB), TestKind::freeSpace, GiB,
         "Not enough free space on \u201CWork\u201D for that size"},
        {"free unknown", makeVolume("d", "Work", "/Volumes/Work", std::nullopt), TestKind::freeSpace, GiB,
         "Not enough free space on \u201CWork\u201D for that size"},
        {"free at the bottom of the range", makeVolume("d", "Work", "/Volumes/Work", std::numeric_limits<std::int64_t>::min()),
         TestKind::freeSpace, GiB, "Not enough free space on \u201CWork\u201D for that size"},
        {"free at the top of the range", makeVolume("d", "Work", "/Volumes/Work", std::numeric_limits<std::int64_t>::max()),
         TestKind::freeSpace, 16 * GiB, std::nullopt},
        {"speed, just under 1 GiB", makeVolume("d", "Work", "/Volumes/Work", GiB - 1), TestKind::speed, GiB,
         "Not enough free space on \u201CWork\u201D for the test file"},
        {"no name", makeVolume("d", std::nullopt, "/Volumes/X", 0), TestKind::speed, GiB,
         "Not enough free space on \u201C\u201D for the test file"},
    };
    for (const auto& c : cases) {
        // No volume is chosen in the state, so the rules fall back on the one volume handed in.
        // Only the size and the single tick vary.
        PlanState state;
        state.freeSize = c.freeSize;
        state.chosen = {c.kind};
        EXPECT_EQ(blocker(state, c.kind, {c.volume}), c.blocker) << c.name;
        // The plan holds at most the one ticked test, so its length says directly whether the
        // blocker took effect: 0 when there is one, 1 when there is none.
        EXPECT_EQ(plan(state, {c.volume}).size(), c.blocker ? 0u : 1u) << c.name;
    }
}

// A ticked test that can't run is said where Start is, not only in its own section.
TEST(TestPlan, TickedTestsThatCantRunAreSaid) {
    // Plenty of space and writable, so reading and speed can run. The check alone is blocked, by
    // the ext4 volume being mounted for writing.
    Volume home = makeVolume("sda2", "Home", "/home", 500 * GiB);
    home.filesystem = "ext4";
    // Read-only with enough space, so both writing tests are blocked while the read test can still
    // run and must not be named in the note.
    const Volume stick = makeVolume("sdb1", "STICK", "/media/STICK", 10 * GiB, false);
    struct Case {
        const char* name;
        // A set doesn't keep the order it was written in, so the note needs an order of its own.
        // It names the free-space test before the speed test, as the plan does, and capitalizes
        // just the first name.
        std::set<TestKind> chosen;
        std::vector<Volume> volumes;
        std::optional<QString> note;
    };
    const Case cases[] = {
        {"all can run", {TestKind::readFiles, TestKind::speed}, {home}, std::nullopt},
        {"the check can't", {TestKind::readFiles, TestKind::fsCheck}, {home}, "Filesystem check can\u2019t run as chosen"},
        {"two can't", {TestKind::speed, TestKind::freeSpace, TestKind::readFiles}, {stick},
         "Free-space test and speed test can\u2019t run as chosen"},
        {"nothing mounted: said first, apart", {TestKind::readFiles}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        PlanState state;
        state.chosen = c.chosen;
        // A size small enough for the stick's 10 GiB, which leaves the read-only mount as the
        // reason the free-space test can't run.
        state.freeSize = GiB;
        EXPECT_EQ(blockedNote(state, c.volumes), c.note) << c.name;
    }
}

// Checks that the plan has its own order, reading first and the file-system check last, and that
// each planned test carries its own volume and size. The order matters beyond this test, as the
// running view finds the current test by its index in this list.
TEST(TestPlan, OrderVolumesAndSizes) {
    const std::vector<Volume> volumes{makeVolume("disk4s1", "Work", "/Volumes/Work", 100 * GiB),
                                      makeVolume("disk4s2", "Media", "/Volumes/Media", 100 * GiB)};
    PlanState state;
    state.chosen = {TestKind::fsCheck, TestKind::speed, TestKind::freeSpace, TestKind::readFiles};
    // Only this kind is moved to the second volume. The others must not follow it, so the read
    // test is still expected on disk4s1.
    state.volumeID[TestKind::speed] = "disk4s2";
    state.volumeID[TestKind::fsCheck] = "gone";  // falls back on the first volume
    state.speedSize = GiB / 4;
    const auto tests = plan(state, volumes);
    EXPECT_EQ(kinds(tests), (std::vector<TestKind>{TestKind::readFiles, TestKind::freeSpace, TestKind::speed,
                                                   TestKind::fsCheck}));
    EXPECT_EQ(tests[0].volume.device_name, "disk4s1");
    // Kinds without a size choice carry 0, and their list of size options is empty. The free-space
    // test gets 4 GiB without the state being touched, the size a new state starts with.
    EXPECT_EQ(tests[0].size, 0);
    EXPECT_EQ(tests[1].size, 4 * GiB);
    EXPECT_EQ(tests[2].volume.device_name, "disk4s2");
    EXPECT_EQ(tests[2].size, GiB / 4);
    EXPECT_EQ(tests[3].volume.device_name, "disk4s1");

    EXPECT_EQ(sizeLabel(TestKind::freeSpace), "Test");
    EXPECT_EQ(sizeLabel(TestKind::speed), "File size");
    ASSERT_EQ(sizeOptions(TestKind::freeSpace).size(), 4u);
    EXPECT_EQ(sizeOptions(TestKind::freeSpace)[3].label, "All free space");
    // The sizes are binary although the labels count in GB: 16 × 1,073,741,824 is 17,179,869,184
    // bytes, and the smallest speed file, a quarter of a GiB, is 268,435,456.
    EXPECT_EQ(sizeOptions(TestKind::freeSpace)[2].bytes, 17'179'869'184);
    EXPECT_EQ(sizeOptions(TestKind::speed)[0].bytes, 268'435'456);
    EXPECT_TRUE(sizeOptions(TestKind::readFiles).empty());
    // A volume without a name is listed by its device name, so the picker has no blank entry. The
    // blockers' texts don't do this; there the quotes stay empty.
    EXPECT_EQ(volumeTitle(makeVolume("disk9s1", std::nullopt, "/x", 0)), "disk9s1");
}

// Checks the estimate in seconds and the footer that adds the estimates up: a 220 GB read at 720 s
// and a check at 60 s make 780 s, shown as 13 minutes. The footer's last words are the same for
// one test and for several; only the count changes from test to tests.
TEST(TestPlan, EstimateAndFooter) {
    const Drive d = drive(false, {});
    // Free space is 0, so the whole size of the volume counts as used and the parameter sets the
    // amount of data to read directly.
    auto test = [](TestKind kind, std::int64_t used) {
        Volume v = makeVolume("d", "Work", "/Volumes/Work", 0);
        v.size = used;
        return PlannedTest{kind, v, 0};
    };
    struct Case {
        const char* name;
        PlannedTest test;
        double seconds;
    };
    // An empty volume still costs something: 10 seconds for reading, and a minute for the check.
    // Longer times come out as whole minutes or hours, which is why the doubles can be compared
    // exactly.
    const Case cases[] = {
        {"a few seconds", test(TestKind::readFiles, 0), 10},
        {"about 1 min", test(TestKind::fsCheck, 0), 60},
        {"about 12 min", test(TestKind::readFiles, 220'000'000'000), 720},
        {"about 2 hours", test(TestKind::readFiles, 2'400'000'000'000), 7200},
    };
    for (const auto& c : cases) EXPECT_EQ(estimateSeconds(c.test, d, {}), c.seconds) << c.name;

    EXPECT_EQ(footer({test(TestKind::fsCheck, 0)}, d, {}), "1 test \u00B7 about 1 min \u00B7 you can keep using the drive");
    EXPECT_EQ(footer({test(TestKind::readFiles, 220'000'000'000), test(TestKind::fsCheck, 0)}, d, {}),
              "2 tests \u00B7 about 13 min \u00B7 you can keep using the drive");

    // A kept speed test sets the rates; one of 0 MB/s gives no finite time: one minute.
    TestRecord slow;
    slow.kind = TestKind::speed;
    slow.state = JobState::Completed;
    // An empty result has every rate at zero. Dividing 1000 bytes by it gives infinity, which must
    // not reach the footer, so the estimate falls back on 60 seconds.
    slow.result = SpeedResult{};
    EXPECT_EQ(estimateSeconds(test(TestKind::readFiles, 1000), d, {slow}), 60);
}

// Compares the sheet's fixed texts in full where a volume name or the kind of drive could change
// them, and only by their beginning or end where one phrase is enough.
TEST(TestPlan, SubtitleAndExplanations) {
    // The volume has 1 TB with 800 GB free, which gives the 200 GB used in the subtitle. The
    // internal drive has no volumes, and its subtitle leaves the used part out instead of showing
    // 0.
    Drive external = drive(false, {makeVolume("disk4s1", "Work", "/Volumes/Work", 800'000'000'000)});
    EXPECT_EQ(subtitle(external), "2 TB \u00B7 Thunderbolt \u00B7 200 GB used");
    Drive internal = drive(true, {});
    EXPECT_EQ(subtitle(internal), "2 TB \u00B7 Internal");

    PlanState state;
    const auto work = external.volumes;
    EXPECT_EQ(explanation(TestKind::speed, state, work, external),
              "Writes a temporary file on \u201CWork\u201D and reads it back: sequential and random speeds. The file "
              "is deleted afterwards.");
    // Without a name, the words that place the file on a volume are dropped altogether, so no
    // empty quotes appear in the sentence.
    EXPECT_EQ(explanation(TestKind::speed, state, {makeVolume("d", std::nullopt, "/", 1)}, internal),
              "Writes a temporary file and reads it back: sequential and random speeds. The file is deleted "
              "afterwards.");
    // No promise that the startup volume is checked in use: on an ext4, XFS or Btrfs one it isn't.
    EXPECT_EQ(explanation(TestKind::fsCheck, state, work, internal),
              "Checks the volume\u2019s structure with the file system\u2019s own check (fsck), without changing "
              "anything. Repairs happen in Disks or with fsck. An ext4, XFS or Btrfs volume in use, like the startup "
              "volume, is checked from a live system.");
    // The text about the check must not depend on whether the drive is internal, so both drives
    // are compared with each other.
    EXPECT_EQ(explanation(TestKind::fsCheck, state, work, external), explanation(TestKind::fsCheck, state, work, internal));
    EXPECT_TRUE(explanation(TestKind::readFiles, state, work, external).startsWith("Reads every file on the volume once"));
    EXPECT_TRUE(explanation(TestKind::freeSpace, state, work, external).endsWith("The file is deleted afterwards."));
    EXPECT_EQ(noVolumeError(), "No volume of this drive is mounted, so there\u2019s nothing to test. Mount one first.");
}

// --- Running and finished

JobSnapshot progress(std::uint64_t done, std::uint64_t total, std::optional<double> rate,
                     std::optional<double> fraction) {
    JobSnapshot s;
    s.kind = JobKind::ReadFiles;
    s.state = JobState::Running;
    s.progress.bytes_done = done;
    s.progress.bytes_total = total;
    s.progress.rate = rate;
    s.progress.fraction = fraction;
    // Always the same count, so live lines start with "1,204 files read" and show the thousands
    // separator. The byte counts, rate and fraction are set separately and needn't agree with each
    // other, which lets a test break one at a time.
    s.progress.files_done = 1204;
    return s;
}

// A failing disk opens with nothing that loads it for hours or writes to it, whatever its last run
// ticked; one at Watch without the writing tests; each says to back up first.
TEST(TestPlan, ADriveInTroubleOpensWithTheBackupFirst) {
    const struct {
        VerdictLevel level;
        std::set<TestKind> opensWith;  // of a last run that ticked all four
        // Null when the level has no line to show. The comparison turns it into nullopt itself,
        // because QString::fromUtf8 would make an empty string out of it, and an empty line is not
        // the same as none.
        const char* line;
        // At Replace soon, Start is no longer the default button and the short self-test is
        // preferred. At Watch both stay as on a good drive, although the writing tests lose their
        // ticks.
        bool startIsDefault, shortSelfTest;
    } cases[] = {
        {VerdictLevel::replaceSoon, {TestKind::fsCheck},
         "Back up first: reading the whole drive puts hours of load on a failing disk", false, true},
        {VerdictLevel::watch, {TestKind::readFiles, TestKind::fsCheck},
         "Back up first: writing test files puts extra load on a disk that needs watching", true, false},
        {VerdictLevel::good, {allTestKinds.begin(), allTestKinds.end()}, nullptr, true, false},
        {VerdictLevel::noData, {allTestKinds.begin(), allTestKinds.end()}, nullptr, true, false},
    };
    for (const auto& c : cases) {
        const std::string level(rawValue(c.level));
        PlanState state;
        state.chosen = {allTestKinds.begin(), allTestKinds.end()};
        // Any size other than the usual one will do: if holding back rebuilt the state instead of
        // removing ticks, this value would be lost.
        state.speedSize = GiB / 4;
        BackupFirstRules::holdBack(state, c.level);
        EXPECT_EQ(state.chosen, c.opensWith) << level;
        EXPECT_EQ(state.speedSize, GiB / 4) << level << ": only the ticks change";
        EXPECT_EQ(BackupFirstRules::line(c.level), c.line ? std::optional<QString>(QString::fromUtf8(c.line))
                                                          : std::nullopt)
            << level;
        EXPECT_EQ(BackupFirstRules::startIsDefault(c.level), c.startIsDefault) << level;
        EXPECT_EQ(BackupFirstRules::prefersShortSelfTest(c.level), c.shortSelfTest) << level;
    }
    // A new view's own ticks, the read and speed tests, go at Replace soon.
    PlanState fresh;
    // The check isn't among a new state's ticks, and holding back only removes ticks, never adds
    // one. So nothing is left, and the footer asks the user to tick a test instead of offering the
    // check unasked.
    BackupFirstRules::holdBack(fresh, VerdictLevel::replaceSoon);
    EXPECT_TRUE(fresh.chosen.empty());
    EXPECT_EQ(emptyPlanNote(fresh), "Tick a test");
}

// Cancelling asks first once the run has gone on for more than a few seconds, from the numbers
// handed in.
TEST(RunningView, CancellingAsksOnceTheRunIsUnderWay) {
    // The limit lies between 5 and 6 seconds: 5 still cancels at once, 6 asks. A finished run and
    // one under automation don't ask even after an hour, the first having nothing to stop and the
    // second as its flag demands.
    const struct {
        bool unfinished;
        qint64 elapsed;
        bool automation, asks;
    } cases[] = {
        {true, 0, false, false},    {true, 5, false, false},    {true, 6, false, true},
        {true, 3600, false, true},  {false, 3600, false, false}, {true, 3600, true, false},
        // The clock went back since the start: how long it ran is unknown, so it asks.
        {true, -60, false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CancelRules::asks(c.unfinished, c.elapsed, c.automation), c.asks)
            << c.elapsed << (c.unfinished ? "" : " finished") << (c.automation ? " automation" : "");

    TestRun run;
    run.driveName = "Backup";
    // The volumes are left blank because the question names the drive and the kind of test, not
    // the volume.
    run.tests = {{TestKind::readFiles, Volume{}, 0}, {TestKind::speed, Volume{}, GiB}};
    // The start has to be checked before any subtraction, as a run without one has no time to
    // count from. Zero seconds also means that cancelling such a run doesn't ask.
    EXPECT_EQ(CancelRules::elapsedSeconds(run, kNow), 0) << "a run without a start";
    run.started = kNow.addSecs(-90);
    EXPECT_EQ(CancelRules::elapsedSeconds(run, kNow), 90);
    run.index = 1;
    // The speed test's own progress, as its banner shows it, not the run's 88 %.
    JobSnapshot speed;
    speed.kind = JobKind::Speed;
    // The whole run would be at (1 + 0.76) / 2 = 0.88, the read test counting as done. The
    // question is about the current test, so it says 76 %.
    speed.progress.fraction = 0.76;
    run.snapshots["speed"] = speed;
    EXPECT_EQ(CancelRules::question(run, false), "A speed test is running on Backup (76 %). Stop it?");
    EXPECT_EQ(CancelRules::question(run, true), "A speed test is paused on Backup (76 %). Stop it?");
    EXPECT_EQ(CancelRules::informativeText(run), "The test stops and its temporary file is removed.");
    // The read test has no snapshot in the map, so its percentage is 0 and not taken from the
    // speed test's entry. The text below changes too: a test that only reads has no temporary file
    // to mention.
    run.index = 0;
    EXPECT_EQ(CancelRules::question(run, false), "A read test is running on Backup (0 %). Stop it?");
    EXPECT_EQ(CancelRules::informativeText(run), "The test stops. It only reads, so it leaves nothing behind.");
    EXPECT_EQ(CancelRules::keepButton(), "Keep Testing");
    EXPECT_EQ(CancelRules::stopButton(), "Stop Test");
}

// Covers the numbers the running view derives from a snapshot: the percentage, the time left, the
// live line built from both, and the spoken value, which has to say the same as the line.
TEST(RunningView, PercentTimeLeftAndLiveLine) {
    using namespace RunningRules;
    EXPECT_EQ(percent(std::nullopt), 0);
    // Rounded down, so 0.999 shows 99 and not 100 while the test still runs. A fraction that is
    // not a number must become 0 before it is converted, since converting NaN to an integer is
    // undefined.
    EXPECT_EQ(percent(progress(0, 0, std::nullopt, 0.999)), 99);
    EXPECT_EQ(accessibilityValue(progress(0, 0, std::nullopt, 0.999)), "99 percent");
    EXPECT_EQ(percent(progress(0, 0, std::nullopt, std::numeric_limits<double>::quiet_NaN())), 0);

    // 60 GB remain at 200 MB/s, which is 300 seconds or 5 minutes. The later checks reuse this
    // snapshot to show what pausing changes.
    const auto reading = progress(40'000'000'000, 100'000'000'000, 200'000'000, 0.4);
    EXPECT_EQ(timeLeft(reading), "About 5 minutes left");
    EXPECT_EQ(liveLine(TestKind::readFiles, reading),
              "1,204 files read \u00B7 40 GB of 100 GB \u00B7 200 MB/s \u00B7 About 5 minutes left");
    EXPECT_EQ(accessibilityValue(reading), "40 percent, About 5 minutes left");
    // A pause takes both the rate and the time left out of the line, since neither means anything
    // while nothing is read. The snapshot is the same; only the flag differs.
    EXPECT_EQ(liveLine(TestKind::readFiles, reading, true),
              "1,204 files read \u00B7 40 GB of 100 GB \u00B7 paused");
    EXPECT_EQ(accessibilityValue(reading, true), "40 percent, paused");
    EXPECT_EQ(liveLine(TestKind::readFiles, std::nullopt), "Starting\u2026");

    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Each entry lacks something the estimate needs: a total, a rate, a rate above 1 byte per
    // second, or bytes still to go. With 200 of 100 done, an unsigned subtraction would wrap to a
    // huge remainder, so the counts have to be compared first. The last entry does the same with
    // the largest count and no total.
    for (const auto& none : {progress(0, 0, 5e6, 0), progress(10, 100, std::nullopt, 0), progress(10, 100, 1.0, 0),
                             progress(100, 100, 5e6, 1), progress(200, 100, 5e6, 1), progress(max, 0, 5e6, 0)})
        EXPECT_FALSE(timeLeft(none)) << none.progress.bytes_done << " of " << none.progress.bytes_total;
    // The figure is what the signed 64-bit maximum gives: 9,223,372,036,854,775,807 bytes at 2 per
    // second, divided by 3600, is 1,281,023,894,007,607.75 hours, rounded to 608 at the end. The
    // unsigned total is twice that, so the remainder is held at the signed limit.
    EXPECT_EQ(timeLeft(progress(0, max, 2.0, 0)), "About 1,281,023,894,007,608 hours left");
    EXPECT_EQ(currentNote(TestKind::readFiles), "No unreadable files so far");
    EXPECT_EQ(currentNote(TestKind::fsCheck), "This check can\u2019t be paused.");
    // No note at all for the speed test, where the check says it can't be paused and the read test
    // reports that nothing has failed yet.
    EXPECT_FALSE(currentNote(TestKind::speed));
}

// Moves one run through its index to check how each section is shown: below the index a test has
// ended, at it the test is current, above it the test waits. Pausing depends on the kind of the
// current test.
TEST(RunningView, SectionsStatusAndPause) {
    using namespace RunningRules;
    TestRun run;
    run.driveName = "Work SSD";
    // The second volume has no name on purpose: its section title is then the test's name alone,
    // without the dot and the quotes.
    run.tests = {{TestKind::readFiles, makeVolume("a", "Data", "/", 0), 0},
                 {TestKind::speed, makeVolume("b", std::nullopt, "/x", 0), GiB},
                 {TestKind::fsCheck, makeVolume("c", "Data", "/", 0), 0}};
    run.index = 1;
    EXPECT_EQ(title(run), "Test Work SSD");
    EXPECT_EQ(runningSubtitle(run), "3 tests");
    EXPECT_EQ(sectionTitle(run.tests[0]), "Read test \u00B7 \u201CData\u201D");
    EXPECT_EQ(sectionTitle(run.tests[1]), "Speed test");
    EXPECT_EQ(phase(0, run), Phase::ended);
    EXPECT_EQ(phase(1, run), Phase::current);
    EXPECT_EQ(phase(2, run), Phase::waiting);
    EXPECT_TRUE(canPause(run));
    EXPECT_EQ(pauseHelp(run), "Pause between blocks");
    EXPECT_EQ(pauseTitle(false), "Pause");
    EXPECT_EQ(pauseTitle(true), "Resume");
    EXPECT_EQ(runningStatus(true), "Paused. The drive stays usable.");
    EXPECT_EQ(runningStatus(false),
              "The drive stays usable; the test slows it down. The computer stays awake until the test ends.");

    // Stopping changes what lies after the index: the check will no longer start, so it turns from
    // waiting to skipped. The subtitle follows the same flag.
    run.stopped = true;  // cancelled during the second
    EXPECT_EQ(phase(2, run), Phase::skipped);
    EXPECT_EQ(finishedSubtitle(run), "Stopped");
    run.stopped = false;
    EXPECT_EQ(finishedSubtitle(run), "Finished");

    run.index = 2;
    EXPECT_FALSE(canPause(run));
    EXPECT_EQ(pauseHelp(run), "The filesystem check can\u2019t be paused");
    // One past the last test means that the run is over. Whether it can be paused must then be
    // answered without reading the test at the index, as there is none, and every section counts
    // as ended.
    run.index = 3;
    EXPECT_FALSE(canPause(run));
    EXPECT_EQ(phase(2, run), Phase::ended);
    // Shrinks the run to its first test for the singular form. The index is set back with it,
    // because 3 would lie outside the shorter list.
    run.tests.resize(1);
    run.index = 0;
    EXPECT_EQ(runningSubtitle(run), "1 test");
    EXPECT_EQ(finishedStatus(), "Results are kept with the drive.");
    // With a reason handed in, the status no longer promises that the results are kept with the
    // drive. It says how long they last and puts the reason after the colon unchanged.
    EXPECT_EQ(finishedStatus("~/tests.json couldn\u2019t be written. Halvora tries again when the next test ends."),
              "These results are kept only until Halvora quits: ~/tests.json couldn\u2019t be written. Halvora tries "
              "again when the next test ends.");
}

// --- Results

TestRecord record(TestKind kind, JobState state, QDateTime date) {
    TestRecord r;
    // A fresh id for each call, so two records of the same kind and date are still separate
    // records.
    r.id = QUuid::createUuid();
    r.kind = kind;
    r.volume = "Data";
    r.state = state;
    r.date = date;
    return r;
}

// Keeps only the texts, for checks where types and flags don't matter. An item that draws
// something else, such as the speed grid, appears as an empty string.
std::vector<QString> texts(const ResultRules::Content& content) {
    std::vector<QString> out;
    for (const auto& i : content.items) out.push_back(i.text);
    return out;
}

// Takes a kept record the way to its view: first into a snapshot, then through the same content
// rules a running test's snapshot uses. Everything not set here stays at its default, so tests for
// Show All, the USB hint or open output build their own input.
ResultRules::Content view(TestKind kind, const TestRecord& r, bool compact = false) {
    ResultRules::Input in;
    in.kind = kind;
    in.volume = QString::fromStdString(r.volume);
    in.snapshot = ResultRules::snapshotFrom(r);
    in.compact = compact;
    return ResultRules::content(in);
}

// From four records, two are shown: the newest read test and the only speed test, the newer of the
// two first. The newest read test was cancelled, yet it still hides the two completed ones before
// it, because the choice goes by date and not by outcome.
TEST(ResultsSheet, NewestOfEachKindNewestFirst) {
    TestRecord read1 = record(TestKind::readFiles, JobState::Completed, kNow.addDays(-9));
    TestRecord read2 = record(TestKind::readFiles, JobState::Completed, kNow.addDays(-5));
    TestRecord speed = record(TestKind::speed, JobState::Completed, kNow.addDays(-3));
    TestRecord read3 = record(TestKind::readFiles, JobState::Cancelled, kNow.addDays(-1));
    const std::vector<TestRecord> kept{read1, read2, speed, read3};
    EXPECT_EQ(ResultRules::shownRecords(kept), (std::vector<TestRecord>{read3, speed}));
    // The status counts every kept record, 4 here, not the 2 sections on the sheet.
    EXPECT_EQ(ResultRules::keptStatus(std::int64_t(kept.size())), "4 tests kept");
    EXPECT_EQ(ResultRules::keptStatus(1), "1 test kept");
    EXPECT_EQ(ResultRules::keptStatus(0), "0 tests kept");
    EXPECT_EQ(ResultRules::keptStatus(1234), "1,234 tests kept");
    EXPECT_EQ(ResultRules::keptStatus(4, 1, "the volume holding ~/tests.json is full. Free some space; Halvora tries "
                                            "again when the next test ends."),
              "4 tests kept, 1 of them only until Halvora quits: the volume holding ~/tests.json is full. Free some "
              "space; Halvora tries again when the next test ends.");
    // When all of the records are unsaved the "of them" part is dropped, so the sentence doesn't
    // read "2 tests kept, 2 of them".
    EXPECT_EQ(ResultRules::keptStatus(2, 2, "~/tests.json couldn\u2019t be written. Halvora tries again when the next "
                                            "test ends."),
              "2 tests kept only until Halvora quits: ~/tests.json couldn\u2019t be written. Halvora tries again when "
              "the next test ends.");
    EXPECT_TRUE(ResultRules::shownRecords({}).empty());

    // Equal dates keep the kind order.
    TestRecord check = record(TestKind::fsCheck, JobState::Completed, kNow);
    TestRecord sameSpeed = record(TestKind::speed, JobState::Completed, kNow);
    TestRecord sameRead = record(TestKind::readFiles, JobState::Completed, kNow);
    // Handed in as check, speed, read and expected as read, speed, check. A sort by date alone
    // would leave ties in whatever order they came in.
    EXPECT_EQ(ResultRules::shownRecords({check, sameSpeed, sameRead}),
              (std::vector<TestRecord>{sameRead, sameSpeed, check}));
    // Newer locale data puts a narrow no-break space before AM. Replacing it lets the text match
    // with either kind of space.
    EXPECT_EQ(ResultRules::sectionTitle(check).replace(u'\u202F', u' '),
              "Filesystem check \u00B7 Mar 14, 2026 at 9:26 AM");
}

// Follows records of each state into a snapshot and on to the view. A record holds less than a
// live snapshot did, so the rules must give a sensible text for whatever it lacks: the place where
// it stopped, the message or the result.
TEST(ResultsSheet, ARecordBecomesItsSnapshot) {
    TestRecord cancelled = record(TestKind::speed, JobState::Cancelled, kNow);
    cancelled.stoppedAt = 0.38;
    JobSnapshot s = ResultRules::snapshotFrom(cancelled);
    EXPECT_EQ(s.kind, JobKind::Speed);
    EXPECT_EQ(s.state, JobState::Cancelled);
    EXPECT_FALSE(s.pausable);
    // The place where the test stopped becomes the fraction, which is all the progress a record
    // has. The byte counts stay 0, and a cancelled test has no error, so the view shows where it
    // stopped and no failure.
    EXPECT_EQ(s.progress.fraction, 0.38);
    EXPECT_EQ(s.progress.bytes_total, 0u);
    EXPECT_FALSE(s.error);
    EXPECT_EQ(texts(view(TestKind::speed, cancelled)),
              (std::vector<QString>{"Stopped at 38 %. The test file was removed."}));
    // A record without a stopping place counts as stopped at the start, so the sentence about the
    // removed file still has its number.
    cancelled.stoppedAt.reset();
    EXPECT_EQ(texts(view(TestKind::speed, cancelled)),
              (std::vector<QString>{"Stopped at 0 %. The test file was removed."}));
    // A test that only reads had no file to remove.
    TestRecord read = record(TestKind::readFiles, JobState::Cancelled, kNow);
    read.stoppedAt = 0.38;
    EXPECT_EQ(texts(view(TestKind::readFiles, read)), (std::vector<QString>{"Stopped at 38 %."}));

    TestRecord failed = record(TestKind::readFiles, JobState::Failed, kNow);
    // A failed test without a message still has to show a failure, so a general sentence takes its
    // place. Once a message is set, that message alone is shown.
    EXPECT_EQ(view(TestKind::readFiles, failed).items, (std::vector<Item>{{Type::failure, "The test didn\u2019t run."}}));
    failed.errorMessage = "The volume went away.";
    s = ResultRules::snapshotFrom(failed);
    // Asserted, not just expected, because the next check dereferences the error and would
    // otherwise go on with an empty one.
    ASSERT_TRUE(jobError(s));
    // The record keeps the message alone: the snapshot carries it as an internal error.
    EXPECT_EQ(jobError(s)->record(), zelvar::error::Error::internal("The volume went away."));
    EXPECT_EQ(texts(view(TestKind::readFiles, failed)), (std::vector<QString>{"The volume went away."}));

    // Completed without a result, or still going: waiting.
    EXPECT_EQ(texts(view(TestKind::readFiles, record(TestKind::readFiles, JobState::Completed, kNow))),
              (std::vector<QString>{"Waiting"}));
    EXPECT_EQ(texts(view(TestKind::readFiles, record(TestKind::readFiles, JobState::Paused, kNow))),
              (std::vector<QString>{"Waiting"}));
    // An input without any snapshot reads the same as a test that hasn't begun, so callers needn't
    // check for one first.
    EXPECT_EQ(ResultRules::content({}).items, (std::vector<Item>{{Type::waiting, "Waiting"}}));
}

// A refused permission gets a second item that tells the user what to change. The plain failures
// above, whose errors come from a record's message, show one item only.
TEST(ResultView, AFailureTheUserCanAllow) {
    JobSnapshot s;
    s.state = JobState::Failed;
    // The error is stored as text, and the view must be able to read its kind back from it:
    // without that it couldn't tell a refused permission from other failures and would leave out
    // the note.
    s.error =
        jobErrorText(EngineError(zelvar::error::Error::permission_denied("Halvora may not read \u201CT7\u201D.")));
    ResultRules::Input in;
    in.snapshot = s;
    const auto content = ResultRules::content(in);
    EXPECT_EQ(content.items,
              (std::vector<Item>{{Type::failure, "Halvora may not read \u201CT7\u201D."},
                                 {Type::note, "Change its permissions, or choose another volume, then start again."}}));
}

// Grows one result step by step, from nothing unreadable to a long list and back to a count
// without a list. The headline goes by the count and the rows by the list, so the two are varied
// separately.
TEST(ResultView, ReadTest) {
    TestRecord r = record(TestKind::readFiles, JobState::Completed, kNow);
    r.result = ReadFilesResult{};
    std::get<ReadFilesResult>(*r.result).files_read = 1204;
    std::get<ReadFilesResult>(*r.result).bytes_read = 412'000'000'000;
    std::get<ReadFilesResult>(*r.result).seconds = 2280;
    // Rates are cut, not rounded: 180.9 shows as 180. The 2280 seconds above are 38 minutes.
    std::get<ReadFilesResult>(*r.result).read_mb_s = 180.9;
    auto content = view(TestKind::readFiles, r);
    EXPECT_EQ(content.items, (std::vector<Item>{{Type::headline, "Every file readable", true},
                                                {Type::facts, "1,204 files \u00B7 412 GB in 38 min \u00B7 180 MB/s average"}}));

    // Seven unreadable files: five rows and Show All; all seven once shown.
    std::get<ReadFilesResult>(*r.result).unreadable_count = 7;
    for (int i = 1; i <= 7; ++i)
        std::get<ReadFilesResult>(*r.result).unreadable.push_back(
            {"/Volumes/T7/f" + std::to_string(i), "Input/output error", std::nullopt});
    std::get<ReadFilesResult>(*r.result).no_permission = 1;
    std::get<ReadFilesResult>(*r.result).skipped_cloud = 3;
    content = view(TestKind::readFiles, r);
    // Headline, facts and warning make 3, then 5 file rows, the button and 2 notes: 11 in all. The
    // positions checked below follow from this, so the first file is at 3 and the fifth at 7.
    ASSERT_EQ(content.items.size(), 11u);
    EXPECT_EQ(content.items[0], (Item{Type::headline, "7 unreadable files", false}));
    EXPECT_EQ(content.items[2], (Item{Type::warning, "Files with unreadable blocks may be damaged. Back up what you can "
                                                     "and replace the drive."}));
    EXPECT_EQ(content.items[3], (Item{Type::fileRow, "/Volumes/T7/f1: Input/output error"}));
    EXPECT_EQ(content.items[7].text, "/Volumes/T7/f5: Input/output error");
    EXPECT_EQ(content.items[8], (Item{Type::button, "Show All", false, ResultRules::Action::showAll}));
    EXPECT_EQ(content.items[9].text, "1 item wasn\u2019t read: its permissions don\u2019t let your user read it.");
    EXPECT_EQ(content.items[10].text, "3 iCloud files that aren\u2019t downloaded were skipped.");

    // Built by hand because the helper has no way to ask for all rows. With all of them shown
    // there is no button, and the compact form drops the two notes, which leaves 3 + 7.
    ResultRules::Input all;
    all.kind = TestKind::readFiles;
    all.snapshot = ResultRules::snapshotFrom(r);
    all.showAll = true;
    all.compact = true;  // the running view leaves out the notes
    content = ResultRules::content(all);
    EXPECT_EQ(content.items.size(), 3u + 7u);
    EXPECT_EQ(content.items.back().text, "/Volumes/T7/f7: Input/output error");

    std::get<ReadFilesResult>(*r.result).unreadable.resize(5);
    // The count is now smaller than the list, so it shows that the headline takes its number, and
    // its singular, from the count while the five rows come from the list.
    std::get<ReadFilesResult>(*r.result).unreadable_count = 1;
    content = view(TestKind::readFiles, r, true);
    EXPECT_EQ(content.items[0].text, "1 unreadable file");
    EXPECT_EQ(content.items.size(), 3u + 5u);  // exactly five: no button

    // A count without the list: the warning alone.
    std::get<ReadFilesResult>(*r.result).unreadable.clear();
    std::get<ReadFilesResult>(*r.result).unreadable_count = 2;
    EXPECT_EQ(texts(view(TestKind::readFiles, r, true)),
              (std::vector<QString>{"2 unreadable files", "1,204 files \u00B7 412 GB in 38 min \u00B7 180 MB/s average",
                                    "Files with unreadable blocks may be damaged. Back up what you can and replace the "
                                    "drive."}));
}

// Checks that no figure breaks the text at either extreme. Conversions from double to integer are
// undefined when the value doesn't fit, so infinities, NaN and very large rates have to be limited
// before they are formatted.
TEST(ResultView, FiguresAtZeroAndAtTheEndOfTheRange) {
    TestRecord zero = record(TestKind::readFiles, JobState::Completed, kNow);
    zero.result = ReadFilesResult{};
    // No time at all is shown as 1 s, so the line never claims a read that took 0 seconds.
    EXPECT_EQ(texts(view(TestKind::readFiles, zero))[1], "0 files \u00B7 0 bytes in 1 s \u00B7 0 MB/s average");
    TestRecord free = record(TestKind::freeSpace, JobState::Completed, kNow);
    free.result = FreeSpaceResult{};
    EXPECT_EQ(texts(view(TestKind::freeSpace, free)),
              (std::vector<QString>{"No errors", "0 bytes written and read back \u00B7 0 / 0 MB/s"}));

    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    TestRecord huge = record(TestKind::readFiles, JobState::Completed, kNow);
    huge.result = ReadFilesResult{};
    std::get<ReadFilesResult>(*huge.result).files_read = max;
    std::get<ReadFilesResult>(*huge.result).bytes_read = max;
    std::get<ReadFilesResult>(*huge.result).read_mb_s = 1e300;
    // An endless time is held at 9.2e18 seconds; divided by 3600 that is the 2555555555555555.5
    // hours expected below. The rate of 1e300 is held at the 64-bit maximum instead.
    std::get<ReadFilesResult>(*huge.result).seconds = std::numeric_limits<double>::infinity();
    EXPECT_EQ(texts(view(TestKind::readFiles, huge))[1],
              "9,223,372,036,854,775,807 files \u00B7 9.22 EB in 2555555555555555.5 h \u00B7 9223372036854775807 MB/s "
              "average");
    TestRecord fast = record(TestKind::speed, JobState::Completed, kNow);
    fast.result = SpeedResult{};
    std::get<SpeedResult>(*fast.result).seq_write_mb_s = std::numeric_limits<double>::infinity();
    std::get<SpeedResult>(*fast.result).random_read_mb_s = std::numeric_limits<double>::quiet_NaN();
    std::get<SpeedResult>(*fast.result).random_write_mb_s = -std::numeric_limits<double>::infinity();
    // The grid is copied out of a temporary, so it outlives the content it came from. Sequential
    // rates are whole numbers and stop at the 64-bit maximum; random ones keep one decimal and
    // stop at 9.2e18 in either direction. NaN becomes 0.0.
    const auto grid = *view(TestKind::speed, fast).grid;
    EXPECT_EQ(grid.seqWrite, "9,223,372,036,854,775,807 MB/s");
    EXPECT_EQ(grid.seqRead, "0 MB/s");
    EXPECT_EQ(grid.randomRead, "0.0 MB/s");
    EXPECT_EQ(grid.randomWrite, "-9200000000000000000.0 MB/s");
}

// Uses one result with every extra the view can add, so the order is fixed as well: the warning
// about wrong blocks comes before the note on the full volume. The 4 GiB tested show as 4.29 GB,
// since amounts of data are given in decimal units.
TEST(ResultView, FreeSpaceTest) {
    TestRecord r = record(TestKind::freeSpace, JobState::Completed, kNow);
    r.result = FreeSpaceResult{};
    std::get<FreeSpaceResult>(*r.result).bytes_tested = 4'294'967'296;
    std::get<FreeSpaceResult>(*r.result).bad_blocks = 3;
    std::get<FreeSpaceResult>(*r.result).write_mb_s = 95.7;
    std::get<FreeSpaceResult>(*r.result).read_mb_s = 210.2;
    std::get<FreeSpaceResult>(*r.result).stopped_when_full = true;
    EXPECT_EQ(view(TestKind::freeSpace, r).items,
              (std::vector<Item>{{Type::headline, "3 blocks came back wrong", false},
                                 {Type::facts, "4.29 GB written and read back \u00B7 95 / 210 MB/s"},
                                 {Type::warning, "Don\u2019t trust this drive with data: copy what you need off it "
                                                 "and replace it."},
                                 {Type::note, "The volume filled up first; the test used what fit."}}));
    // Only the headline is read again, for the singular form.
    std::get<FreeSpaceResult>(*r.result).bad_blocks = 1;
    EXPECT_EQ(texts(view(TestKind::freeSpace, r))[0], "1 block came back wrong");
}

// Covers the grid's figures, the comparison with an earlier test, and the hint for slow USB
// drives. Sequential rates and operations are cut to whole numbers, 812.9 to 812 and 10073.9 to
// 10,073, while random rates are rounded to one decimal, 41.26 to 41.3.
TEST(ResultView, SpeedTest) {
    TestRecord older = record(TestKind::speed, JobState::Completed, kNow.addDays(-30));
    older.result = SpeedResult{};
    std::get<SpeedResult>(*older.result).seq_write_mb_s = 812.9;
    std::get<SpeedResult>(*older.result).seq_read_mb_s = 1500.4;
    // Lies between the two completed tests and has no result. It is nearer in time than the older
    // one but offers no rates to compare with, so it must be passed over.
    TestRecord failedSpeed = record(TestKind::speed, JobState::Failed, kNow.addDays(-2));
    TestRecord newest = record(TestKind::speed, JobState::Completed, kNow);
    newest.result = SpeedResult{};
    std::get<SpeedResult>(*newest.result).seq_write_mb_s = 812.9;
    std::get<SpeedResult>(*newest.result).seq_read_mb_s = 1500.4;
    std::get<SpeedResult>(*newest.result).random_write_mb_s = 41.26;
    std::get<SpeedResult>(*newest.result).random_read_mb_s = 55.04;
    std::get<SpeedResult>(*newest.result).random_write_iops = 10073.9;
    std::get<SpeedResult>(*newest.result).random_read_iops = 13437;

    // The newest record is the one being shown, so it can't be its own predecessor: alone, or with
    // only a failed test before it, there is nothing to compare.
    EXPECT_FALSE(ResultRules::previousSpeed({newest}));
    EXPECT_FALSE(ResultRules::previousSpeed({failedSpeed, newest}));
    EXPECT_EQ(ResultRules::previousSpeed({older, failedSpeed, newest}), older);

    ResultRules::Input in;
    in.kind = TestKind::speed;
    in.snapshot = ResultRules::snapshotFrom(newest);
    in.previousSpeed = ResultRules::previousSpeed({older, failedSpeed, newest});
    auto content = ResultRules::content(in);
    EXPECT_EQ(content.grid, (ResultRules::SpeedGrid{"812 MB/s", "1,500 MB/s", "41.3 MB/s", "55.0 MB/s",
                                                    "(10,073 / 13,437 operations per s)"}));
    // The empty text in the middle is the grid's item, whose figures are held apart from the list.
    // The compact form drops the comparison line and leaves the other two.
    EXPECT_EQ(texts(content), (std::vector<QString>{"Speed test finished", "", "The last test, Feb 12: 812 / 1500 MB/s sequential"}));
    EXPECT_EQ(content.items[1].type, Type::speedGrid);
    EXPECT_TRUE(content.items[0].good);
    in.compact = true;
    EXPECT_EQ(ResultRules::content(in).items.size(), 2u);

    // The USB hint: below 35 MB/s read, none measured included.
    struct Case {
        std::optional<double> read;
        bool usb, hint;
    };
    const Case cases[] = {{34.9, true, true}, {35.0, true, false}, {std::nullopt, true, true}, {10, false, false}};
    for (const auto& c : cases) {
        ResultRules::Input usb;
        usb.kind = TestKind::speed;
        // A read speed that wasn't measured is stored as 0 and so falls under the limit like any
        // slow one. The same record is changed in each round, so its snapshot has to be built
        // after this line.
        std::get<SpeedResult>(*newest.result).seq_read_mb_s = c.read.value_or(0);
        usb.snapshot = ResultRules::snapshotFrom(newest);
        usb.usbDrive = c.usb;
        // Compact, so that nothing can follow the hint: when there is one it is the last item, and
        // otherwise the last item is the grid.
        usb.compact = true;
        const auto items = ResultRules::content(usb).items;
        const bool hinted = items.back() == Item{Type::hint, "Slower than USB usually allows; try another cable or port."};
        EXPECT_EQ(hinted, c.hint) << c.read.value_or(-1) << " usb " << c.usb;
    }
}

// Changes one result through the check's outcomes. The outcome picks the headline and decides
// whether the message and the button appear; the output is shown only if it has lines.
TEST(ResultView, FilesystemCheck) {
    TestRecord r = record(TestKind::fsCheck, JobState::Completed, kNow);
    r.result = FsCheckResult{};
    std::get<FsCheckResult>(*r.result).ok = true;
    std::get<FsCheckResult>(*r.result).outcome = CheckOutcome::NoErrors;
    // Kept line by line and joined with line breaks into one item. The item is always there when
    // there is output; whether it is unfolded depends on the input, closed unless asked for.
    std::get<FsCheckResult>(*r.result).output =
        std::vector<std::string>{"Checking the volume.", "The volume appears to be OK."};
    ResultRules::Input in;
    in.kind = TestKind::fsCheck;
    in.volume = "Data";
    in.snapshot = ResultRules::snapshotFrom(r);
    EXPECT_EQ(ResultRules::content(in).items,
              (std::vector<Item>{{Type::headline, "\u201CData\u201D checks out", true},
                                 {Type::output, "Checking the volume.\nThe volume appears to be OK.", false,
                                  ResultRules::Action::toggleOutput, false}}));
    in.showOutput = true;
    EXPECT_TRUE(ResultRules::content(in).items.back().open);

    std::get<FsCheckResult>(*r.result).ok = false;
    std::get<FsCheckResult>(*r.result).outcome = CheckOutcome::ErrorsLeft;
    std::get<FsCheckResult>(*r.result).message = "Found 2 errors.";
    // No lines at all, so no output item is expected, rather than an empty one that could be
    // unfolded.
    std::get<FsCheckResult>(*r.result).output = std::vector<std::string>{};
    // The snapshot is made anew after each change to the record, since the view reads the snapshot
    // and not the record.
    in.snapshot = ResultRules::snapshotFrom(r);
    EXPECT_EQ(ResultRules::content(in).items,
              (std::vector<Item>{{Type::headline, "\u201CData\u201D has errors fsck can repair", false},
                                 {Type::message, "Found 2 errors."},
                                 {Type::button, "Open Disks", false, ResultRules::Action::openDiskTool}}));
    in.diskTool = false;  // no disk tool on this desktop: nothing offers to open one
    EXPECT_EQ(ResultRules::content(in).items,
              (std::vector<Item>{{Type::headline, "\u201CData\u201D has errors fsck can repair", false},
                                 {Type::message, "Found 2 errors."}}));

    // A check that couldn't run shows why, and nothing about the volume or its repair.
    std::get<FsCheckResult>(*r.result).outcome = CheckOutcome::NotRun;
    std::get<FsCheckResult>(*r.result).message = "The check couldn\u2019t run: polkit isn\u2019t running.";
    // The disk tool is available again, so the missing button below can only come from the
    // outcome. The message moves up into the headline and isn't repeated as an item of its own.
    in.diskTool = true;
    in.snapshot = ResultRules::snapshotFrom(r);
    EXPECT_EQ(ResultRules::content(in).items,
              (std::vector<Item>{{Type::headline, "The check couldn\u2019t run: polkit isn\u2019t running.", false}}));
    // The message from the step before and the false ok flag are still in the result, yet the
    // headline is a good one and no message follows. The outcome alone decides here.
    std::get<FsCheckResult>(*r.result).outcome = CheckOutcome::ErrorsFixed;
    in.snapshot = ResultRules::snapshotFrom(r);
    EXPECT_EQ(ResultRules::content(in).items,
              (std::vector<Item>{{Type::headline, "\u201CData\u201D had errors; fsck fixed them", true}}));
}

}  // namespace
}  // namespace halvora::views_sheet_rules_test
