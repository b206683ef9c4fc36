// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge against the real engine on its built-in demo.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "Bridge/DriveBridge.hpp"
#include "Bridge/StorageBridge.hpp"
#include "app_tests/engine_support.hpp"
#include "zelvar_ffi.h"
#include "app_tests/test_json.hpp"
#include "test_helpers/no_threads.h"
#include "test_helpers/paths.hpp"

namespace engine_demo_test {

using namespace halvora;
namespace fs = std::filesystem;

namespace {

// The engine's JSON with only the members a record keeps: what re-encoding the record must give.
TestJSON::Value kept(const TestJSON::Value& engine, const TestJSON::Value& record) {
    // The walk follows the record's keys, so members the engine writes and the record lacks are
    // left out: engine {"a":1,"b":2} against record {"a":1} gives {"a":1}. A key the engine lacks
    // is left out too, and the caller's comparison with the record then fails.
    if (engine.is_object() && record.is_object()) {
        TestJSON::Object out;
        for (const auto& [key, value] : record.as_object())
            if (const TestJSON::Value* theirs = engine.find(key)) out.emplace_back(key, kept(*theirs, value));
        return out;
    }
    // Lists are paired by position, so they must have the same length. Lists of different lengths
    // fall through to the last return, where the engine's whole list comes back and shows the
    // difference.
    if (engine.is_array() && record.is_array() && engine.as_array().size() == record.as_array().size()) {
        TestJSON::Array out;
        for (std::size_t i = 0; i < engine.as_array().size(); ++i)
            out.push_back(kept(engine.as_array()[i], record.as_array()[i]));
        return out;
    }
    // Plain values, and values whose shapes don't match, come back as the engine wrote them, so
    // the caller compares them with the record's own.
    return engine;
}

// What an export answers, read straight from the engine.
TestJSON::Value engineAnswer(const std::function<std::int32_t(char**, char**)>& call) {
    // Both pointers start as null because the code below tests them to learn whether the engine
    // gave a text.
    char* json = nullptr;
    char* err = nullptr;
    const std::int32_t status = call(&json, &err);
    // An EXPECT rather than an ASSERT: gtest's ASSERT can't be used in a function that returns a
    // value, and going on lets both strings be freed after a failure too.
    EXPECT_EQ(status, ZV_OK) << (err ? err : "");
    // The text has to be parsed before it is freed below. A call that set no text gives a default
    // Value.
    TestJSON::Value j = json ? TestJSON::parse(json) : TestJSON::Value();
    zv_string_free(json);
    zv_string_free(err);
    return j;
}

// Collects values delivered on other threads and waits for them.
template <class T>
class Inbox {
public:
    // The returned function holds a bare pointer to this inbox, so the inbox must outlive whatever
    // calls it. The tests declare the inbox before the job or watch, which is therefore destroyed
    // first.
    std::function<void(T)> handler() {
        return [this](T value) {
            {
                // The inner block releases the lock before the notification, so a woken waiter
                // doesn't run straight into a mutex that is still held.
                std::lock_guard lock(mutex_);
                values_.push_back(std::move(value));
            }
            changed_.notify_all();
        };
    }
    // Waits until `done` holds for the values so far (at most 20 s); returns whether it did.
    bool waitFor(const std::function<bool(const std::vector<T>&)>& done) {
        std::unique_lock lock(mutex_);
        // The condition is tested before the first sleep, so values that came earlier count, and
        // on a timeout its last answer is returned. It runs with the mutex held, so it must not
        // call this inbox's own methods.
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return done(values_); });
    }
    std::vector<T> values() {
        std::lock_guard lock(mutex_);
        // The copy is made while the lock is held, so the caller can look through it while other
        // threads go on adding values.
        return values_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> values_;
};

}  // namespace

