// SPDX-License-Identifier: GPL-3.0-or-later
#include "health/history.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "test_helpers/paths.hpp"

namespace history_test {

using namespace zelvar;
using namespace zelvar::history;
namespace fs = std::filesystem;

namespace {

// Sample times are whole seconds, so the age-based cases below read as multiples of this: 8 * kDay
// + 150 is 691350.
constexpr std::int64_t kDay = 86400;

// Binary mode keeps the bytes as they lie on disk, which the byte-for-byte comparisons need. A
// file that can't be opened comes back as an empty string, just like an empty file.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces the whole content, so one path can serve many cases in a row. It doesn't create parent
// folders and doesn't report a failed write. The stream's destructor flushes before the function
// returns, so the file is complete when the next call reads it.
void write_text(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string fixture(const char* name) { return read_text(fs::path(zelvar::testing::fixtures_dir()) / "history" / name); }

// Owns one scratch folder from construction to destruction, so each test sees only what it and the
// code under test put there. Hand it on by reference: a copy's destructor would delete the folder
// while the original still uses it.
class TempDir {
public:
    TempDir() {
        // The process id keeps test processes running side by side apart, and the counter keeps
        // several folders within one process apart.
        path_ = fs::temp_directory_path() / ("zv-history-" + std::to_string(::getpid()) + "-" + std::to_string(next()));
        // A killed process leaves its folder behind, and a later one may get the same id. Clearing
        // it first keeps old files out of the exact listings checked through names().
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The overload with an error code reports a failed removal instead of throwing, since an
        // exception leaving a destructor would end the whole test run.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path operator/(const char* name) const { return path_ / name; }
    const fs::path& path() const { return path_; }
    // What lies in the folder (or one below it), by name.
    std::set<std::string> names(const char* below = "") const {
        std::set<std::string> out;
        // Goes one level deep and returns a set, because directory iteration has no fixed order.
        // Comparing the set for equality also catches files that shouldn't be there.
        for (const auto& e : fs::directory_iterator(path_ / below)) out.insert(e.path().filename().string());
        return out;
    }

private:
    // The counter is a plain int without locking, so the folders have to be created on one thread.
    // The concurrent test makes its folder before it starts any threads.
    static int next() {
        static int n = 0;
        return ++n;
    }
    fs::path path_;
};

// Readings left out stay empty optionals, so a case can name just the ones it is about, as in
// at(5, {.pending = 1}). An absent reading is not the same as a reading of 0.
Sample at(std::int64_t time, health::KeyValues v = {}) { return Sample{time, v}; }

// Keeps the stored order, so one comparison checks both which samples survived and that they are
// sorted as expected.
std::vector<std::int64_t> times(const History& h, std::string_view key) {
    std::vector<std::int64_t> out;
    for (const Sample& s : h.samples(key)) out.push_back(s.time);
    return out;
}

}  // namespace

// ---------------------------------------------------------------- reading and writing the file

TEST(HistoryFile, MissingEmptyAndBlankFilesAreEmptyHistories) {
    TempDir dir;
    write_text(dir / "empty.json", "");
    // The form feed matters: it isn't JSON whitespace, so a check limited to JSON's own four blank
    // characters would take this file for a broken one.
    write_text(dir / "blank.json", " \t\r\n\f\n");
    // Covers a missing file, a missing parent folder, no bytes and only blanks. Each must load as
    // a new history with version 1, not fail, so that the first run on a machine works.
    for (fs::path p : {dir / "none.json", dir / "no-folder/sub/history.json", dir / "empty.json", dir / "blank.json"}) {
        auto h = History::load(p.string());
        ASSERT_TRUE(h) << p;
        EXPECT_EQ(h->version, 1u);
        EXPECT_TRUE(h->drives.empty());
    }
}

// The fixture is both the input and the expected output, so a change to the written layout, member
// order or number format needs a matching change to canonical.json.
TEST(HistoryFile, WritesTheIndentedFormByteForByte) {
    const std::string text = fixture("canonical.json");
    auto h = History::parse(text);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(h->version, 7u);
    EXPECT_EQ(h->drives.at("Empty|disk9").model, "");
    // 18446744073709551615 has no exact double, the nearest being one higher, so this fails if
    // counters ever pass through floating point on the way in.
    EXPECT_EQ(h->samples("Disk A|S1")[1].values.media_errors, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(h->to_json(), text);

    TempDir dir;
    // Neither "new" nor "folder" exists yet, so save has to create the missing parents itself.
    const fs::path target = dir / "new/folder/history.json";
    ASSERT_TRUE(h->save(target.string()));
    EXPECT_EQ(read_text(target), text);
    // The target and its lock are left in the folder: no temporary file stays behind.
    EXPECT_EQ(dir.names("new/folder"), (std::set<std::string>{"history.json", "history.lock"}));
}

TEST(HistoryFile, ReadsTheLenientForms) {
    // Members in any order, null values, unknown members, the array forms of
    // the document and of a drive entry, and a drive key given twice.
    const std::string text = R"([7, {
        "Disk A|S1": {"samples": [], "model": "old"},
        "Empty|disk9": {},
        "Disk A|S1": ["Disk A", [
            {"percentage_used": 3, "extra": [1, {"x": null}], "time": 1000, "power_on_hours": 12,
             "temperature_celsius": -5, "media_errors": null},
            {"time": 2000, "media_errors": 18446744073709551615, "error_log_entries": 0}]],
        "Q\"uote \u201cx\u201d|": ["\u00e9", [{"time": -1}]]
    }]   )";
    auto lenient = History::parse(text);
    ASSERT_TRUE(lenient) << lenient.error().message();
    auto canonical = History::parse(fixture("canonical.json"));
    ASSERT_TRUE(canonical);
    // Equality with the fixture settles several rules at once. Its Disk A|S1 holds samples, so the
    // second entry for a key given twice must win over the empty first one. A null counts as
    // absent, while "error_log_entries": 0 remains a recorded value.
    EXPECT_EQ(*lenient, *canonical);

