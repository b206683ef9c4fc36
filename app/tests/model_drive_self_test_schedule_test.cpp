// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Model/DriveSelfTestSchedule.hpp"
#include "Model/FileIO.hpp"

namespace halvora::model_drive_self_test_schedule_test {
namespace {

using namespace DriveSelfTestSchedule;

// Checks when a scheduled self-test falls due, how its start is kept in a JSON file, and how a
// decision is carried out. A table feeds drives to decide() against the fixed clock kNow, so each
// result depends on nothing but the numbers in its row. The file is then written, damaged and read
// back through recordStart() and loadStarts(). Last, carryOut() gets a starter that notes what it
// was asked, which shows that a start is kept whatever the answer, and that one which can't be
// kept is never asked for.
constexpr std::int64_t kNow = 1'800'000'000;
// Times are in seconds, so a start some days ago is kNow less that many times this: seven days ago
// is 1'800'000'000 - 604'800 = 1'799'395'200.
constexpr std::int64_t kDay = 86400;

// A drive offering both kinds, last started `shortAgo` and `extendedAgo` days ago (none: never).
DriveInput both(const char* key, std::optional<std::int64_t> shortAgo, std::optional<std::int64_t> extendedAgo,
                bool asleep = false) {
    // Filled by position: the key, whether a short and an extended test are offered, the last
    // starts (none yet) and whether the disk sleeps.
    DriveInput d{key, true, true, {}, asleep};
    // Without a number the start stays unset, which means never. A negative number puts it after
    // now: -400 gives a start 400 days ahead, as the wrong clock case needs.
    if (shortAgo) d.last.shortTest = kNow - *shortAgo * kDay;
    if (extendedAgo) d.last.extended = kNow - *extendedAgo * kDay;
    return d;
}

DriveInput onlyShort(const char* key, std::optional<std::int64_t> shortAgo) {
    // Leaving out the extended start isn't enough: a drive that offers an extended test and never
    // ran one has it due, and it would be picked before the short.
    DriveInput d = both(key, shortAgo, std::nullopt);
    d.offersExtended = false;
    return d;
}

TEST(DriveSelfTestSchedule, PicksAtMostOneDriveAndKind) {
    // The first flag switches the schedule on, the second lets it wake a sleeping disk. Settings
    // built from {} have the schedule off.
    const Settings on{true, false}, waking{true, true};
    // Both kinds ran a day ago, so nothing is due here. It stands beside other drives to show that
    // it is passed over, even when listed first.
    const DriveInput fresh = both("fresh", 1, 1);
    const DriveInput none{"none", false, false, {}, false};
    struct Case {
        const char* what;
        std::vector<DriveInput> drives;
        bool anyTesting = false;
        bool onBattery = false;
        Settings settings;
        Decision expected;
    };
    // The limits are inclusive: a short is due at exactly 7 days and an extended at 30, while 6
    // and 29 are too early. An extended run also restarts the short's period, so {20, 3} leaves
    // nothing due. Among drives with a short due the oldest start wins: 10 days beats 9 and 8.
    const std::vector<Case> cases{
        {"off by default", {both("a", {}, {})}, false, false, {}, Decision::none(Why::off)},
        {"off whatever else holds", {both("a", {}, {})}, true, true, {false, true}, Decision::none(Why::off)},
        {"never on battery", {both("a", {}, {})}, false, true, on, Decision::none(Why::onBattery)},
        {"not while a drive tests", {both("a", {}, {})}, true, false, on, Decision::none(Why::testing)},
        {"no drives", {}, false, false, on, Decision::none(Why::nothingDue)},
        {"a drive that offers none", {none}, false, false, on, Decision::none(Why::nothingDue)},
        {"never tested: the extended first", {both("a", {}, {})}, false, false, on, {Why::start, "a", Kind::extended}},
        {"only a short offered", {onlyShort("a", {})}, false, false, on, {Why::start, "a", Kind::shortTest}},
        {"short six days ago", {onlyShort("a", 6)}, false, false, on, Decision::none(Why::nothingDue)},
        {"short seven days ago", {onlyShort("a", 7)}, false, false, on, {Why::start, "a", Kind::shortTest}},
        {"short due, extended not", {both("a", 8, 20)}, false, false, on, {Why::start, "a", Kind::shortTest}},
        {"an extended run counts as a short", {both("a", 20, 3)}, false, false, on, Decision::none(Why::nothingDue)},
        {"extended a month ago", {both("a", 1, 30)}, false, false, on, {Why::start, "a", Kind::extended}},
        {"extended twenty-nine days ago", {both("a", 1, 29)}, false, false, on, Decision::none(Why::nothingDue)},
        {"the one due longest goes first",
         {both("a", 8, 20), both("b", 10, 20), both("c", 9, 20)},
         false,
         false,
         on,
         {Why::start, "b", Kind::shortTest}},
        {"never beats overdue",
         {both("a", 40, 40), fresh, onlyShort("b", {})},
         false,
         false,
         on,
         {Why::start, "b", Kind::shortTest}},
        {"equals: the first listed",
         {fresh, both("a", {}, {}), both("b", {}, {})},
         false,
         false,
         on,
         {Why::start, "a", Kind::extended}},
        {"an extended due longer than a short",
         {both("a", 9, 5), both("b", 1, 33)},
         false,
         false,
         on,
         {Why::start, "b", Kind::extended}},
        {"a sleeping disk is left asleep",
         {both("a", {}, {}, true), fresh},
         false,
         false,
         on,
         Decision::none(Why::asleep)},
        {"…and another due drive goes",
         {both("a", {}, {}, true), both("b", 8, 20)},
         false,
         false,
         on,
         {Why::start, "b", Kind::shortTest}},
        {"…unless the person chose to wake it",
         {both("a", {}, {}, true)},
         false,
         false,
         waking,
         {Why::start, "a", Kind::extended}},
        {"a sleeping disk with nothing due",
         {both("a", 1, 1, true)},
         false,
         false,
         on,
         Decision::none(Why::nothingDue)},
        {"a start after now (a wrong clock) counts as never",
         {onlyShort("a", -400)},
         false,
         false,
         on,
         {Why::start, "a", Kind::shortTest}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decide(c.drives, c.anyTesting, c.onBattery, c.settings, kNow), c.expected) << c.what;
}

TEST(DriveSelfTestSchedule, KeepsTheStartsOfEachDriveAndKind) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("self-tests-scheduled.json"));
    // No file exists yet, as on a first run, and that reads as no starts rather than as a failure.
    EXPECT_TRUE(loadStarts(file).empty());
    ASSERT_TRUE(recordStart(file, "a", Kind::extended, 100));
    ASSERT_TRUE(recordStart(file, "b", Kind::shortTest, 200));
    ASSERT_TRUE(recordStart(file, "a", Kind::shortTest, 300));
    ASSERT_TRUE(recordStart(file, "a", Kind::extended, 400));
    // Each pair is short, then extended. The second extended start of "a" replaced 100 with 400
    // and left its short start of 300 alone, as did the start of "b".
    const Starts expected{{"a", {300, 400}}, {"b", {200, std::nullopt}}};
    EXPECT_EQ(loadStarts(file), expected);
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The bytes are compared exactly: no spaces, names in alphabetical order, and a kind that
        // never started left out instead of written as null.
        EXPECT_EQ(f.readAll(), R"({"a":{"extended":400,"short":300},"b":{"short":200}})");
    }

