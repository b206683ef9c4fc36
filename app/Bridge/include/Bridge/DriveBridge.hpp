// SPDX-License-Identifier: GPL-3.0-or-later
// The application's handles on the engine's drives: one backend (`DriveEngine`), its drive watch
// (`DriveWatch`), the history file (`HistoryFile`), volume facts (`Engine`) and a drive test
// (`EngineJob`). Every call fails with an EngineError, a DecodeError when the engine's answer does
// not fit its record, or an EncodeError when a value cannot be written as JSON.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Bridge/DriveRecords.hpp"
#include "Bridge/EngineCall.hpp"
#include "Bridge/JobRecords.hpp"

struct ZVBackend;
struct ZVWatch;
struct ZVJob;

namespace halvora {

// One running drive watch. Letting it go stops the watch; the engine calls back no more once the
// watch is freed, and gives back its callback box. It may be let go from inside its handler.
class DriveWatch {
public:
    explicit DriveWatch(ZVWatch* raw) : raw_(raw) {}
    DriveWatch(const DriveWatch&) = delete;
    DriveWatch& operator=(const DriveWatch&) = delete;
    ~DriveWatch();

    // Turns one engine event text into a drive event for `handler`; drops what it can't read.
    static void readEvent(const std::string& text, const std::function<void(DriveEvent)>& handler);

private:
    ZVWatch* raw_;
};

// One engine backend: the system's drives, or a fixture.
class DriveEngine {
public:
    // Opens the system backend.
    DriveEngine();
    // Opens a fixture: a name such as "demo", or a fixture description in JSON.
    explicit DriveEngine(const std::string& fixture);
    DriveEngine(const DriveEngine&) = delete;
    DriveEngine& operator=(const DriveEngine&) = delete;
    ~DriveEngine();

    bool isFixture() const { return isFixture_; }
    ZVBackend* raw() const { return raw_; }

    std::vector<Drive> drives() const;
    // With `wake` false (a check made in the background) a disk that has spun down is left asleep
    // and the report says so (`leftAsleep`). With `personStarted` the person asked for the check:
    // reaching the drive may ask them to authenticate; no other check asks anyone.
    HealthReport health(const std::string& id, const std::optional<std::filesystem::path>& history, bool record,
                        bool wake = true, bool personStarted = false) const;
    // Starts a drive's own self-test ("short", "extended", "conveyance") or stops it ("abort").
    // With `wake` a disk that has spun down is woken for it; with `person` the person at the machine
    // asked, so starting it may ask an administrator. A command not sent, or refused by the drive,
    // comes back as the sentence that says why.
    DriveSelfTestAnswer driveSelfTest(const std::string& key, const std::string& action, bool wake = false,
                                      bool person = true) const;
    // The handler runs on the engine's thread that reports the change (on a fixture also inside
    // `watch` and `fixtureCommand`); it should only post the event on (see `postTo`).
    std::shared_ptr<DriveWatch> watch(std::function<void(DriveEvent)> handler) const;
    // The backend's registry snapshot as the engine's JSON text.
    std::string snapshot() const;
    void fixtureCommand(const std::string& json) const;

private:
    ZVBackend* raw_ = nullptr;
    bool isFixture_ = false;
};

// The fixture a variable such as HALVORA_FIXTURE names: the text of the file `value` names when
// there is one that reads as UTF-8 (a leading byte-order mark dropped), else the value itself
// (such as "demo", or a fixture description).
std::string fixtureText(const std::string& value);

// Opens the engine the application uses: on the fixture HALVORA_FIXTURE gives (see fixtureText)
// when it is set, else on this machine's drives. Throws the engine's error.
std::shared_ptr<DriveEngine> openEngine();

// The engine's history file, named by its path; only the engine reads and writes it.
namespace HistoryFile {

void record(const std::filesystem::path& file, const std::string& key, const std::string& model, const Sample& sample);
std::vector<Sample> samples(const std::filesystem::path& file, const std::string& key);
std::optional<Trends> trends(const std::filesystem::path& file, const std::string& key);
// The drive's self-test results as Halvora first saw them, oldest first.
std::vector<DriveSelfTestLine> selfTests(const std::filesystem::path& file, const std::string& key);
void forget(const std::filesystem::path& file, const std::string& key);
// Drops samples older than `days` days; a count outside 0 to 4294967295 is refused.
void prune(const std::filesystem::path& file, std::int64_t days);
// Every drive the history keeps, by the key of its entry, with what a recording check kept of it.
std::vector<HistoryDrive> drives(const std::filesystem::path& file);

}  // namespace HistoryFile

namespace Engine {

VolumeInfo volumeInfo(const std::string& path);

}  // namespace Engine

// One running drive test. Dropping it cancels the job and waits for its thread (but from inside
// its handler on the job's thread, which then calls back no more); the engine gives back the
// callback box once no callback can come.
class EngineJob {
public:
    // Starts a job from a JSON request object. The handler gets every snapshot that reads, on the
    // job's thread, or on the thread that pauses or resumes the job; it should only post it on.
    EngineJob(const zelvar::json::Value& request, std::function<void(JobSnapshot)> handler);
    EngineJob(const EngineJob&) = delete;
    EngineJob& operator=(const EngineJob&) = delete;
    ~EngineJob();

    // Blocks until the job has ended and returns its final snapshot.
    JobSnapshot wait() const;
    void pause() const;
    void resume() const;
    void cancel() const;

private:
    ZVJob* raw_ = nullptr;
};

}  // namespace halvora