TEST(EngineDemoTest, DrivesDecodeAndReencodeAsTheEngineWroteThem) {
    DriveEngine engine("demo");
    EXPECT_TRUE(engine.isFixture());
    const auto drives = engine.drives();
    ASSERT_EQ(drives.size(), 8u);
    std::set<std::string> ids;
    // A set drops duplicates, so eight entries for eight drives means that no two share an id.
    for (const auto& d : drives) ids.insert(d.id);
    EXPECT_EQ(ids.size(), 8u);

    // The engine's own text for the same list: every member the records keep comes back as it was.
    const TestJSON::Value engineJson =
        engineAnswer([&](char** json, char** err) { return zv_drives(engine.raw(), json, err); });
    const TestJSON::Value ours = TestJSON::of(drives);
    // The left side takes its values from the engine's text and its keys from the record. A
    // changed value and a key that the engine doesn't write both make the sides differ.
    EXPECT_EQ(kept(engineJson, ours), ours);
    EXPECT_EQ(EngineJSON::decode<std::vector<Drive>>(EngineJSON::request(ours)), drives);
}

TEST(EngineDemoTest, HealthWithAndWithoutHistory) {
    TempDir dir;
    const fs::path history = dir.path() / "history.json";
    DriveEngine engine("demo");
    // Counts the drives that gave a health source. The check after the loop keeps the test from
    // passing when each drive reports None.
    int read = 0;
    for (const auto& d : engine.drives()) {
        SCOPED_TRACE(d.id);
        const HealthReport plain = engine.health(d.id, std::nullopt, true);
        EXPECT_EQ(plain.drive_id, d.id);
        EXPECT_EQ(plain.drive_key, d.key);
        EXPECT_EQ(plain.trends, std::nullopt);
        // The comparison of two truth values works both ways: the block must be there for its own
        // source and absent for any other.
        EXPECT_EQ(plain.nvme.has_value(), plain.source == Source::Nvme);
        EXPECT_EQ(plain.ata.has_value(), plain.source == Source::Ata);

        const TestJSON::Value engineJson = engineAnswer(
            [&](char** json, char** err) { return zv_health(engine.raw(), d.id.c_str(), nullptr, false, json, err); });
        // The engine's text goes through the record and back, so a member lost in either direction
        // shows up in the comparison below.
        const TestJSON::Value ours = TestJSON::of(EngineJSON::decode<HealthReport>(TestJSON::text(engineJson)));
        EXPECT_EQ(kept(engineJson, ours), ours);

        const HealthReport withHistory = engine.health(d.id, history, true);
        EXPECT_TRUE(withHistory.trends.has_value());
        EXPECT_EQ(EngineJSON::decode<HealthReport>(EngineJSON::encode(withHistory)), withHistory);
        const auto samples = HistoryFile::samples(history, d.key);
        // The first health call was given no history, so a single sample from the second one is
        // expected. A drive without a source leaves none.
        EXPECT_EQ(samples.size(), plain.source == Source::None ? 0u : 1u);
        if (plain.source != Source::None) ++read;
    }
    EXPECT_GT(read, 0);
    // The failure line is reached when nothing is thrown. The catch then checks the bridge's error
    // kind and the engine's raw code side by side.
    try {
        engine.health("disk99", std::nullopt, false);
        ADD_FAILURE() << "an unknown drive was checked";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.errorKind(), zelvar::error::Kind::NotFound);
        EXPECT_EQ(e.code(), ZV_ENOTFOUND);
    }
}