    // The list form may stop early: [1] is a version with no drives. The version itself can't be
    // left out, which is why [] is among the failing cases of the next test.
    auto short_forms = History::parse(R"([1])");
    ASSERT_TRUE(short_forms);
    EXPECT_TRUE(short_forms->drives.empty());
    // 4294967295 is the largest 32-bit unsigned value and so the highest version accepted; one
    // more is refused in the next test. An empty list as a drive entry gives the same result as a
    // default DriveHistory.
    auto bare = History::parse(R"({"drives": {"k": []}, "version": 4294967295})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->version, 4294967295u);
    EXPECT_EQ(bare->drives.at("k"), DriveHistory{});
}

TEST(HistoryFile, UnreadableFilesFailAndStayUntouched) {
    // Each text goes through load and then update. For a value of the wrong kind or range, the
    // expected column is that of its last character: in {"version": -1} the number fills columns
    // 13 and 14, so the message says 14. The member path before the colon leaves out the drive key
    // and list positions, so "k" doesn't show up in it.
    struct Case {
        const char* text;
        const char* error;  // the reader's words after "can't be read: ", which quote nothing of the file
    } cases[] = {
        {"{}", "missing field `version` at line 1 column 2"},
        {"[]", "a list of 0 values where a history of 2 values was expected at line 1 column 2"},
        {"[1, {}, 3]", "a list of 3 values where a history of 2 values was expected at line 1 column 8"},
        {"5", "an integer where a history was expected at line 1 column 1"},
        {R"("TOPSECRET")", "a string where a history was expected at line 1 column 11"},
        {R"({"version": -1})",
         "member `version`: an integer out of range where a whole number from 0 to 4294967295 was expected at line 1 "
         "column 14"},
        {R"({"version": 4294967296})",
         "member `version`: an integer out of range where a whole number from 0 to 4294967295 was expected at line 1 "
         "column 22"},
        {R"({"version": 1, "drives": []})", "member `drives`: a list where an object was expected at line 1 column 25"},
        {R"({"version": 1, "drives": {"k": ["m", [], [], "p", true, "good", 1]}})",
         "member `drives`: a list of 7 values where a drive history of 6 values was expected at line 1 column 64"},
        {R"({"version": 1, "drives": {"k": {"samples": [[1]]}}})",
         "member `drives.samples`: a list where a sample was expected at line 1 column 44"},
        {R"({"version": 1, "drives": {"k": {"samples": [{}]}}})",
         "member `drives.samples`: missing field `time` at line 1 column 46"},
        {R"({"version": 1, "drives": {"k": {"samples": [{"time": 1, "time": 2}]}}})",
         "member `drives.samples`: duplicate field `time` at line 1 column 62"},
        {R"({"version": 1, "drives": {"k": {"samples": [{"time": 1e30}]}}})",
         "member `drives.samples.time`: a number with a fraction where a whole number from -9223372036854775808 to "
         "9223372036854775807 was expected at line 1 column 57"},
        {R"({"version": 1, "drives": {"k": {"samples": [{"time": 1, "percentage_used": 300}]}}})",
         "member `drives.samples.percentage_used`: an integer out of range where a whole number from 0 to 255 was "
         "expected at line 1 column 78"},
        {R"({"version": 1, "drives": {"k": {"samples": [{"time": 1, "percentage_used": -1}]}}})",
         "member `drives.samples.percentage_used`: an integer out of range where a whole number from 0 to 255 was "
         "expected at line 1 column 77"},
        {R"({"version": 1, "drives": {"k": {"samples": [{"time": 1, "crc_errors": "3"}]}}})",
         "member `drives.samples.crc_errors`: a string where a whole number from 0 to 18446744073709551615 was "
         "expected at line 1 column 73"},
        {R"({"version": 1, "drives": {"k": {"model": 5}}})",
         "member `drives.model`: an integer where a string was expected at line 1 column 42"},
        {R"({"version": 1, "version": 1})", "duplicate field `version` at line 1 column 24"},
        {R"({"version": 1} x)", "trailing characters at line 1 column 16"},
        {R"({"version": 1, "drives": {"k": {"samples": [{"time": 1)",
         "member `drives.samples`: EOF while parsing an object at line 1 column 54"},
        {"\xff", "expected value at line 1 column 1"},
    };
    TempDir dir;
    const fs::path p = dir / "history.json";
    for (const Case& c : cases) {
        write_text(p, c.text);
        auto h = History::load(p.string());
        ASSERT_FALSE(h) << c.text;
        EXPECT_EQ(h.error().kind(), error::Kind::Io);
        // Comparing the full message, not a part of it, proves that the path is named and that no
        // content, such as the TOPSECRET string, slips in.
        EXPECT_EQ(h.error().message(), "The history file " + p.string() + " can't be read: " + c.error) << c.text;
        // A changing call fails too, and neither repairs nor replaces the file.
        bool called = false;
        // The callback returns true, which asks for a save. It must not even run: an update that
        // went on from an empty history would replace the user's data with almost nothing.
        auto st = update(p.string(), [&](History&) -> Result<bool> {
            called = true;
            return true;
        });
        EXPECT_FALSE(st);
        EXPECT_FALSE(called);
        EXPECT_EQ(read_text(p), c.text);
    }
}

// A link at the file's name is never followed, whatever it leads to: a reader refuses it as it is,
// a writer sets it aside (the link itself, under a dated name) and the next save starts a new
// history, while what it led to stays as it was.
TEST(HistoryFile, ALinkIsRefusedAndAWriterSetsItAside) {
    // The three targets exercise different traps: a file could be read or overwritten through the
    // link, a missing target could be created through it, and a folder could gain files.
    const struct {
        const char* name;
        std::function<void(const TempDir&, const fs::path&)> plant;
    } links[] = {
        {"a link to a file", [](const TempDir& d, const fs::path& p) { fs::create_symlink(d / "secret", p); }},
        {"a link to nothing", [](const TempDir& d, const fs::path& p) { fs::create_symlink(d / "nowhere", p); }},
        {"a link to a folder",
         [](const TempDir& d, const fs::path& p) { fs::create_directory_symlink(d / "folder", p); }},
    };
    for (const auto& link : links) {
        SCOPED_TRACE(link.name);
        TempDir dir;
        // The secret is itself a well-formed history, so a load that followed the link would
        // succeed and trip the assertion below, instead of failing for some unrelated reason.
        const std::string secret = R"({"version": 1, "drives": {"TOPSECRET": {"model": "TOPSECRET"}}})";
        write_text(dir / "secret", secret);
        fs::create_directory(dir / "folder");
        const fs::path p = dir / "history.json";
        link.plant(dir, p);
        // Remembered before the code under test runs, so that later checks can tell the original
        // link from one that was recreated or redirected.
        const fs::path target = fs::read_symlink(p);

        auto read = History::load(p.string());
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message(), "The history file " + p.string() + " is a link, which is never followed");
        // Load only refuses: the link is still in place and unchanged. Moving it is left to
        // update.
        EXPECT_EQ(fs::read_symlink(p), target);

        const auto record = [&](History& h) -> Result<bool> {
            h.record("Disk A|S1", "A", at(1000));
            return true;
        };
        // This first update fails although it clears the way, so the caller learns of the link.
        // Its sample isn't kept, and the same call has to be made again to record it.
        auto refused = update(p.string(), record);
        ASSERT_FALSE(refused);
        const std::string said = refused.error().message();
        // With a start position of 0, rfind can match at the beginning only, which makes this a
        // prefix test. The rest of the message is the dated name, which can't be known in advance.
        EXPECT_EQ(
            said.rfind("The history file " + p.string() + " is a link, which is never followed: it was set aside as ",
                       0),
            0u)
            << said;
        EXPECT_EQ(said.find("TOPSECRET"), std::string::npos) << said;
        std::optional<fs::path> aside;
        // The name carries a date, so the test looks for its fixed beginning and then uses what it
        // found to check the message and the link itself.
        for (const std::string& name : dir.names())
            if (name.starts_with("history-unreadable-")) aside = dir / name.c_str();
        ASSERT_TRUE(aside);
        EXPECT_NE(said.find(aside->string()), std::string::npos) << said;
        EXPECT_TRUE(fs::is_symlink(*aside));
        EXPECT_EQ(fs::read_symlink(*aside), target);
        // symlink_status looks at the name itself. A plain exists(p) follows links, so a dangling
        // link still lying here would count as absent and the check would pass wrongly.
        EXPECT_FALSE(fs::exists(fs::symlink_status(p)));

        // The next writer starts a new history; what the link led to is untouched.
        ASSERT_TRUE(update(p.string(), record));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p)));
        // One sample, not two: the refused update left nothing behind, and only the repeated call
        // recorded.
        EXPECT_EQ(History::load(p.string())->samples("Disk A|S1").size(), 1u);
        EXPECT_EQ(read_text(dir / "secret"), secret);
        EXPECT_TRUE(fs::is_empty(dir / "folder"));
    }
}

