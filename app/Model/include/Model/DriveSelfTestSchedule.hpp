// SPDX-License-Identifier: GPL-3.0-or-later
// The drives' own self-tests on a schedule, off unless the person turns it on: a short test every
// week and an extended one every month on each drive that offers them, one drive at a time, never
// on battery, and a disk that has spun down left asleep unless the person chose to wake it (it is
// tried again at the next pass). The application runs a pass after each round of checks, the
// metrics mode after each run; both keep when they last started each kind on each drive in the
// data folder.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Bridge/DriveBridge.hpp"
#include "Bridge/DriveRecords.hpp"
#include "Model/FileIO.hpp"

namespace halvora {
class Preferences;
}

namespace halvora::DriveSelfTestSchedule {

enum class Kind { shortTest, extended };

// The engine's word for the kind ("short", "extended").
std::string_view word(Kind kind);

// How long after its last scheduled start a kind is due again. An extended test reads the whole
// surface, so it counts as a short one too.
inline constexpr std::int64_t kShortEverySeconds = 7 * 86400;
inline constexpr std::int64_t kExtendedEverySeconds = 30 * 86400;

// When the schedule last started each kind on one drive, in seconds since the epoch.
struct LastStarts {
    std::optional<std::int64_t> shortTest;
    std::optional<std::int64_t> extended;
    bool operator==(const LastStarts&) const = default;
};
using Starts = std::map<std::string, LastStarts>;

// One listed drive as the rule sees it.
struct DriveInput {
    std::string key;
    bool offersShort = false;
    bool offersExtended = false;
    LastStarts last;
    bool asleep = false;  // the disk has spun down and was left asleep
};

struct Settings {
    bool on = false;    // run the drives' own self-tests on the schedule
    bool wake = false;  // wake a sleeping disk for its test
};

// Why a pass starts nothing, or `start` when it starts a test.
enum class Why { start, off, onBattery, testing, asleep, nothingDue };

struct Decision {
    Why why = Why::nothingDue;
    std::string key;  // the drive to start, with `why` start
    Kind kind = Kind::shortTest;
    bool operator==(const Decision&) const = default;

    // Nothing to start, for that reason.
    static Decision none(Why why) { return {why, {}, Kind::shortTest}; }
};

// At most one drive and kind to start now. Nothing while the schedule is off, on battery, or while
// any drive runs a self-test. Of the drives with a kind due (never started by the schedule, or its
// period gone by; a last start later than `now`, left by a wrong clock, counts as never), the one
// due longest starts, the first listed among equals; its extended test when that is due, else its
// short one. A due drive that sleeps is passed over unless `settings.wake`: `asleep` when that
// leaves none.
Decision decide(const std::vector<DriveInput>& drives, bool anyTesting, bool onBattery, const Settings& settings,
                std::int64_t now);

// What the schedule needs of a drive's newest reading.
struct Offer {
    bool shortTest = false;
    bool extended = false;
    bool running = false;  // the drive runs a self-test now
};
Offer offerOf(const HealthReport& report);

// One drive of a pass: its key, its newest reading (none when it has none) and whether it sleeps.
struct Reading {
    std::string key;
    const HealthReport* report = nullptr;
    bool asleep = false;
};

// The rule over the readings, with the starts kept in `starts`.
Decision plan(const std::vector<Reading>& readings, const Starts& starts, bool onBattery, const Settings& settings,
              std::int64_t now);

// What the drive answered to a start: taken, or the sentence why not.
struct Answer {
    bool done = false;
    QString refused;
    // Why the start couldn't be kept in the file of starts, which kept it from being made.
    std::optional<WriteFailure> notKept = std::nullopt;
};
using Starter = std::function<Answer(const std::string& key, std::string_view action, bool wake)>;

// Starts a drive's self-test through the engine (`action` one of the engine's words).
Starter starterFor(std::shared_ptr<DriveEngine> engine);

// How a pass reaches the engine: what a reading offers, and the start. `offerOf` and `starterFor`
// unless a test puts its own in. Main thread only.
struct EngineCalls {
    std::function<Offer(const HealthReport&)> offer = offerOf;
    std::function<Starter(std::shared_ptr<DriveEngine>)> starter = starterFor;
};
EngineCalls& engineCalls();

// Starts the decided test, if any, with `start` (which may take a while: an administrator may be
// asked), having noted the start in `file` first, so a drive that refuses, or an administrator who
// declines, is asked again a period later rather than at every pass; where the start can't be
// noted it isn't made. Nothing without a drive to start.
std::optional<Answer> carryOut(const Decision& decision, const Settings& settings, std::int64_t now,
                               const QString& file, const Starter& start);

// The line a log gets of what a scheduled start came to, naming the drive by `name`.
QString answerLine(const Decision& decision, const QString& name, const Answer& answer);
QString failedLine(const Decision& decision, const QString& name, const QString& why);

// The settings as the application keeps them; both off unless stored as true.
Settings fromPrefs(const Preferences& prefs);
inline const QString kScheduleKey = QStringLiteral("scheduleSelfTests");
inline const QString kWakeKey = QStringLiteral("wakeForSelfTests");

// The data folder's record of scheduled starts, "self-tests-scheduled.json": an object with a
// member per drive key, {"short": seconds, "extended": seconds}. A missing or unreadable file
// reads as no starts (so every drive is due).
QString startsFile();
Starts loadStarts(const QString& file);
// Notes a start of `kind` on the drive at `when`, all under the file's lock, and writes the file in
// one atomic step; false, with why, when it could not be written.
FileIO::Saved recordStart(const QString& file, const std::string& key, Kind kind, std::int64_t when);

}  // namespace halvora::DriveSelfTestSchedule
