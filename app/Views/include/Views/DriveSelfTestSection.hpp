// SPDX-License-Identifier: GPL-3.0-or-later
// The tests sheet's "Drive self-test" section for one drive: the kinds the drive offers with its own
// estimates ("Short, about 2 minutes") and Start; while the drive runs one, its percent, the time
// left from the estimate and Stop; the sentence why the drive offers none; and the sentence why a
// command was not carried out, with "Wake and Start" where the drive is asleep; once a test ends,
// how it came out. Return among its choices starts the chosen test. Hidden for a drive
// whose reading says nothing of a self-test. What it shows comes from the self-test centre, which it
// follows by itself. Main thread only.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

class QRadioButton;

namespace halvora {

class Button;
class DriveList;
class DriveSelfTestCenter;
class ProgressLine;
class TextLabel;

class DriveSelfTestSection : public QWidget {
    Q_OBJECT

public:
    DriveSelfTestSection(std::string key, const DriveList& list, DriveSelfTestCenter& center,
                         QWidget* parent = nullptr);

    // The parts, for tests and the automation.
    const std::vector<QRadioButton*>& choices() const { return choices_; }
    Button* startButton() const { return start_; }
    Button* stopButton() const { return stop_; }
    TextLabel* whyNotText() const { return whyNot_; }
    // "The drive checks itself. You can keep using it…", only where the drive can.
    TextLabel* introText() const { return intro_; }
    TextLabel* refusalText() const { return refusalText_; }
    TextLabel* runningTitle() const { return runningTitle_; }
    TextLabel* progressText() const { return progressText_; }
    // How the last test that ended while Halvora watched came out, until the next starts.
    TextLabel* resultText() const { return resultText_; }
    // The kind the chosen button starts.
    std::string chosen() const;
    // Chooses `kind` now, and whenever the choices are made anew, where the drive offers it.
    void prefer(std::string kind);

    // Start, Wake and Start, Stop.
    void start(bool wake = false);
    void stop();

protected:
    // Return on one of the section's choices starts the self-test chosen: the section's own
    // default, not the sheet's Start of the other tests.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void rebuildChoices();

    std::string key_;
    const DriveList& list_;
    DriveSelfTestCenter& center_;
    std::vector<std::string> kinds_;  // the kinds the choices stand for, in order
    std::string preferred_;
    std::vector<QRadioButton*> choices_;
    QWidget* choiceBox_ = nullptr;
    QWidget* offers_ = nullptr;
    QWidget* runningBox_ = nullptr;
    TextLabel* intro_ = nullptr;
    TextLabel* whyNot_ = nullptr;
    QWidget* refusal_ = nullptr;
    TextLabel* refusalText_ = nullptr;
    QWidget* result_ = nullptr;
    TextLabel* resultText_ = nullptr;
    TextLabel* runningTitle_ = nullptr;
    TextLabel* progressText_ = nullptr;
    TextLabel* percent_ = nullptr;
    ProgressLine* bar_ = nullptr;
    Button* start_ = nullptr;
    Button* wake_ = nullptr;
    Button* stop_ = nullptr;
};

}  // namespace halvora
