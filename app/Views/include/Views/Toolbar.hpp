// SPDX-License-Identifier: GPL-3.0-or-later
// The toolbar over the main window's right column. On its leading side the window's title and
// subtitle (as a unified title bar shows them); on its trailing side the buttons of ToolbarRules:
// "Scan Again" alone with System Data selected, else Check Now, Eject (external drives), the
// filled Run Tests… / Show Test button and the drive menu ("More": Rename…, Export Report…,
// Notifications for This Drive, Forget Drive…). Titles, enabling and help texts follow the stores
// through their change signals; the buttons act only through the stores' operations and the
// window's shared UI state. Main thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "Views/ShellServices.hpp"
#include "ViewRules/ToolbarRules.hpp"

namespace halvora {

class DriveStore;
class MoreMenu;
class StorageCenter;
class TestCenter;
class TextLabel;
class ToolbarButton;
class WindowUI;

class WindowToolbar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 52;

    // Follows and drives the window's state `ui`; "Export Report…" goes to `shell`.
    WindowToolbar(DriveStore& store, TestCenter& tests, StorageCenter& storage, WindowUI& ui, ShellServices& shell,
                  QWidget* parent = nullptr);

    // The title and subtitle shown (the main window sets them).
    void setTitle(const QString& title, const QString& subtitle);
    TextLabel* titleLabel() const { return title_; }
    TextLabel* subtitleLabel() const { return subtitle_; }

    ToolbarButton* scanAgainButton() const { return scanAgain_; }
    ToolbarButton* checkNowButton() const { return checkNow_; }
    ToolbarButton* ejectButton() const { return eject_; }
    ToolbarButton* runTestsButton() const { return runTests_; }
    MoreMenu* moreMenu() const { return more_; }
    // Fills the drive menu for the current selection (done each time before it opens).
    void fillMoreMenu();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    DriveStore& store_;
    WindowUI& ui_;
    TestCenter& tests_;
    StorageCenter& storage_;
    ShellServices& shell_;
    TextLabel* title_;
    TextLabel* subtitle_;
    ToolbarButton* scanAgain_;
    ToolbarButton* checkNow_;
    ToolbarButton* eject_;
    ToolbarButton* runTests_;
    MoreMenu* more_;
    std::optional<std::string> menuKey_;
};

}  // namespace halvora
