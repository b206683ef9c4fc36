// SPDX-License-Identifier: GPL-3.0-or-later
// The System Data page: the storage centre's last measurement of the disk's hidden data, what of
// it can go, and the categories it is made of; and the System Data row of the sidebar.
//
// `StoragePage(center)` is a widget of its own: the main window puts it in its detail area while
// "System Data" is selected (with the application's centre). The page shows,
// by the first rule that holds: the held report (it stays while a new scan runs and after a later
// scan failed), the scan's problem with "Scan Again", or the measuring state with the live count
// of files. Around it:
// - Each time the page is shown it loads the cached report when none is held, and starts the
//   launch's one automatic scan unless a scan was started already (`StorageCenter::pageShown`).
// - While the centre holds a plan in `confirming`, the clean sheet (CleanSheet.hpp) is presented
//   over the page's window; a plan for another category replaces it, none closes it, and closing
//   the sheet clears `confirming`.
// - When `scrollTarget` changes while the report shows, the page scrolls (animated) so that the
//   element with that id ("top" for the summary card, else a category id) comes to 12 % of the
//   visible height, then clears `scrollTarget`. A target already set when the page appears stays
//   unscrolled.
//
// What the main window calls:
// - `scanAgain()`: the toolbar's "Scan Again" (the same as `StorageCenter::scan()`).
// - `scrollTo(id)`: scroll to "top" or to a category (sets the centre's `scrollTarget`).
// Everything else follows the centre's change signals; the page never polls and never waits for
// the engine.
//
// `StorageSidebarRow(center)` is the "System Data" row the sidebar places in its "This Computer"
// section: a spinner while scanning, else the measured total; its context menu holds "Scan Again".
//
// Main thread only.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "Model/Platform.hpp"
#include "Model/StorageCenter.hpp"
#include "Views/ActivitySpinner.hpp"
#include "Views/CleanSheet.hpp"
#include "Views/Controls.hpp"
#include "Views/PageComponents.hpp"
#include "ViewRules/StoragePageRules.hpp"

class QMenu;
class QStackedLayout;
class QVBoxLayout;

namespace halvora {

class StorageCategoryRow;

// The theme colour of a breakdown segment.
DynamicColor segmentColor(StorageRules::SegmentColor color);

class BreakdownBar : public QWidget {
    Q_OBJECT

public:
    explicit BreakdownBar(std::vector<StorageRules::Segment> segments, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {120, kHeight}; }
    static constexpr int kHeight = 12;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<StorageRules::Segment> segments_;
};

class BreakdownLegend : public QWidget {
    Q_OBJECT

public:
    explicit BreakdownLegend(const std::vector<StorageRules::Segment>& segments, QWidget* parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    const std::vector<QWidget*>& cells() const { return cells_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place(int width);
    std::vector<QWidget*> cells_;
};

class StorageSummaryCard : public ContentCard {
    Q_OBJECT

public:
    StorageSummaryCard(const StorageReport& report, Platform::Services& services, QWidget* parent = nullptr);
    TextLabel* metaLine() const { return meta_; }
    BreakdownBar* bar() const { return bar_; }
    BreakdownLegend* legend() const { return legend_; }
    // Writes the measurement line for the current time again (every 30 s while shown).
    void refreshMeta();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    StorageReport report_;
    Platform::Services& services_;
    TextLabel* meta_;
    BreakdownBar* bar_ = nullptr;
    BreakdownLegend* legend_ = nullptr;
    QTimer refresh_;
};

class UnreadableFoldersCard : public ContentCard {
    Q_OBJECT

public:
    UnreadableFoldersCard(const StorageReport& report, StorageCenter& center, QWidget* parent = nullptr);
    TextLabel* message() const { return message_; }

private:
    TextLabel* message_;
};

class StorageSidebarRow : public QWidget {
    Q_OBJECT

public:
    explicit StorageSidebarRow(StorageCenter& center, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    ActivitySpinner* spinner() const { return spinner_; }
    TextLabel* total() const { return total_; }
    // The context menu, made anew each time: "Scan Again", disabled while a scan runs.
    QMenu* makeMenu(QWidget* parent);

protected:
    bool event(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void sync();
    StorageCenter& center_;
    ActivitySpinner* spinner_;
    TextLabel* total_;
};

class StoragePage : public QWidget {
    Q_OBJECT

public:
    StoragePage(StorageCenter& center, Platform::Services& services, QWidget* parent = nullptr);
    ~StoragePage() override;

    // For the main window.
    void scanAgain();
    void scrollTo(const QString& id);

    StoragePageRules::PageState state() const;
    // Whether scrolling to an element and opening rows animate (on by default).
    void setAnimated(bool on);

    // What the page shows, for tests and the automation.
    PageScroll* scroll() const { return scroll_; }
    // The element carrying the id: "top" (the summary card) or a category's row; none when absent.
    QWidget* element(const QString& id) const;
    const std::vector<StorageCategoryRow*>& rows() const { return rows_; }
    StorageSummaryCard* summary() const { return summary_; }
    CleanResultBanner* banner() const { return banner_; }
    CleanSheet* sheet() const { return sheet_; }
    Button* openAllButton() const { return openAll_; }
    QWidget* againRow() const { return againRow_; }
    TextLabel* againLine() const { return againLine_; }
    TextLabel* measuringLine() const { return measuringLine_; }
    QWidget* problemView() const { return problem_; }
    QWidget* categoryCard() const { return card_; }
    const std::vector<TextLabel*>& footnotes() const { return footnotes_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void syncState();
    void syncProblem();
    void syncScanning();
    void syncBanner();
    void syncOpenAll();
    void syncSheet();
    void rebuildReport();
    void followScrollTarget();

    StorageCenter& center_;
    Platform::Services& services_;
    bool animated_ = true;
    QStackedLayout* pages_;
    QWidget* measuring_;
    TextLabel* measuringLine_;
    QWidget* problemHolder_;
    QWidget* problem_ = nullptr;
    PageScroll* scroll_;

    // The report's parts, in page order; rebuilt with each new report.
    QWidget* summarySlot_;
    StorageSummaryCard* summary_ = nullptr;
    QWidget* againRow_;
    TextLabel* againLine_;
    QWidget* bannerSlot_;
    CleanResultBanner* banner_ = nullptr;
    QWidget* unreadableFoldersSlot_;
    QWidget* sectionSlot_;
    Button* openAll_ = nullptr;
    QWidget* cardSlot_;
    QWidget* card_ = nullptr;
    std::vector<StorageCategoryRow*> rows_;
    QWidget* notesSlot_;
    std::vector<TextLabel*> footnotes_;

    QPointer<CleanSheet> sheet_;
};

}  // namespace halvora
