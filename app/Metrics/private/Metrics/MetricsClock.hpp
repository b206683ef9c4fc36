// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's clocks as the metrics mode reads them, and what a run does with a step of the wall
// clock: each time it keeps moves by the step, so every duration grows by the time that passed.
#pragma once

#include <QString>
#include <map>
#include <optional>
#include <string>

#include "Metrics/Metrics.hpp"
#include "Metrics/MetricsKept.hpp"

namespace halvora::Metrics {

// The wall clock now, in seconds since the epoch.
double secondsSinceEpoch();

// Calls `f` on each time a drive's memory holds.
template <class F>
void forEachTime(SeenDrive& drive, F f) {
    std::optional<double> lastSeen = drive.lastSeen;
    f(lastSeen);
    drive.lastSeen = *lastSeen;
    for (std::optional<double>* at : {&drive.restored, &drive.listedSince, &drive.goneSince, &drive.backAt,
                                      &drive.watchSince, &drive.replaceSoonEnded, &drive.hotSince, &drive.lastRead})
        f(*at);
}

// The boot-time clock, none where the system gives none.
std::optional<double> bootClock();

// The machine's clocks now. Without the boot's id or its clock, the time that passed is told by the
// wall clock alone.
RunClock readClock();

// The clocks a file of times keeps among its members, as the stamp keeps its own ("clock wall",
// "clock boot <the boot's id>"); none where it keeps none. takeClockOut takes them out of the members
// too, and addClock puts `clock` in.
std::optional<RunClock> clockOf(const std::map<std::string, double>& members);
std::optional<RunClock> takeClockOut(std::map<std::string, double>& members);
void addClock(std::map<std::string, double>& members, const RunClock& clock);

// Moves every time kept by how far the wall clock stepped beyond the time that passed since the
// clocks it was kept on (each file keeps its times and its clocks in one write), so each duration
// grows by the time that passed, never by a step, and a step is moved by once however many runs
// couldn't keep what it moved. A recording run says the step since the newest clocks kept, once. A
// time still after this run's clock (kept while the clock ran ahead with no clocks to tell, or
// planted) is taken as now, so the duration it starts grows from here rather than staying at 0 until
// the clock reaches it.
void takeClock(DataFolder& data, const RunClock& clock, double longest, bool record, Problems& problems);

}  // namespace halvora::Metrics
