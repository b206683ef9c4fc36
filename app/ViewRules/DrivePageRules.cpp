// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewRules/DrivePageRules.hpp"

#include <QStringList>

#include "Model/DriveList.hpp"
#include "Model/Wording.hpp"
#include "ViewRules/DesignRules.hpp"
#include "ViewRules/TestWords.hpp"
#include "ViewRules/TestsSheetRules.hpp"

namespace halvora::DrivePageRules {

namespace {

// Words a drive's page from its current state: icon and tone, headline, explaining sentence, facts
// line, the offered button and the banner of a running test. Most of it branches on the DriveState
// variant, with connected drive, report and record filling in details where they exist. The
// functions hold no state, so the caller passes everything in again when something changes. The
// texts of the first run stand at the end and depend on nothing.
QString separator() { return QString::fromUtf16(kFactSeparator); }

// Wraps the level in a temporary state to borrow its title, so a level named inside a sentence
// reads exactly like the headline.
QString levelTitle(VerdictLevel level) { return DriveState{DriveState::Verdict{level}}.title(); }

// Gathers several lambdas into one object whose call operators overload each other, so std::visit
// picks the one for the held state. A state that no lambda accepts fails to compile.
template <class... F>
struct Cases : F... {
    using F::operator()...;
};
// Lets Cases{...} deduce its base types from the lambdas, whose types can't be written out.
template <class... F>
Cases(F...) -> Cases<F...>;

}  // namespace

// While a drive is connected, it and its report settle the answer, and samples and record are not
// consulted. For an absent drive the evidence is tried in order: samples, then the report, then
// the record's last raw level.
bool withoutHealthData(const std::optional<Drive>& drive, const HealthReport* report, const DriveRecord* record,
                       bool hasSamples) {
    // A drive behind a USB bridge whose tunnel failed reads no data either, while it stays plugged in.
    if (drive)
        return !readsHealth(*drive) || (drive->health_support.bridge && report && report->source == Source::None);
    // Stored samples show that there is health data to display, even if the latest report came
    // back empty.
    if (hasSamples) return false;
    if (report) return report->source == Source::None;
    // With no record either, the answer is false: nothing says the drive lacks data.
    return record && record->lastRawLevel == VerdictLevel::noData;
}

Look look(const DriveState& state) {
    // Taken once before the visit, so each state shows its own title and the cases differ only in
    // icon and tone.
    const QString headline = state.title();
    return std::visit(
        Cases{[&](const DriveState::Verdict& v) -> Look {
                  switch (v.level) {
                      case VerdictLevel::good:
                          return {QStringLiteral("checkmark.circle.fill"), Tone::green, headline, Tone::green};
                      case VerdictLevel::watch:
                          return {QStringLiteral("exclamationmark.triangle.fill"), Tone::orange, headline, Tone::orange};
                      case VerdictLevel::replaceSoon:
                          return {QStringLiteral("xmark.octagon.fill"), Tone::red, headline, Tone::red};
                      // No data leaves the switch and gets the neutral question mark below,
                      // without a coloured headline.
                      case VerdictLevel::noData:
                          break;
                  }
                  return {QStringLiteral("questionmark.circle"), Tone::secondary, headline, Tone::none};
              },
              [&](const DriveState::Asleep&) -> Look {
                  return {QStringLiteral("moon.zzz"), Tone::secondary, headline, Tone::none};
              },
              [&](const DriveState::Failed&) -> Look {
                  return {QStringLiteral("exclamationmark.triangle"), Tone::orange, headline, Tone::orange};
              },
              [&](const DriveState::NotConnected&) -> Look {
                  return {QStringLiteral("externaldrive.badge.xmark"), Tone::secondary, headline, Tone::none};
              },
              [&](const DriveState::Checking&) -> Look { return {QString(), Tone::none, headline, Tone::none}; }},
        state.value);
}

QString sentence(const DriveState& state, const QString& verdictSentence) {
    // A level the last check didn't read itself (a drive test's finding raised it, or the settle
    // rule holds it) is told by its cause, the drive's sentence, ahead of what that check said.
    const auto cause = [&](const std::optional<VerdictLevel>& shown, const std::optional<VerdictLevel>& checked) {
        // Shown watch with checked good counts as raised, and so does shown watch with no checked
        // level at all. Equal levels give no cause, and neither does a missing or no-data shown
        // level.
        const bool raised = shown && *shown != VerdictLevel::noData && checked != shown;
        return raised ? verdictSentence : QString();
    };
    // Adds the space only after a real cause, so the sentence never starts with a blank.
    const auto before = [](const QString& why) { return why.isEmpty() ? why : why + u' '; };
    return std::visit(
        Cases{[&](const DriveState::Verdict&) { return verdictSentence; },
              [&](const DriveState::Asleep& a) {
                  QString text = before(cause(a.last, a.checked)) + QStringLiteral("The last check was at ") +
                                 (a.lastCheck ? DateText::shortTime(*a.lastCheck) : QStringLiteral("earlier"));
                  // Without a checked level the sentence goes straight from the time to the
                  // closing remark.
                  if (a.checked) text += QStringLiteral(": ") + levelTitle(*a.checked);
                  return text + QStringLiteral(". Checking now would wake the drive.");
              },
              [&](const DriveState::Failed& f) {
                  // Here the failure message leads and the cause follows, the reverse of the
                  // asleep and not connected sentences.
                  const QString why = cause(f.last, f.checked);
                  return why.isEmpty() ? f.message : f.message + u' ' + why;
              },
              [&](const DriveState::NotConnected& n) {
                  const QString why = cause(n.last, n.checked);
                  QString text = before(why) + QStringLiteral("Last seen ") + DateText::dateAndTime(n.lastSeen);
                  // After a cause, the level named is plainly the last check's.
                  if (n.checked)
                      text += (why.isEmpty() ? QStringLiteral(": ") : QStringLiteral("; the last check said ")) +
                              levelTitle(*n.checked);
                  return text + QStringLiteral(". History is kept until you forget the drive.");
              },
              [](const DriveState::Checking&) { return QStringLiteral("Reading health data."); }},
        state.value);
}

// Three shapes: a connected drive that reads health, a connected one that doesn't, and a record
// alone. With neither drive nor record the list is empty, and so is the line metaLine joins from
// it.
QStringList metaParts(const std::optional<Drive>& drive, const DriveRecord* record, bool checking,
                      const QDateTime& now) {
    QStringList parts;
    if (drive && readsHealth(*drive)) {
        parts << QString::fromStdString(drive->model);
        if (drive->firmware) parts << QStringLiteral("firmware ") + QString::fromStdString(*drive->firmware);
        if (drive->interface == Interface::Thunderbolt) parts << QStringLiteral("Thunderbolt");
        if (drive->health_support.bridge)
            parts << QStringLiteral("through the USB bridge (") + qstr(std::string(zelvar::model::to_string(*drive->health_support.bridge))) +
                         u')';
        // A check in progress takes the place of the last check's age, so the two are never shown
        // together. A drive never checked gets neither.
        if (checking)
            parts << QStringLiteral("checking\u2026");
        else if (record && record->lastCheck)
            parts << QStringLiteral("checked ") + Relative::text(*record->lastCheck, now);
    } else if (drive) {
        parts << QString::fromStdString(drive->model) << QString::fromStdString(drive->interface_label)
              << byteString(drive->capacity);
    } else if (record) {
        parts << QString::fromStdString(record->model) << byteString(record->capacity);
    }
    return parts;
}

QString metaLine(const std::optional<Drive>& drive, const DriveRecord* record, bool checking, const QDateTime& now) {
    return metaParts(drive, record, checking, now).join(separator());
}

// Failed and asleep states offer a check whatever the connected flag says. The flag counts only
// for a verdict without data, because a read test needs the drive present.
Action action(const DriveState& state, bool connected) {
    if (std::holds_alternative<DriveState::Failed>(state.value)) return Action::checkNow;
    if (std::holds_alternative<DriveState::Asleep>(state.value)) return Action::checkNowWakes;
    if (const auto* verdict = std::get_if<DriveState::Verdict>(&state.value))
        if (verdict->level == VerdictLevel::noData && connected) return Action::runReadTest;
    return Action::none;
}

QString actionTitle(Action action) {
    switch (action) {
        case Action::checkNow: return QStringLiteral("Check Now");
        case Action::checkNowWakes: return QStringLiteral("Check Now (wakes it)");
        case Action::runReadTest: return QStringLiteral("Run Read Test");
        case Action::none: break;
    }
    return {};
}

std::optional<Banner> banner(const TestRun& run, bool paused) {
    // The index must point into the test list before it is used below. A run that hasn't started
    // or has moved past its last test therefore has no banner.
    if (run.index < 0 || run.index >= static_cast<int>(run.tests.size())) return std::nullopt;
    const TestKind kind = run.tests[static_cast<std::size_t>(run.index)].kind;
    // The percentage, time left, facts and fraction are all taken from this one snapshot, already
    // adjusted for the pause, so the banner's parts agree with each other.
    const auto snapshot = RunningRules::shown(run.currentSnapshot(), paused);
    Banner b;
    b.title = TestWords::title(kind) + separator() + percentText(RunningRules::percent(snapshot));
    // The paused word replaces the time left, which is shown only for a running test that has an
    // estimate.
    if (paused)
        b.title += separator() + QString::fromUtf16(RunningRules::kPaused);
    else if (const auto left = RunningRules::timeLeft(snapshot))
        b.title += separator() + left->toLower();
    b.detail = TestWords::liveFacts(kind, snapshot);
    // With no snapshot yet, the fraction keeps the banner's default.
    if (snapshot) b.fraction = snapshot->progress.fraction;
    // A file system check is the one kind that doesn't offer a pause.
    b.canPause = kind != TestKind::fsCheck;
    return b;
}

QString firstRunText() {
    return QStringLiteral(
        "Halvora reads the health data each drive reports. Linux lets only root read it: run as root, Halvora reads "
        "it directly; otherwise through its own helper, which polkit lets the person at the computer run once "
        "Halvora is installed for every user. Virtual disks and unknown USB enclosures have none to read. Tests ask "
        "for what they need when you start them.");
}

QString firstRunToggle() { return QStringLiteral("Keep watching from the system tray"); }

QString firstRunNotify() { return QStringLiteral("Tell me when a drive needs attention"); }

std::vector<NotificationCause> firstRunNotifications() {
    return {NotificationCause::watch, NotificationCause::replace, NotificationCause::newErrors,
            NotificationCause::temperature};
}

}  // namespace halvora::DrivePageRules
