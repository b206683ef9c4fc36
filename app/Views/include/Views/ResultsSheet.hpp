// SPDX-License-Identifier: GPL-3.0-or-later
// The results of drive tests: `ResultView` draws the outcome of one test from its snapshot (the
// figures, warnings and the buttons that help act on a problem), and `ResultsSheet` is the main
// window's sheet of a drive's newest result of each kind with the report export.
//
// `ResultView(kind, volume, snapshot, compact, driveKey, store)` follows the drive's kept tests
// (for the previous speed test) and the drive list (for the USB hint) while it has a drive key;
// "Show All" and "Details" are its own state. `ResultsSheet(key, store)` is a window-modal dialog,
// 820 points wide with at most 430 of scrolling content, that chooses its records again whenever
// the drive's kept tests change; "Done" (Return) accepts it, Escape rejects it, and the window that
// shows it clears WindowUI::sheet when it finishes. Main thread only.
#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "Bridge/JobRecords.hpp"
#include "Model/Platform.hpp"
#include "Model/TestPlans.hpp"
#include "ViewRules/ResultRules.hpp"
#include "Views/ShellServices.hpp"

class QVBoxLayout;

namespace halvora {

class DriveStore;
class SheetScaffold;
class TextLabel;

class ResultView : public QWidget {
    Q_OBJECT

public:
    ResultView(TestKind kind, QString volume, std::optional<JobSnapshot> snapshot, bool compact,
               std::optional<std::string> driveKey, DriveStore& store, Platform::Services& services,
               QWidget* parent = nullptr);

    const ResultRules::Content& content() const { return content_; }
    // Carries out one of the view's actions, as its button would.
    void perform(ResultRules::Action action);

private:
    void rebuild();
    QWidget* widgetFor(const ResultRules::Item& item);

    TestKind kind_;
    QString volume_;
    std::optional<JobSnapshot> snapshot_;
    bool compact_;
    std::optional<std::string> driveKey_;
    DriveStore& store_;
    Platform::Services& services_;
    bool showAll_ = false;
    bool showOutput_ = false;
    ResultRules::Content content_;
    QVBoxLayout* column_;
};

class ResultsSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 820;
    static constexpr int kMaxContentHeight = 430;

    // "Export Report…" goes to `shell`.
    ResultsSheet(std::string key, DriveStore& store, Platform::Services& services,
                 ShellServices& shell = ShellServices::none(), QWidget* parent = nullptr);

    SheetScaffold* scaffold() const { return scaffold_; }
    TextLabel* status() const { return status_; }
    // The result views shown, newest first.
    QList<ResultView*> results() const;

private:
    void refresh();

    std::string key_;
    DriveStore& store_;
    Platform::Services& services_;
    SheetScaffold* scaffold_;
    QWidget* entries_;
    TextLabel* status_;
};

// Asks the workspace to open the desktop's disk tool.
void openDiskTool(const Platform::Services& services);

}  // namespace halvora
