// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/CheckSchedule.hpp"

#include <QPointer>
#include <chrono>
#include <functional>
#include <vector>

#include "Model/Background.hpp"
#include "Model/DriveSelfTestSchedule.hpp"
#include "Model/DriveStore.hpp"
#include "Model/Log.hpp"
#include "Model/Platform.hpp"
#include "Model/Prefs.hpp"
#include "Model/SaveProblems.hpp"
#include "os/power.hpp"

namespace halvora {

CheckSchedule::CheckSchedule(DriveStore& drives, Platform::Services& services, QObject* parent)
    : QObject(parent), drives_(drives), services_(services) {
    connect(&drives, &DriveStore::listed, this, &CheckSchedule::start);
    connect(&drives, &DriveStore::roundEnded, this, &CheckSchedule::roundEnded);
}

void CheckSchedule::setNextCheck(std::optional<QDateTime> value) {
    if (assignChanged(nextCheck_, std::move(value))) emit nextCheckChanged();
}

void CheckSchedule::start() {
    schedule();
    if (const auto& workspace = services_.workspace) {
        QPointer<DriveStore> drives(&drives_);
        workspace->onWake([drives] {
            if (drives) drives->checkAll();
        });
    }
}

void CheckSchedule::roundEnded() {
    startScheduledDriveSelfTest();
    schedule();
}

void CheckSchedule::schedule() {
    // The pending round goes with its holder, so a replaced timer never fires.
    timer_ = std::make_unique<QObject>();
    const int minutes = services_.prefs.checkMinutes();
    setNextCheck(services_.now().addSecs(static_cast<qint64>(minutes) * 60));
    services_.timers->after(std::chrono::minutes(minutes), timer_.get(), [this] { drives_.checkAll(); });
}

void CheckSchedule::startScheduledDriveSelfTest() {
    const DriveSelfTestSchedule::Settings settings = DriveSelfTestSchedule::fromPrefs(services_.prefs);
    const auto& engine = drives_.engine();
    // One start at a time: an administrator asked for the last one may not have answered yet.
    if (!settings.on || !engine || selfTestStarting_) return;
    // Nor beside one of Halvora's own drive tests, which it would slow and be slowed by.
    if (driveTestRunning_) return;
    std::vector<DriveSelfTestSchedule::Reading> readings;
    for (const Drive& d : drives_.drives()) {
        const auto report = drives_.reports().find(d.key);
        readings.push_back({d.key, report == drives_.reports().end() ? nullptr : &report->second,
                            drives_.kept().asleep().count(d.key) != 0});
    }
    const QString file = DriveSelfTestSchedule::startsFile();
    const std::int64_t now = services_.now().toSecsSinceEpoch();
    const DriveSelfTestSchedule::Decision decision = DriveSelfTestSchedule::plan(
        readings, DriveSelfTestSchedule::loadStarts(file), zelvar::platform::os::on_battery(), settings, now);
    if (decision.why != DriveSelfTestSchedule::Why::start) return;
    selfTestStarting_ = true;
    using Answered = std::optional<DriveSelfTestSchedule::Answer>;
    std::function<Answered()> work = [decision, settings, now, file,
                                      start = DriveSelfTestSchedule::engineCalls().starter(engine)] {
        return DriveSelfTestSchedule::carryOut(decision, settings, now, file, start);
    };
    QPointer<CheckSchedule> self(this);
    inBackground<Answered>(this, std::move(work), [self, decision](Outcome<Answered> outcome) {
        self->selfTestStarting_ = false;
        DriveStore& drives = self->drives_;
        const QString name = drives.name(decision.key);
        if (!outcome.value) {
            qCInfo(logStore).noquote() << DriveSelfTestSchedule::failedLine(decision, name, failureText(outcome.error));
        } else if (const auto& answer = *outcome.value) {
            drives.kept().noteSaved(SaveProblems::File::driveSelfTests, DriveSelfTestSchedule::startsFile(),
                                    answer->notKept);
            // A start that couldn't be kept is said once, with the other files not being saved.
            if (!answer->notKept)
                qCInfo(logStore).noquote() << DriveSelfTestSchedule::answerLine(decision, name, *answer);
            // The drive's next reading shows the test running, and with it its progress.
            if (answer->done) drives.checkNow(decision.key);
        }
    });
}

}  // namespace halvora

#include "Model/moc_CheckSchedule.cpp"
