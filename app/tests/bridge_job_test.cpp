// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bridge/DriveBridge.hpp"
#include "app_tests/samples.hpp"
#include "app_tests/support.hpp"
#include "zelvar_ffi.h"

namespace bridge_job_test {

using namespace halvora;
using samples::edited;
using samples::removed;

namespace {

// The job tests decode snapshots from text, then take one EngineJob over a stubbed engine library
// through start, pause, wait and release. This text is both a decoding sample and what the stub
// passes to the callback at start. It has neither result nor error, and the tests rely on that:
// both must read as nullopt.
const char* kRunning = R"({"kind":"read_files","state":"running","pausable":true,
 "progress":{"phase":"read","bytes_done":10,"bytes_total":100,"files_done":1,"rate":5.5}})";

// A job can be completed and still have findings that are not ok. The second unreadable entry has
// no offset, unlike the first, so that the optional member is tried both ways.
const char* kCompleted = R"({"kind":"read_files","state":"completed","pausable":true,
 "progress":{"phase":"done","bytes_done":100,"bytes_total":100,"total_is_estimate":false,"files_done":3,
 "fraction":1},
 "result":{"kind":"read_files","root":"/Volumes/X","files_read":3,"bytes_read":100,"unreadable_count":2,
 "unreadable":[{"path":"/Volumes/X/a","error":"I/O error","offset":4096},{"path":"/Volumes/X/b","error":"I/O error"}],
 "no_permission":0,"skipped_cloud":1,"read_mb_s":120.5,"ok":false,"seconds":2,"folders":7,"permission_examples":[]}})";

// The error member describes the same failure that the test builds with not_enough_space, so the
// two have to change together.
const char* kFailed = R"({"kind":"speed","state":"failed","pausable":true,
 "progress":{"phase":"seq_write","bytes_done":0,"bytes_total":0,"files_done":0},
 "error":{"code":8,"kind":"not_enough_space","message":"There isn't enough free space."}})";

// The start test compares the exact text this is sent as, so a change here needs the same change
// there.
zelvar::json::Value request() { return zelvar::json::Object{{"path", "/Volumes/X"}, {"type", "read_files"}}; }

}  // namespace

TEST(JobRecordTest, Snapshots) {
    const auto running = EngineJSON::decode<JobSnapshot>(kRunning);
    EXPECT_EQ(running.kind, JobKind::ReadFiles);
    EXPECT_EQ(running.state, JobState::Running);
    EXPECT_EQ(running.progress.phase, JobPhase::Read);
    EXPECT_EQ(running.progress.rate, 5.5);
    EXPECT_EQ(running.result, std::nullopt);
    EXPECT_EQ(running.error, std::nullopt);
    // A member that is null reads the same as one that is absent.
    EXPECT_EQ(EngineJSON::decode<JobSnapshot>(edited(kRunning, "/result", nullptr)), running);
    EXPECT_EQ(EngineJSON::decode<JobSnapshot>(edited(kRunning, "/error", nullptr)), running);

    const auto done = EngineJSON::decode<JobSnapshot>(kCompleted);
    const auto* read = findings<ReadFilesResult>(done.result);
    // The lines below dereference the pointer, so the test has to stop here if the result holds
    // some other kind of findings.
    ASSERT_TRUE(read);
    EXPECT_EQ(read->unreadable.size(), 2u);
    // A missing offset stays apart from 0, which would be a real position.
    EXPECT_EQ(read->unreadable.at(1).offset, std::nullopt);
    EXPECT_EQ(read->folders, 7u);
    EXPECT_EQ(secondsOf(*done.result), 2.0);
    EXPECT_EQ(done.progress.fraction, 1.0);
    // The record's own text reads back as the same record.
    EXPECT_EQ(EngineJSON::decode<JobSnapshot>(EngineJSON::encode(done)), done);

    const auto failed = EngineJSON::decode<JobSnapshot>(kFailed);
    EXPECT_EQ(jobError(failed), EngineError(zelvar::error::Error::not_enough_space("There isn't enough free space.")));
    EXPECT_EQ(jobError(failed)->errorKind(), zelvar::error::Kind::NotEnoughSpace);
    JobSnapshot ours;
    // One the bridge made without a kind is carried as an internal error of the engine's.
    ours.error = jobErrorText(EngineError(0, std::nullopt, "The test didn't start."));
    EXPECT_EQ(jobError(ours), EngineError(zelvar::error::Error::internal("The test didn't start.")));
    EXPECT_EQ(jobError(running), std::nullopt);

    // Each row makes one change to a text that decodes as it stands, so a throw can only come from
    // that change. The rows cover missing members, a word close to a real one ("reading" for
    // "read"), null for a string, a fraction for a count and a number for a word.
    for (const auto& [pointer, value] : std::vector<std::pair<const char*, TestJSON::Change>>{
             {"/progress", removed()},
             {"/progress/bytes_done", removed()},
             {"/progress/phase", "reading"},
             {"/result/kind", removed()},
             {"/result/kind", "smart"},
             {"/result/unreadable/0/error", nullptr},
             {"/result/unreadable_count", 1.5},
             {"/state", 3},
         }) {
        SCOPED_TRACE(pointer);
        EXPECT_THROW(EngineJSON::decode<JobSnapshot>(edited(kCompleted, pointer, value)), DecodeError);
    }
}

