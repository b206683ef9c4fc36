// SPDX-License-Identifier: GPL-3.0-or-later
#include "Metrics/MetricsClock.hpp"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace halvora::Metrics {

double secondsSinceEpoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<double> bootClock() {
    timespec ts{};
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return std::nullopt;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

RunClock readClock() {
    RunClock out{secondsSinceEpoch(), 0, {}};
    const std::optional<double> boot = bootClock();
    if (!boot) return out;
    out.boot = *boot;
    if (std::FILE* file = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
        char id[64] = {};
        if (std::fgets(id, sizeof id, file)) {
            out.bootId = id;
            while (!out.bootId.empty() && std::isspace(static_cast<unsigned char>(out.bootId.back())))
                out.bootId.pop_back();
        }
        std::fclose(file);
    }
    return out;
}

QString stepWords(double step) {
    const auto seconds = static_cast<long long>(std::llround(std::abs(step)));
    QString out = step < 0 ? QStringLiteral("set back by ") : QStringLiteral("set ahead by ");
    if (seconds >= 3600) out += QString::number(seconds / 3600) + QStringLiteral(" h ");
    if (seconds >= 60) out += QString::number(seconds / 60 % 60) + QStringLiteral(" min ");
    return out + QString::number(seconds % 60) + QStringLiteral(" s");
}

void takeClock(DataFolder& data, const RunClock& clock, double longest, bool record, Problems& problems) {
    const auto& state = data.state.byDrive;
    if (const auto wall = state.find(kClockWall); wall != state.end()) {
        RunClock before{wall->second, 0, {}};
        for (const auto& [member, at] : state)
            if (member.starts_with(kClockBootPrefix)) {
                before.bootId = member.substr(kClockBootPrefix.size());
                before.boot = at;
            }
        const SinceLastRun since = sinceLastRun(before, clock, longest);
        data.step = since.step;
        if (since.step != 0 && record)
            problems.insert(QStringLiteral("Halvora found that the machine\u2019s clock was ") + stepWords(since.step) +
                            QStringLiteral(" since its last run, ") + QString::number(std::llround(since.elapsed)) +
                            QStringLiteral(" s ago: the times it keeps moved with the clock, so every duration "
                                           "it exports grows by the time that passed."));
    }
    const auto move = [&](auto& kept, std::optional<double>& at) {
        if (!at) return;
        const double moved = std::min(*at + data.step, clock.wall);
        kept.moved = kept.moved || moved != *at;
        at = moved;
    };
    const auto moveAll = [&](auto& kept, auto&& which) {
        for (auto& [key, value] : kept.byDrive)
            if (which(key)) {
                std::optional<double> at = value;
                move(kept, at);
                value = *at;
            }
    };
    const auto every = [](const std::string&) { return true; };
    for (auto& [key, drive] : data.seen.byDrive)
        forEachTime(drive, [&](std::optional<double>& at) { move(data.seen, at); });
    moveAll(data.unreadable, every);
    moveAll(data.forgotten, every);
    moveAll(data.state, [](const std::string& member) {
        return member == kCreated || member == kStepAt || member.starts_with(kResetPrefix) ||
               member.starts_with(kLostPrefix);
    });
}

}  // namespace halvora::Metrics
