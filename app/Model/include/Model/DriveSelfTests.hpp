// SPDX-License-Identifier: GPL-3.0-or-later
// The drive's own self-test, as the application follows it: what a drive offers and how it is worded
// (`DriveSelfTestRules`, plain functions tested in tables), and the centre that starts and stops a test,
// re-reads a drive's health while it runs one and tells the person when it ends (`DriveSelfTestCenter`).
//
// The drive keeps testing on its own: the window may close and Halvora may quit. What the centre
// knows comes from the drive's health readings alone, so a test that was running when Halvora
// started is picked up from the first reading. A test started from here or seen running is watched
// until a reading shows it ended: the drive runs none and its log has the entry it left. Main
// thread only.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Bridge/DriveRecords.hpp"
#include "Model/DriveAccess.hpp"
#include "Model/Platform.hpp"
#include "Model/Toasts.hpp"

namespace halvora {

namespace DriveSelfTestRules {

// What the tests sheet shows of a drive's self-test: nothing for a drive whose reading says nothing
// of one (another protocol, an older reading, a reading that failed), the sentence why none is
// offered, the kinds to start, or the test running.
enum class Shows { nothing, notOffered, offers, running };
Shows shows(const DriveSelfTest* test);

// Why the drive offers none: its own sentence, else "This drive doesn’t offer a self-test."
QString whyNot(const DriveSelfTest& test);

// One kind a drive offers (short, extended, conveyance) with its estimate in minutes.
struct Offer {
    DriveSelfTestKind kind = DriveSelfTestKind::Unknown;
    std::optional<std::int64_t> minutes;
    bool operator==(const Offer&) const = default;
};
// The kinds the sheet offers, in the drive's order; a kind the application doesn't know is left out.
std::vector<Offer> offers(const DriveSelfTest& test);
// The estimate of a kind the drive gives, else none.
std::optional<std::int64_t> minutes(const DriveSelfTest& test, DriveSelfTestKind kind);
// The kind the engine calls `word` ("short", "extended", …), else none.
std::optional<DriveSelfTestKind> kindNamed(std::string_view word);

// "Short", "Extended", "Conveyance", "Off-line", "Selective", "Vendor's own"; "Self-test" for a kind
// the drive doesn't name.
QString kindTitle(DriveSelfTestKind kind);
// "Short self-test"; "Self-test" for a kind the drive doesn't name.
QString kindLine(DriveSelfTestKind kind);
// "1,234 power-on hours".
QString hoursWords(std::uint64_t powerOnHours);
// "about 1 minute", "about 95 minutes", from two hours on "about 3 hours".
QString aboutMinutes(std::int64_t minutes);
// "Short, about 2 minutes"; the title alone without an estimate.
QString offerLine(const Offer& offer);

// How far the drive is, from its percent remaining held to 0–100: 70 remaining is 30 done.
std::int64_t percentDone(const DriveSelfTestProgress& running);
// Minutes left from the estimate and the part still to run, rounded up; none without an estimate.
std::optional<std::int64_t> minutesLeft(std::optional<std::int64_t> estimate, std::int64_t percentRemaining);
// "About 12 minutes left", "Less than a minute left" once the part left takes under a minute;
// none without an estimate.
std::optional<QString> timeLeft(std::optional<std::int64_t> estimate, std::int64_t percentRemaining);
// The line under the running test: "30 % done · About 2 minutes left", the percent alone without
// an estimate.
QString progressLine(const DriveSelfTestProgress& running, std::optional<std::int64_t> estimate);
// "Short self-test running", "Self-test running" when the drive doesn't say which.
QString runningTitle(DriveSelfTestKind kind);
// What the sidebar, the drive's page and the system tray say while the drive runs a test:
// "Self-test 25 %"; none while it runs none.
std::optional<QString> runningShort(const DriveSelfTest* test);
// The drive page's line: "Extended self-test running · 25 % done · About 64 minutes left"; none
// while the drive runs none.
std::optional<QString> runningLine(const DriveSelfTest* test, std::optional<std::int64_t> estimate);

// Whether a result is a failure of the drive (not an abort, an interruption or a test still running).
bool failed(DriveSelfTestOutcome result);
// A result in words: "Passed", "Failed: read", "Stopped", "Interrupted by a reset", "Running", ….
QString resultWords(DriveSelfTestOutcome result);
// The notification of a test that ended on the drive called `name`: "Self-test passed on “X”",
// "Self-test failed on “X” at block 12,345", "Self-test stopped on “X”", "Self-test interrupted by
// a reset on “X”", "Self-test ended on “X”: …" for the other ends.
QString endTitle(const DriveSelfTestEntry& entry, const QString& name);
// "Short self-test · 1,234 power-on hours".
QString endBody(const DriveSelfTestEntry& entry);
// The toast of a test that ended: the end's title and body, its symbol and tone (a failure stays
// until closed, as every failure's toast does).
ToastItem endToast(const std::string& key, const DriveSelfTestEntry& entry, const QString& name);

// A test the centre waits to see end: the drive's log as it was before the test left an entry in
// it, and whether a reading showed the test running.
struct Watched {
    std::optional<std::vector<DriveSelfTestEntry>> log;
    bool seenRunning = false;
    bool operator==(const Watched&) const = default;
};

// The entry a watched test left in the log once a reading shows it ended, none while it hasn't.
// A test seen running has ended when the drive runs none and its log can be read; one started from
// here but never seen running (over before the next reading) when the log has more entries than
// before, or other ones (a full log drops its oldest). Its entry is the log's newest, which may be
// the same as the one before it: the same kind of test with the same result in the same power-on
// hour ends all the same.
std::optional<DriveSelfTestEntry> ended(const Watched& watched, const DriveSelfTest& now);

}  // namespace DriveSelfTestRules

class DriveSelfTestCenter : public QObject {
    Q_OBJECT

public:
    // How often a drive running a self-test is read again.
    static constexpr int kPollSeconds = 30;

