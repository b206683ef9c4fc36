// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/Levels.hpp"

namespace halvora {

namespace {
// Translates verdict levels and notification causes to and from their raw strings, and ranks the
// levels. Each level has one table row that the lookups scan, so its text and its rank stay
// together; the engine's verdicts come in through a switch instead. Raw text that matches nothing
// gives nullopt, while a level without a row falls back to the values of noData.
struct LevelRow {
    VerdictLevel level;
    std::string_view raw;
    int rank;
};
constexpr std::array<LevelRow, 4> levelTable{{{VerdictLevel::noData, "noData", 0},
                                              {VerdictLevel::good, "good", 1},
                                              {VerdictLevel::watch, "watch", 2},
                                              {VerdictLevel::replaceSoon, "replaceSoon", 3}}};

// Indexed by the cause's numeric value and read back through allNotificationCauses, so the order
// has to match both: "wear" is found at index 4 and returns allNotificationCauses[4]. The strings
// are also part of the stored preference keys ("notify.wear"), so renaming one loses the setting
// people made.
constexpr std::array<std::string_view, 6> causeNames{"watch", "replace", "newErrors", "temperature", "wear", "tests"};
}  // namespace

std::string_view rawValue(VerdictLevel level) {
    for (const auto& row : levelTable)
        if (row.level == level) return row.raw;
    return "noData";
}

std::optional<VerdictLevel> verdictLevel(std::string_view raw) {
    for (const auto& row : levelTable)
        if (row.raw == raw) return row.level;
    return std::nullopt;
}

int rank(VerdictLevel level) {
    for (const auto& row : levelTable)
        if (row.level == level) return row.rank;
    return 0;
}

VerdictLevel verdictLevelFromEngine(zelvar::verdict::Verdict verdict) {
    switch (verdict) {
        case zelvar::verdict::Verdict::Good:
            return VerdictLevel::good;
        case zelvar::verdict::Verdict::Watch:
            return VerdictLevel::watch;
        case zelvar::verdict::Verdict::ReplaceSoon:
            return VerdictLevel::replaceSoon;
        case zelvar::verdict::Verdict::Unknown:
            break;
    }
    return VerdictLevel::noData;
}

std::string_view rawValue(NotificationCause cause) { return causeNames[static_cast<std::size_t>(cause)]; }

std::optional<NotificationCause> notificationCause(std::string_view raw) {
    for (std::size_t i = 0; i < causeNames.size(); ++i)
        if (causeNames[i] == raw) return allNotificationCauses[i];
    return std::nullopt;
}

}  // namespace halvora
