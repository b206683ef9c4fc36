// SPDX-License-Identifier: GPL-3.0-or-later
// The application's one place for what it knows about drives while it runs: the engine, the
// connected drives with their newest health reports, the records kept between launches, the
// checks under way and failed. Lives on the main thread.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Bridge/DriveBridge.hpp"
#include "Model/Background.hpp"
#include "Model/DriveAccess.hpp"
#include "Model/Platform.hpp"
#include "Model/Records.hpp"
#include "Model/SaveProblems.hpp"
#include "Model/VerdictRules.hpp"

namespace halvora {

class DriveStore : public QObject, public DriveAccess {
    Q_OBJECT
public:
    using ReportMap = std::map<std::string, HealthReport>;
    using FailureMap = std::map<std::string, QString>;
    using KeySet = std::set<std::string>;

    // The observed state, for views that bind to it.
    Q_PROPERTY(std::shared_ptr<DriveEngine> engine READ engine WRITE setEngine NOTIFY engineChanged)
    Q_PROPERTY(
        std::optional<QString> engineProblem READ engineProblem WRITE setEngineProblem NOTIFY engineProblemChanged)
    Q_PROPERTY(std::vector<Drive> drives READ drives WRITE setDrives NOTIFY drivesChanged)
    Q_PROPERTY(ReportMap reports READ reports WRITE setReports NOTIFY reportsChanged)
    Q_PROPERTY(KeySet checking READ checking WRITE setChecking NOTIFY checkingChanged)
    Q_PROPERTY(FailureMap failures READ failures WRITE setFailures NOTIFY failuresChanged)
    Q_PROPERTY(KeySet asleep READ asleep WRITE setAsleep NOTIFY asleepChanged)
    Q_PROPERTY(DriveRecords records READ records WRITE setRecords NOTIFY recordsChanged)
    Q_PROPERTY(TestRecords tests READ tests WRITE setTests NOTIFY testRecordsChanged)
    Q_PROPERTY(bool checkingAll READ checkingAll WRITE setCheckingAll NOTIFY checkingAllChanged)
    Q_PROPERTY(std::int64_t historyRevision READ historyRevision WRITE setHistoryRevision NOTIFY historyRevisionChanged)
    Q_PROPERTY(bool firstRunCard READ firstRunCard WRITE setFirstRunCard NOTIFY firstRunCardChanged)
    Q_PROPERTY(QString saveProblem READ saveProblem NOTIFY saveProblemChanged)

    // An arriving drive checked at most this long ago is not checked again.
    static constexpr qint64 kRecentCheckSeconds = 60;

    // Reads the "firstRunDone" preference and nothing else; keeps the services for its life.
    explicit DriveStore(Platform::Services& services, QObject* parent = nullptr);

    // Observed state. Assigning an equal value tells no one; in-place edits always tell.
    const std::shared_ptr<DriveEngine>& engine() const override { return engine_; }
    void setEngine(std::shared_ptr<DriveEngine> engine);
    const std::optional<QString>& engineProblem() const { return engineProblem_; }
    void setEngineProblem(std::optional<QString> problem);
    const std::vector<Drive>& drives() const override { return drives_; }
    void setDrives(std::vector<Drive> drives);
    const ReportMap& reports() const override { return reports_; }
    void setReports(ReportMap reports);
    const KeySet& checking() const { return checking_; }
    void setChecking(KeySet checking);
    const FailureMap& failures() const { return failures_; }
    void setFailures(FailureMap failures);
    const KeySet& asleep() const { return asleep_; }
    void setAsleep(KeySet asleep);
    const DriveRecords& records() const override { return records_; }
    void setRecords(DriveRecords records);
    void editRecord(const std::string& key, const std::function<void(DriveRecord&)>& edit) override;
    const TestRecords& tests() const override { return tests_; }
    void setTests(TestRecords tests);
    bool checkingAll() const { return checkingAll_; }
    void setCheckingAll(bool on);
    std::int64_t historyRevision() const { return historyRevision_; }
    void setHistoryRevision(std::int64_t revision);
    bool firstRunCard() const { return firstRunCard_; }
    void setFirstRunCard(bool on);