TEST(HistoryFile, OtherReadAndWriteFailuresNameTheFile) {
    TempDir dir;
    fs::create_directories(dir / "a-folder");
    const std::string folder = (dir / "a-folder").string();
    auto h = History::load(folder);
    ASSERT_FALSE(h);
    // Error 21 is EISDIR on Linux, so this message ties the test to that platform's numbering and
    // wording.
    EXPECT_EQ(h.error().message(), "The history file " + folder + ": Is a directory (os error 21)");

    // A pipe in the file's place is refused at once, never waited on.
    const std::string pipe = (dir / "pipe").string();
    // Opening a pipe for reading normally blocks until some process opens it for writing. Nothing
    // does here, so a load that opened it in the plain way would hang the test instead of failing
    // it.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto piped = History::load(pipe);
    ASSERT_FALSE(piped);
    EXPECT_EQ(piped.error().message(), "The history file " + pipe + " isn't a regular file");
    // Removed so that the exact listing at the end of the test holds only what the saves left.
    fs::remove(pipe);

    // A file where the parent folder should be.
    write_text(dir / "plain", "x");
    // The parent is a regular file, so no folder can be made there. Only the start of the message
    // is compared, which leaves the system's own wording open.
    const std::string below = (dir / "plain/history.json").string();
    auto st = History{}.save(below);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message().rfind("The history file " + below + ": ", 0), 0u) << st.error().message();

    // A rename that fails removes its temporary file and keeps the target.
    auto renamed = History{}.save(folder);
    ASSERT_FALSE(renamed);
    // The lock file takes the target's name with the extension replaced, so history.json gets
    // history.lock, and a-folder, which has none, gets a-folder.lock. It stays after a failed save
    // too.
    EXPECT_EQ(dir.names(), (std::set<std::string>{"a-folder", "a-folder.lock", "plain"}));
}

