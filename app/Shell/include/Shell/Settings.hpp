// SPDX-License-Identifier: GPL-3.0-or-later
// The settings window: a row of pane buttons ("General", "Notifications", "Drives", "Advanced",
// "Keyboard", and "Updates" once the updater plugs its pane in) over the chosen pane. The window
// is 560 points wide; each pane sets its own height.
//
// A pane reads its start values when it is made and writes a preference the moment a control
// changes, then does the one thing that makes the change take hold (re-arming the check timer,
// redrawing temperatures, updating the menu-bar item, pruning the history). Opening a pane writes
// nothing. Only the Drives pane follows the drive store while it is open.
//
// The controls carry object names for tests and the automation: the preference they write
// ("checkMinutes", "showInMenuBar", "notify.watch", "keepHistoryDays", …) or what they do
// ("launchAtLogin", "exportAllHistory", "clearLeftovers", "showInFinder", …).
//
// `SettingsRules` holds the panes' wording and ordering as plain functions. The menu-bar item and
// "Export All History…" are reached through the `ShellServices` the window is given. The panes are
// built from the views' settings form kit and its `Switch` (Views/SettingsForm.hpp,
// Views/Controls.hpp); each pane has a source of its own (SettingsGeneral.cpp, …), the window is
// Settings.cpp.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Model/Levels.hpp"
#include "Model/Platform.hpp"
#include "Model/Records.hpp"
#include "Desktop/DesktopLoginItem.hpp"
#include "Views/Controls.hpp"
#include "Views/ShellServices.hpp"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QStackedWidget;
class QVBoxLayout;

namespace halvora {

class AppState;
class Button;
class CheckSchedule;
class DriveStore;
class SystemTray;
class TestCenter;
class WindowUI;
class TextLabel;
class MoreMenu;

namespace KeyboardShortcuts {

// The (action, keys) rows the Keyboard pane and Help show, in order.
const std::vector<std::pair<QString, QString>>& rows();

}  // namespace KeyboardShortcuts

namespace SettingsRules {

// The custom name when set, else the automatic one.
QString displayName(const DriveRecord& record);
// Whether `a` sorts before `b`: by Unicode scalar values after canonical composition (NFC), so
// every capital A–Z comes before every small a–z; equal names are not before each other.
bool nameBefore(const QString& a, const QString& b);
// Internal drives first, then by name; equal names keep the records' order.
std::vector<DriveRecord> listOrder(const DriveRecords& records);
// "model · serial …23456X · first seen Mar 14, 2026 · connected" (parts left out as they apply).
QString detailLine(const DriveRecord& record, bool connected);

// "None found", "Removed 1 file", "Removed 1,234 files".
QString removedText(std::int64_t removed);

// The note under "Launch at login".
QString loginNote(bool application, LoginItem::Status status);
// The note of the menu-bar item's companion switch: how to reach the window, or that the item
// has to be shown first.
QString hideDockNote(bool menuBar);
// Under "Show in the system tray" where the desktop has no tray.
QString noTrayNote();

// The first row of the Notifications pane.
enum class NotificationNote { none, thisCopy, denied };
NotificationNote notificationNote(bool bundleIdentifier, bool automation, const QString& status);
QString notificationTitle(NotificationCause cause);
// What a cause's switch covers, under it: every notification that switch lets through.
QString notificationCovers(NotificationCause cause);
QString notificationSection(NotificationCause cause);

}  // namespace SettingsRules

class GeneralSettings : public QWidget {
    Q_OBJECT

public:
    // Reschedules the checks with `schedule` and shows the temperatures of `store` again; the
    // tray's switches follow `tray`; reads and writes `prefs`.
    GeneralSettings(DriveStore& store, CheckSchedule& schedule, SystemTray& tray, Preferences& prefs,
                    ShellServices& shell = ShellServices::none(), QWidget* parent = nullptr);

protected:
    // The login item's note is worked out again whenever the pane shows.
    void showEvent(QShowEvent* event) override;

private:
    void menuBarChanged(bool on);
    void loginChanged(bool on);
    void refreshCompanions();
    static bool loginEnabled();

    DriveStore& store_;
    CheckSchedule& schedule_;
    SystemTray& tray_;
    Preferences& prefs_;
    ShellServices& shell_;
    Switch* menuBar_;
    Switch* keepRunning_;
    Switch* login_;
    TextLabel* keepNote_;
    TextLabel* trayNote_;
    TextLabel* loginNote_;
    TextLabel* problem_;
};

class NotificationSettings : public QWidget {
    Q_OBJECT

public:
    explicit NotificationSettings(Platform::Services& services, QWidget* parent = nullptr);
    const QString& status() const { return status_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void toggled(NotificationCause cause, bool on);
    void setStatus(const QString& status);

    Platform::Services& services_;
    QString status_ = QStringLiteral("undetermined");
    std::map<NotificationCause, bool> on_;
    QWidget* copyNote_;
    QWidget* denied_;
    bool shown_ = false;
};

class DrivesSettings : public QWidget {
    Q_OBJECT

public:
    // The drives `store` remembers; Forget asks in the main window, through `ui`.
    DrivesSettings(DriveStore& store, WindowUI& ui, QWidget* parent = nullptr);
    const std::optional<std::string>& renaming() const { return renaming_; }

private:
    // Rows are made again one turn of the event loop after a change, never under a control that
    // is still handling its click.
    void rebuildSoon();
    void rebuild();
    QWidget* row(const DriveRecord& record, bool connected);
    void save(const std::string& key);

    DriveStore& store_;
    WindowUI& ui_;
    std::optional<std::string> renaming_;
    QString newName_;
    bool rebuildPending_ = false;
    bool focusName_ = false;
    QVBoxLayout* rows_;
    MoreMenu* more_;
};

class AdvancedSettings : public QWidget {
    Q_OBJECT

public:
    // `keep`: the stored days of history, 0 when none is stored. History goes by `store`, test
    // files left over by `tests`.
    AdvancedSettings(std::int64_t keep, DriveStore& store, TestCenter& tests, Platform::Services& services,
                     ShellServices& shell = ShellServices::none(), QWidget* parent = nullptr);

private:
    void keepChanged(std::int64_t days);

    DriveStore& store_;
    Preferences& prefs_;
    TextLabel* removed_;
};

class SettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 560;

    // Its panes work on the application's objects in `state` and the window's state `ui`.
    SettingsView(AppState& state, WindowUI& ui, ShellServices& shell = ShellServices::none(),
                 QWidget* parent = nullptr);

    QStringList titles() const;
    QString current() const;
    // Shows the pane with that title, as pressing its button does; false when there is none.
    bool select(const QString& title);
    QWidget* pane(const QString& title) const;

protected:
    // A pane that changes its height while it shows takes the window with it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void add(const QString& title, const QString& symbol, QWidget* pane);
    void showPane(int index);

    QWidget* bar_;
    QButtonGroup* buttons_;
    QStackedWidget* stack_;
    QStringList titles_;
};

}  // namespace halvora
