// SPDX-License-Identifier: GPL-3.0-or-later
// Confirming a clean of System Data, and its outcome.
//
// - `CleanSheet(plan, center)`: the window-modal sheet the System Data page presents while the
//   storage centre holds a plan in `confirming`. It says what happens and how much space comes
//   back, lists the first 10 items, warns when nothing goes to the Trash, and offers Cancel and the
//   clean button. The clean button asks the centre to `performClean()`; the sheet itself closes
//   only when the centre clears `confirming` (the page closes it) or the user cancels.
//   While a clean runs neither button reacts, and Escape and the window's close button do
//   nothing either: a sheet closed half-way would lose the clean's outcome and any error it
//   reports. A failed clean leaves the sheet open with the error in red in its status line.
//   `setPlan` shows another plan for the same category in place.
// - `CleanResultBanner(title, failures, center)`: the outcome of the last clean on the page, green,
//   or orange with up to 3 failures; its close button clears the centre's `lastResult`.
//
// Both read only the centre they are given and its plan; texts from the report are plain text.
#pragma once

#include <QDialog>
#include <QWidget>

#include "Model/StorageCenter.hpp"
#include "Views/Controls.hpp"

namespace halvora {

class SpinnerClock;

class IconButton;
class SheetScaffold;
class SheetStatus;

// A prominent button in a tint of its own that shows a spinner beside its title while busy.
class BusyButton : public Button {
    Q_OBJECT

public:
    BusyButton(const QString& title, const DynamicColor& tint, QWidget* parent = nullptr);
    void setBusy(bool on);
    bool busy() const { return busy_; }
    const DynamicColor& tint() const { return tint_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DynamicColor tint_;
    bool busy_ = false;
    SpinnerClock* spin_;
};

class CleanSheet : public QDialog {
    Q_OBJECT

public:
    CleanSheet(const StorageRules::Plan& plan, StorageCenter& center, QWidget* parent = nullptr);

    const StorageRules::Plan& plan() const { return plan_; }
    void setPlan(const StorageRules::Plan& plan);

    SheetScaffold* scaffold() const { return scaffold_; }
    SheetStatus* status() const { return status_; }
    Button* cancelButton() const { return cancel_; }
    BusyButton* cleanButton() const { return clean_; }
    // The rows of the item box (at most 10) and the "and N more items" line, if any.
    int itemRows() const { return itemRows_; }
    TextLabel* moreLine() const { return more_; }

public slots:
    // Does nothing while a clean runs.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void fitContent();
    void refresh();
    StorageRules::Plan plan_;
    StorageCenter& center_;
    SheetScaffold* scaffold_ = nullptr;
    SheetStatus* status_ = nullptr;
    Button* cancel_ = nullptr;
    BusyButton* clean_ = nullptr;
    int itemRows_ = 0;
    TextLabel* more_ = nullptr;
};

class CleanResultBanner : public QWidget {
    Q_OBJECT

public:
    CleanResultBanner(const QString& title, const std::vector<StorageCleanFailure>& failures, StorageCenter& center,
                      QWidget* parent = nullptr);
    bool failed() const { return failed_; }
    IconButton* closeButton() const { return close_; }
    // The failure lines shown under the title.
    const std::vector<TextLabel*>& failureLines() const { return lines_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool failed_;
    IconButton* close_;
    std::vector<TextLabel*> lines_;
};

}  // namespace halvora