    // The drive list.
    void refreshDrives();
    std::optional<Drive> drive(const std::optional<std::string>& key) const override;
    QString name(const std::string& key) const override;
    std::vector<Drive> internalDrives() const;
    std::vector<Drive> connectedDrives() const;
    std::vector<DriveRecord> seenBefore() const;
    std::vector<std::string> orderedKeys() const;
    void rename(const std::string& key, const QString& name);
    // Removes what Halvora keeps of a drive: its history, then its records. Where either can't be
    // removed the drive stays as it was, and the log and `forgetRefused` say why.
    void forget(const std::string& key);
    void forgetDisconnected();

    // Checks and shown verdicts. Only the checks the person starts (`personStarted` here, and every
    // `check`) may ask them to authenticate for reading a drive; the rest never ask anyone.
    void checkAll(bool personStarted = false);
    void check(const std::string& key, bool wake);
    // Checks one drive; `done` runs on the main thread once the check has been handled (at once
    // when the drive is skipped). Unless `wake` is set (or the preference to wake sleeping drives
    // is on), a disk that has spun down is left asleep: it joins `asleep` and keeps the report it
    // showed, and later checks ask it again without waking it.
    void checkNow(const std::string& key, std::function<void()> done = {}, bool wake = false,
                  bool personStarted = false);
    void checkAgain(const std::string& key, bool wake) override { checkNow(key, {}, wake); }
    void addTest(const std::string& key, TestRecord record) override;
    void testsChanged(const std::string& key) override;
    DriveState state(const std::string& key) const;
    VerdictLevel level(const std::string& key) const;
    QString sentence(const std::string& key) const;
    bool needsAttention() const;
    QString statusLine() const;
    // What the window says of the files that aren't being saved (the history, the drive and test
    // records), apart from the drives' readings; empty while every save works.
    QString saveProblem() const { return saveProblems_.line(); }
    // How the last save of one of those files ended (see SaveProblems::saved).
    void noteSaved(SaveProblems::File file, const QString& path, std::optional<WriteFailure> failure);
    void noteSaved(SaveProblems::File file, const QString& path, RecordStore::Saved saved);

    // Start, drive events and drive actions.
    void start();
    void eject(const std::string& key);
    void mount(const Volume& volume);

signals:
    void engineChanged();
    void engineProblemChanged();
    void drivesChanged();
    void reportsChanged();
    void checkingChanged();
    void failuresChanged();
    void asleepChanged();
    void recordsChanged();
    void testRecordsChanged();
    void checkingAllChanged();
    void historyRevisionChanged();
    void firstRunCardChanged();
    void saveProblemChanged();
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
    void upsert(const Drive& drive);
    void remember(const Drive& drive);
    // A drive without a serial number went by its kernel name before its key came from what stays
    // with it: its record and its tests' move from that former key to its key, once.
    void takeFormerKey(const Drive& drive);
    void apply(const HealthReport& report, const std::string& key);
    void checkEach(std::shared_ptr<std::vector<std::string>> keys, std::size_t next, bool personStarted);
    void finishCheck(const std::string& key, const Drive& drive, const Outcome<HealthReport>& outcome);
    void startWatching();
    void handle(const DriveEvent& event);
    void endEject(const std::string& key, const QString& name, const std::optional<ShellResult>& failure);
    // Says in the log, and to whoever listens, why a drive was not forgotten.
    void notForgotten(const std::string& key, const QString& driveName, const QString& why);
    void raiseRevision();
    void saveRecords();
    void saveTests();
    // The engine verdict of a report, raised to Replace soon by a test finding.
    VerdictLevel rawLevel(const std::string& key, const HealthReport& report) const;
    const std::vector<TestRecord>& testsOf(const std::string& key) const;
    const HealthReport* reportOf(const std::string& key) const;
    const DriveRecord* recordOf(const std::string& key) const;

    Platform::Services& services_;
    std::shared_ptr<DriveEngine> engine_;
    std::optional<QString> engineProblem_;
    std::vector<Drive> drives_;
    ReportMap reports_;
    KeySet checking_;
    FailureMap failures_;
    KeySet asleep_;
    KeySet standby_;  // the keys in `asleep` because the disk itself said it had spun down
    DriveRecords records_;
    TestRecords tests_;
    bool checkingAll_ = false;
    std::int64_t historyRevision_ = 0;
    bool firstRunCard_ = true;
    std::map<std::string, QDateTime> appeared_;
    std::shared_ptr<DriveWatch> watch_;
    bool started_ = false;
    SaveProblems saveProblems_;
};

}  // namespace halvora