TEST(HistoryFile, FuzzedFilesNeverCrashAndAreNeverRewritten) {
    const std::string valid = fixture("canonical.json");
    TempDir dir;
    const fs::path p = dir / "history.json";
    // The seed is fixed and the C++ standard defines this generator's output exactly, so a failing
    // round can be repeated. Plain remainders are used below because the results of the standard
    // distributions differ between libraries.
    std::mt19937 rng(12345);
    for (int round = 0; round < 400; ++round) {
        std::string text = valid;
        // Even rounds cut the text at a random length, as an interrupted write would. Odd rounds
        // overwrite one to four bytes, which can hit the same place twice or write the byte
        // already there, so some of these files are still readable.
        if (round % 2 == 0) {
            text.resize(rng() % valid.size());
        } else {
            for (int flips = 1 + static_cast<int>(rng() % 4); flips > 0; --flips)
                text[rng() % text.size()] = static_cast<char>(rng() % 256);
        }
        write_text(p, text);
        auto h = History::load(p.string());
        // Both outcomes are allowed, since damage may leave a readable file. A cut to length 0,
        // for example, loads as an empty history. What is checked is that each outcome follows its
        // own rules.
        if (!h) {
            EXPECT_EQ(h.error().message().rfind("The history file " + p.string() + " can't be read: ", 0), 0u);
            // The callback would ask for a save, so the bytes compared next show that the failure
            // comes before anything is written.
            EXPECT_FALSE(update(p.string(), [](History&) -> Result<bool> { return true; }));
            EXPECT_EQ(read_text(p), text);
        } else {
            // Whatever was read writes out and reads back the same.
            auto again = History::parse(h->to_json());
            ASSERT_TRUE(again);
            EXPECT_EQ(*again, *h);
            // And a sample recorded into it at any time stays within the rules.
            h->record("Disk A|S1", "", at(std::numeric_limits<std::int64_t>::min()));
            h->record("Disk A|S1", "", at(std::numeric_limits<std::int64_t>::max()));
            (void)h->trends("Disk A|S1", 0);
        }
    }
}

// ---------------------------------------------------------------- recording, thinning, pruning

TEST(HistoryRecord, BucketsOlderSamplesAndThinning) {
    // Dividing the time by 300 and rounding down gives the bucket: 1000 and 1100 both fall in
    // bucket 3, while 1199 and 1200 fall in 3 and 4. Rounding down puts -1 in bucket -1 and 1 in
    // bucket 0, where truncation would merge them. Only the newest sample can be replaced, and
    // only by one that isn't older: 1900 shares bucket 6 with 2000 but is inserted before it.
    struct Case {
        const char* name;
        // Recorded in this order. Thinning goes by age measured from the newest sample: with 8
        // days between them, 100 and 400 share hour 0 and just the earlier stays, while at 6 days
        // both do. In the last case the first sample is 5 seconds more than 90 days old and the
        // second 295 seconds less, so the day rule holds for one and the hour rule for the other,
        // and neither displaces the other.
        std::vector<std::int64_t> recorded;
        // The expected list in stored order, which is ascending by time whatever the order of
        // recording.
        std::vector<std::int64_t> kept;
    } cases[] = {
        {"same 300-second bucket replaces", {1000, 1100}, {1100}},
        {"equal time replaces", {1000, 1000}, {1000}},
        {"next bucket appends", {1199, 1200}, {1199, 1200}},
        {"older sample is inserted, even in the newest bucket", {1000, 2000, 1900, 500}, {500, 1000, 1900, 2000}},
        {"equal to an older one goes after it", {1000, 2000, 1000}, {1000, 1000, 2000}},
        {"buckets before 1970 round down", {-1, 1}, {-1, 1}},
        {"same hour 8 days back: the earlier survives", {100, 400, 8 * kDay + 150}, {100, 8 * kDay + 150}},
        {"same hour 6 days back: both stay", {100, 500, 6 * kDay + 100}, {100, 500, 6 * kDay + 100}},
        {"same UTC day 100 days back: the earlier survives",
         {3600, 7200 + 1, 100 * kDay + 3600},
         {3600, 100 * kDay + 3600}},
        {"hour and day runs are told apart",
         {89 * kDay + 10, 89 * kDay + 310, 179 * kDay + 15},
         {89 * kDay + 10, 89 * kDay + 310, 179 * kDay + 15}},
    };
    for (const Case& c : cases) {
        History h;
        // Adding 5 keeps the converted value from going negative: the lowest time in the table is
        // -1, which gives 4.
        for (std::int64_t t : c.recorded) h.record("k", "", at(t, {.power_cycles = static_cast<std::uint64_t>(t + 5)}));
        EXPECT_EQ(times(h, "k"), c.kept) << c.name;
    }
    // A replacement takes the new sample whole, its values included.
    History h;
    h.record("k", "", at(1000, {.pending = 1, .crc_errors = 2}));
    h.record("k", "", at(1100, {.pending = 3}));
    ASSERT_EQ(h.samples("k").size(), 1u);
    EXPECT_EQ(h.samples("k")[0], at(1100, {.pending = 3}));
}

TEST(HistoryRecord, CapsAtTwentyThousandAndKeepsTheModel) {
    History h;
    // Filled directly because record would merge these samples: at 10 seconds apart, 30 of them
    // share a 300-second bucket.
    auto& list = h.drives["k"].samples;
    // A file may hold samples closer together than recording makes them.
    for (std::int64_t i = 0; i < 20000; ++i) list.push_back(at(i * 10));
    // The last stored time is 199990, in bucket 666, and 200100 opens bucket 667, so this appends
    // a 20001st sample and the one at time 0 has to go. The whole list spans under three days, so
    // thinning plays no part and the cap alone decides.
    h.record("k", "Model", at(200100));
    ASSERT_EQ(h.samples("k").size(), 20000u);
    EXPECT_EQ(h.samples("k").front().time, 10);
    EXPECT_EQ(h.samples("k").back().time, 200100);
    EXPECT_EQ(h.drives.at("k").model, "Model");
    // An empty model means "not known this time" and leaves the stored name alone, while a
    // different non-empty one replaces it.
    h.record("k", "", at(200400));
    EXPECT_EQ(h.drives.at("k").model, "Model");
    h.record("k", "Other", at(200700));
    EXPECT_EQ(h.drives.at("k").model, "Other");
}

