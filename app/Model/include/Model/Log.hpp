// SPDX-License-Identifier: GPL-3.0-or-later
// Halvora's diagnostic log: one Qt logging category for each area, declared here once, so that
// QT_LOGGING_RULES (or --verbose, which turns every one on) picks what to see. Debug messages say
// what Halvora did and why, and are off unless asked for; info and warning lines, the few the
// desktop session's log keeps, are on. Files Halvora keeps as records (the update log, the
// metrics) are never written through these.
#pragma once

#include <QLoggingCategory>

namespace halvora {

// "halvora.engine": the engine's own messages (health reads, the root helpers' routes, tests).
Q_DECLARE_LOGGING_CATEGORY(logEngine)
// "halvora.store": the drive store: the drive list, its health checks and scheduled self-tests.
Q_DECLARE_LOGGING_CATEGORY(logStore)
// "halvora.watch": the drive events the engine's watch brings.
Q_DECLARE_LOGGING_CATEGORY(logWatch)
// "halvora.tests": the drive tests.
Q_DECLARE_LOGGING_CATEGORY(logTests)

namespace Log {

// The rule --verbose sets: every category's debug messages (QT_LOGGING_RULES still overrides it).
inline constexpr const char* kVerboseRules = "halvora.*.debug=true";
void beVerbose();

// Sends the engine's messages into logEngine at the levels it lets through, as the rules change;
// once for the process.
void forwardEngine();

}  // namespace Log

}  // namespace halvora