    // A damaged file reads as no starts, and the next start writes a whole one.
    for (const char* damaged : {"{\"a\": {\"short\": 3", "[1, 2]", "{\"a\": 5, \"b\": {\"short\": \"x\"}}"}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(damaged);
        // Closing writes out what is still buffered; loadStarts() opens the file by its path and
        // could otherwise find it empty.
        f.close();
        const Starts read = loadStarts(file);
        // A damaged entry may still leave its key behind, so the check is that no entry holds a
        // start, not that the map is empty.
        EXPECT_TRUE(std::all_of(read.begin(), read.end(), [](const auto& e) { return e.second == LastStarts{}; }))
            << damaged;
    }
    ASSERT_TRUE(recordStart(file, "c", Kind::shortTest, 500));
    EXPECT_EQ(loadStarts(file).at("c").shortTest, 500);
}

TEST(DriveSelfTestSchedule, CarriesOutTheDecisionAndNotesEveryAnswer) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("starts.json"));
    // What the starter was asked, in order: the drive's key, the kind as a word, and whether the
    // disk may be woken.
    std::vector<std::tuple<std::string, std::string, bool>> asked;
    const Starter refusing = [&](const std::string& key, std::string_view action, bool wake) {
        asked.emplace_back(key, std::string(action), wake);
        return Answer{false, QStringLiteral("“Disk” is asleep: wake it to start a self-test.")};
    };
    // With nothing to start the result is empty, which differs from an Answer that was refused,
    // and the starter isn't called.
    EXPECT_EQ(carryOut(Decision::none(Why::testing), {true, true}, kNow, file, refusing), std::nullopt);
    EXPECT_TRUE(asked.empty());

    // The second settings flag reaches the starter as its wake argument, and Kind::extended as the
    // word "extended".
    const auto answer = carryOut({Why::start, "a", Kind::extended}, {true, true}, kNow, file, refusing);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->done);
    EXPECT_EQ(asked, (std::vector<std::tuple<std::string, std::string, bool>>{{"a", "extended", true}}));
    // Refused or not, the drive isn't asked again until its period has gone by.
    EXPECT_EQ(loadStarts(file).at("a").extended, kNow);

    // A start that can't be kept isn't made: it would be made again at every pass. (A file stands
    // where its folder should be, which stops root too.)
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString taken = dir.filePath(QStringLiteral("plain/starts.json"));
    const auto unkept = carryOut({Why::start, "b", Kind::shortTest}, {true, false}, kNow, taken, refusing);
    ASSERT_TRUE(unkept);
    EXPECT_FALSE(unkept->done);
    // The refusal names the path that couldn't be written, so the person can tell which file is in
    // the way.
    EXPECT_TRUE(unkept->refused.contains(taken)) << unkept->refused.toStdString();
    // Still the one request for "a": the start of "b" was turned down before the starter was
    // reached.
    EXPECT_EQ(asked.size(), 1u);
}

}  // namespace
}  // namespace halvora::model_drive_self_test_schedule_test