// The history's exports read into the records and written back give the engine's text byte for
// byte: the demo's checks (samples and dated self-test results) and a stored file.
TEST(EngineDemoTest, HistoryRecordsWriteBackTheEngineText) {
    TempDir dir;
    const fs::path demo = dir.path() / "history.json";
    const fs::path stored = dir.path() / "canonical.json";
    // The stored history is copied into the temporary folder, so the calls below work on the copy
    // and not on the shared fixture.
    fs::copy_file(fs::path(zelvar::testing::fixtures_dir()) / "history" / "canonical.json", stored);
    DriveEngine engine("demo");
    std::vector<std::pair<fs::path, std::string>> keys;
    for (const auto& d : engine.drives()) {
        // This call is made for what it writes: it fills the demo history that the loop further
        // down reads back for the same key.
        engine.health(d.id, demo, true);
        keys.emplace_back(demo, d.key);
    }
    // The last key holds a straight quote and typographic quotes, so it also covers escaping and
    // text outside ASCII.
    for (const char* key : {"Disk A|S1", "Empty|disk9", "Q\"uote “x”|"}) keys.emplace_back(stored, key);

    // Unlike engineAnswer this keeps the text unparsed, because parsing would hide differences in
    // spacing, member order or number form that a byte comparison must see.
    const auto text = [](const std::function<std::int32_t(char**, char**)>& call) {
        char* json = nullptr;
        char* err = nullptr;
        EXPECT_EQ(call(&json, &err), ZV_OK) << (err ? err : "");
        // The text is copied into a string of its own before the engine's buffer is freed.
        std::string out = json ? json : "";
        zv_string_free(json);
        zv_string_free(err);
        return out;
    };
    std::size_t samples = 0, lines = 0, dated = 0;
    for (const auto& [file, key] : keys) {
        SCOPED_TRACE(file.filename().string() + " " + key);
        const std::string sampleText =
            text([&](char** json, char** err) { return zv_history_samples(file.c_str(), key.c_str(), json, err); });
        const auto read = EngineJSON::decode<std::vector<Sample>>(sampleText);
        EXPECT_EQ(EngineJSON::encode(read), sampleText);
        // The bridge's own call must give the same records as decoding the raw export by hand.
        EXPECT_EQ(read, HistoryFile::samples(file, key));
        samples += read.size();

        const std::string lineText =
            text([&](char** json, char** err) { return zv_history_self_tests(file.c_str(), key.c_str(), json, err); });
        const auto tests = EngineJSON::decode<std::vector<DriveSelfTestLine>>(lineText);
        EXPECT_EQ(EngineJSON::encode(tests), lineText);
        lines += tests.size();
        // A truth value adds 0 or 1, so this counts the self-test lines that carry a date.
        for (const DriveSelfTestLine& t : tests) dated += t.ran_at.has_value();
    }
    // With the demo's eight drives and the three stored keys there are 11 keys. 11 / 2 is 5 in
    // whole numbers, so at least six samples must have been read.
    EXPECT_GT(samples, keys.size() / 2);
    EXPECT_GT(lines, 0u);
    EXPECT_GT(dated, 0u);
}