TEST(HistoryRecord, PruneAndForget) {
    History h;
    h.record("a", "", at(100));
    h.record("a", "", at(1000));
    h.record("b", "", at(100));
    // The map's operator[] creates the entry, which gives a drive with no samples at all.
    h.drives["empty"];
    // The limit is inclusive: the sample at exactly 1000 stays and the one at 100 goes. Drives
    // left without samples are removed as well, whether pruning emptied them or they were empty
    // before.
    h.prune(1000);
    EXPECT_EQ(times(h, "a"), std::vector<std::int64_t>{1000});
    EXPECT_FALSE(h.drives.contains("b"));
    EXPECT_FALSE(h.drives.contains("empty"));
    // The return value says whether there was anything to forget; pruning has already removed "b".
    EXPECT_FALSE(h.forget("b"));
    EXPECT_TRUE(h.forget("a"));
    EXPECT_TRUE(h.drives.empty());
    // Asking for an unknown drive gives an empty list instead of an exception.
    EXPECT_TRUE(h.samples("a").empty());
}

TEST(HistoryRecord, ASelfTestIsDatedByItsPowerOnHoursNeverByWhenItWasSeen) {
    const auto sample = [](std::int64_t time, std::optional<std::uint64_t> hours) {
        Sample s{time, {}};
        s.values.power_on_hours = hours;
        return s;
    };
    // The sample in the middle has no power-on hours and so can't serve as a reference point for
    // dating a test.
    const std::vector<Sample> samples{sample(1'000'000, 500), sample(1'500'000, std::nullopt), sample(2'000'000, 778)};
    const auto seen = [](std::int64_t time, std::uint64_t hours) {
        return SelfTestRecord{time, selftest::Kind::Short, selftest::Outcome::Passed, hours, std::nullopt};
    };
    // The date is the time of the nearest sample with hours, less the hours run since the test.
    // For the first case that is 778 - 610 = 168 hours, or 604800 seconds, before 2000000, giving
    // 1395200. The result is capped at the time of first sight: with 778 hours on both sides the
    // sum gives 2000000, but the test had been seen at 1999900 already.
    struct Case {
        const char* name;
        SelfTestRecord record;
        std::vector<Sample> samples;
        // Empty where no date can be given. A test with more hours than the reference sample would
        // lie in that sample's future, and 2^40 hours would put the test far before 1970.
        std::optional<std::int64_t> ran_at;
    } cases[] = {
        {"168 hours before the sample nearest its first sight", seen(2'000'000, 610), samples, 2'000'000 - 168 * 3600},
        {"the nearest sample with hours, not the newest", seen(1'000'100, 400), samples, 1'000'000 - 100 * 3600},
        {"never after it was first seen", seen(1'999'900, 778), samples, 1'999'900},
        {"hours beyond the drive's", seen(2'000'000, 779), samples, std::nullopt},
        {"no sample gives hours", seen(2'000'000, 1), {sample(2'000'000, std::nullopt)}, std::nullopt},
        {"no samples", seen(2'000'000, 1), {}, std::nullopt},
        {"a count no drive lives to", seen(2'000'000, 0), {sample(2'000'000, 1ull << 40)}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ran_at(c.record, c.samples), c.ran_at) << c.name;

    const SelfTestRecord records[] = {seen(2'000'000, 610), seen(2'000'000, 779)};
    // The second record has 779 hours against the sample's 778, so its ran_at is left out of the
    // object, not written as null.
    EXPECT_EQ(self_tests_json(records, samples),
              R"([{"time":2000000,"kind":"short","result":"passed","power_on_hours":610,"ran_at":1395200},)"
              R"({"time":2000000,"kind":"short","result":"passed","power_on_hours":779}])");
    // Without samples there is nothing to reckon from, so neither record gets a ran_at.
    EXPECT_EQ(self_tests_json(records), R"([{"time":2000000,"kind":"short","result":"passed","power_on_hours":610},)"
                                        R"({"time":2000000,"kind":"short","result":"passed","power_on_hours":779}])");
}

TEST(HistoryRecord, ConcurrentWritersLoseNoSample) {
    TempDir dir;
    // Spelled two ways: the lock follows the file, not the text of its path.
    const std::string plain = (dir / "history.json").string();
    const std::string roundabout = (dir.path() / "sub" / ".." / "history.json").string();
    // The system resolves "sub/.." step by step, so the roundabout path works only if the folder
    // sub really exists.
    fs::create_directories(dir / "sub");
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Threads t and t + 4 share a drive, so writers compete within one drive's list as
            // well as over the whole file.
            const std::string key = "drive " + std::to_string(t % 4);
            for (int i = 0; i < kEach; ++i) {
                auto st = update(t % 2 ? plain : roundabout, [&](History& h) -> Result<bool> {
                    // Each call gets its own multiple of 300, from 0 to 199 * 300 = 59700, so no
                    // two samples share a bucket and none is old enough to be thinned. Threads
                    // interleave freely, and a sample that arrives late is inserted in its place.
                    // A missing one can therefore only be a lost update.
                    h.record(key, "", at((t * kEach + i) * 300));
                    return true;
                });
                // A failed ASSERT leaves only this lambda, so the thread ends early and the join
                // below still works.
                ASSERT_TRUE(st) << st.error().message();
            }
        });
    }
    for (auto& th : threads) th.join();
    auto h = History::load(plain);
    ASSERT_TRUE(h);
    std::size_t total = 0;
    for (const auto& [key, d] : h->drives) total += d.samples.size();
    // 8 threads times 25 samples make 200. If reading, changing and writing weren't one step under
    // the lock, two writers could start from the same content and the later save would drop the
    // earlier one's sample.
    EXPECT_EQ(total, static_cast<std::size_t>(kThreads * kEach));
    // A single lock file shows that both spellings of the path led to the same lock.
    EXPECT_EQ(dir.names(), (std::set<std::string>{"history.json", "history.lock", "sub"}));
}

// ---------------------------------------------------------------- trends

namespace {

// Presence is compared first, so a value that should be missing fails even if it is close to
// something. The ASSERT returns from this helper only, and the caller goes on with its remaining
// checks.
template <class T>
void expect_near(std::optional<T> got, std::optional<T> want, double tolerance, const char* name) {
    ASSERT_EQ(got.has_value(), want.has_value()) << name;
    if (got) {
        EXPECT_NEAR(static_cast<double>(*got), static_cast<double>(*want), tolerance) << name;
    }
}

Sample used(std::int64_t day, std::uint8_t percent) { return at(day * kDay, {.percentage_used = percent}); }

}  // namespace

