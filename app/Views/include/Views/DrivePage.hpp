// SPDX-License-Identifier: GPL-3.0-or-later
// The drive page: what the main window shows for a selected drive key. From the top: the verdict
// card (`VerdictCard`: state symbol, headline, sentence, a meta line that ages every 30 seconds,
// and at most one action), the banner of this drive's running test while the tests sheet is closed
// (`TestBanner`; its Cancel asks first once the run is under way, CancelQuestion.hpp), the
// first-run card on the internal drive's page until it is dismissed (`FirstRunCard`: keep watching
// from the tray, which also keeps Halvora when the window closes; notifications, ticked, switched on
// by its Done), the Overview | History | Details picker bound to `WindowUI::tab`, and the chosen
// tab.
//
// Everything follows the drive store and the test centre through their change signals and acts
// only through their operations (and the window's state for the tab and the sheets), all handed
// in by the window that makes it. The page is made for one key; the
// main window makes a new one when the selection changes. Main thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "Model/DriveStore.hpp"
#include "Model/Platform.hpp"
#include "ViewRules/DrivePageRules.hpp"
#include "Views/PageTab.hpp"
#include "Views/ShellServices.hpp"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QTimer;
class QVBoxLayout;

namespace halvora {

class AppState;
class Button;
class ContentCard;
class CopyBanner;
class DriveSelfTestCenter;
class OverviewTab;
class PageScroll;
class SymbolView;
class SystemTray;
class TestCenter;
class TextLabel;
class WindowUI;

class VerdictCard : public QWidget {
    Q_OBJECT

public:
    // Its action runs tests through `ui`; a self-test under way shows `selfTests`' estimate.
    VerdictCard(std::string key, DriveStore& store, DriveSelfTestCenter& selfTests, WindowUI& ui,
                Platform::Services& services, QWidget* parent = nullptr);

    TextLabel* headline() const { return headline_; }
    TextLabel* sentence() const { return sentence_; }
    TextLabel* metaLine() const { return meta_; }
    // "Extended self-test running · 25 % done · About 64 minutes left", while the drive runs one.
    TextLabel* selfTestLine() const { return selfTest_; }
    // The action button, hidden when the state has none.
    Button* actionButton() const { return action_; }
    ContentCard* card() const { return card_; }
    // Shows the meta line as of `now` (the 30-second timer calls this with the clock's time).
    void tick(const QDateTime& now);

private:
    void refresh();

    std::string key_;
    DriveStore& store_;
    DriveSelfTestCenter& selfTests_;
    WindowUI& ui_;
    Platform::Services& services_;
    ContentCard* card_;
    SymbolView* symbol_;
    QWidget* spinner_;
    TextLabel* headline_;
    TextLabel* sentence_;
    TextLabel* meta_;
    TextLabel* selfTest_;
    Button* action_;
    DrivePageRules::Action shownAction_ = DrivePageRules::Action::none;
    QTimer* timer_;
};

class TestBanner : public QWidget {
    Q_OBJECT

public:
    TestBanner(TestCenter& tests, WindowUI& ui, Platform::Services& services, QWidget* parent = nullptr);
    CopyBanner* banner() const { return banner_; }

private:
    void refresh();

    TestCenter& tests_;
    Platform::Services& services_;
    CopyBanner* banner_;
};

class FirstRunCard : public QWidget {
    Q_OBJECT

public:
    // Its tray switch shows while `tray` is there.
    FirstRunCard(DriveStore& store, SystemTray& tray, Preferences& prefs, QWidget* parent = nullptr);
    QCheckBox* menuBarSwitch() const { return switch_; }
    QCheckBox* notifySwitch() const { return notify_; }
    Button* doneButton() const { return done_; }

private:
    QCheckBox* switch_;
    QCheckBox* notify_;
    Button* done_;
};

class DrivePage : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 868;

    // Over the application's objects and the window's state; the History tab's exports and tray
    // switch go to `shell`.
    DrivePage(std::string key, AppState& state, WindowUI& ui, ShellServices& shell = ShellServices::none(),
              QWidget* parent = nullptr);

    const std::string& key() const { return key_; }
    VerdictCard* verdictCard() const { return verdict_; }
    TestBanner* testBanner() const { return banner_; }
    FirstRunCard* firstRunCard() const { return firstRun_; }
    // The picker's segment of a tab.
    QAbstractButton* tabButton(PageTab tab) const;
    // The tab shown, and the Overview tab when it is the one.
    QWidget* tabView() const { return tabView_; }
    OverviewTab* overview() const;
    PageScroll* scroll() const { return scroll_; }

private:
    void refreshCards();
    void showTab();

    std::string key_;
    AppState& state_;
    DriveStore& store_;
    TestCenter& tests_;
    WindowUI& ui_;
    ShellServices& shell_;
    PageScroll* scroll_;
    VerdictCard* verdict_;
    TestBanner* banner_;
    FirstRunCard* firstRun_;
    QButtonGroup* tabs_;
    QWidget* tabHost_;
    QWidget* tabView_ = nullptr;
    std::optional<PageTab> tabShown_;
};

}  // namespace halvora
