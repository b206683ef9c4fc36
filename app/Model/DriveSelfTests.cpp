// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/DriveSelfTests.hpp"

#include <QLocale>
#include <algorithm>
#include <chrono>
#include <climits>

#include "Model/Background.hpp"
#include "Model/Levels.hpp"
#include "Model/Notifier.hpp"
#include "Model/Platform.hpp"
#include "Model/Wording.hpp"

namespace halvora {

namespace DriveSelfTestRules {

namespace {

// Puts drives' self-tests into words and follows each test until it ends. The rules are plain
// functions over a reading; the center holds the state between readings. Its start and stop send a
// command in the background, and a command that was taken leads to a new check. readingsChanged
// has to run after the store's reports change: it compares them with seen_, uses watched_ to tell
// whether a followed test has ended, and announces the end once. While a test is seen running, a
// timer asks for further readings.
bool known(DriveSelfTestKind kind) {
    return kind == DriveSelfTestKind::Short || kind == DriveSelfTestKind::Extended ||
           kind == DriveSelfTestKind::Conveyance;
}

QString grouped(std::uint64_t n) { return wordingLocale().toString(static_cast<qulonglong>(n)); }

QString quoted(const QString& name) { return QStringLiteral("\u201C") + name + QStringLiteral("\u201D"); }

}  // namespace

// A running test comes before the offers, so it shows even on a drive whose offers are empty.
// Offers of kinds that can't be started from here count as none.
Shows shows(const DriveSelfTest* test) {
    if (!test) return Shows::nothing;
    if (test->running) return Shows::running;
    return offers(*test).empty() ? Shows::notOffered : Shows::offers;
}

QString whyNot(const DriveSelfTest& test) {
    // An empty reason is treated like a missing one, so the person doesn't get a blank line.
    if (test.why_not && !test.why_not->empty()) return qstr(*test.why_not);
    return QStringLiteral("This drive doesn\u2019t offer a self-test.");
}

std::optional<DriveSelfTestKind> kindNamed(std::string_view word) {
    const auto& names = zelvar::selftest::kKindNames;
    const auto it = std::find(names.begin(), names.end(), word);
    if (it == names.end()) return std::nullopt;
    // The position in the name table is taken as the enum's value, so the table and
    // DriveSelfTestKind must keep the same order.
    return static_cast<DriveSelfTestKind>(it - names.begin());
}

// Only three kinds carry an estimate; for others, or when the drive gives none, the result is
// empty and not zero.
std::optional<std::int64_t> minutes(const DriveSelfTest& test, DriveSelfTestKind kind) {
    std::optional<std::uint32_t> estimate;
    if (kind == DriveSelfTestKind::Short) estimate = test.offered.short_minutes;
    if (kind == DriveSelfTestKind::Extended) estimate = test.offered.extended_minutes;
    if (kind == DriveSelfTestKind::Conveyance) estimate = test.offered.conveyance_minutes;
    if (!estimate) return std::nullopt;
    return *estimate;
}

// Keeps the drive's order, but passes over kinds that known rejects and repeats: Short, Offline,
// Short gives a single Short.
std::vector<Offer> offers(const DriveSelfTest& test) {
    std::vector<Offer> list;
    for (const DriveSelfTestKind kind : test.offered.kinds) {
        if (!known(kind)) continue;
        if (std::any_of(list.begin(), list.end(), [&](const Offer& o) { return o.kind == kind; })) continue;
        list.push_back({kind, minutes(test, kind)});
    }
    return list;
}

QString kindTitle(DriveSelfTestKind kind) {
    switch (kind) {
        case DriveSelfTestKind::Short:
            return QStringLiteral("Short");
        case DriveSelfTestKind::Extended:
            return QStringLiteral("Extended");
        case DriveSelfTestKind::Conveyance:
            return QStringLiteral("Conveyance");
        case DriveSelfTestKind::Offline:
            return QStringLiteral("Off-line");
        case DriveSelfTestKind::Selective:
            return QStringLiteral("Selective");
        case DriveSelfTestKind::VendorSpecific:
            return QStringLiteral("Vendor\u2019s own");
        case DriveSelfTestKind::Unknown:
            break;
    }
    // Also reached by a value outside the listed kinds. kindLine compares against this exact text,
    // so change both together.
    return QStringLiteral("Self-test");
}

QString kindLine(DriveSelfTestKind kind) {
    const QString title = kindTitle(kind);
    // Without this the line would read "Self-test self-test".
    if (title == QStringLiteral("Self-test")) return title;
    return title + QStringLiteral(" self-test");
}

QString hoursWords(std::uint64_t powerOnHours) {
    // Held to the signed maximum, since a larger count would turn negative in the cast.
    const auto hours = static_cast<std::int64_t>(std::min<std::uint64_t>(powerOnHours, INT64_MAX));
    return counted(hours, QStringLiteral("power-on hour"));
}

// Below two hours in minutes, from there in hours rounded to the nearest: 119 stays minutes, 149
// gives 2 hours, and 150 gives 3. Zero or less counts as one minute.
QString aboutMinutes(std::int64_t minutes) {
    minutes = std::max<std::int64_t>(minutes, 1);
    if (minutes < 120) return QStringLiteral("about ") + counted(minutes, QStringLiteral("minute"));
    return QStringLiteral("about ") + counted((minutes + 30) / 60, QStringLiteral("hour"));
}

QString offerLine(const Offer& offer) {
    const QString title = kindTitle(offer.kind);
    if (!offer.minutes) return title;
    return title + QStringLiteral(", ") + aboutMinutes(*offer.minutes);
}

// Drives report what remains, people read what is done. A value outside 0 to 100 is clamped first,
// so 130 remaining gives 0 done.
std::int64_t percentDone(const DriveSelfTestProgress& running) {
    return 100 - std::clamp<std::int64_t>(running.percent_remaining, 0, 100);
}

// The share of the estimate that remains, with no result when the estimate is missing or not
// positive.
std::optional<std::int64_t> minutesLeft(std::optional<std::int64_t> estimate, std::int64_t percentRemaining) {
    if (!estimate || *estimate <= 0) return std::nullopt;
    const std::int64_t part = std::clamp<std::int64_t>(percentRemaining, 0, 100);
    // An estimate beyond any real drive's is held so the product can't overflow.
    const std::int64_t whole = std::min<std::int64_t>(*estimate, 1'000'000);
    // Rounds up, so a test with any percentage left has at least one minute: 10 minutes with 25
    // percent left is 349 / 100, which gives 3.
    return (whole * part + 99) / 100;
}

std::optional<QString> timeLeft(std::optional<std::int64_t> estimate, std::int64_t percentRemaining) {
    const auto left = minutesLeft(estimate, percentRemaining);
    if (!left) return std::nullopt;
    // Because of the rounding up, this is reached only when the drive reports 0 percent left while
    // the test still runs.
    if (*left < 1) return QStringLiteral("Less than a minute left");
    QString words = aboutMinutes(*left) + QStringLiteral(" left");
    // aboutMinutes starts in lower case for use inside a line; here it opens the phrase.
    words[0] = words[0].toUpper();
    return words;
}

// Without a usable estimate only the percentage is given, with no separator left hanging.
QString progressLine(const DriveSelfTestProgress& running, std::optional<std::int64_t> estimate) {
    QString line = percentText(percentDone(running)) + QStringLiteral(" done");
    if (const auto left = timeLeft(estimate, running.percent_remaining))
        line += QString::fromUtf16(kFactSeparator) + *left;
    return line;
}

QString runningTitle(DriveSelfTestKind kind) { return kindLine(kind) + QStringLiteral(" running"); }

std::optional<QString> runningShort(const DriveSelfTest* test) {
    if (!test || !test->running) return std::nullopt;
    return QStringLiteral("Self-test ") + percentText(percentDone(*test->running));
}

std::optional<QString> runningLine(const DriveSelfTest* test, std::optional<std::int64_t> estimate) {
    if (!test || !test->running) return std::nullopt;
    return runningTitle(test->running->kind) + QString::fromUtf16(kFactSeparator) +
           progressLine(*test->running, estimate);
}

// FatalError is added to the engine library's own rule, so that titles, toasts and notifications
// treat it as a failure too.
bool failed(DriveSelfTestOutcome result) {
    return zelvar::selftest::failed(result) || result == DriveSelfTestOutcome::FatalError;
}

QString resultWords(DriveSelfTestOutcome result) {
    using enum DriveSelfTestOutcome;
    switch (result) {
        case Passed:
            return QStringLiteral("Passed");
        case AbortedByHost:
            return QStringLiteral("Stopped");
        case InterruptedByReset:
            return QStringLiteral("Interrupted by a reset");
        case FatalError:
            return QStringLiteral("Failed: fatal error");
        case Failed:
            return QStringLiteral("Failed");
        case FailedElectrical:
            return QStringLiteral("Failed: electrical");
        case FailedServo:
            return QStringLiteral("Failed: servo");
        case FailedRead:
            return QStringLiteral("Failed: read");
        case FailedHandlingDamage:
            return QStringLiteral("Failed: handling damage");
        case FailedSegment:
            return QStringLiteral("Failed: a segment");
        case AbortedNamespaceRemoved:
            return QStringLiteral("Aborted: namespace removed");
        case AbortedFormat:
            return QStringLiteral("Aborted: format");
        case AbortedSanitize:
            return QStringLiteral("Aborted: sanitize");
        case AbortedUnknown:
            return QStringLiteral("Aborted");
        case InProgress:
            return QStringLiteral("Running");
        case Unknown:
            break;
    }
    // Also covers a value outside the listed results.
    return QStringLiteral("Unknown result");
}

namespace {

// A test the drive or the system stopped (not the person, and not a reset).
bool otherAbort(DriveSelfTestOutcome result) {
    using enum DriveSelfTestOutcome;
    return result == AbortedNamespaceRemoved || result == AbortedFormat || result == AbortedSanitize ||
           result == AbortedUnknown;
}

}  // namespace

// Names the outcome in broad terms and leaves the exact kind of failure or abort to endBody. The
// failing block is added only if the drive gave one.
QString endTitle(const DriveSelfTestEntry& entry, const QString& name) {
    const QString on = QStringLiteral(" on ") + quoted(name);
    if (entry.result == DriveSelfTestOutcome::Passed) return QStringLiteral("Self-test passed") + on;
    if (DriveSelfTestRules::failed(entry.result)) {
        QString title = QStringLiteral("Self-test failed") + on;
        if (entry.failing_lba) title += QStringLiteral(" at block ") + grouped(*entry.failing_lba);
        return title;
    }
    if (entry.result == DriveSelfTestOutcome::AbortedByHost) return QStringLiteral("Self-test stopped") + on;
    if (entry.result == DriveSelfTestOutcome::InterruptedByReset)
        return QStringLiteral("Self-test interrupted by a reset") + on;
    if (otherAbort(entry.result)) return QStringLiteral("Self-test aborted") + on;
    return QStringLiteral("Self-test ended") + on;
}

QString endBody(const DriveSelfTestEntry& entry) {
    QString body = kindLine(entry.kind);
    // Passed, stopped and reset are already told in full by the title, so only failures and aborts
    // get their detail: an extended test with a read failure has its kind, "Failed: read" and the
    // hours.
    if (DriveSelfTestRules::failed(entry.result) || otherAbort(entry.result))
        body += QString::fromUtf16(kFactSeparator) + resultWords(entry.result);
    return body + QString::fromUtf16(kFactSeparator) + hoursWords(entry.power_on_hours);
}

ToastItem endToast(const std::string& key, const DriveSelfTestEntry& entry, const QString& name) {
    ToastItem toast;
    // Built from the key alone, so successive tests of one drive share an id.
    toast.id = QStringLiteral("self-test-") + QString::fromStdString(key);
    const bool failure = DriveSelfTestRules::failed(entry.result);
    toast.symbol = failure                                        ? QStringLiteral("exclamationmark.triangle")
                   : entry.result == DriveSelfTestOutcome::Passed ? QStringLiteral("checkmark.circle")
                                                                  : QStringLiteral("info.circle");
    toast.title = endTitle(entry, name);
    toast.detail = endBody(entry);
    // There are two tones here: a stopped or aborted test has the info symbol but the success
    // tone, since the drive didn't fail it.
    toast.tone = failure ? ToastItem::Tone::failure : ToastItem::Tone::success;
    return toast;
}

// Gives the newest log entry if the watched test is over, and nothing while that can't be told, so
// the caller goes on watching. The log's first entry is taken as the newest.
std::optional<DriveSelfTestEntry> ended(const Watched& watched, const DriveSelfTest& now) {
    if (now.running || !now.log || now.log->empty()) return std::nullopt;
    const DriveSelfTestEntry& newest = now.log->front();
    // A drive that keeps its running test in the log marks it so until it ends.
    if (newest.result == DriveSelfTestOutcome::InProgress) return std::nullopt;
    // A test seen running that no longer runs has ended, so there's no need to compare logs.
    if (watched.seenRunning) return newest;
    const std::size_t before = watched.log ? watched.log->size() : 0;
    // For a test that no reading caught running, a changed log is the only sign. Length isn't
    // enough: a full log drops an old entry for the new one and keeps its size. If no log was
    // known at the start, any entry counts as new.
    if (now.log->size() > before || (watched.log && *watched.log != *now.log)) return newest;
    return std::nullopt;
}

}  // namespace DriveSelfTestRules

DriveSelfTestCenter::DriveSelfTestCenter(DriveAccess& store, Toasts& toasts, Platform::Services& services,
                                         QObject* parent)
    : QObject(parent), store_(store), toasts_(toasts), services_(services) {
    // Reads what the store already holds, so a test running before this object existed is followed
    // too.
    readingsChanged();
}

std::optional<QString> DriveSelfTestCenter::refusal(const std::string& key) const {
    const auto it = refused_.find(key);
    if (it == refused_.end()) return std::nullopt;
    return it->second;
}

// Points into seen_ and isn't a copy, so a later reading can change what it points to; null until
// a reading of the drive has included self-test data.
const DriveSelfTest* DriveSelfTestCenter::selfTest(const std::string& key) const {
    const auto it = seen_.find(key);
    return it == seen_.end() ? nullptr : &it->second;
}

bool DriveSelfTestCenter::running(const std::string& key) const {
    const auto* test = selfTest(key);
    return test && test->running;
}

// Uses the estimate for the kind the drive says is running. If the drive says only Unknown, the
// kind last asked for through start stands in for it.
std::optional<std::int64_t> DriveSelfTestCenter::runningEstimate(const std::string& key) const {
    const auto* test = selfTest(key);
    if (!test || !test->running) return std::nullopt;
    if (const auto own = DriveSelfTestRules::minutes(*test, test->running->kind)) return own;
    const auto asked = asked_.find(key);
    // A kind that is known but has no estimate stays without one; another kind's minutes would
    // mislead.
    if (test->running->kind != DriveSelfTestKind::Unknown || asked == asked_.end()) return std::nullopt;
    const auto kind = DriveSelfTestRules::kindNamed(asked->second);
    return kind ? DriveSelfTestRules::minutes(*test, *kind) : std::nullopt;
}

bool DriveSelfTestCenter::polling() const { return poll_ != nullptr; }

std::optional<DriveSelfTestEntry> DriveSelfTestCenter::lastEnded(const std::string& key) const {
    const auto it = ended_.find(key);
    if (it == ended_.end()) return std::nullopt;
    return it->second;
}

// The pending read goes with its holder, so dropping the holder cancels it.
void DriveSelfTestCenter::arm() {
    poll_ = std::make_unique<QObject>();
    services_.timers->after(std::chrono::seconds(kPollSeconds), poll_.get(), [this] { poll(); });
}

// The watch is set before the command goes out, so it's there when the first reading after it
// arrives. The last end is forgotten, so lastEnded doesn't answer with an older test.
void DriveSelfTestCenter::start(const std::string& key, const std::string& kind, bool wake) {
    asked_[key] = kind;
    ended_.erase(key);
    // Watched from the log as it is now, so a test over before the next reading still ends.
    const DriveSelfTest* test = selfTest(key);
    watched_[key] = {test ? test->log : std::nullopt, test && test->running};
    send(key, kind, wake);
    // Covers a refusal made at once, as when there's no engine. While the command is under way the
    // key is busy, and its answer deals with the watch.
    if (!busy(key) && refused_.count(key)) dropUnbegun(key);
}

// A watch that has seen a test running stays: a refused second start doesn't end the first test.
void DriveSelfTestCenter::dropUnbegun(const std::string& key) {
    // A test the drive never took is no test to wait for.
    if (const auto w = watched_.find(key); w != watched_.end() && !w->second.seenRunning) watched_.erase(w);
}

// The watch isn't touched, so the end of the stopped test is still found in the log and told.
void DriveSelfTestCenter::stop(const std::string& key) { send(key, "abort", false); }

void DriveSelfTestCenter::send(const std::string& key, const std::string& action, bool wake) {
    // One command at a time for each drive; another one meanwhile is dropped without a refusal.
    if (busy(key)) return;
    const auto engine = store_.engine();
    // An old refusal goes as soon as a new attempt is made, so refusal speaks only of the latest
    // one.
    refused_.erase(key);
    if (!engine) {
        refused_[key] = QStringLiteral("The drive engine isn\u2019t running.");
        emit changed();
        return;
    }
    busy_.insert(key);
    emit changed();
    std::function<DriveSelfTestAnswer()> work = [engine, key, action, wake] {
        // The last argument is true, where a scheduled start passes false: a person is present
        // here and may be asked for permission.
        return engine->driveSelfTest(key, action, wake, true);
    };
    inBackground<DriveSelfTestAnswer>(
        this, std::move(work),
        [this, key, action, wake](Outcome<DriveSelfTestAnswer> outcome) {
            // Cleared before the signal below, so a listener that asks finds the drive free again.
            busy_.erase(key);
            if (!outcome.value)
                refused_[key] = failureText(outcome.error);
            else if (!outcome.value->done)
                refused_[key] = !outcome.value->refused.empty()
                                    ? qstr(outcome.value->refused)
                                    : QStringLiteral("The drive didn\u2019t take the command.");
            else
                store_.checkAgain(key, wake);
            // A refused stop leaves the test running, so its watch must stay.
            if (refused_.count(key) && action != "abort") dropUnbegun(key);
            emit changed();
        },
        Lane::wait);  // an administrator's prompt may wait on the person
}

// Handles only readings that differ from the last one seen. A running test is marked in its watch;
// one that isn't running is checked for an end if it was watched.
void DriveSelfTestCenter::readingsChanged() {
    bool news = false;
    for (const auto& [key, report] : store_.reports()) {
        if (!report.drive_self_test) continue;  // a reading that failed says nothing of the test
        const DriveSelfTest& now = *report.drive_self_test;
        const auto before = seen_.find(key);
        if (before != seen_.end() && before->second == now) continue;
        seen_[key] = now;
        news = true;
        auto watched = watched_.find(key);
        if (now.running) {
            // Picked up running (the first reading, a test the drive began by itself): watched
            // from the log as this reading has it.
            if (watched == watched_.end()) watched = watched_.emplace(key, DriveSelfTestRules::Watched{now.log}).first;
            watched->second.seenRunning = true;
            continue;
        }
        // Tests nobody followed aren't announced, so old log entries in a first reading stay
        // quiet.
        if (watched == watched_.end()) continue;
        const auto end = DriveSelfTestRules::ended(watched->second, now);
        if (!end) continue;
        // Removed before the end is told: a listener may start the next test at once, and removing
        // afterwards would drop that new watch.
        watched_.erase(watched);
        tellEnd(key, *end);
    }
    const bool any =
        std::any_of(seen_.begin(), seen_.end(), [](const auto& s) { return s.second.running.has_value(); });
    // A timer already set is left alone, so frequent readings don't keep putting the next poll
    // off.
    if (any && !poll_) arm();
    if (!any) poll_.reset();
    if (news) emit changed();
}

void DriveSelfTestCenter::tellEnd(const std::string& key, const DriveSelfTestEntry& end) {
    const QString name = store_.name(key);
    // A failed test is the drive needing attention, which the person asked to hear of with the
    // level's notifications; any other end is a test that finished.
    const bool failed = DriveSelfTestRules::failed(end.result);
    Notifier::post(services_, store_, failed ? NotificationCause::watch : NotificationCause::tests, key,
                   DriveSelfTestRules::endTitle(end, name), DriveSelfTestRules::endBody(end), false, failed);
    // Stored before the signal, so lastEnded already gives this entry to whoever hears it.
    ended_[key] = end;
    toasts_.show(DriveSelfTestRules::endToast(key, end, name));
    emit ended(key, end);
}

void DriveSelfTestCenter::poll() {
    // The holder of the read that fires now goes once its call has returned.
    if (poll_) poll_.release()->deleteLater();
    // Set again before the readings are asked for, so the one that shows the last test over can
    // still drop this timer.
    arm();
    // Only connected drives with a running test are read again, and without waking them. An absent
    // drive stays in seen_, so polling continues and takes it up again on its return.
    for (const auto& [key, test] : seen_)
        if (test.running && store_.drive(key)) store_.checkAgain(key, false);
}

}  // namespace halvora

#include "Model/moc_DriveSelfTests.cpp"
