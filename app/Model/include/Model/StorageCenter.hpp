// SPDX-License-Identifier: GPL-3.0-or-later
// The application state behind the System Data page: it opens the storage analyser, measures the
// System Data with a count of the files seen, caches the last report in `storage.json`, keeps
// the items the user ticked, holds a clean until it is confirmed, runs it and reports the outcome.
// Lives on the main thread.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Bridge/StorageBridge.hpp"
#include "Model/Platform.hpp"
#include "Model/StorageRules.hpp"

namespace halvora {

class Toasts;

// The last successful clean, for the page's result banner.
struct CleanOutcome {
    QString title;
    QString line;
    std::vector<StorageCleanFailure> failures;

    bool operator==(const CleanOutcome&) const = default;
};

class StorageCenter : public QObject {
    Q_OBJECT
public:
    using ChosenMap = std::map<StorageCategoryId, StorageRules::Chosen>;
    using IdSet = std::set<StorageCategoryId>;

    // The observed state, for views that bind to it.
    Q_PROPERTY(std::optional<StorageReport> report READ report WRITE setReport NOTIFY reportChanged)
    Q_PROPERTY(bool scanning READ scanning WRITE setScanning NOTIFY scanningChanged)
    Q_PROPERTY(std::int64_t filesSeen READ filesSeen WRITE setFilesSeen NOTIFY filesSeenChanged)
    Q_PROPERTY(std::optional<QString> problem READ problem WRITE setProblem NOTIFY problemChanged)
    Q_PROPERTY(IdSet expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)
    Q_PROPERTY(ChosenMap chosen READ chosen WRITE setChosen NOTIFY chosenChanged)
    Q_PROPERTY(
        std::optional<StorageRules::Plan> confirming READ confirming WRITE setConfirming NOTIFY confirmingChanged)
    Q_PROPERTY(bool cleaning READ cleaning WRITE setCleaning NOTIFY cleaningChanged)
    Q_PROPERTY(std::optional<QString> cleanError READ cleanError WRITE setCleanError NOTIFY cleanErrorChanged)
    Q_PROPERTY(std::optional<CleanOutcome> lastResult READ lastResult WRITE setLastResult NOTIFY lastResultChanged)
    Q_PROPERTY(std::optional<QString> copied READ copied WRITE setCopied NOTIFY copiedChanged)
    Q_PROPERTY(IdSet showAll READ showAll WRITE setShowAll NOTIFY showAllChanged)
    Q_PROPERTY(std::optional<QString> scrollTarget READ scrollTarget WRITE setScrollTarget NOTIFY scrollTargetChanged)
    Q_PROPERTY(bool scannedThisLaunch READ scannedThisLaunch NOTIFY scannedThisLaunchChanged)

    static constexpr std::chrono::seconds kCopiedLifetime{2};

    // Shows a clean's outcome with `toasts`.
    StorageCenter(Toasts& toasts, Platform::Services& services, QObject* parent = nullptr);

    // Observed state. Assigning an equal value tells no one, except `lastResult`, whose every
    // assignment is a change.
    const std::optional<StorageReport>& report() const { return report_; }
    void setReport(std::optional<StorageReport> report);
    bool scanning() const { return scanning_; }
    void setScanning(bool on);
    std::int64_t filesSeen() const { return filesSeen_; }
    void setFilesSeen(std::int64_t files);
    const std::optional<QString>& problem() const { return problem_; }
    void setProblem(std::optional<QString> problem);
    const IdSet& expanded() const { return expanded_; }
    void setExpanded(IdSet expanded);
    const ChosenMap& chosen() const { return chosen_; }
    void setChosen(ChosenMap chosen);
    const std::optional<StorageRules::Plan>& confirming() const { return confirming_; }
    void setConfirming(std::optional<StorageRules::Plan> plan);
    bool cleaning() const { return cleaning_; }
    void setCleaning(bool on);
    const std::optional<QString>& cleanError() const { return cleanError_; }
    void setCleanError(std::optional<QString> error);
    const std::optional<CleanOutcome>& lastResult() const { return lastResult_; }
    void setLastResult(std::optional<CleanOutcome> result);
    const std::optional<QString>& copied() const { return copied_; }
    void setCopied(std::optional<QString> text);
    const IdSet& showAll() const { return showAll_; }
    void setShowAll(IdSet ids);
    const std::optional<QString>& scrollTarget() const { return scrollTarget_; }
    void setScrollTarget(std::optional<QString> target);
    // A scan was started in this launch; set by `scan` only.
    bool scannedThisLaunch() const { return scannedThisLaunch_; }
    // Whether the main window has System Data selected: its page then shows what a measurement
    // found, and nothing is announced.
    void setPageSelected(bool selected) { pageSelected_ = selected; }

    // Measures the System Data; `done` runs on the main thread when the measurement has ended, or
    // at once when a scan is already running. Failures land in `problem`.
    void scan(std::function<void()> done = {});
    void loadCached();
    void pageShown();
    void setChosen(const StorageCategoryId& category, const std::string& item, bool on);
    bool isChosen(const StorageCategoryId& category, const std::string& item) const;
    void toggle(const StorageCategoryId& id);
    void requestClean(const StorageCategoryId& category);
    // Runs the clean awaiting confirmation and the scan after it; `done` runs when both are over.
    void performClean(std::function<void()> done = {});
    void copy(const QString& text);
    void reveal(const QString& path);

    // The cache file.
    static QString cacheFile();

signals:
    void reportChanged();
    void scanningChanged();
    void filesSeenChanged();
    void problemChanged();
    void expandedChanged();
    void chosenChanged();
    void confirmingChanged();
    void cleaningChanged();
    void cleanErrorChanged();
    void lastResultChanged();
    void copiedChanged();
    void showAllChanged();
    void scrollTargetChanged();
    void scannedThisLaunchChanged();

private:
    std::shared_ptr<StorageEngine> makeEngine();
    void finishScan(std::optional<StorageReport> report, const std::exception_ptr& error);

    Toasts& toasts_;
    Platform::Services& services_;
    std::optional<StorageReport> report_;
    bool scanning_ = false;
    bool pageSelected_ = false;
    std::int64_t filesSeen_ = 0;
    std::optional<QString> problem_;
    IdSet expanded_;
    ChosenMap chosen_;
    std::optional<StorageRules::Plan> confirming_;
    bool cleaning_ = false;
    std::optional<QString> cleanError_;
    std::optional<CleanOutcome> lastResult_;
    std::optional<QString> copied_;
    IdSet showAll_;
    std::optional<QString> scrollTarget_;
    std::shared_ptr<StorageEngine> engine_;
    bool scannedThisLaunch_ = false;
};

}  // namespace halvora
