// SPDX-License-Identifier: GPL-3.0-or-later
// The two later states of the tests sheet. `RunningView` follows the test centre's run live: one
// section per planned test (the ended ones with their results, the current one with its progress,
// live line and time left, the rest waiting or skipped), and Hide, Pause / Resume (as the window's
// Pause Test, Ctrl+Shift+P, does) and Cancel (which asks first once a run is under way, as the
// window's Cancel Test, Ctrl+., does: CancelQuestion.hpp); the window's keys reach the sheet.
// `FinishedView` shows every test's result and offers the report export.
//
// The running view updates in place as snapshots arrive: a section is rebuilt only when its test
// moves on (ends, starts, is skipped), and the current section only changes the texts and the bar
// that differ, so a progress update repaints only the rows that changed. Both act only through
// the test centre's pause, resume and cancel, the close actions their sheet gives them and the
// report export. Main thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "Model/Platform.hpp"
#include "Model/TestPlans.hpp"
#include "Views/ShellServices.hpp"
#include "ViewRules/TestsSheetRules.hpp"

namespace halvora {

class Button;
class DriveStore;
class ProgressLine;
class SheetScaffold;
class TestCenter;
class TextLabel;

// The section of one planned test in the running view.
class RunningSection : public QWidget {
    Q_OBJECT

public:
    RunningSection(const PlannedTest& test, DriveStore& store, Platform::Services& services, QWidget* parent = nullptr);
    // Shows the test as it stands at `position` of the run, `paused` or not.
    void follow(const TestRun& run, int position, bool paused = false);

    RunningRules::Phase phase() const { return *phase_; }
    // The current test's parts; null in the other phases (and the bar and percent for the check).
    ProgressLine* bar() const { return bar_; }
    TextLabel* percentLabel() const { return percent_; }
    TextLabel* liveLine() const { return live_; }
    QWidget* body() const { return body_; }

private:
    void rebuild(RunningRules::Phase phase, const TestRun& run);

    PlannedTest test_;
    DriveStore& store_;
    Platform::Services& services_;
    QWidget* host_;
    QWidget* body_ = nullptr;
    std::optional<RunningRules::Phase> phase_;
    std::optional<JobSnapshot> shown_;  // the snapshot an ended test shows
    ProgressLine* bar_ = nullptr;
    TextLabel* percent_ = nullptr;
    TextLabel* live_ = nullptr;
};

class RunningView : public QWidget {
    Q_OBJECT

public:
    RunningView(std::function<void()> close, TestCenter& tests, DriveStore& store, Platform::Services& services,
                QWidget* parent = nullptr);

    SheetScaffold* scaffold() const { return scaffold_; }
    Button* hideButton() const { return hide_; }
    Button* pauseButton() const { return pause_; }
    Button* cancelButton() const { return cancel_; }
    TextLabel* status() const { return status_; }
    const std::vector<RunningSection*>& sections() const { return sections_; }

private:
    void refresh();

    std::function<void()> close_;
    TestCenter& tests_;
    DriveStore& store_;
    Platform::Services& services_;
    SheetScaffold* scaffold_ = nullptr;
    TextLabel* status_ = nullptr;
    Button* hide_ = nullptr;
    Button* pause_ = nullptr;
    Button* cancel_ = nullptr;
    std::vector<RunningSection*> sections_;
};

class FinishedView : public QWidget {
    Q_OBJECT

public:
    // "Export Report…" goes to `shell`.
    FinishedView(const TestRun& run, std::function<void()> close, DriveStore& store, Platform::Services& services,
                 ShellServices& shell = ShellServices::none(), QWidget* parent = nullptr);

    SheetScaffold* scaffold() const { return scaffold_; }
    Button* doneButton() const { return done_; }

private:
    SheetScaffold* scaffold_;
    Button* done_;
};

}  // namespace halvora
