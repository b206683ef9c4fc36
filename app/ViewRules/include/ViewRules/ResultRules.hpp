// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of the results sheet and of the result view, apart from their widgets.
//
// The results sheet shows, of one drive's kept tests, the newest record of each kind, newest
// first (records of equal date in the fixed kind order), each as the snapshot it would have been.
// The result view turns one snapshot into a list of items (`ResultRules::content`): a headline,
// facts, warnings, file rows, the speed grid and the buttons that help act on a problem. A
// completed test without a result and any unfinished state read "Waiting", and a failed test without a message
// reads "The test didn’t run.". Plain functions; no widgets.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "Bridge/JobRecords.hpp"
#include "Model/Records.hpp"
#include "Model/TestPlans.hpp"

namespace halvora::ResultRules {

// --- The results sheet

// The newest record of each kind, sorted by date, newest first; equal dates keep the kind order.
std::vector<TestRecord> shownRecords(const std::vector<TestRecord>& records);
// The kind a record names.
TestKind kindOf(const TestRecord& record);
// The snapshot a kept record stands for: its state, result, stopping point and error message.
JobSnapshot snapshotFrom(const TestRecord& record);
// "4 tests kept"; with some of them kept only for this session, because the file couldn't take
// them (`notKept` of them, `why`), "4 tests kept, 1 of them only until Halvora quits: " and why, or
// "2 tests kept only until Halvora quits: " and why, for all of them.
QString keptStatus(std::int64_t count, std::int64_t notKept = 0, const QString& why = {});
// "Read test · Mar 14, 2026 at 9:26 AM".
QString sectionTitle(const TestRecord& record);
// The newest completed speed test before the newest one (in recorded order), if there is one.
std::optional<TestRecord> previousSpeed(const std::vector<TestRecord>& records);

// --- The result view

enum class Action { none, showAll, openDiskTool, toggleOutput };

struct Item {
    enum class Type {
        waiting,   // "Waiting", secondary
        headline,  // headline font with a green check (`good`) or an orange warning
        facts,     // callout, secondary, digits of equal width
        warning,   // body font, wrapping
        note,      // callout, secondary, wrapping
        message,   // callout, wrapping
        hint,      // callout, orange
        fileRow,   // caption, monospaced, one line cut in the middle, selectable
        stopped,   // "stop.circle" label, secondary
        failure,   // orange warning label, wrapping
        speedGrid, // the grid of `Content::grid`
        button,    // a bordered button doing `action`
        output,    // the "Details" disclosure of the check's output (`text`), open when `open`
    };
    Type type = Type::waiting;
    QString text{};
    bool good = false;
    Action action = Action::none;
    bool open = false;

    bool operator==(const Item&) const = default;
};

// The speed test's figures: sequential in whole MB/s, random in MB/s with one decimal, and the
// operations per second.
struct SpeedGrid {
    QString seqWrite, seqRead, randomWrite, randomRead, operations;
    bool operator==(const SpeedGrid&) const = default;
};

struct Input {
    TestKind kind = TestKind::readFiles;
    QString volume{};
    std::optional<JobSnapshot> snapshot{};
    bool compact = false;
    // The drive's earlier speed test (none without a drive key).
    std::optional<TestRecord> previousSpeed{};
    // The drive key names a connected drive on USB.
    bool usbDrive = false;
    bool showAll = false;
    bool showOutput = false;
    // The desktop has a disk tool (Disks) that the failed check's button opens.
    bool diskTool = true;
};

struct Content {
    std::vector<Item> items{};
    std::optional<SpeedGrid> grid{};
};

Content content(const Input& input);

// The first unreadable files a read test lists: 5, or 1000 once all are shown.
inline constexpr std::size_t kFirstFiles = 5;
inline constexpr std::size_t kAllFiles = 1000;

}  // namespace halvora::ResultRules