    // Over the drives it reads; a self-test's end shows with `toasts`. It reads their reports when
    // made and on each `readingsChanged`, which whoever makes it connects to the reports' changes.
    DriveSelfTestCenter(DriveAccess& store, Toasts& toasts, Platform::Services& services, QObject* parent = nullptr);

    // Asks the drive to run a test of `kind` ("short", "extended", "conveyance"), or to stop the one
    // it runs. The answer comes back in the background: a refusal keeps its sentence (see
    // `refusal`), a command taken reads the drive again at once. One command per drive at a time.
    void start(const std::string& key, const std::string& kind, bool wake = false);
    void stop(const std::string& key);

    // A command for the drive is on its way.
    bool busy(const std::string& key) const { return busy_.count(key) > 0; }
    // Why the drive's last command was not carried out, until the next one.
    std::optional<QString> refusal(const std::string& key) const;
    // The drive's self-test as its newest reading gave it, where one did.
    const DriveSelfTest* selfTest(const std::string& key) const;
    // The running test's estimate: the kind's, or where the drive doesn't say which kind runs, the
    // kind started from here.
    std::optional<std::int64_t> runningEstimate(const std::string& key) const;
    // Whether the drive's newest reading says it runs a test.
    bool running(const std::string& key) const;
    // Whether the drives are read again every kPollSeconds.
    bool polling() const;
    // The entry the drive's last test left, where one ended while Halvora watched, until the next
    // test starts from here.
    std::optional<DriveSelfTestEntry> lastEnded(const std::string& key) const;

    // The drives' reports changed: a test seen running, or seen ending.
    void readingsChanged();

signals:
    void changed();
    // A test ended on the drive, with the entry it left in the log.
    void ended(const std::string& key, const DriveSelfTestEntry& entry);

private:
    void send(const std::string& key, const std::string& action, bool wake);
    // Stops waiting for a test the drive refused, unless a reading showed one running.
    void dropUnbegun(const std::string& key);
    // The notification, the toast and the signal of a test's end.
    void tellEnd(const std::string& key, const DriveSelfTestEntry& end);
    void poll();
    void arm();

    DriveAccess& store_;
    Toasts& toasts_;
    Platform::Services& services_;
    std::map<std::string, DriveSelfTest> seen_;
    std::set<std::string> busy_;
    std::map<std::string, QString> refused_;
    std::map<std::string, std::string> asked_;  // the kind last started from here
    std::map<std::string, DriveSelfTestEntry> ended_;
    std::map<std::string, DriveSelfTestRules::Watched> watched_;  // the tests waited on to end
    std::unique_ptr<QObject> poll_;                          // holds the pending read while a drive runs a test
};

}  // namespace halvora