// Each kind of result is read as its own findings, whatever the order of its members.
TEST(JobRecordTest, ResultsAreTheirKindsFindings) {
    // The outcome comes before the kind that decides how to read it, so the decoder can't settle
    // on a type from the first member.
    const auto check = EngineJSON::decode<JobResult>(
        R"({"outcome":"errors_left","kind":"fs_check","target":"/dev/sdb1","ok":false,"exit_code":4,"fsck_exit_code":4})");
    ASSERT_TRUE(findings<FsCheckResult>(check));
    EXPECT_EQ(std::get<FsCheckResult>(check).outcome, CheckOutcome::ErrorsLeft);
    EXPECT_EQ(std::get<FsCheckResult>(check).fsck_exit_code, 4);
    const auto speed = EngineJSON::decode<JobResult>(R"({"kind":"speed","seq_read_mb_s":512.5})");
    EXPECT_EQ(std::get<SpeedResult>(speed).seq_read_mb_s, 512.5);
    EXPECT_EQ(zelvar::checks::kind_of(speed), JobKind::Speed);
    // The kind is a known one, but an outcome outside the known words is refused, not replaced by
    // a default.
    EXPECT_THROW(EngineJSON::decode<JobResult>(R"({"kind":"fs_check","outcome":"fine"})"), DecodeError);
}

TEST_F(StubTest, JobStartsPassesSnapshotsAndEnds) {
    // Of these four texts two are dropped: one isn't JSON and one lacks its state and progress.
    // The last is good again, which shows that a bad snapshot doesn't end the stream.
    stub::onJobStart({kRunning, "{not json", R"({"kind":"read_files"})", kRunning});
    stub::onPause({R"({"kind":"read_files","state":"paused","pausable":true,
        "progress":{"phase":"read","bytes_done":10,"bytes_total":100,"files_done":1}})"});
    std::vector<JobSnapshot> seen;
    // Taken before the job exists, so that the last check compares with this count and not with
    // zero.
    const long boxes = CallbackBox::alive();
    // The callback holds seen by reference, so seen is declared first and outlives the job.
    auto job = std::make_shared<EngineJob>(request(), [&](JobSnapshot s) { seen.push_back(std::move(s)); });
    EXPECT_EQ(stub::last("zv_job_start")->args[0], R"({"path":"/Volumes/X","type":"read_files"})");
    EXPECT_EQ(seen.size(), 2u);  // the broken snapshots dropped

    job->pause();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].state, JobState::Paused);
    job->resume();
    job->cancel();
    EXPECT_TRUE(stub::last("zv_job_resume") && stub::last("zv_job_cancel"));

    // The replies are used up in order, one for each wait below: a good record, success without a
    // text, a plain failure code, and a record without its progress.
    stub::reply("zv_job_wait", {0, kCompleted});
    stub::reply("zv_job_wait", {0, std::nullopt});
    stub::reply("zv_job_wait", {-1});
    stub::reply("zv_job_wait", {0, edited(kCompleted, "/progress", removed())});
    EXPECT_EQ(job->wait().state, JobState::Completed);
    EXPECT_THROW(job->wait(), DecodeError);
    // With no error text to read, the message is made from the code and the kind stays empty.
    EXPECT_EQ(failure<EngineError>([&] { job->wait(); }),
              EngineError(ZV_EUSAGE, std::nullopt, "The drive engine failed (code -1)."));
    EXPECT_THROW(job->wait(), DecodeError);

    job.reset();
    EXPECT_EQ(stub::freed("job"), 1);
    // Freed, the job calls back no more: its box goes with it.
    EXPECT_EQ(CallbackBox::alive(), boxes);
}

TEST_F(StubTest, RefusedJobs) {
    const long boxes = CallbackBox::alive();
    const auto before = stub::calls().size();
    // The byte 0xff can't occur in UTF-8, so encoding fails before the library is called and the
    // number of calls stays the same.
    EXPECT_THROW(EngineJob(zelvar::json::Object{{"type", "speed"}, {"path", "\xff"}}, [](JobSnapshot) {}), EncodeError);
    EXPECT_EQ(stub::calls().size(), before);

    stub::reply(
        "zv_job_start",
        {5, std::nullopt,
         R"({"code":5,"kind":"invalid_argument","message":"The request isn't valid: unknown variant"})", false});
    EXPECT_EQ(failure<EngineError>([] {
                  EngineJob(zelvar::json::Object{{"type", "nope"}}, [](JobSnapshot) {});
              }).message(),
              "The request isn't valid: unknown variant");
    // A zero code alone doesn't count as a started job: the constructor still throws.
    stub::reply("zv_job_start", {0, std::nullopt, std::nullopt, false});
    EXPECT_THROW(EngineJob(request(), [](JobSnapshot) {}), EngineError);
    // The destructor doesn't run for an object whose constructor threw, so the box has to be
    // released on that path too.
    EXPECT_EQ(CallbackBox::alive(), boxes);
    EXPECT_EQ(stub::freed("job"), 0);
}

}  // namespace bridge_job_test
