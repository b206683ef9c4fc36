// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of the drive page's top: the verdict card (its look by state, sentence, meta line and
// one action), the test banner shown while the tests sheet is closed, and the first-run card's
// texts. Plain functions of their arguments (and the locale for dates and times); no widgets.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "Bridge/DriveRecords.hpp"
#include "Model/Levels.hpp"
#include "Model/Records.hpp"
#include "Model/TestPlans.hpp"
#include "Model/VerdictRules.hpp"

namespace halvora::DrivePageRules {

// Whether the drive is known to report no health data: connected with neither NVMe nor ATA health,
// or with a report that has none (a USB bridge whose tunnel failed); or gone, with nothing in its
// history, and read without data when it was here (its report has no source, or, without a report,
// its last reading found none). Its tabs then show what they showed
// while it was connected: the explanation, not empty tiles or a promise of samples.
bool withoutHealthData(const std::optional<Drive>& drive, const HealthReport* report, const DriveRecord* record,
                       bool hasSamples);

// The colours the card names; the widgets turn them into theme colours.
enum class Tone { none, secondary, green, orange, red };

// How the card looks in a state: the symbol and its colour (none while checking, which spins),
// the headline, and the band along its edge.
struct Look {
    QString symbol{};  // empty: the spinning indicator
    Tone symbolTone = Tone::secondary;
    QString headline{};
    Tone band = Tone::none;
    bool operator==(const Look&) const = default;
};
Look look(const DriveState& state);

// The sentence under the headline; `verdictSentence` is the drive store's sentence, shown in the
// verdict states. A drive that isn't read now (asleep, failed, not connected) and shows a level
// its last check didn't read itself (raised by a drive test's finding, held by the settle rule)
// says that sentence, the level's cause, first, and then its own words with the check's level:
// "The read test found 12 files that can’t be read. Back it up now and plan a replacement. The
// last check was at 8:25 AM: Watch. Checking now would wake the drive."
QString sentence(const DriveState& state, const QString& verdictSentence);

// The meta line at `now`: a connected drive with health data by model, firmware, Thunderbolt, the
// USB bridge its health is read through ("through the USB bridge (ASMedia)") and the last check; other connected drives by model, interface and capacity; a drive that is gone
// by its record's model and capacity; empty without either. `metaParts` gives the parts, which the
// card drops from the middle, whole, where the line doesn't fit.
QStringList metaParts(const std::optional<Drive>& drive, const DriveRecord* record, bool checking,
                      const QDateTime& now);
QString metaLine(const std::optional<Drive>& drive, const DriveRecord* record, bool checking, const QDateTime& now);

// The card's one button, if any.
enum class Action { none, checkNow, checkNowWakes, runReadTest };
Action action(const DriveState& state, bool connected);
QString actionTitle(Action action);

// The banner of a running test of the drive; none when the run has no current test. Paused, it says
// so where the time left stood and drops the rate.
struct Banner {
    QString title{};  // "Read test · 42 % · about 5 minutes left", "Read test · 42 % · paused"
    QStringList detail{};  // the live facts, each shown whole or not at all
    std::optional<double> fraction{};
    bool canPause = true;
    bool operator==(const Banner&) const = default;
};
std::optional<Banner> banner(const TestRun& run, bool paused = false);

// The first-run card.
QString firstRunText();
QString firstRunToggle();
// "Tell me when a drive needs attention", and the notifications its Done switches on: a drive to
// watch or to replace, new errors, a drive running hot.
QString firstRunNotify();
std::vector<NotificationCause> firstRunNotifications();

}  // namespace halvora::DrivePageRules
