// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/Notifier.hpp"

#include <QDate>
#include <QLocale>

#include "Model/AutomationSwitch.hpp"
#include "Model/Background.hpp"
#include "Model/DriveAccess.hpp"
#include "Model/WindowOpener.hpp"
#include "Model/Platform.hpp"
#include "Model/Prefs.hpp"
#include "Model/VerdictRules.hpp"
#include "Model/Wording.hpp"

namespace halvora::Notifier {

namespace {

// Turns changes in a drive's health, its wear and its finished tests into notifications. The
// functions for each kind of event decide whether there is something to say and word it, then go
// through post(), which applies the switches and the limit of one a day before it hands the note
// to the service. post() itself writes the day of a notification into the drive's record. The told
// level and the wear mark are only returned, so the caller has to keep them for the next report to
// be judged rightly.
QString nameOf(const DriveRecord& record) {
    return QString::fromStdString(record.customName ? *record.customName : record.autoName);
}

// Today's date in the local time zone, "2026-03-14".
std::string today(const Platform::Services& services) {
    return services.now().toLocalTime().date().toString(Qt::ISODate).toStdString();
}

QString countedNoun(std::int64_t n, const QString& noun) { return counted(n, noun); }

QString testTitle(TestKind kind, const JobResult& result) {
    switch (kind) {
        case TestKind::readFiles: {
            const auto* read = findings<ReadFilesResult>(result);
            const std::int64_t n = read ? static_cast<std::int64_t>(read->unreadable_count) : 0;
            if (n == 0) return QStringLiteral("Read test finished: every file readable");
            return QStringLiteral("Read test found ") + countedNoun(n, QStringLiteral("unreadable file"));
        }
        case TestKind::freeSpace: {
            const auto* free = findings<FreeSpaceResult>(result);
            const std::int64_t n = free ? static_cast<std::int64_t>(free->bad_blocks) : 0;
            if (n == 0) return QStringLiteral("Free-space test finished: no errors");
            return QStringLiteral("Free-space test found ") + countedNoun(n, QStringLiteral("bad block"));
        }
        case TestKind::speed:
            return QStringLiteral("Speed test finished");
        case TestKind::fsCheck: {
            const auto* check = findings<FsCheckResult>(result);
            // A result that holds no check findings is worded like a check that couldn't run.
            switch (check ? check->outcome : CheckOutcome::NotRun) {
                case CheckOutcome::NoErrors:
                    return QStringLiteral("Filesystem check finished: no problems");
                case CheckOutcome::ErrorsFixed:
                    return QStringLiteral("Filesystem check fixed problems");
                case CheckOutcome::ErrorsLeft:
                    return QStringLiteral("Filesystem check found problems");
                case CheckOutcome::NotRun:
                    return QStringLiteral("Filesystem check couldn\u2019t run");
            }
            return {};
        }
    }
    return {};
}

QString duration(const std::optional<double>& seconds) {
    const double s = seconds.value_or(0);
    // Whole minutes, truncated; a duration that is not a sane number reads as none.
    const double minutes = std::isfinite(s) ? std::trunc(s / 60) : 0;
    if (minutes < 1) return QStringLiteral("under a minute");
    // Capped before the cast, because converting a double beyond the range of a 64-bit integer is
    // undefined. 9e15 lies below 2^53, so the double holds it exactly.
    return countedNoun(minutes > 9e15 ? static_cast<std::int64_t>(9e15) : static_cast<std::int64_t>(minutes),
                       QStringLiteral("minute"));
}

// What the drive's page says under its verdict, the advice with it: a notification says no less.
QString verdictLine(const Preferences& prefs, const DriveRecord& record, const HealthReport& report, VerdictLevel level) {
    if (record.shownSentence) return QString::fromStdString(*record.shownSentence);
    return VerdictRules::sentence(report, level, {}, Temperature::current(prefs), std::nullopt);
}

}  // namespace

// True means the note was handed over now or, with `once`, that this cause was already noted for
// the drive today. False means that nothing was posted: there is no service, automation is active,
// or the cause or the drive has its notifications off. levelChanged() depends on the difference to
// know whether the person was told.
bool post(const Platform::Services& services, DriveAccess& store, NotificationCause cause, const std::string& key,
          const QString& title, const QString& body, bool once, bool timeSensitive) {
    const auto service = services.notifications;
    if (!service) return false;
    if (Automation::isActive()) return false;
    if (!services.prefs.notify(cause)) return false;
    const auto it = store.records().find(key);
    const bool hasRecord = it != store.records().end();
    // A key without a record has no switch of its own, so its note still goes out, but no day can
    // be remembered for it and `once` has no effect.
    if (hasRecord && !it->second.notifications) return false;
    const std::string day = today(services);
    const std::string causeName(rawValue(cause));
    if (once && hasRecord) {
        const auto seen = it->second.notified.find(causeName);
        // The limit is per drive, cause and local calendar day, not per 24 hours: a note at 23:50
        // doesn't hold back one at 00:05. It answers true, since the person has been told today.
        if (seen != it->second.notified.end() && seen->second == day) return true;
    }
    // Noted for causes without the daily limit too, and saved before the service gets the note.
    if (hasRecord) store.editRecord(key, [&](DriveRecord& r) { r.notified[causeName] = day; });
    store.saveRecords();

    UserNotification note;
    const double seconds = static_cast<double>(services.now().toMSecsSinceEpoch()) / 1000.0;
    // The time in seconds with three decimals (1500 ms gives "1.500") sets apart notes of the same
    // drive and cause, as long as they aren't made in the same millisecond.
    note.identifier = QString::fromStdString(key) + u'-' + QString::fromStdString(causeName) + u'-' +
                      QString::number(seconds, 'f', 3);
    note.title = title;
    note.body = body;
    note.driveKey = key;
    note.timeSensitive = timeSensitive;
    service->add(note);
    return true;
}

std::optional<VerdictLevel> levelChanged(const Platform::Services& services, DriveAccess& store,
                                         const DriveRecord& record, std::optional<VerdictLevel> before,
                                         const HealthReport& report) {
    const auto now = record.shownLevel;
    // Good wipes out what was told, so the next Watch counts as untold again. With no data the
    // earlier level stays, so a drive that drops out and comes back at the same level isn't
    // announced twice on that account.
    std::optional<VerdictLevel> told = now == VerdictLevel::good ? std::nullopt : record.toldLevel;
    if (now == VerdictLevel::watch || now == VerdictLevel::replaceSoon) {
        const bool changed = before && *before != *now;
        // Replace soon counts as worse wherever it came from, Watch only when it follows Good.
        const bool worse = *now == VerdictLevel::replaceSoon || before == VerdictLevel::good;
        // What the person was never told of, they are told now; a drive better than what they were
        // told (down from Replace soon) says nothing.
        const bool untold = !told || rank(*told) < rank(*now);
        // From Replace soon, already told, down to Watch: changed but not worse, and rank 3 isn't
        // below rank 2, so nothing is said. From no data to Watch with nothing told: not worse,
        // but untold, so it is posted.
        if ((changed && worse) || untold) {
            const QString name = nameOf(record);
            const QString line = verdictLine(services.prefs, record, report, *now);
            // Watch is held to one a day and isn't time-sensitive; Replace soon has no daily limit
            // and is.
            const bool posted = *now == VerdictLevel::watch
                                    ? post(services, store, NotificationCause::watch, record.key,
                                           name + QStringLiteral(": Watch"), line, true, false)
                                    : post(services, store, NotificationCause::replace, record.key,
                                           name + QStringLiteral(": Replace soon"), line, false, true);
            // Moves only when post() answered true. With the cause switched off the level stays
            // untold, so a later report can still announce it.
            if (posted && untold) told = now;
        }
    }
    return told;
}

std::optional<VerdictLevel> healthChanged(const Platform::Services& services, DriveAccess& store,
                                          const DriveRecord& record, std::optional<VerdictLevel> before,
                                          const HealthReport& report, const HealthReport* previous) {
    const QString name = nameOf(record);
    const std::optional<VerdictLevel> told = levelChanged(services, store, record, before, report);
    // Both reports need a count, and only a rise speaks: 3 to 5 posts, while 5 to 5 or a drop
    // doesn't. Without a previous report, old errors can't be told from new ones.
    if (previous && previous->values.media_errors && report.values.media_errors &&
        *previous->values.media_errors < *report.values.media_errors)
        post(services, store, NotificationCause::newErrors, record.key, name + QStringLiteral(" reports new errors"),
             QStringLiteral("Media errors went from %1 to %2.")
                 .arg(*previous->values.media_errors)
                 .arg(*report.values.media_errors),
             true, true);
    // Whether the drive is hot is the assessment's decision, not a limit checked here. The reading
    // is needed only for the text, and without one nothing is posted.
    const bool hot = std::any_of(report.assessment.reasons.begin(), report.assessment.reasons.end(),
                                 [](const Reason& r) { return r.code == ReasonCode::Temperature; });
    if (hot && report.values.temperature_celsius)
        post(services, store, NotificationCause::temperature, record.key, name + QStringLiteral(" is running hot"),
             Temperature::format(Temperature::current(services.prefs), *report.values.temperature_celsius) +
                 QStringLiteral(" for 10 minutes. Check airflow."),
             true, false);
    return told;
}

std::optional<DriveRecord> wearCrossed(const Platform::Services& services, DriveAccess& store,
                                       const DriveRecord& record, const HealthReport& report) {
    if (!report.values.percentage_used) return std::nullopt;
    const std::int64_t used = *report.values.percentage_used;
    // 89 gives 0, 95 gives 90, and 100 or more gives 100.
    const std::int64_t mark = used >= 100 ? 100 : used >= 90 ? 90 : 0;
    // Each mark passes once: after 90 is noted, 95 is silent and 100 speaks. A jump from 85 to 101
    // announces only 100.
    if (mark <= record.wearNotified) return std::nullopt;
    // A copy with the new mark for the caller to keep. It is returned whatever post() answers, so
    // a mark crossed while the cause is switched off counts as noted.
    DriveRecord result = record;
    result.wearNotified = mark;
    post(services, store, NotificationCause::wear, record.key,
         nameOf(record) + QStringLiteral(" has used ") + percentText(mark) + QStringLiteral(" of its rated life"),
         QStringLiteral("Plan a replacement."), false, false);
    return result;
}

void testsFinished(const Platform::Services& services, DriveAccess& store, const TestRun& run) {
    for (const auto& test : run.tests) {
        const auto it = run.snapshots.find(test.id());
        // A test that didn't complete, or left no snapshot or result, is passed over without a
        // word.
        if (it == run.snapshots.end() || it->second.state != JobState::Completed || !it->second.result) continue;
        const JobResult& result = *it->second.result;
        post(services, store, NotificationCause::tests, run.driveKey, testTitle(test.kind, result),
             run.driveName + QString::fromUtf16(kFactSeparator) + duration(secondsOf(result)), false, false);
    }
}

QString status(const Platform::Services& services) {
    const auto service = services.notifications;
    // The same two conditions under which post() turns every cause down.
    if (!service || Automation::isActive()) return QStringLiteral("unavailable");
    return service->authorization();
}

void clicked(const std::optional<std::string>& key) {
    QPointer<QObject> app(QCoreApplication::instance());
    onMain(app, [key] {
        // The drive is selected before the window opens. A click without a key, or before a select
        // handler is set, just opens the window.
        if (const auto& select = WindowOpener::shared().select; key && select) select(*key);
        MainWindow::open();
    });
}

}  // namespace halvora::Notifier
