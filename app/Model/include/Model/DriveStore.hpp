// SPDX-License-Identifier: GPL-3.0-or-later
// The checker: the engine, the checks of the drives and what comes of them, the drive events,
// and what the person does to a drive (rename, forget, eject, mount). Works on the drive list and
// the report store it is handed, and gives the centres what they use of both (DriveAccess).
// Lives on the main thread.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Bridge/DriveBridge.hpp"
#include "Model/Background.hpp"
#include "Model/DriveAccess.hpp"
#include "Model/DriveList.hpp"
#include "Model/Platform.hpp"
#include "Model/Records.hpp"
#include "Model/ReportStore.hpp"

namespace halvora {

class DriveStore : public QObject, public DriveAccess {
    Q_OBJECT
public:
    // The observed state, for views that bind to it.
    Q_PROPERTY(std::shared_ptr<DriveEngine> engine READ engine WRITE setEngine NOTIFY engineChanged)
    Q_PROPERTY(
        std::optional<QString> engineProblem READ engineProblem WRITE setEngineProblem NOTIFY engineProblemChanged)
    Q_PROPERTY(bool checkingAll READ checkingAll WRITE setCheckingAll NOTIFY checkingAllChanged)
    Q_PROPERTY(bool firstRunCard READ firstRunCard WRITE setFirstRunCard NOTIFY firstRunCardChanged)

    // An arriving drive checked at most this long ago is not checked again.
    static constexpr qint64 kRecentCheckSeconds = 60;

    // Reads the "firstRunDone" preference and nothing else; keeps the services for its life.
    DriveStore(Platform::Services& services, ReportStore& kept, DriveList& list, QObject* parent = nullptr);

    // What it works on.
    ReportStore& kept() { return kept_; }
    const ReportStore& kept() const { return kept_; }
    DriveList& list() { return list_; }
    const DriveList& list() const { return list_; }

    // Observed state. Assigning an equal value tells no one.
    const std::shared_ptr<DriveEngine>& engine() const override { return engine_; }
    void setEngine(std::shared_ptr<DriveEngine> engine);
    const std::optional<QString>& engineProblem() const { return engineProblem_; }
    void setEngineProblem(std::optional<QString> problem);
    bool checkingAll() const { return checkingAll_; }
    void setCheckingAll(bool on);
    // Whether a pass over all drives still runs: checkingAll follows the first of two passes to end,
    // this the last, so what waits for every reading of a pass waits for this.
    bool passRunning() const { return passes_ > 0; }
    bool firstRunCard() const { return firstRunCard_; }
    void setFirstRunCard(bool on);

    // What the centres use, from the list and the store.
    const std::vector<Drive>& drives() const override { return list_.drives(); }
    std::optional<Drive> drive(const std::optional<std::string>& key) const override { return list_.drive(key); }
    QString name(const std::string& key) const override { return list_.name(key); }
    const std::map<std::string, HealthReport>& reports() const override { return kept_.reports(); }
    const DriveRecords& records() const override { return kept_.records(); }
    void editRecord(const std::string& key, const std::function<void(DriveRecord&)>& edit) override {
        kept_.editRecord(key, edit);
    }
    void saveRecords() override { kept_.saveRecords(); }
    const TestRecords& tests() const override { return kept_.tests(); }

    // The drive list.
    void refreshDrives();
    void rename(const std::string& key, const QString& name);
    // Removes what Halvora keeps of a drive: its records, then its history (which can't be put
    // back, so it goes last). Where a file refuses, those written before it are put back, the drive
    // stays listed as it was, and the log and `forgetRefused` say why and what, if anything, was
    // removed all the same (see ReportStore::forget).
    void forget(const std::string& key);
    void forgetDisconnected();
    // Drops the history's samples older than `days` (nothing for 0 or less), and has the views
    // read it again.
    void pruneHistory(int days);

    // Checks and shown verdicts. Only the checks the person starts (`personStarted` here, and every
    // `check`) may ask them to authenticate for reading a drive; the rest never ask anyone.
    void checkAll(bool personStarted = false);
    // Tells the person of every connected drive at Watch or Replace soon that no notification has
    // told of yet, from the reading in hand, at once: for notifications just switched on.
    void tellUntold();
    void check(const std::string& key, bool wake);
    // Checks one drive; `done` runs on the main thread once the check has been handled (at once
    // when the drive is skipped). Unless `wake` is set (or the preference to wake sleeping drives
    // is on), a disk that has spun down is left asleep: it joins `asleep` and keeps the report it
    // showed, and later checks ask it again without waking it.
    void checkNow(const std::string& key, std::function<void()> done = {}, bool wake = false,
                  bool personStarted = false);
    void checkAgain(const std::string& key, bool wake) override { checkNow(key, {}, wake); }
    void addTest(const std::string& key, TestRecord record) override { kept_.addTest(key, std::move(record)); }
    void testsChanged(const std::string& key) override;

    // Start, drive events and drive actions.
    void start();
    void eject(const std::string& key);
    void mount(const Volume& volume);

signals:
    void engineChanged();
    void engineProblemChanged();
    void checkingAllChanged();
    void firstRunCardChanged();
    // As `start` begins, before it reads the files it keeps: what saves killed midway left beside
    // the data folder's other files goes now too.
    void starting();
    // Once `start` has opened the engine, before it lists the drives.
    void engineOpened();
    // Once `start` has listed the drives, before their first checks.
    void listed();
    // A round of checks of every drive has ended.
    void roundEnded();
    // A connected drive went away.
    void left(const std::string& key);
    // A drive's history and records are gone, and its report.
    void forgotten(const std::string& key);
    // How an eject ended: without a failure the drive was ejected, else what the disk service said.
    void ejectEnded(const std::string& key, const QString& name, const std::optional<QString>& failure);
    // A drive to forget stays, and why.
    void forgetRefused(const std::string& key, const QString& name, const QString& why);

private:
    // A new reading: settles the level (`VerdictRules::settle`), words it, tells of it.
    void apply(const HealthReport& report, const std::string& key);
    // A change that is no reading: the drive's tests raise its level anew, but only a reading
    // settles it lower, and a level remembered from an earlier run stays until one comes.
    void reconsider(const std::string& key);
    void keepTold(const std::string& key, const DriveRecord& record, std::optional<VerdictLevel> told);
    void announce(const DriveRecord& record, std::optional<VerdictLevel> before);
    void checkEach(std::shared_ptr<std::vector<std::string>> keys, std::size_t next, bool personStarted);
    void finishCheck(const std::string& key, const Drive& drive, const Outcome<HealthReport>& outcome);
    void startWatching();
    void handle(const DriveEvent& event);
    void endEject(const std::string& key, const QString& name, const std::optional<ShellResult>& failure);
    // Says in the log, and to whoever listens, why a drive was not forgotten.
    void notForgotten(const std::string& key, const QString& driveName, const QString& why);

    Platform::Services& services_;
    ReportStore& kept_;
    DriveList& list_;
    std::shared_ptr<DriveEngine> engine_;
    std::optional<QString> engineProblem_;
    bool checkingAll_ = false;
    int passes_ = 0;
    bool firstRunCard_ = true;
    std::shared_ptr<DriveWatch> watch_;
    bool started_ = false;
};

}  // namespace halvora
