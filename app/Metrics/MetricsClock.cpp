// SPDX-License-Identifier: GPL-3.0-or-later
#include "Metrics/MetricsClock.hpp"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace halvora::Metrics {

// Reads the wall and boot-time clocks, keeps them as named numbers in a map, and on a later run
// moves kept times by the step the wall clock took in between. readClock takes the present clocks,
// addClock stores them as members, and clockOf and takeClockOut turn such members back into a
// RunClock. takeClock then compares kept clocks with the present one and shifts the loaded data in
// place, so it needs the clocks as earlier runs left them.
double secondsSinceEpoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<double> bootClock() {
    timespec ts{};
    // CLOCK_BOOTTIME goes on counting while the machine is suspended and isn't moved when the wall
    // clock is set.
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return std::nullopt;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

RunClock readClock() {
    RunClock out{secondsSinceEpoch(), 0, {}};
    const std::optional<double> boot = bootClock();
    // Without a boot reading the id stays empty too, so addClock writes no boot member and later()
    // falls back to the wall clock.
    if (!boot) return out;
    out.boot = *boot;
    if (std::FILE* file = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
        char id[64] = {};
        if (std::fgets(id, sizeof id, file)) {
            out.bootId = id;
            // The kernel ends the id with a newline, which would otherwise become part of the
            // member name addClock builds.
            while (!out.bootId.empty() && std::isspace(static_cast<unsigned char>(out.bootId.back())))
                out.bootId.pop_back();
        }
        std::fclose(file);
    }
    return out;
}

// The boot's id is stored in the member's name and its seconds in the value: kClockBootPrefix
// followed by "abc", holding 512.5, gives bootId "abc" and boot 512.5. Without a wall member there
// is no clock at all.
std::optional<RunClock> clockOf(const std::map<std::string, double>& members) {
    const auto wall = members.find(kClockWall);
    if (wall == members.end()) return std::nullopt;
    RunClock out{wall->second, 0, {}};
    for (const auto& [member, at] : members)
        if (member.starts_with(kClockBootPrefix)) {
            out.bootId = member.substr(kClockBootPrefix.size());
            out.boot = at;
        }
    return out;
}

// Reads before it erases, and erases boot members even where a missing wall member makes the
// result none.
std::optional<RunClock> takeClockOut(std::map<std::string, double>& members) {
    std::optional<RunClock> out = clockOf(members);
    std::erase_if(members, [](const auto& member) {
        return member.first == kClockWall || member.first.starts_with(kClockBootPrefix);
    });
    return out;
}

// Removes nothing: a member for another boot's id would stay beside the new one, and clockOf takes
// whichever sorts last, so old clocks have to be taken out first.
void addClock(std::map<std::string, double>& members, const RunClock& clock) {
    members[kClockWall] = clock.wall;
    if (!clock.bootId.empty()) members[kClockBootPrefix + clock.bootId] = clock.boot;
}

namespace {

// Whether `a` was read after `b`: by the boot-time clock within one boot, else by the wall clock.
bool later(const RunClock& a, const RunClock& b) {
    // Boot-time seconds start again at each boot, so they compare only under one id; two empty ids
    // don't count as the same boot.
    if (!a.bootId.empty() && a.bootId == b.bootId) return a.boot > b.boot;
    return a.wall > b.wall;
}

}  // namespace

// `record` decides only whether problems are said; the step and the times change either way. The
// kept clocks aren't renewed here, so a second call on the same data could shift its times again.
void takeClock(DataFolder& data, const RunClock& clock, double longest, bool record, Problems& problems) {
    // The clocks each file's times are on: its own, kept with them, else (written by a Halvora that
    // kept none there) the stamp's. The newest of them is the last run's that could keep its clocks:
    // the step since it is the one said, and exported for a day.
    const std::optional<RunClock> stamped = clockOf(data.state.byDrive);
    const auto on = [&](const std::optional<RunClock>& own) { return own ? own : stamped; };
    std::optional<RunClock> newest = stamped;
    const auto consider = [&](const std::optional<RunClock>& kept) {
        if (kept && (!newest || later(*kept, *newest))) newest = kept;
    };
    consider(data.unreadableClock);
    consider(data.forgottenClock);
    for (const auto& [key, drive] : data.seen.byDrive) consider(drive.clock);
    if (newest) {
        const SinceLastRun since = sinceLastRun(*newest, clock);
        data.step = since.step;
        // Off (or its timer stopped) for longer than it remembers a drive no longer listed: said as
        // such, the drives away since forgotten as their retention passed.
        if (since.elapsed > longest && record)
            problems.insert(QStringLiteral("Halvora last ran ") + QString::number(std::floor(since.elapsed / 86400)) +
                            QStringLiteral(" days ago (the machine was off, or its timer stopped), longer than the ") +
                            QString::number(std::llround(longest / 86400)) +
                            QStringLiteral(" days it remembers a drive no longer listed."));
        if (since.step != 0 && record)
            problems.insert(QStringLiteral("Halvora found that the machine\u2019s clock was ") + stepWords(since.step) +
                            QStringLiteral(" since its last run, ") + QString::number(std::llround(since.elapsed)) +
                            QStringLiteral(" s ago: the times it keeps moved with the clock, so every duration "
                                           "it exports grows by the time that passed."));
    }
    // Each set of times gets the step since its own clock, not data.step, as different runs may
    // have written them. With no clock the step is 0.
    const auto stepSince = [&](const std::optional<RunClock>& kept) {
        return kept ? sinceLastRun(*kept, clock).step : 0.0;
    };
    const auto move = [&](auto& kept, std::optional<double>& at, double step) {
        if (!at) return;
        // Keeps a time between 0 and now: with the wall at 1000, a time of 800 and a step of 300
        // gives 1000, not 1100; a time of 100 and a step of -500 gives 0. Even a step of 0 pulls a
        // future time back to now.
        const double moved = std::max(std::min(*at + step, clock.wall), 0.0);
        kept.moved = kept.moved || moved != *at;
        at = moved;
    };
    const auto moveAll = [&](auto& kept, double step, auto&& which) {
        for (auto& [key, value] : kept.byDrive)
            if (which(key)) {
                std::optional<double> at = value;
                move(kept, at, step);
                value = *at;
            }
    };
    const auto every = [](const std::string&) { return true; };
    for (auto& [key, drive] : data.seen.byDrive) {
        const double step = stepSince(on(drive.clock));
        forEachTime(drive, [&](std::optional<double>& at) { move(data.seen, at, step); });
    }
    moveAll(data.unreadable, stepSince(on(data.unreadableClock)), every);
    moveAll(data.forgotten, stepSince(on(data.forgottenClock)), every);
    // This map holds more than times to move, the stamp's own clock members among them, so only
    // the members named here are shifted.
    moveAll(data.state, stepSince(stamped), [](const std::string& member) {
        return member == kCreated || member == kStepAt || member.starts_with(kResetPrefix) ||
               member.starts_with(kLostPrefix);
    });
}

}  // namespace halvora::Metrics