// A projection needs wear values spanning at least 14 days, unless the rated life is already used
// up. From 10 to 12 percent in 20 days is 0.1 a day, so the 88 percent left lasts 880 days, about
// 2.4 years. Without a rise, the next percent is taken to be at least one more span away: 97
// percent left times 30 days is 2910 days, just under 8 years, reported as more than 7.
TEST(HistoryTrends, LifeRules) {
    // Far from the sample times, which start at 0, so an end date counted from the last sample
    // instead of from now would stand out.
    const std::int64_t now = 1'700'000'000;
    struct Case {
        const char* name;
        std::vector<Sample> samples;
        Life::Kind kind;
        std::optional<double> years;
        // Set for an estimate only. A lower bound has years but no end date, since wear hasn't
        // shown a pace to date it by.
        std::optional<std::int64_t> until;
        // The daily rate times 30, so 0.1 a day gives 3.0. It is empty when the samples span too
        // short a time, as in the one-day "used up" case, and 0.0 when wear stays level or falls.
        std::optional<double> wear_per_month;
        const char* message;
    } cases[] = {
        {"no wear values",
         {at(0), at(30 * kDay)},
         Life::Kind::Unknown,
         {},
         {},
         {},
         "This drive doesn't report how much of its rated life is used."},
        {"one sample",
         {used(0, 5)},
         Life::Kind::Unknown,
         {},
         {},
         {},
         "Not enough history yet to project its life; check back in 14 days."},
        {"ten days",
         {used(0, 3), used(10, 4)},
         Life::Kind::Unknown,
         {},
         {},
         {},
         "Not enough history yet to project its life; check back in 4 days."},
        {"rising",
         {used(0, 10), used(20, 12)},
         Life::Kind::Estimate,
         88.0 / 0.1 / 365.25,
         now + 880 * kDay - 1,
         3.0,
         "At the current rate, its rated life lasts another 2 years."},
        {"flat",
         {used(0, 3), used(30, 3)},
         Life::Kind::AtLeast,
         97.0 * 30 / 365.25,
         {},
         0.0,
         "Wear hasn't moved yet; at this pace it lasts more than 7 years."},
        {"falling",
         {used(0, 5), used(20, 4)},
         Life::Kind::AtLeast,
         96.0 * 20 / 365.25,
         {},
         0.0,
         "Wear hasn't moved yet; at this pace it lasts more than 5 years."},
        {"used up",
         {used(0, 90), used(1, 100)},
         Life::Kind::Estimate,
         0.0,
         now,
         {},
         "The drive has used up its rated life."},
        {"used up over a long span",
         {used(0, 100), used(40, 100)},
         Life::Kind::Estimate,
         0.0,
         now,
         0.0,
         "The drive has used up its rated life."},
        {"fast wear",
         {used(0, 10), used(14, 80)},
         Life::Kind::Estimate,
         20.0 / 5.0 / 365.25,
         now + 4 * kDay - 1,
         150.0,
         "At the current rate, its rated life lasts another about a month."},
    };
    for (const Case& c : cases) {
        auto t = compute_trends(c.samples, now);
        ASSERT_TRUE(t) << c.name;
        EXPECT_EQ(t->life.kind, c.kind) << c.name;
        EXPECT_EQ(t->life.message, c.message) << c.name;
        expect_near(t->life.years, c.years, 1e-9, c.name);
        // One second of tolerance absorbs rounding when fractional days are turned into whole
        // seconds.
        expect_near(t->life.until, c.until, 1.0, c.name);
        expect_near(t->wear_per_month, c.wear_per_month, 1e-9, c.name);
    }
}

TEST(HistoryTrends, ACounterTheOlderSamplesLackIsNeverNoneNew) {
    // 40 days of checks, the media-error count in the last two only (the day before and now).
    const std::int64_t start = 1'796'904'000 - 38 * kDay;  // the counter's first day is Dec 10, 2026, noon UTC
    TempDir dir;
    const std::string path = (dir / "history.json").string();
    History h;
    // 39 daily samples from one day before start to 37 days after it, with a temperature but no
    // error counter.
    for (int day = 0; day < 39; ++day) h.record("k", "M", at(start - kDay + day * kDay, {.temperature_celsius = 30}));
    h.record("k", "M", at(start + 38 * kDay, {.media_errors = 3}));
    ASSERT_TRUE(h.save(path));

    health::HealthReport r;
    r.drive_key = "k";
    r.source = health::Source::Nvme;
    // The current report is a 40th check, 40 days after the first sample but only one day after
    // the first that has the counter.
    r.time = start + 39 * kDay;
    r.nvme = health::NvmeHealth{};
    r.nvme->smart.media_errors = 3;
    r.values.media_errors = 3;
    auto judged = health::with_history(r, path, false);
    ASSERT_TRUE(judged);
    ASSERT_TRUE(judged->trends);
    // The change is 0 over a single day, while the history as a whole spans 40. Judging by the
    // whole span would claim a quiet month the counter never had, so media_errors_since carries
    // the time of its first sample for the headline to use.
    EXPECT_EQ(judged->trends->media_errors_change, 0);
    EXPECT_GE(judged->trends->span_days, 40.0);
    EXPECT_EQ(judged->trends->media_errors_since, start + 38 * kDay);
    const std::string day = verdict::day_text(start + 38 * kDay);
    EXPECT_EQ(day, "Dec 10, 2026");  // noon UTC is that day from UTC-11 to UTC+11
    EXPECT_EQ(judged->assessment.headline, "The drive reports media errors (3, not reported before " + day + ").");
    for (const auto& reason : judged->assessment.reasons)
        EXPECT_EQ(reason.message.find("none new"), std::string::npos) << reason.message;

    // An ATA counter in the same place reads the same, at its first check's level.
    health::HealthReport a = r;
    a.source = health::Source::Ata;
    a.nvme.reset();
    a.ata = health::AtaHealth{};
    // Assigning the whole set clears the media-error count copied from r, leaving pending sectors
    // as the one counter to judge.
    a.values = {.pending = 4};
    // The same time as the newest stored sample, so it replaces that one and the check now holds
    // both counters.
    h.record("k", "M", at(start + 38 * kDay, {.media_errors = 3, .pending = 4}));
    ASSERT_TRUE(h.save(path));
    judged = health::with_history(a, path, false);
    ASSERT_TRUE(judged);
    EXPECT_EQ(judged->assessment.headline,
              "The drive has recorded 4 unstable sectors, not reported before " + day + ".");
    EXPECT_EQ(judged->assessment.verdict, verdict::Verdict::Watch);

    // Once its own samples cover a month, nothing new in it reads as such again.
    h.record("k", "M", at(start + 38 * kDay + 31 * kDay, {.temperature_celsius = 30}));
    // The counter is now known from day 38 and from this report on day 70, which is 32 days. The
    // stored sample in between has only a temperature and adds nothing to it.
    r.time = start + 38 * kDay + 31 * kDay + kDay;
    ASSERT_TRUE(h.save(path));
    judged = health::with_history(r, path, false);
    ASSERT_TRUE(judged);
    EXPECT_EQ(judged->assessment.headline, "The drive has recorded 3 media errors, none new in the last 30 days.");
}

