// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/DriveSelfTests.hpp"

#include <QLocale>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <climits>

#include "Model/Background.hpp"
#include "Model/DriveStore.hpp"
#include "Model/Levels.hpp"
#include "Model/Notifier.hpp"
#include "Model/Platform.hpp"
#include "Model/Wording.hpp"

namespace halvora {

namespace SelfTestRules {

namespace {

const std::vector<std::string>& knownOffers() {
    static const std::vector<std::string> kinds{"short", "extended", "conveyance"};
    return kinds;
}

QString grouped(std::uint64_t n) { return wordingLocale().toString(static_cast<qulonglong>(n)); }

QString quoted(const QString& name) { return QStringLiteral("\u201C") + name + QStringLiteral("\u201D"); }

}  // namespace

Shows shows(const DriveSelfTest* test) {
    if (!test) return Shows::nothing;
    if (test->running) return Shows::running;
    return offers(*test).empty() ? Shows::notOffered : Shows::offers;
}

QString whyNot(const DriveSelfTest& test) {
    if (test.whyNot && !test.whyNot->empty()) return qstr(*test.whyNot);
    return QStringLiteral("This drive doesn\u2019t offer a self-test.");
}

std::optional<std::int64_t> minutes(const DriveSelfTest& test, const std::string& kind) {
    if (kind == "short") return test.shortMinutes;
    if (kind == "extended") return test.extendedMinutes;
    if (kind == "conveyance") return test.conveyanceMinutes;
    return std::nullopt;
}

std::vector<Offer> offers(const DriveSelfTest& test) {
    std::vector<Offer> list;
    for (const auto& kind : test.offered) {
        const auto& known = knownOffers();
        if (std::find(known.begin(), known.end(), kind) == known.end()) continue;
        if (std::any_of(list.begin(), list.end(), [&](const Offer& o) { return o.kind == kind; })) continue;
        list.push_back({kind, minutes(test, kind)});
    }
    return list;
}

QString kindTitle(const std::string& kind) {
    if (kind == "short") return QStringLiteral("Short");
    if (kind == "extended") return QStringLiteral("Extended");
    if (kind == "conveyance") return QStringLiteral("Conveyance");
    if (kind == "offline") return QStringLiteral("Off-line");
    if (kind == "selective") return QStringLiteral("Selective");
    if (kind == "vendor_specific") return QStringLiteral("Vendor\u2019s own");
    return QStringLiteral("Self-test");
}

QString kindLine(const std::string& kind) {
    const QString title = kindTitle(kind);
    if (title == QStringLiteral("Self-test")) return title;
    return title + QStringLiteral(" self-test");
}

QString hoursWords(std::uint64_t powerOnHours) {
    const auto hours = static_cast<std::int64_t>(std::min<std::uint64_t>(powerOnHours, INT64_MAX));
    return counted(hours, QStringLiteral("power-on hour"));
}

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

std::int64_t percentDone(const SelfTestProgress& running) {
    return 100 - std::clamp<std::int64_t>(running.percentRemaining, 0, 100);
}

std::optional<std::int64_t> minutesLeft(std::optional<std::int64_t> estimate, std::int64_t percentRemaining) {
    if (!estimate || *estimate <= 0) return std::nullopt;
    const std::int64_t part = std::clamp<std::int64_t>(percentRemaining, 0, 100);
    // An estimate beyond any real drive's is held so the product can't overflow.
    const std::int64_t whole = std::min<std::int64_t>(*estimate, 1'000'000);
    return (whole * part + 99) / 100;
}

std::optional<QString> timeLeft(std::optional<std::int64_t> estimate, std::int64_t percentRemaining) {
    const auto left = minutesLeft(estimate, percentRemaining);
    if (!left) return std::nullopt;
    if (*left < 1) return QStringLiteral("Less than a minute left");
    QString words = aboutMinutes(*left) + QStringLiteral(" left");
    words[0] = words[0].toUpper();
    return words;
}

QString progressLine(const SelfTestProgress& running, std::optional<std::int64_t> estimate) {
    QString line = QString::number(percentDone(running)) + QStringLiteral(" % done");
    if (const auto left = timeLeft(estimate, running.percentRemaining))
        line += QString::fromUtf16(kFactSeparator) + *left;
    return line;
}

QString runningTitle(const std::string& kind) { return kindLine(kind) + QStringLiteral(" running"); }

std::optional<QString> runningShort(const DriveSelfTest* test) {
    if (!test || !test->running) return std::nullopt;
    return QStringLiteral("Self-test ") + QString::number(percentDone(*test->running)) + QStringLiteral(" %");
}

std::optional<QString> runningLine(const DriveSelfTest* test, std::optional<std::int64_t> estimate) {
    if (!test || !test->running) return std::nullopt;
    return runningTitle(test->running->kind) + QString::fromUtf16(kFactSeparator) +
           progressLine(*test->running, estimate);
}

bool failed(const std::string& result) { return result.starts_with("failed") || result == "fatal_error"; }

QString resultWords(const std::string& result) {
    static const std::map<std::string, QString> words{
        {"passed", QStringLiteral("Passed")},
        {"aborted_by_host", QStringLiteral("Stopped")},
        {"interrupted_by_reset", QStringLiteral("Interrupted by a reset")},
        {"fatal_error", QStringLiteral("Failed: fatal error")},
        {"failed", QStringLiteral("Failed")},
        {"failed_electrical", QStringLiteral("Failed: electrical")},
        {"failed_servo", QStringLiteral("Failed: servo")},
        {"failed_read", QStringLiteral("Failed: read")},
        {"failed_handling_damage", QStringLiteral("Failed: handling damage")},
        {"failed_segment", QStringLiteral("Failed: a segment")},
        {"aborted_namespace_removed", QStringLiteral("Aborted: namespace removed")},
        {"aborted_format", QStringLiteral("Aborted: format")},
        {"aborted_sanitize", QStringLiteral("Aborted: sanitize")},
        {"aborted_unknown", QStringLiteral("Aborted")},
        {"in_progress", QStringLiteral("Running")},
    };
    const auto it = words.find(result);
    if (it != words.end()) return it->second;
    return failed(result) ? QStringLiteral("Failed") : QStringLiteral("Unknown result");
}

QString endTitle(const SelfTestEntry& entry, const QString& name) {
    const QString on = QStringLiteral(" on ") + quoted(name);
    if (entry.result == "passed") return QStringLiteral("Self-test passed") + on;
    if (failed(entry.result)) {
        QString title = QStringLiteral("Self-test failed") + on;
        if (entry.failingLba) title += QStringLiteral(" at block ") + grouped(*entry.failingLba);
        return title;
    }
    if (entry.result == "aborted_by_host") return QStringLiteral("Self-test stopped") + on;
    if (entry.result == "interrupted_by_reset") return QStringLiteral("Self-test interrupted by a reset") + on;
    if (entry.result.starts_with("aborted")) return QStringLiteral("Self-test aborted") + on;
    return QStringLiteral("Self-test ended") + on;
}

QString endBody(const SelfTestEntry& entry) {
    QString body = kindLine(entry.kind);
    const bool otherAbort = entry.result.starts_with("aborted_") && entry.result != "aborted_by_host";
    if (failed(entry.result) || otherAbort) body += QString::fromUtf16(kFactSeparator) + resultWords(entry.result);
    return body + QString::fromUtf16(kFactSeparator) + hoursWords(entry.powerOnHours);
}

ToastItem endToast(const std::string& key, const SelfTestEntry& entry, const QString& name) {
    ToastItem toast;
    toast.id = QStringLiteral("self-test-") + QString::fromStdString(key);
    const bool failure = failed(entry.result);
    toast.symbol = failure ? QStringLiteral("exclamationmark.triangle") : entry.result == "passed"
                                                                             ? QStringLiteral("checkmark.circle")
                                                                             : QStringLiteral("info.circle");
    toast.title = endTitle(entry, name);
    toast.detail = endBody(entry);
    toast.tone = failure ? ToastItem::Tone::failure : ToastItem::Tone::success;
    return toast;
}

std::optional<SelfTestEntry> ended(const DriveSelfTest& before, const DriveSelfTest& now) {
    if (!before.running || now.running) return std::nullopt;
    if (!now.log || now.log->empty()) return std::nullopt;
    const SelfTestEntry& newest = now.log->front();
    if (before.log && !before.log->empty() && before.log->front() == newest) return std::nullopt;
    return newest;
}

}  // namespace SelfTestRules

namespace {

SelfTestCenter* installedSelfTestCenter = nullptr;

}  // namespace

SelfTestCenter::SelfTestCenter(DriveStore& store, QObject* parent) : QObject(parent), store_(&store) {
    connect(&store, &DriveStore::reportsChanged, this, &SelfTestCenter::readings);
    readings();
}

SelfTestCenter& SelfTestCenter::shared() {
    if (installedSelfTestCenter) return *installedSelfTestCenter;
    // Made on the shared store, and made again should another store take its place (the process's
    // own store lives as long as the process, so in the application this is one centre).
    static QPointer<SelfTestCenter> own;
    DriveStore& store = DriveStore::shared();
    if (!own || own->store_ != &store) {
        delete own.data();
        own = new SelfTestCenter(store);
    }
    return *own;
}

void SelfTestCenter::install(SelfTestCenter* center) { installedSelfTestCenter = center; }

std::optional<QString> SelfTestCenter::refusal(const std::string& key) const {
    const auto it = refused_.find(key);
    if (it == refused_.end()) return std::nullopt;
    return it->second;
}

const DriveSelfTest* SelfTestCenter::selfTest(const std::string& key) const {
    const auto it = seen_.find(key);
    return it == seen_.end() ? nullptr : &it->second;
}

bool SelfTestCenter::running(const std::string& key) const {
    const auto* test = selfTest(key);
    return test && test->running;
}

std::optional<std::int64_t> SelfTestCenter::runningEstimate(const std::string& key) const {
    const auto* test = selfTest(key);
    if (!test || !test->running) return std::nullopt;
    if (const auto own = SelfTestRules::minutes(*test, test->running->kind)) return own;
    const auto asked = asked_.find(key);
    if (test->running->kind == "unknown" && asked != asked_.end()) return SelfTestRules::minutes(*test, asked->second);
    return std::nullopt;
}

bool SelfTestCenter::polling() const { return poll_ != nullptr; }

std::optional<SelfTestEntry> SelfTestCenter::lastEnded(const std::string& key) const {
    const auto it = ended_.find(key);
    if (it == ended_.end()) return std::nullopt;
    return it->second;
}

// The pending read goes with its holder, so dropping the holder cancels it.
void SelfTestCenter::arm() {
    poll_ = std::make_unique<QObject>();
    Platform::timers().after(std::chrono::seconds(kPollSeconds), poll_.get(), [this] { poll(); });
}

void SelfTestCenter::start(const std::string& key, const std::string& kind, bool wake) {
    asked_[key] = kind;
    ended_.erase(key);
    send(key, kind, wake);
}

void SelfTestCenter::stop(const std::string& key) { send(key, "abort", false); }

void SelfTestCenter::send(const std::string& key, const std::string& action, bool wake) {
    if (busy(key)) return;
    const auto engine = store_ ? store_->engine() : nullptr;
    refused_.erase(key);
    if (!engine) {
        refused_[key] = QStringLiteral("The drive engine isn\u2019t running.");
        emit changed();
        return;
    }
    busy_.insert(key);
    emit changed();
    std::function<SelfTestAnswer()> work = [engine, key, action, wake] {
        return engine->driveSelfTest(key, action, wake, true);
    };
    inBackground<SelfTestAnswer>(
        this, std::move(work),
        [this, key, wake](Outcome<SelfTestAnswer> outcome) {
            busy_.erase(key);
            if (!outcome.value)
                refused_[key] = failureText(outcome.error);
            else if (!outcome.value->done)
                refused_[key] = outcome.value->refused ? qstr(*outcome.value->refused)
                                                       : QStringLiteral("The drive didn\u2019t take the command.");
            else if (store_)
                store_->checkNow(key, {}, wake);
            emit changed();
        },
        Lane::wait);  // an administrator's prompt may wait on the person
}

void SelfTestCenter::readings() {
    if (!store_) return;
    bool news = false;
    for (const auto& [key, report] : store_->reports()) {
        if (!report.driveSelfTest) continue;  // a reading that failed says nothing of the test
        const DriveSelfTest& now = *report.driveSelfTest;
        const auto before = seen_.find(key);
        if (before != seen_.end() && before->second == now) continue;
        std::optional<SelfTestEntry> end;
        if (before != seen_.end()) end = SelfTestRules::ended(before->second, now);
        seen_[key] = now;
        news = true;
        if (end) {
            const QString name = store_->name(key);
            Notifier::post(NotificationCause::tests, key, SelfTestRules::endTitle(*end, name),
                           SelfTestRules::endBody(*end), false, SelfTestRules::failed(end->result));
            ended_[key] = *end;
            Toasts::shared().show(SelfTestRules::endToast(key, *end, name));
            emit ended(key, *end);
        }
    }
    const bool any =
        std::any_of(seen_.begin(), seen_.end(), [](const auto& s) { return s.second.running.has_value(); });
    if (any && !poll_) arm();
    if (!any) poll_.reset();
    if (news) emit changed();
}

void SelfTestCenter::poll() {
    // The holder of the read that fires now goes once its call has returned.
    if (poll_) poll_.release()->deleteLater();
    if (!store_) return;
    arm();
    for (const auto& [key, test] : seen_)
        if (test.running && store_->drive(key)) store_->checkNow(key);
}

}  // namespace halvora

#include "moc_DriveSelfTests.cpp"
