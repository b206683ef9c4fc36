// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the drive tests planned for one drive, one engine job at a time, and holds the state of
// that run for everything that shows it. Lives on the main thread.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Bridge/DriveBridge.hpp"
#include "Model/DriveAccess.hpp"
#include "Model/Platform.hpp"
#include "Model/Records.hpp"
#include "Model/TestPlans.hpp"

namespace halvora {

class TestCenter : public QObject {
    Q_OBJECT
    // The observed state, for views that bind to it.
    Q_PROPERTY(std::optional<TestRun> run READ run WRITE setRun NOTIFY runChanged)
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY pausedChanged)
    Q_PROPERTY(bool sheetOpen READ sheetOpen WRITE setSheetOpen NOTIFY sheetOpenChanged)

public:
    // Over the drives it tests, which keep its test records.
    TestCenter(DriveAccess& drives, Platform::Services& services, QObject* parent = nullptr);

    // The centre the application installed, for the updater's restart rule, which isn't handed
    // one; asking before one is installed stops the process. `install` puts one in place (its
    // owner keeps it; none empties the place) and gives back the one it replaces.
    static TestCenter& shared();
    static TestCenter* install(TestCenter* center);

    // The running run, or the last one until it is dismissed. Every assignment is a change.
    const std::optional<TestRun>& run() const { return run_; }
    void setRun(std::optional<TestRun> run);
    bool paused() const { return paused_; }
    void setPaused(bool paused);
    bool sheetOpen() const { return sheetOpen_; }
    void setSheetOpen(bool open);

    // Starts a run of `tests` on the drive `key`, unless a run is unfinished or there is nothing to run.
    void start(const std::string& key, const std::vector<PlannedTest>& tests);
    // What the tests sheet was last started with for a drive, for this session: a sheet opened
    // again offers it again. None before the drive's first run.
    const TestChoices* choices(const std::string& key) const;
    void keepChoices(const std::string& key, TestChoices choices);
    void pause();
    void resume();
    void cancel();
    // Ends an unfinished run at once, for a process that leaves without waiting for its job to
    // stop: the test under way is kept as stopped where its last progress was, and the run is over.
    void abandon();
    void dismissResults();
    bool isTesting(const std::string& key) const;
    // How long a simulated test of a made-up drive's volume takes at most; tests shorten it.
    void setSimulatedSeconds(double seconds) { simulatedSeconds_ = seconds; }

    // The expected duration of a test in seconds (NaN where a kept rate of zero leaves it unknown),
    // and in words; `last` is the drive's test records, oldest first.
    static double estimatedSeconds(const PlannedTest& test, const Drive& drive, const std::vector<TestRecord>& last);
    static QString estimate(const PlannedTest& test, const Drive& drive, const std::vector<TestRecord>& last);
    // A duration in words: "a few seconds", "about 1 min", "about 12 min", "about 3 hours".
    static QString words(double seconds);
    // The seconds those words stand for (a few seconds are 10), so that a sum of estimates adds what
    // each shows; a duration with no words counts as a minute.
    static double shownSeconds(double seconds);
    // Removes test files left behind by an earlier run; the number removed.
    int cleanLeftovers() const;

signals:
    void runChanged();
    void pausedChanged();
    void sheetOpenChanged();

private:
    void runNext();
    void update(const std::string& kind, const JobSnapshot& snapshot);
    void finish(const PlannedTest& test, const JobSnapshot& snapshot);
    void complete();
    void record(const std::string& key, const PlannedTest& test, const JobSnapshot& snapshot);

    DriveAccess& drives_;
    Platform::Services& services_;
    std::optional<TestRun> run_;
    bool paused_ = false;
    bool sheetOpen_ = false;
    double simulatedSeconds_ = 6;
    std::shared_ptr<EngineJob> job_;
    std::shared_ptr<void> activity_;
    std::map<std::string, TestChoices> choices_;
};

// The progress bar over the application's icon in the dock.
namespace DockProgress {

// Shows the bar at the fraction (held between 0.02 and 1), or removes it with none, through the
// dock service of `services`.
void show(const Platform::Services& services, std::optional<double> fraction);

}  // namespace DockProgress

}  // namespace halvora