// Below one year the text counts months, rounded and at least 1: 0.125 years is 1.5 months and
// gives 2, while 0.04 is 0.48 and is raised to 1. From one year up the number is cut, not rounded,
// so 2.99 reads as 2 years and nothing is promised too high.
TEST(HistoryTrends, FmtYears) {
    struct Case {
        double years;
        const char* text;
    } cases[] = {{0.0, "about a month"}, {0.04, "about a month"},  {0.5, "about 6 months"}, {0.96, "about 12 months"},
                 {1.0, "about a year"},  {1.5, "about a year"},    {2.0, "2 years"},        {2.99, "2 years"},
                 {100, "100 years"},     {0.125, "about 2 months"}};
    for (const Case& c : cases) EXPECT_EQ(fmt_years(c.years), c.text) << c.years;
}

TEST(HistoryTrends, ChangesRatesAndPreviousTemperature) {
    auto media = [](std::int64_t day, std::uint64_t n) { return at(day * kDay, {.media_errors = n}); };
    // The change is newest minus base, here 5 - 0 with the base at day 0, 40 days back. When no
    // sample lies a month back, as in the next call, the oldest one serves: 5 - 2 = 3.
    auto t = compute_trends(std::vector{media(0, 0), media(20, 2), media(40, 5)}, 0);
    EXPECT_EQ(t->media_errors_change, 5);
    t = compute_trends(std::vector{media(20, 2), media(40, 5)}, 0);
    EXPECT_EQ(t->media_errors_change, 3);
    // A counter that falls gives a negative change; it isn't clamped to 0.
    t = compute_trends(std::vector{media(0, 5), media(1, 3)}, 0);
    EXPECT_EQ(t->media_errors_change, -2);
    t = compute_trends(std::vector{media(0, 5)}, 0);
    EXPECT_FALSE(t->media_errors_change);
    EXPECT_EQ(t->samples, 1u);
    EXPECT_EQ(t->span_days, 0.0);

    // Each counter goes by the samples that have it, measured back from its own newest.
    std::vector<Sample> mixed = {
        at(0, {.reallocated = 1, .pending = 7}),
        at(31 * kDay, {.reallocated = 4}),
        at(40 * kDay, {.pending = 9, .offline_uncorrectable = 2}),
        at(45 * kDay, {.reallocated = 10, .crc_errors = 1}),
    };
    t = compute_trends(mixed, 0);
    EXPECT_EQ(t->reallocated_change, 9);  // base at day 0: day 31 is only 14 days back
    EXPECT_EQ(t->pending_change, 2);
    // This counter and the CRC one occur in a single sample each, and one value has nothing to be
    // compared with. The result is empty, which is different from a change of 0.
    EXPECT_FALSE(t->uncorrectable_change);
    EXPECT_FALSE(t->crc_errors_change);
    EXPECT_FALSE(t->error_log_change);
    EXPECT_EQ(t->span_days, 45.0);

    auto written = [](std::int64_t secs, std::uint64_t n) { return at(secs, {.bytes_written = n}); };
    // Half a day is too short a span for a daily rate, and a counter that went down gives no rate
    // either. In the third call 200 bytes over 2 days make 100 a day.
    EXPECT_FALSE(compute_trends(std::vector{written(0, 0), written(kDay / 2, 100)}, 0)->bytes_written_per_day);
    EXPECT_FALSE(compute_trends(std::vector{written(0, 100), written(2 * kDay, 50)}, 0)->bytes_written_per_day);
    EXPECT_EQ(compute_trends(std::vector{written(0, 100), written(2 * kDay, 300)}, 0)->bytes_written_per_day, 100.0);
    EXPECT_FALSE(compute_trends(std::vector{written(0, 100), written(2 * kDay, 300)}, 0)->bytes_read_per_day);

    auto temp = [](std::int64_t t, std::optional<std::int32_t> c) { return at(t, {.temperature_celsius = c}); };
    // The previous temperature is that of the sample right before the newest. If that one has none
    // the result is empty, not the older 40, while a newest sample without a temperature doesn't
    // matter.
    EXPECT_FALSE(
        compute_trends(std::vector{temp(0, 40), temp(1, std::nullopt), temp(2, 42)}, 0)->previous_temperature_celsius);
    EXPECT_EQ(
        compute_trends(std::vector{temp(0, 40), temp(1, 41), temp(2, std::nullopt)}, 0)->previous_temperature_celsius,
        41);
    EXPECT_FALSE(compute_trends({}, 0));
}

