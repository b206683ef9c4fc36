// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bridge/DriveBridge.hpp"
#include "samples.hpp"
#include "support.hpp"

namespace bridge_job_test {

using namespace halvora;
using samples::edited;
using samples::removed;

namespace {

const char* kRunning = R"({"kind":"read_files","state":"running","pausable":true,
 "progress":{"phase":"reading","bytes_done":10,"bytes_total":100,"files_done":1,"rate":5.5}})";

const char* kCompleted = R"({"kind":"read_files","state":"completed","pausable":true,
 "progress":{"phase":"done","bytes_done":100,"bytes_total":100,"total_is_estimate":false,"files_done":3,
 "fraction":1},
 "result":{"kind":"read_files","root":"/Volumes/X","files_read":3,"bytes_read":100,"unreadable_count":2,
 "unreadable":[{"path":"/Volumes/X/a","error":"I/O error","offset":4096},{"path":"/Volumes/X/b","error":"I/O error"}],
 "no_permission":0,"skipped_cloud":1,"read_mb_s":120.5,"ok":false,"seconds":2,"folders":7,"permission_examples":[]}})";

const char* kFailed = R"({"kind":"speed","state":"failed","pausable":true,
 "progress":{"phase":"seq_write","bytes_done":0,"bytes_total":0,"files_done":0},
 "error":{"code":8,"kind":"not_enough_space","message":"There isn't enough free space."}})";

Json request() { return Json{{"type", "read_files"}, {"path", "/Volumes/X"}}; }

}  // namespace

TEST(JobRecordTest, Snapshots) {
    const auto running = EngineJSON::decode<JobSnapshot>(kRunning);
    EXPECT_EQ(running.progress.rate, 5.5);
    EXPECT_EQ(running.result, std::nullopt);
    EXPECT_EQ(running.error, std::nullopt);
    EXPECT_EQ(EngineJSON::decode<JobSnapshot>(edited(kRunning, "/result", nullptr)), running);
    EXPECT_EQ(EngineJSON::decode<JobSnapshot>(edited(kRunning, "/error", nullptr)), running);

    const auto done = EngineJSON::decode<JobSnapshot>(kCompleted);
    ASSERT_TRUE(done.result);
    EXPECT_EQ(done.result->unreadable->size(), 2u);
    EXPECT_EQ(done.result->unreadable->at(1).offset, std::nullopt);
    EXPECT_EQ(done.result->seconds, 2.0);
    EXPECT_EQ(done.progress.fraction, 1.0);

    EXPECT_EQ(EngineJSON::decode<JobSnapshot>(kFailed).error,
              EngineError(8, "not_enough_space", "There isn't enough free space."));

    for (const auto& [pointer, value] : std::vector<std::pair<const char*, Json>>{
             {"/progress", removed()},
             {"/progress/bytes_done", removed()},
             {"/result/kind", removed()},
             {"/result/unreadable/0/error", nullptr},
             {"/result/bad_offsets", Json::array({1.5})},
             {"/state", 3},
         }) {
        SCOPED_TRACE(pointer);
        EXPECT_THROW(EngineJSON::decode<JobSnapshot>(edited(kCompleted, pointer, value)), DecodeError);
    }
}