TEST(EngineDemoTest, HistoryFileCalls) {
    TempDir dir;
    const fs::path history = dir.path() / "history.json";
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A history file that doesn't exist yet reads as an empty one, without an error. The broken
    // file at the end of the test is treated differently.
    EXPECT_TRUE(HistoryFile::samples(history, "K1").empty());
    EXPECT_EQ(HistoryFile::trends(history, "K1"), std::nullopt);
    // Runs through days 40, 30, 20, 10 and 0, so five samples are recorded from the oldest to the
    // newest, with percentage_used going 6, 7, 8, 9, 10.
    for (int day = 40; day >= 0; day -= 10) {
        Sample s;
        s.time = now - day * 86400;
        s.values.percentage_used = 10 - day / 10;
        // The LL suffix makes the product 64 bits wide: 40 times 1,000,000,000 doesn't fit in 32
        // bits. The values climb from 960,000,000,000 to 1,000,000,000,000.
        s.values.bytes_written = static_cast<std::uint64_t>(1'000'000'000'000 - day * 1'000'000'000LL);
        s.values.media_errors = 0;
        HistoryFile::record(history, "K1", "Model One", s);
    }
    const auto samples = HistoryFile::samples(history, "K1");
    ASSERT_EQ(samples.size(), 5u);
    // The samples come back oldest first: the front one is from day 40, where 10 - 40 / 10 is 6.
    EXPECT_EQ(samples.front().values.percentage_used, 6);
    EXPECT_EQ(samples.back().time, now);
    const auto trends = HistoryFile::trends(history, "K1");
    ASSERT_TRUE(trends);
    EXPECT_EQ(trends->samples, 5);
    EXPECT_GT(trends->span_days, 39.0);

    // Of the samples aged 40, 30, 20, 10 and 0 days, the last three lie within 25 days and stay.
    HistoryFile::prune(history, 25);
    EXPECT_EQ(HistoryFile::samples(history, "K1").size(), 3u);
    HistoryFile::forget(history, "K1");
    EXPECT_TRUE(HistoryFile::samples(history, "K1").empty());

    // The temporary stream is closed at the end of this statement, so the broken text is in the
    // file before the next line reads it.
    std::ofstream(dir.path() / "broken.json") << "{not json";
    EXPECT_THROW(HistoryFile::samples(dir.path() / "broken.json", "K1"), EngineError);
}

TEST(EngineDemoTest, WatchReportsPlugAndUnplug) {
    DriveEngine engine("demo");
    const auto drives = engine.drives();
    Inbox<DriveEvent> inbox;
    // The handle keeps the watch going: resetting it further down is what ends the events.
    auto watch = engine.watch(inbox.handler());
    // The demo reports every drive present as added before the watch is handed back.
    auto events = inbox.values();
    ASSERT_EQ(events.size(), drives.size());
    for (const auto& e : events) EXPECT_EQ(e.type, DriveEvent::Type::Added);

    const Drive gone = drives.back();
    // The id is pasted into the JSON text without escaping, which works as long as it holds no
    // quote or backslash.
    engine.fixtureCommand(R"({"cmd":"unplug","id":")" + gone.id + R"("})");
    // The inbox is read with no wait, so the test relies on the event being delivered before
    // fixtureCommand returns.
    EXPECT_EQ(inbox.values().back(), DriveEvent::removed(gone.id));
    EXPECT_EQ(engine.drives().size(), drives.size() - 1);

    // Plugging in needs the whole drive and not just an id, so the record saved before the
    // unplugging is turned back into JSON.
    engine.fixtureCommand(EngineJSON::request(TestJSON::Object{{"cmd", "plug"}, {"drive", TestJSON::of(gone)}}));
    events = inbox.values();
    ASSERT_EQ(events.back().type, DriveEvent::Type::Added);
    EXPECT_EQ(events.back().drive.key, gone.key);

    try {
        engine.fixtureCommand(R"({"cmd":"unplug","id":"disk99"})");
        ADD_FAILURE() << "an unknown drive was unplugged";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.errorKind(), zelvar::error::Kind::NotFound);
    }
    // The order matters: the watch ends first, then the events are counted, then a drive goes.
    // That drive was plugged in again above, so there is a real change that the ended watch must
    // not report.
    watch.reset();
    const auto count = inbox.values().size();
    engine.fixtureCommand(R"({"cmd":"unplug","id":")" + gone.id + R"("})");
    EXPECT_EQ(inbox.values().size(), count);
}

TEST(EngineDemoTest, VolumeInfo) {
    TempDir dir;
    const VolumeInfo info = Engine::volumeInfo(dir.path().string());
    EXPECT_EQ(info.path, dir.path().string());
    EXPECT_GT(info.total, 0u);
    EXPECT_FALSE(info.read_only);
    EXPECT_THROW(Engine::volumeInfo((dir.path() / "missing").string()), EngineError);
}

namespace {

// A folder with enough data that a read test runs for a while.
void fill(const fs::path& dir, int files, std::size_t bytes) {
    // One block is built and written to each file, so the folder holds `files` times `bytes` in
    // all.
    const std::string block(bytes, 'x');
    for (int i = 0; i < files; ++i) std::ofstream(dir / ("f" + std::to_string(i) + ".bin"), std::ios::binary) << block;
}

bool ended(JobState state) { return zelvar::checks::is_final(state); }

}  // namespace