TEST(HistoryTrends, ExtremeValuesSaturateInsteadOfWrapping) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    constexpr auto kMin64 = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax64 = std::numeric_limits<std::int64_t>::max();
    // The two times are 2^64 - 1 seconds apart, which no signed 64-bit value can hold. A wrapped
    // subtraction would give -1, which the check for a positive span would catch.
    auto t = compute_trends(std::vector{at(kMin64, {.percentage_used = 0, .media_errors = 0, .pending = kMax}),
                                        at(kMax64, {.percentage_used = 1, .media_errors = kMax, .pending = 0})},
                            kMax64);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->media_errors_change, kMax64);
    // Written this way because the lowest 64-bit value can't be had by negating a positive one:
    // 9223372036854775808 itself doesn't fit.
    EXPECT_EQ(t->pending_change, -kMax64 - 1);
    EXPECT_GT(t->span_days, 0.0);
    EXPECT_EQ(t->life.kind, Life::Kind::Estimate);
    // Now is already the highest time, so any remaining life added to it has to stop there.
    EXPECT_EQ(t->life.until, kMax64);

    History h;
    h.record("k", "", at(kMax64));
    h.record("k", "", at(kMin64));
    h.record("k", "", at(kMin64 + 1));
    // The third sample is one second after the second and immensely older than the newest, so
    // thinning keeps the earlier of the two. The ages behind that decision must not overflow
    // either.
    EXPECT_EQ(times(h, "k"), (std::vector<std::int64_t>{kMin64, kMax64}));
}

TEST(HistoryTrends, TrendsWithTheCurrentSample) {
    History h;
    h.record("k", "", at(0, {.media_errors = 1}));
    h.record("k", "", at(10 * kDay, {.media_errors = 2}));
    h.record("k", "", at(20 * kDay, {.media_errors = 9}));
    EXPECT_FALSE(h.trends("other", 0));
    EXPECT_EQ(h.trends("k", 0)->media_errors_change, 8);
    // Stored samples at or after the current one's time are left out.
    auto t = h.trends_with("k", at(10 * kDay, {.media_errors = 4}), 0);
    EXPECT_EQ(t->samples, 2u);
    EXPECT_EQ(t->media_errors_change, 3);
    // A drive without history still gets a result from the current sample alone, whereas trends()
    // for an unknown drive returns nothing.
    EXPECT_EQ(h.trends_with("other", at(5), 0)->samples, 1u);
}

TEST(HistoryTrends, JsonForm) {
    Trends t;
    t.samples = 1;
    t.life.kind = Life::Kind::Unknown;
    t.life.message = "m";
    json::Writer w;
    write_json(w, t);
    // Empty optionals are left out of the object, while span_days appears even at 0 and keeps its
    // decimal point, so readers see a floating-point number.
    EXPECT_EQ(w.str(), R"({"samples":1,"span_days":0.0,"life":{"kind":"unknown","message":"m"}})");

    t.span_days = 20;
    t.bytes_written_per_day = 1e12;
    // Not a round number on purpose: writing it as 3.0 would lose the last bit, so the writer must
    // put out enough digits to read back the same double.
    t.wear_per_month = 3.0000000000000004;
    t.life = {Life::Kind::Estimate, 2.4093086926762495, 1776032000, "x"};
    t.media_errors_change = -2;
    t.previous_temperature_celsius = -4;
    json::Writer w2;
    write_json(w2, t);
    EXPECT_EQ(w2.str(),
              R"({"samples":1,"span_days":20.0,"bytes_written_per_day":1000000000000.0,)"
              R"("wear_per_month":3.0000000000000004,"life":{"kind":"estimate","years":2.4093086926762495,)"
              R"("until":1776032000,"message":"x"},"media_errors_change":-2,"previous_temperature_celsius":-4})");

    // Each kind of life reads back from its word; a word that names none is refused.
    for (const Life::Kind kind : {Life::Kind::Estimate, Life::Kind::AtLeast, Life::Kind::Unknown}) {
        t.life.kind = kind;
        json::Writer w3;
        write_json(w3, t);
        json::Parser p(w3.str());
        auto back = read_trends(p);
        ASSERT_TRUE(back) << to_string(kind);
        EXPECT_EQ(back->life.kind, kind);
    }
    EXPECT_EQ(to_string(Life::Kind::AtLeast), "at_least");
    json::Parser bad(R"({"samples":1,"span_days":0.0,"life":{"kind":"guess","message":"m"}})");
    auto refused = read_trends(bad);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("unknown variant `guess`, expected one of `estimate`, `at_least`, "
                                             "`unknown`"),
              std::string::npos);
}

TEST(HistorySamples, SampleJsonReadsBackAndRejectsBadValues) {
    const std::vector<Sample> list = {at(5, {.temperature_celsius = -3, .available_spare = 100}), at(6)};
    // A negative temperature stays signed, and a sample without readings comes down to its time
    // alone.
    EXPECT_EQ(samples_json(list), R"([{"time":5,"temperature_celsius":-3,"available_spare":100},{"time":6}])");
    EXPECT_EQ(samples_json({}), "[]");
    json::Parser p(R"({"power_on_hours": 10, "extra": 1, "time": 7, "pending": null})");
    auto s = read_sample(p);
    ASSERT_TRUE(s);
    // Member order is free, the unknown "extra" is skipped, and a null pending equals one that was
    // never given.
    EXPECT_EQ(*s, at(7, {.power_on_hours = 10}));
    // One above the highest signed 32-bit value, 2147483647. It has to be refused, since a
    // narrowing conversion could turn it into a large negative temperature.
    json::Parser q(R"({"time": 1, "temperature_celsius": 2147483648})");
    EXPECT_FALSE(read_sample(q));
    // A fractional time is refused rather than cut to 1.
    json::Parser r(R"({"time": 1.5})");
    EXPECT_FALSE(read_sample(r));
}

}  // namespace history_test
