// SPDX-License-Identifier: GPL-3.0-or-later
// `WindowUI`: the main window's shared user-interface state: what is selected (a drive's key or
// System Data), the drive page's tab, the one sheet it shows and the drive waiting for the Forget
// confirmation. It lives outside the window so that menus, the settings window, the menu-bar item,
// notifications, the drive page and the automation can drive the window; the main window presents
// what it says and clears it when the sheet or the confirmation closes. When the drive store has
// listed the drives at start and nothing is selected, it selects the first internal drive, else
// the first drive; when the selected drive is forgotten, the first in the list (or nothing).
//
// The composition root makes one and hands it to the window, the menus, the tray and the
// automation. Setting a value it already holds notifies nobody. `runTests()` shows the
// unfinished test run (selecting its drive), else opens the tests sheet for the selected connected
// drive, else does nothing. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Views/PageTab.hpp"

namespace halvora {

class DriveStore;
class TestCenter;

class WindowUI : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<halvora::WindowUI::Sheet> sheet READ sheet WRITE setSheet NOTIFY sheetChanged)
    Q_PROPERTY(std::optional<std::string> forgetting READ forgetting WRITE setForgetting NOTIFY forgettingChanged)
    Q_PROPERTY(std::optional<std::string> selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(halvora::PageTab tab READ tab WRITE setTab NOTIFY tabChanged)

public:
    // The one sheet of the main window, for one drive key.
    struct Sheet {
        enum class Kind { tests, rename, results };
        Kind kind = Kind::tests;
        std::string key;

        static Sheet tests(std::string key) { return {Kind::tests, std::move(key)}; }
        static Sheet rename(std::string key) { return {Kind::rename, std::move(key)}; }
        static Sheet results(std::string key) { return {Kind::results, std::move(key)}; }

        // "tests-", "rename-" or "results-" and the key: a change of identity replaces the sheet.
        QString identity() const;
        bool operator==(const Sheet&) const = default;
    };

    // The selection's value for the System Data page.
    static constexpr std::string_view kSystemData = "system-data";

    // Over the store whose drives it selects and the centre whose run `runTests` shows.
    WindowUI(DriveStore& drives, TestCenter& tests, QObject* parent = nullptr);

    const std::optional<Sheet>& sheet() const { return sheet_; }
    void setSheet(std::optional<Sheet> sheet);
    const std::optional<std::string>& forgetting() const { return forgetting_; }
    void setForgetting(std::optional<std::string> key);
    const std::optional<std::string>& selection() const { return selection_; }
    void setSelection(std::optional<std::string> selection);
    PageTab tab() const { return tab_; }
    void setTab(PageTab tab);
    // Moves the selection this many places along the store's order of drives, stopping at either
    // end; from System Data or nothing, counts from the first.
    void select(int offset);

    // Shows the unfinished run whichever drive was selected, else plans tests for the selected
    // connected drive; else nothing.
    void runTests();

signals:
    void sheetChanged();
    void forgettingChanged();
    void selectionChanged();
    void tabChanged();

private:
    DriveStore& drives_;
    TestCenter& tests_;
    std::optional<Sheet> sheet_;
    std::optional<std::string> forgetting_;
    std::optional<std::string> selection_;
    PageTab tab_ = PageTab::overview;
};

}  // namespace halvora
