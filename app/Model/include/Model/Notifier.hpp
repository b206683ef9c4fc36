// SPDX-License-Identifier: GPL-3.0-or-later
// Turns changes found by the drive store and the test centre into user notifications: a drive
// that gets worse, new media errors, a drive running hot, a wear mark passed, and finished tests
// while the application is in the background. Each cause is off until the user switches it on,
// and each drive can be muted. The notifier keeps no state of its own: the day a cause was last
// posted and the last wear mark live in the drive's record. It is part of the application state and
// reaches the desktop and the clock only through the services its caller hands it. Main thread
// only.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "Bridge/DriveRecords.hpp"
#include "Model/DriveAccess.hpp"
#include "Model/Levels.hpp"
#include "Model/Platform.hpp"
#include "Model/Records.hpp"
#include "Model/TestPlans.hpp"

namespace halvora::Notifier {

// The one way a notification is posted, marking the drive's record in `store`. Passes only when
// notifications are available, automation is off, the cause is switched on and the drive is not
// muted; `once` allows one a day per drive.
// Whether the person has been told: posted now, or (with `once`) already today.
bool post(const Platform::Services& services, DriveAccess& store, NotificationCause cause, const std::string& key,
          const QString& title, const QString& body, bool once, bool timeSensitive);

// After a report has been applied: level changes, new media errors and heat. A drive at Watch or
// Replace soon that no notification has told of yet (its first reading, or one while its
// notifications were off) is told now, once. Answers the record's new `toldLevel`: the worst level
// told since the drive was last Good.
std::optional<VerdictLevel> healthChanged(const Platform::Services& services, DriveAccess& store,
                                          const DriveRecord& record, std::optional<VerdictLevel> before,
                                          const HealthReport& report, const HealthReport* previous);

// The level's part of `healthChanged`: a drive gone to Watch or Replace soon (from `before`), or
// one there that no notification has told of yet, is told now. Answers the new `toldLevel`.
std::optional<VerdictLevel> levelChanged(const Platform::Services& services, DriveAccess& store,
                                         const DriveRecord& record, std::optional<VerdictLevel> before,
                                         const HealthReport& report);

// A wear mark (90 or 100 % of rated life) passed for the first time: the record with its new mark.
std::optional<DriveRecord> wearCrossed(const Platform::Services& services, DriveAccess& store,
                                       const DriveRecord& record, const HealthReport& report);

// One notification per completed test of a run that ended in the background.
void testsFinished(const Platform::Services& services, DriveAccess& store, const TestRun& run);

// "unavailable", "authorized", "denied" or "undetermined", for the settings.
QString status(const Platform::Services& services);

// A click on a notification: shows its drive, if any, in the main window.
void clicked(const std::optional<std::string>& key);

}  // namespace halvora::Notifier
