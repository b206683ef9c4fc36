// SPDX-License-Identifier: GPL-3.0-or-later
// Cancelling a running drive test, the same from every place that offers it (the drive page's
// banner, the running sheet, the Drive menu's Cancel Test): a run younger than a few seconds stops
// at once, since little work is lost and a click right after Start is meant; an older one stops only
// after the person says so, in the one question built here. Escape answers "Keep Testing".
// `CancelRules` holds the words and the rule as plain functions; `askToCancel` shows the question.
// Main thread only.
#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include "Model/Platform.hpp"
#include "Model/TestPlans.hpp"

class QWidget;

namespace halvora {

class TestCenter;

namespace CancelRules {

// A run that has run this long or less stops without a question.
inline constexpr qint64 kQuietSeconds = 5;

// How long the run has run by `now`, in whole seconds; 0 for a run without a start. Negative when
// the clock was set back since.
qint64 elapsedSeconds(const TestRun& run, const QDateTime& now);
// Whether cancelling asks first: the run is unfinished, no automation drives the application, and
// it has run longer than kQuietSeconds, or for an unknown time (the clock went back since it
// started, which says nothing of how long it ran).
bool asks(bool unfinished, qint64 elapsedSeconds, bool automation);

// The test's title in the questions: "read test", "free-space test", "speed test", "filesystem
// check".
QString testTitle(TestKind kind);
// "A speed test is running on Backup (75 %).", or "… is paused on …" while the run is paused: the
// test under way now and how far it is itself (its own fraction, truncated), as its banner shows
// it; no percent for the filesystem check, whose progress isn't counted, nor for a run past its
// last test ("A test is running on Backup.").
QString underWay(const TestRun& run, bool paused);
// "A speed test is running on Backup (75 %). Stop it?"
QString question(const TestRun& run, bool paused);
// What stopping the test running now leaves behind: "The test stops and its temporary file is
// removed." for a test that writes one, nothing for one that only reads.
QString informativeText(const TestRun& run);
QString keepButton();  // "Keep Testing"
QString stopButton();  // "Stop Test"

}  // namespace CancelRules

// Cancels the unfinished run of `tests`: at once while the rule lets it, else after the question,
// window-modal over `over`'s window (application-modal without one). While the question is open a
// second request brings it forward instead of asking again.
void askToCancel(TestCenter& tests, const Platform::Services& services, QWidget* over);

}  // namespace halvora
