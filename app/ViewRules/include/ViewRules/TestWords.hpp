// SPDX-License-Identifier: GPL-3.0-or-later
// The wording of drive tests, shared by the drive page's test banner and last-test section, the
// tests sheet's running and results views, report export and the self-test.
//
// `TestWords` reads nothing but its arguments (and the locale, for dates and grouped counts):
// - `title` / `symbol`: "Read test", "Free-space test", "Speed test", "Filesystem check" and their
//   symbols;
// - `summaryLine`: one line that sums up a kept test ("Read test · Mar 14, 2026 · every file
//   readable · 412 GB in 38 min");
// - `duration`: a running time in seconds, minutes or hours ("38 s", "12 min", "1.5 h");
// - `liveFinding`: the progress line of a running test from its latest snapshot; `liveFacts` its
//   facts ("112,377 files read", "228.4 GB of 1 TB", "83 MB/s"), each shown whole or not at all
//   where the line doesn't fit;
// - `writesTestFile` / `whenStopped`: whether a kind writes a temporary file, and what stopping it
//   leaves behind ("The test stops and its temporary file is removed."; a test that only reads
//   leaves nothing).
// Absent values count as 0 (or as "unknown error"), a kind text that names no kind counts as the
// read test, and any state other than "completed" and "failed" counts as stopped. No widgets.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "Bridge/JobRecords.hpp"
#include "Model/Records.hpp"
#include "Model/TestPlans.hpp"

namespace halvora::TestWords {

QString title(TestKind kind);
QString symbol(TestKind kind);

QString summaryLine(const TestRecord& record);
QString duration(double seconds);
QStringList liveFacts(TestKind kind, const std::optional<JobSnapshot>& snapshot);
QString liveFinding(TestKind kind, const std::optional<JobSnapshot>& snapshot);
bool writesTestFile(TestKind kind);
QString whenStopped(TestKind kind);

}  // namespace halvora::TestWords
