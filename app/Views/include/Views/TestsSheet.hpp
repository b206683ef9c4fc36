// SPDX-License-Identifier: GPL-3.0-or-later
// The tests sheet (`TestsSheet`) is the main window's sheet for running drive tests on one drive:
// a window-modal dialog, 820 points wide, that shows the configure view of a connected drive
// (`ConfigureView`: tick tests, pick volumes and sizes, Start; and the drive's own self-test,
// DriveSelfTestSection.hpp; a drive at Watch or Replace soon is told to back up first and opens without
// the tests that load it, BackupFirstRules in TestsSheetRules.hpp), the running or finished view of
// the drive's run (RunningView.hpp), or "Connect the drive to test it." It picks its view again
// whenever the test centre's run or the drive list changes. Start hands the plan to the test
// centre; closing during a run only hides the sheet (the run goes on), closing a finished run
// dismisses it. Escape closes the way the view's own close does. The window that shows it clears
// WindowUI::sheet when it finishes. Main thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Bridge/JobRecords.hpp"
#include "Model/Platform.hpp"
#include "Model/Records.hpp"
#include "Model/TestPlans.hpp"
#include "Views/ShellServices.hpp"
#include "ViewRules/TestWords.hpp"
#include "ViewRules/TestsSheetRules.hpp"

class QCheckBox;
class QComboBox;

namespace halvora {

class Button;
class DriveSelfTestCenter;
class DriveSelfTestSection;
class DriveStore;
class SheetScaffold;
class SheetStatus;
class TestCenter;
class TextLabel;

class ConfigureView : public QWidget {
    Q_OBJECT

public:
    // The drive's own self-test starts through `selfTests`.
    ConfigureView(Drive drive, std::function<void()> close, DriveStore& store, TestCenter& tests,
                  DriveSelfTestCenter& selfTests, QWidget* parent = nullptr);

    // The drive changed (its volumes came or went); the view keeps its state.
    void setDrive(Drive drive);
    const Drive& drive() const { return drive_; }
    const TestPlanRules::PlanState& state() const { return state_; }
    void setState(TestPlanRules::PlanState state);
    std::vector<Volume> volumes() const;
    std::vector<PlannedTest> plan() const;

    // The parts of one kind's section, and the sheet's own.
    struct Section {
        QWidget* box = nullptr;
        QCheckBox* toggle = nullptr;
        TextLabel* estimate = nullptr;
        TextLabel* explanation = nullptr;
        QWidget* controls = nullptr;  // the pickers' row, enabled while the kind is ticked
        QComboBox* volume = nullptr;
        QComboBox* size = nullptr;  // the free-space and speed tests only
        QWidget* blocker = nullptr;
        TextLabel* blockerText = nullptr;
    };
    const Section& section(TestKind kind) const { return sections_.at(kind); }
    SheetScaffold* scaffold() const { return scaffold_; }
    SheetStatus* noVolumeError() const { return noVolume_; }
    TextLabel* footer() const { return footer_; }
    SheetStatus* emptyNote() const { return emptyNote_; }
    Button* startButton() const { return start_; }
    Button* cancelButton() const { return cancel_; }
    // The drive's own self-test, beside the tests above.
    DriveSelfTestSection* driveSelfTestSection() const { return selfTest_; }
    // "Back up first: …", heading the content for a drive at Watch or Replace soon.
    QWidget* backupFirstLine() const { return backupFirst_; }
    TextLabel* backupFirstText() const { return backupFirstText_; }

    // Starts the plan, as Start does.
    void start();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeSection(TestKind kind);
    void paintIcons();
    void fillVolumes();
    void refresh();
    std::vector<TestRecord> kept() const;

    Drive drive_;
    std::function<void()> close_;
    DriveStore& store_;
    TestCenter& tests_;
    TestPlanRules::PlanState state_;
    std::map<TestKind, Section> sections_;
    SheetScaffold* scaffold_ = nullptr;
    SheetStatus* noVolume_ = nullptr;
    TextLabel* footer_ = nullptr;
    SheetStatus* emptyNote_ = nullptr;
    Button* start_ = nullptr;
    Button* cancel_ = nullptr;
    DriveSelfTestSection* selfTest_ = nullptr;
    QWidget* backupFirst_ = nullptr;
    TextLabel* backupFirstText_ = nullptr;
};

class TestsSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 820;
    static constexpr int kMaxContentHeight = 430;

    enum class Mode { configure, running, finished, notConnected };

    // The finished run's "Export Report…" goes to `shell`.
    TestsSheet(std::string key, DriveStore& store, TestCenter& tests, DriveSelfTestCenter& selfTests,
               Platform::Services& services, ShellServices& shell = ShellServices::none(), QWidget* parent = nullptr);

    Mode mode() const { return mode_; }
    // The view shown: a ConfigureView, RunningView, FinishedView or the notice's scaffold.
    QWidget* view() const { return view_; }

    // Escape: the close of the view shown.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void choose();
    void closeRunning();
    void closeFinished();

    std::string key_;
    DriveStore& store_;
    TestCenter& tests_;
    DriveSelfTestCenter& selfTests_;
    Platform::Services& services_;
    ShellServices& shell_;
    std::optional<Mode> modeShown_;
    Mode mode_ = Mode::notConnected;
    QWidget* view_ = nullptr;
};

}  // namespace halvora
