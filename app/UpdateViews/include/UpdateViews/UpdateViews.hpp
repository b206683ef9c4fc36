// SPDX-License-Identifier: GPL-3.0-or-later
// The self-update's faces: the "Software Update" window (`UpdateWindow`, showing `UpdatePanel`),
// the Updates settings pane (`UpdatesSettings`), the update command (`UpdateCommands`) and the
// desktop's side of the updater (`UpdateViews::install`: windows, alerts, sheets, the browser).
// None keeps state of its own: each reads an `Updater` (Updater.hpp), follows its change
// signals, and sends every action back to one of its operations. Texts and layouts come from
// UpdateViewRules; texts from the update host are plain text everywhere.
//
// What the application shell calls (contract):
// - at launch, instead of `Updater::shared().start()`: `UpdateViews::start()` (installs the
//   desktop's surface into the shared updater, then starts it);
// - the Settings window's Updates pane: `new UpdatesSettings(Updater::shared())`, laid out with
//   the settings' own form kit and switches (Views/SettingsForm.hpp);
// - the menu: `UpdateCommands::install(menuBar)` adds "Check for Updates…" / "Restart to Update…"
//   to the Help menu (made when the bar has none), after a separator.
// Main thread of a QApplication only.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "Update/Updater.hpp"
#include "UpdateViews/UpdateViewRules.hpp"

class QAction;
class QLabel;
class QMenuBar;
class QMessageBox;
class QVBoxLayout;

namespace halvora {

class Button;
class TextLabel;

namespace UpdateViews {

// Puts the desktop's windows, alerts, sheet check and browser into the updater.
void install(Updater& updater = Updater::shared());
// install(), then Updater::shared().start().
void start();

// Carries out a control's action on the updater, one turn of the event loop later (never under
// the control that asked, which the new state may replace).
void perform(Updater& updater, UpdateViewRules::Action action);

// The alert as a message box: texts as plain text, the buttons in order (none: "OK"), the first
// the default; "Cancel" and "Not Now" take Escape. The caller runs it.
std::unique_ptr<QMessageBox> makeAlert(const UpdateAlert& alert, QWidget* parent = nullptr);
// Runs the alert application-modally: the chosen button's position, -1 when none was chosen.
int runAlert(const UpdateAlert& alert);
// Whether a visible window has a window-modal dialog (a sheet) open.
bool sheetOpen();

}  // namespace UpdateViews

// The update window's content: the application's icon beside the layout of the updater's state,
// 500 points wide and as high as its content.
class UpdatePanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 500;

    explicit UpdatePanel(Updater& updater, QWidget* parent = nullptr);

    const UpdateViewRules::Panel& shown() const { return panel_; }
    // The button or link with that title in the current layout.
    QAbstractButton* control(const QString& title) const;
    // The button Escape presses in the current layout, if any.
    QAbstractButton* cancelButton() const { return cancel_; }
    // The layout's default button, if any: the window's first focus, rather than its link.
    QAbstractButton* defaultButton() const { return default_; }
    // The height the panel takes at its width.
    int idealHeight() const;

signals:
    // The layout changed; the window takes the new height.
    void relaid();

private:
    void rebuild();

    Updater& updater_;
    UpdateViewRules::Panel panel_;
    QVBoxLayout* column_;
    QWidget* content_ = nullptr;
    QPointer<QAbstractButton> cancel_;
    QPointer<QAbstractButton> default_;
};

// The one "Software Update" window, made on the first show and kept for the process.
class UpdateWindowView : public QDialog {
    Q_OBJECT

public:
    explicit UpdateWindowView(Updater& updater, QWidget* parent = nullptr);
    UpdatePanel* panel() const { return panel_; }

protected:
    // Escape presses the layout's cancel button and does nothing without one; Return presses the
    // default button.
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fit();
    UpdatePanel* panel_;
};

namespace UpdateWindow {

// Shows the window (made on the first call, for Updater::shared()): floating while `critical`,
// back at the normal level otherwise; brought to the front, taking the focus only when
// `activate`; asking for the user's attention when `critical`.
void show(bool activate, bool critical);
// Hides the window; it stays for the next show.
void close();
// The window, none before the first show.
UpdateWindowView* window();
// Deletes the window, so the next show makes a new one (tests that install another updater).
void discard();

}  // namespace UpdateWindow

// The Updates tab of the settings window.
class UpdatesSettings : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 300;  // the settings window takes it; the form scrolls

    explicit UpdatesSettings(Updater& updater, QWidget* parent = nullptr);

    QAbstractButton* checkSwitch() const { return check_; }
    QAbstractButton* installSwitch() const { return install_; }
    // The button or link with that title in the pane, if shown.
    QAbstractButton* control(const QString& title) const;

private:
    void refreshStatus();
    void refreshSwitches();

    Updater& updater_;
    TextLabel* caption_;
    QWidget* statusValue_;
    QWidget* failedRow_;
    TextLabel* failedText_;
    QWidget* problemRow_;
    QWidget* problemLabel_;
    QAbstractButton* check_;
    QAbstractButton* install_;
};

namespace UpdateCommands {

// The update command: its title follows the phase; it runs restartToUpdate or a user check.
QAction* makeAction(Updater& updater, QObject* parent);
// Adds the command to the bar's Help menu (made when there is none), after a separator.
QAction* install(QMenuBar* bar, Updater& updater = Updater::shared());

}  // namespace UpdateCommands

}  // namespace halvora
