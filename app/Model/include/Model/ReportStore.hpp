// SPDX-License-Identifier: GPL-3.0-or-later
// What the application keeps of the drives it has read: the newest health reports, the checks
// under way and the reads that failed, the drives left asleep, the drive and test records kept
// between launches, and how their saves went. The drive list and the checker read it; the checker
// writes what its checks find. Lives on the main thread.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Bridge/DriveBridge.hpp"
#include "Model/FileSteps.hpp"
#include "Model/Platform.hpp"
#include "Model/Records.hpp"
#include "Model/SaveProblems.hpp"

namespace halvora {

class ReportStore : public QObject {
    Q_OBJECT
public:
    using ReportMap = std::map<std::string, HealthReport>;
    using FailureMap = std::map<std::string, QString>;
    using KeySet = std::set<std::string>;

    Q_PROPERTY(ReportMap reports READ reports WRITE setReports NOTIFY reportsChanged)
    Q_PROPERTY(KeySet checking READ checking WRITE setChecking NOTIFY checkingChanged)
    Q_PROPERTY(FailureMap failures READ failures WRITE setFailures NOTIFY failuresChanged)
    Q_PROPERTY(KeySet asleep READ asleep WRITE setAsleep NOTIFY asleepChanged)
    Q_PROPERTY(DriveRecords records READ records WRITE setRecords NOTIFY recordsChanged)
    Q_PROPERTY(TestRecords tests READ tests WRITE setTests NOTIFY testRecordsChanged)
    Q_PROPERTY(std::int64_t historyRevision READ historyRevision WRITE setHistoryRevision NOTIFY historyRevisionChanged)
    Q_PROPERTY(QString saveProblem READ saveProblem NOTIFY saveProblemChanged)

    // Hears how the settings' saves end, to say a failed one with the others; keeps the services
    // for its life.
    explicit ReportStore(Platform::Services& services, QObject* parent = nullptr);

    // Observed state. Assigning an equal value tells no one; in-place edits always tell.
    const ReportMap& reports() const { return reports_; }
    void setReports(ReportMap reports);
    const KeySet& checking() const { return checking_; }
    void setChecking(KeySet checking);
    const FailureMap& failures() const { return failures_; }
    void setFailures(FailureMap failures);
    const KeySet& asleep() const { return asleep_; }
    void setAsleep(KeySet asleep);
    const DriveRecords& records() const { return records_; }
    void setRecords(DriveRecords records);
    // Edits one record in place; observers hear of it even when no record has the key.
    void editRecord(const std::string& key, const std::function<void(DriveRecord&)>& edit);
    const TestRecords& tests() const { return tests_; }
    void setTests(TestRecords tests);
    std::int64_t historyRevision() const { return historyRevision_; }
    void setHistoryRevision(std::int64_t revision);
    // One more sample (or one fewer drive) in the history.
    void raiseRevision();

    // One drive's share; none (or no tests) where the store holds nothing of it.
    const HealthReport* reportOf(const std::string& key) const;
    const DriveRecord* recordOf(const std::string& key) const;
    const std::vector<TestRecord>& testsOf(const std::string& key) const;

    // What a check found. A drive that said it had spun down stays asleep, showing what it
    // showed, until a reading comes; one put to sleep otherwise waits for a check that wakes it.
    void checkStarted(const std::string& key);
    void checkEnded(const std::string& key);
    void readFailed(const std::string& key, const QString& why);
    void readCleared(const std::string& key);
    void spunDown(const std::string& key);
    void answered(const std::string& key);
    void woken(const std::string& key);
    bool saidSpunDown(const std::string& key) const { return standby_.count(key) != 0; }
    void setReport(const std::string& key, const HealthReport& report);

    // The records and tests as the files hold them.
    void load();
    // Keeps what a listed drive says of itself in its record, made on first sight. A drive that
    // went by a former key (none of `listed` goes by it) brings that key's record and tests along,
    // each where none is kept under its key yet.
    void remember(const Drive& drive, const std::vector<Drive>& listed);
    void saveRecords();
    void saveTests();
    // Keeps a finished test's record with the drive's others, in the file read afresh (so tests
    // another copy of the application recorded stay); a failed save is said with the others. A
    // record the file couldn't take stays in the store for the session, and goes into the file
    // with the next test that is saved.
    void addTest(const std::string& key, TestRecord record);
    // The tests as the file holds them, with those of this session it couldn't take.
    void reloadTests();
    // Whether the file holds the test of this id (false for one kept for the session only).
    bool saved(const QUuid& test) const;
    // Removes a drive's record and tests from their files, then, once both are written, its
    // history through `history` (the one removal that can't be put back), then its report. Where
    // a file refuses, those written before it are put back, the store keeps all it held, and the
    // answer says which part couldn't be removed, why, and what was removed all the same: a file
    // that couldn't be put back either, whose part the store still holds and writes again with
    // that file's next save. Every write of the records is said on the strip as it ends.
    std::optional<QString> forget(const std::string& key, const std::function<FileSteps::Refused()>& history);

    // What the window says of the files that aren't being saved (the history, the drive and test
    // records, the settings), apart from the drives' readings; empty while every save works.
    QString saveProblem() const { return saveProblems_.line(); }
    // Why one of those files isn't being saved, with the way out; empty while it is.
    QString whyNotSaved(SaveProblems::File file) const { return saveProblems_.why(file); }
    // How the last save of one of those files ended (see SaveProblems::saved).
    void noteSaved(SaveProblems::File file, const QString& path, std::optional<WriteFailure> failure);
    void noteSaved(SaveProblems::File file, const QString& path, RecordStore::Saved saved);

signals:
    void reportsChanged();
    void checkingChanged();
    void failuresChanged();
    void asleepChanged();
    void recordsChanged();
    void testRecordsChanged();
    void historyRevisionChanged();
    void saveProblemChanged();

private:
    void takeFormerKey(const Drive& drive, const std::vector<Drive>& listed);

    Platform::Services& services_;
    ReportMap reports_;
    KeySet checking_;
    FailureMap failures_;
    KeySet asleep_;
    KeySet standby_;  // the keys in `asleep` because the disk itself said it had spun down
    DriveRecords records_;
    TestRecords tests_;
    TestRecords unsaved_;  // the tests of `tests_` the file doesn't hold yet
    std::int64_t historyRevision_ = 0;
    SaveProblems saveProblems_;
};

}  // namespace halvora
