// SPDX-License-Identifier: GPL-3.0-or-later
// When the drives are checked without anyone asking: a round of checks every few minutes (the
// "checkMinutes" preference) from the drive list on, and one on every wake from sleep; after each
// round, the drive's own self-test that is due, where that schedule is on. Made over the store whose
// drives it checks; lives on the main thread.
#pragma once

#include <QDateTime>
#include <QObject>
#include <memory>
#include <optional>

#include "Model/Platform.hpp"

namespace halvora {

class DriveStore;

class CheckSchedule : public QObject {
    Q_OBJECT
    // The observed state, for views that bind to it.
    Q_PROPERTY(std::optional<QDateTime> nextCheck READ nextCheck WRITE setNextCheck NOTIFY nextCheckChanged)

public:
    CheckSchedule(DriveStore& drives, Platform::Services& services, QObject* parent = nullptr);

    // When the next periodic round is due, once one is armed. Assigning an equal value tells no one.
    const std::optional<QDateTime>& nextCheck() const { return nextCheck_; }
    void setNextCheck(std::optional<QDateTime> next);

    // Arms the next periodic round a period from now; the one armed before never comes.
    void schedule();
    // Whether one of Halvora's own drive tests is under way: the drive's own scheduled self-test
    // waits meanwhile, as it would slow the test and be slowed by it.
    void setDriveTestRunning(bool running) { driveTestRunning_ = running; }

signals:
    void nextCheckChanged();

private:
    void start();
    void roundEnded();
    // The drives' own self-test due now, if the schedule is on.
    void startScheduledDriveSelfTest();

    DriveStore& drives_;
    Platform::Services& services_;
    std::optional<QDateTime> nextCheck_;
    std::unique_ptr<QObject> timer_;  // holds the pending periodic round
    bool selfTestStarting_ = false;
    bool driveTestRunning_ = false;
};

}  // namespace halvora