TEST(JobRecordTest, ResultsKeepTheirFieldNamesInTestRecords) {
    const JobResult onlyKind = EngineJSON::decode<JobResult>(R"({"kind":"speed"})");
    JobResult expected;
    expected.kind = "speed";
    EXPECT_EQ(onlyKind, expected);
    EXPECT_EQ(RecordJSON::toJson(onlyKind).dump(), R"({"kind":"speed"})");

    const JobResult read = *EngineJSON::decode<JobSnapshot>(kCompleted).result;
    const Json record = RecordJSON::toJson(read);
    EXPECT_EQ(record.dump(),
              R"({"bytesRead":100,"filesRead":3,"kind":"read_files","noPermission":0,"ok":false,"readMbS":120.5,)"
              R"("root":"/Volumes/X","seconds":2.0,"skippedCloud":1,"unreadable":[{"error":"I/O error",)"
              R"("offset":4096,"path":"/Volumes/X/a"},{"error":"I/O error","path":"/Volumes/X/b"}],)"
              R"("unreadableCount":2})");
    EXPECT_EQ(RecordJSON::fromJson<JobResult>(record), read);
    EXPECT_THROW(RecordJSON::fromJson<JobResult>(Json{{"filesRead", 3}}), DecodeError);

    JobResult speed = onlyKind;
    speed.seqWriteMbS = 1500.25;
    speed.fileSize = 1 << 30;
    const Json speedRecord = RecordJSON::toJson(speed);
    EXPECT_EQ(speedRecord["seqWriteMbS"], 1500.25);
    EXPECT_FALSE(speedRecord.contains("badBlocks") || speedRecord.contains("root") || speedRecord.contains("problems"));

    JobResult a = onlyKind, b = onlyKind;
    a.badOffsets = std::vector<std::int64_t>{1, 2};
    b.badOffsets = std::vector<std::int64_t>{2, 1};
    EXPECT_NE(a, b);
}

TEST_F(StubTest, JobStartsPassesSnapshotsAndEnds) {
    stub::onJobStart({kRunning, "{not json", R"({"kind":"read_files"})", kRunning});
    stub::onPause({R"({"kind":"read_files","state":"paused","pausable":true,
        "progress":{"phase":"reading","bytes_done":10,"bytes_total":100,"files_done":1}})"});
    std::vector<JobSnapshot> seen;
    const long boxes = CallbackBox::alive();
    auto job = std::make_shared<EngineJob>(request(), [&](JobSnapshot s) { seen.push_back(std::move(s)); });
    EXPECT_EQ(stub::last("zv_job_start")->args[0], R"({"path":"/Volumes/X","type":"read_files"})");
    EXPECT_EQ(seen.size(), 2u);  // the broken snapshots dropped

    job->pause();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].state, "paused");
    job->resume();
    job->cancel();
    EXPECT_TRUE(stub::last("zv_job_resume") && stub::last("zv_job_cancel"));

    stub::reply("zv_job_wait", {0, kCompleted});
    stub::reply("zv_job_wait", {0, std::nullopt});
    stub::reply("zv_job_wait", {-1});
    stub::reply("zv_job_wait", {0, edited(kCompleted, "/progress", removed())});
    EXPECT_EQ(job->wait().state, "completed");
    EXPECT_THROW(job->wait(), DecodeError);
    EXPECT_EQ(failure<EngineError>([&] { job->wait(); }),
              EngineError(-1, "null", "The drive engine failed (code -1)."));
    EXPECT_THROW(job->wait(), DecodeError);

    job.reset();
    EXPECT_EQ(stub::freed("job"), 1);
    // The final snapshot may come after the wait returned and the handle went away.
    stub::deliverJob(kCompleted);
    EXPECT_EQ(seen.back().state, "completed");
    EXPECT_EQ(CallbackBox::alive(), boxes + 1);
}

TEST_F(StubTest, RefusedJobs) {
    const long boxes = CallbackBox::alive();
    const auto before = stub::calls().size();
    EXPECT_THROW(EngineJob(Json{{"type", "speed"}, {"path", "\xff"}}, [](JobSnapshot) {}), EncodeError);
    EXPECT_EQ(stub::calls().size(), before);

    stub::reply(
        "zv_job_start",
        {5, std::nullopt,
         R"({"code":5,"kind":"invalid_argument","message":"The request isn't valid: unknown variant"})", false});
    EXPECT_EQ(failure<EngineError>([] {
                  EngineJob(Json{{"type", "nope"}}, [](JobSnapshot) {});
              }).message,
              "The request isn't valid: unknown variant");
    stub::reply("zv_job_start", {0, std::nullopt, std::nullopt, false});
    EXPECT_THROW(EngineJob(request(), [](JobSnapshot) {}), EngineError);
    EXPECT_EQ(CallbackBox::alive(), boxes);
    EXPECT_EQ(stub::freed("job"), 0);
}

}  // namespace bridge_job_test
