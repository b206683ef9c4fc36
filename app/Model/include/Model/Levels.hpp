// SPDX-License-Identifier: GPL-3.0-or-later
// The small shared value types of the records: the health level a drive shows and the kinds of
// user notification.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "records/health_report.hpp"

namespace halvora {

// The health level the application shows for a drive, ordered by rank.
enum class VerdictLevel { noData, good, watch, replaceSoon };

inline constexpr std::array<VerdictLevel, 4> allVerdictLevels{VerdictLevel::noData, VerdictLevel::good,
                                                              VerdictLevel::watch, VerdictLevel::replaceSoon};

std::string_view rawValue(VerdictLevel level);
std::optional<VerdictLevel> verdictLevel(std::string_view raw);
int rank(VerdictLevel level);

// The engine's verdict as a level: good, watch and replace soon; unknown is noData.
VerdictLevel verdictLevelFromEngine(zelvar::verdict::Verdict verdict);

// Levels compare by rank; noData is the lowest.
inline bool lower(VerdictLevel a, VerdictLevel b) { return rank(a) < rank(b); }

// The kinds of user notification, each with its own switch.
enum class NotificationCause { watch, replace, newErrors, temperature, wear, tests };

inline constexpr std::array<NotificationCause, 6> allNotificationCauses{
    NotificationCause::watch,       NotificationCause::replace, NotificationCause::newErrors,
    NotificationCause::temperature, NotificationCause::wear,    NotificationCause::tests};

std::string_view rawValue(NotificationCause cause);
std::optional<NotificationCause> notificationCause(std::string_view raw);

}  // namespace halvora