TEST(EngineDemoTest, ReadFilesJobCompletes) {
    TempDir dir;
    fill(dir.path(), 5, 4096);
    Inbox<JobSnapshot> inbox;
    // Declared outside the block so that the snapshot can be checked after the job is destroyed.
    JobSnapshot final;
    {
        EngineJob job(zelvar::json::Object{{"type", "read_files"}, {"path", dir.path().string()}}, inbox.handler());
        final = job.wait();
        EXPECT_EQ(job.wait(), final);  // an ended job answers at once
    }
    EXPECT_EQ(final.state, JobState::Completed);
    const auto* read = findings<ReadFilesResult>(final.result);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->files_read, 5u);
    EXPECT_EQ(read->unreadable_count, 0u);
    // The final snapshot reaches the handler too, possibly after the wait.
    EXPECT_TRUE(inbox.waitFor([](const auto& v) { return !v.empty() && ended(v.back().state); }));
}

TEST(EngineDemoTest, ReadFilesJobPausesResumesAndCancels) {
    TempDir dir;
    // 400 files of 256 KiB make 100 MiB, meant to keep the job reading until the pause arrives.
    fill(dir.path(), 400, 256 * 1024);
    Inbox<JobSnapshot> inbox;
    auto job =
        std::make_shared<EngineJob>(zelvar::json::Object{{"type", "read_files"}, {"path", dir.path().string()}},
                                    inbox.handler());
    job->pause();
    auto values = inbox.values();
    const bool pausedInTime = !values.empty() && values.back().state == JobState::Paused;
    // Skipping returns from the test here, before the waiter thread starts, so no thread is left
    // to join.
    if (!pausedInTime) GTEST_SKIP() << "the job ended before it could be paused";
    // A paused job keeps the waiter waiting.
    std::atomic<bool> waited{false};
    JobSnapshot final;
    std::thread waiter([&] {
        // The waiter thread writes this plain variable, and the test reads it after the join, so
        // the two accesses can't overlap. The flag is atomic because it is read while the thread
        // still runs.
        final = job->wait();
        waited = true;
    });
    // Gives the waiter time to return by mistake. Without the pause in the test, the check below
    // could pass just because the thread hadn't started.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(waited.load());
    job->resume();
    EXPECT_EQ(inbox.values().back().state, JobState::Running);
    job->cancel();
    waiter.join();
    // The job may finish its last files before the cancel reaches it, so Completed is accepted as
    // well.
    EXPECT_TRUE(final.state == JobState::Cancelled || final.state == JobState::Completed)
        << zelvar::checks::state_name(final.state);
    if (final.state == JobState::Cancelled) {
        EXPECT_EQ(final.result, std::nullopt);
        EXPECT_EQ(final.error, std::nullopt);
    }
    job.reset();
}

TEST(EngineDemoTest, RefusedJobRequest) {
    try {
        // The refusal comes out of the constructor as an exception, so the empty handler isn't
        // needed to learn of it.
        EngineJob job(zelvar::json::Object{{"type", "nope"}}, [](JobSnapshot) {});
        ADD_FAILURE() << "the request was taken";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.errorKind(), zelvar::error::Kind::InvalidArgument);
        // Searching backwards from position 0 can match at the very start alone, so this tests
        // that the message begins with the text.
        EXPECT_EQ(e.message().rfind("The request isn't valid: ", 0), 0u) << e.message();
    }
}

