// SPDX-License-Identifier: GPL-3.0-or-later
#include "Metrics/MetricsSchedule.hpp"

#include <algorithm>

#include "Metrics/MetricsClock.hpp"
#include "Metrics/MetricsSaid.hpp"
#include "Model/Background.hpp"
#include "os/power.hpp"

namespace halvora::Metrics {

void startScheduledSelfTest(const std::shared_ptr<DriveEngine>& engine, const std::vector<Reading>& read,
                            const SelfTestSchedule::Settings& settings) {
    std::vector<SelfTestSchedule::Reading> readings;
    for (const Reading& r : read) readings.push_back({r.drive.key, r.report ? &*r.report : nullptr, r.standby});
    const QString file = SelfTestSchedule::startsFile();
    const auto now = static_cast<std::int64_t>(secondsSinceEpoch());
    const SelfTestSchedule::Decision decision = SelfTestSchedule::plan(
        readings, SelfTestSchedule::loadStarts(file), zelvar::platform::os::on_battery(), settings, now);
    if (decision.why != SelfTestSchedule::Why::start) return;
    const auto reading =
        std::find_if(read.begin(), read.end(), [&](const Reading& r) { return r.drive.key == decision.key; });
    const QString name = reading == read.end() ? said(decision.key) : reading->name;
    try {
        const auto answer =
            SelfTestSchedule::carryOut(decision, settings, now, file, SelfTestSchedule::engineCalls().starter(engine));
        if (answer) sayOnStandardError(SelfTestSchedule::answerLine(decision, name, *answer));
    } catch (...) {
        sayOnStandardError(SelfTestSchedule::failedLine(decision, name, failureText(std::current_exception())));
    }
}

}  // namespace halvora::Metrics
