// SPDX-License-Identifier: GPL-3.0-or-later
#include "Metrics/MetricsSchedule.hpp"

#include <algorithm>

#include "Metrics/MetricsClock.hpp"
#include "Metrics/MetricsSaid.hpp"
#include "Model/Background.hpp"
#include "os/power.hpp"

namespace halvora::Metrics {

// Takes one pass over the self-test schedule: plan weighs the readings, the starts kept on file,
// the power source and the settings, and unless it decides on a start nothing more happens;
// carryOut then acts through the engine, and the outcome goes to standard error.
void startScheduledDriveSelfTest(const std::shared_ptr<DriveEngine>& engine, const std::vector<Reading>& read,
                                 const DriveSelfTestSchedule::Settings& settings) {
    std::vector<DriveSelfTestSchedule::Reading> readings;
    // Points at each report rather than copying it, so `read` must stay unchanged while `readings`
    // is in use; a drive without one gets null.
    for (const Reading& r : read) readings.push_back({r.drive.key, r.report ? &*r.report : nullptr, r.standby});
    const QString file = DriveSelfTestSchedule::startsFile();
    const auto now = static_cast<std::int64_t>(secondsSinceEpoch());
    const DriveSelfTestSchedule::Decision decision = DriveSelfTestSchedule::plan(
        readings, DriveSelfTestSchedule::loadStarts(file), zelvar::platform::os::on_battery(), settings, now);
    if (decision.why != DriveSelfTestSchedule::Why::start) return;
    const auto reading =
        std::find_if(read.begin(), read.end(), [&](const Reading& r) { return r.drive.key == decision.key; });
    const QString name = reading == read.end() ? said(decision.key) : reading->name;
    // Whatever carrying out the start throws becomes a line on standard error instead of reaching
    // the caller.
    try {
        const auto answer = DriveSelfTestSchedule::carryOut(decision, settings, now, file,
                                                            DriveSelfTestSchedule::engineCalls().starter(engine));
        if (answer) sayOnStandardError(DriveSelfTestSchedule::answerLine(decision, name, *answer));
    } catch (...) {
        sayOnStandardError(DriveSelfTestSchedule::failedLine(decision, name, failureText(std::current_exception())));
    }
}

}  // namespace halvora::Metrics
