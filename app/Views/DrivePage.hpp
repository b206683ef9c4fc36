// SPDX-License-Identifier: GPL-3.0-or-later
// The drive page: what the main window shows for a selected drive key. From the top: the verdict
// card (`VerdictCard`: state symbol, headline, sentence, a meta line that ages every 30 seconds,
// and at most one action), the banner of this drive's running test while the tests sheet is closed
// (`TestBanner`), the first-run card on the internal drive's page until it is dismissed
// (`FirstRunCard`: keep watching from the tray, which also keeps Halvora when the window closes;
// notifications, ticked, switched on by its Done), the Overview | History | Details picker bound to `DriveStore::tab`, and the
// chosen tab.
//
// Everything follows the drive store and the test centre through their change signals and acts
// only through their operations (and WindowUI for the sheets). The page is made for one key; the
// main window makes a new one when the selection changes. Main thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "Model/DriveStore.hpp"
#include "Views/DrivePageRules.hpp"
#include "Views/ShellServices.hpp"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QTimer;
class QVBoxLayout;

namespace halvora {

class Button;
class ContentCard;
class CopyBanner;
class OverviewTab;
class PageScroll;
class SymbolView;
class TestCenter;
class TextLabel;

class VerdictCard : public QWidget {
    Q_OBJECT

public:
    VerdictCard(std::string key, DriveStore& store, QWidget* parent = nullptr);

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
    explicit TestBanner(TestCenter& tests, QWidget* parent = nullptr);
    CopyBanner* banner() const { return banner_; }

private:
    void refresh();

    TestCenter& tests_;
    CopyBanner* banner_;
};

class FirstRunCard : public QWidget {
    Q_OBJECT

public:
    explicit FirstRunCard(DriveStore& store, QWidget* parent = nullptr);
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

    // The History tab's exports and menu-bar switch go to `shell`.
    DrivePage(std::string key, DriveStore& store, TestCenter& tests, ShellServices& shell = ShellServices::none(),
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
    DriveStore& store_;
    TestCenter& tests_;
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