// A job or a watch the engine can't start, for want of a thread as at the process limit, fails with
// the engine's error and gives its callback box back once, calling nothing: the sanitizers' build
// stops on a box used after it went.
TEST(EngineDemoTest, StartsWithoutAThreadFail) {
    // The engine, the count of boxes and the folder are all set up before threads are refused, so
    // that the two attempts are what the refusal meets.
    const DriveEngine system;
    const long boxes = CallbackBox::alive();
    std::vector<std::optional<EngineError>> refused;
    const auto attempt = [&](const std::function<void()>& start) {
        try {
            start();
            // Each attempt adds one entry, and an empty one means that the start went through. The
            // loop below turns such an entry into a failure.
            refused.emplace_back();
        } catch (const EngineError& e) {
            refused.emplace_back(e);
        }
    };
    std::atomic<int> calls{0};
    const TempDir dir;
    pthread_attr_t saved;
    ASSERT_EQ(zv_threads_refuse(&saved), 0);
    attempt([&] {
        EngineJob(zelvar::json::Object{{"type", "read_files"}, {"path", dir.path().string()}},
                  [&](JobSnapshot) { ++calls; });
    });
    attempt([&] { system.watch([&](DriveEvent) { ++calls; }); });
    // Threads are allowed again before any result is checked, because a failed ASSERT leaves the
    // test at once and would skip this line.
    zv_threads_restore(&saved);
    for (const auto& error : refused) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), ZV_EINTERNAL);
        EXPECT_EQ(error->errorKind(), zelvar::error::Kind::Internal);
    }
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(CallbackBox::alive(), boxes);
}

TEST(EngineDemoTest, DemoStorageScanAndClean) {
    StorageEngine storage(zelvar::json::Object{{"fixture", "demo"}});
    EXPECT_TRUE(storage.isFixture());
    std::vector<StorageProgress> progress;
    std::mutex m;
    const StorageReport report = storage.scan([&](StorageProgress p) {
        // The lock covers the list in case progress is reported from another thread.
        std::lock_guard lock(m);
        progress.push_back(p);
    });
    EXPECT_TRUE(report.fixture);
    ASSERT_FALSE(report.categories.empty());
    // The cached report keeps the engine's form: decoding it again gives the same report, and
    // every member the engine wrote comes back unchanged.
    EXPECT_EQ(EngineJSON::decode<StorageReport>(EngineJSON::encode(report)), report);
    ZVStorage* raw = nullptr;
    char* err = nullptr;
    // A second storage handle is opened through the C interface, to get the engine's own text of a
    // scan for comparison with the bridge's report.
    ASSERT_EQ(zv_storage_new(R"({"fixture":"demo"})", &raw, &err), ZV_OK);
    const TestJSON::Value engineJson =
        engineAnswer([&](char** json, char** e) { return zv_storage_scan(raw, nullptr, nullptr, json, e); });
    zv_storage_free(raw);
    // The two reports come from separate scans, so their time and duration may differ. Both
    // members are removed from each side before the comparison.
    std::string ours = TestJSON::edited(EngineJSON::encode(report), "/time", TestJSON::removed());
    ours = TestJSON::edited(ours, "/seconds", TestJSON::removed());
    std::string theirs = TestJSON::edited(TestJSON::text(engineJson), "/time", TestJSON::removed());
    theirs = TestJSON::edited(theirs, "/seconds", TestJSON::removed());
    EXPECT_TRUE(TestJSON::same(theirs, ours)) << theirs << "\n" << ours;

    const StorageCategory* cleanable = nullptr;
    // Looks for the first category that can be cleaned as a whole, since the clean call below
    // names no items. The pointer leads into the report, which lives to the end of the test.
    for (const auto& c : report.categories)
        if (c.clean && !c.clean->per_item) {
            cleanable = &c;
            break;
        }
    ASSERT_NE(cleanable, nullptr);
    const StorageCleanResult result = storage.clean(cleanable->id, {});
    EXPECT_EQ(result.category, cleanable->id);

    EXPECT_THROW(storage.clean(StorageCategoryId::from_word(std::string("no_such_category")), {}), EngineError);
}

}  // namespace engine_demo_test
