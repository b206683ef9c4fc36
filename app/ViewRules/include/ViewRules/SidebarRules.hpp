// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of the main window's sidebar, as plain functions of the drive list's state (no
// widgets): its sections and their rows, each drive row's bus symbol, status mark, opacity, spoken
// texts and context menu. Recomputed from the list on every change; main thread.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace halvora {

class DriveList;
class TestCenter;

namespace SidebarRules {

inline constexpr char16_t kHeader[] = u"Drives";
inline constexpr char16_t kCheckAllHelp[] = u"Check every drive now";
inline constexpr double kNotConnectedOpacity = 0.55;

// One section: its drive rows in order; "This Computer" also ends with the System Data row.
struct Section {
    QString title;
    std::vector<std::string> keys;
    bool systemData = false;
    bool operator==(const Section&) const = default;
};

// "This Computer" (always there, ending with System Data), then "Connected" and "Seen Before", each
// only when it has rows.
std::vector<Section> sections(const DriveList& list);
// The selection values of the rows, top to bottom ("system-data" for the System Data row).
std::vector<std::string> tags(const std::vector<Section>& sections);

// The status mark at a drive row's trailing end.
struct Mark {
    enum class Kind { progress, spinner, symbol };
    enum class Tone { secondary, green, orange, red };
    Kind kind = Kind::symbol;
    double fraction = 0;  // progress: the share of the running test sequence
    QString symbol;
    Tone tone = Tone::secondary;
    QString help;   // the state's title
    QString label{};  // beside the ring while the drive runs its own self-test ("25 %") or a paused test ("Paused")
    bool paused = false;  // the ring stands still, drawn without the accent
    // Before the symbol of a drive asleep or unreadable, the level it shows, which the status line
    // and the tray count: the verdict's own symbol, colour and title.
    struct Level {
        QString symbol;
        Tone tone = Tone::secondary;
        QString help;
        bool operator==(const Level&) const = default;
    };
    std::optional<Level> level{};
    bool operator==(const Mark&) const = default;
};
// A test run of the drive shows its progress (paused: "Paused" beside a still ring); else the drive's own self-test its percent; else a
// check under way its spinner; else the state's symbol, and for a drive asleep or unreadable the
// level it shows (Good, Watch, Replace soon) beside it.
Mark mark(const DriveList& list, const TestCenter& tests, const std::string& key);

bool connected(const DriveList& list, const std::string& key);
// The symbol of the row's bus icon.
QString busSymbol(const DriveList& list, const std::string& key);
// 0.55 for a drive that is not connected, else 1.
double opacity(const DriveList& list, const std::string& key);

// "<name>, <bus word>, <state title>", the bus word being "not connected" for a drive that isn't;
// then ", <level title>" where the mark shows the level beside the state's.
QString accessibleLabel(const DriveList& list, const std::string& key);
// While the drive is tested: "<current test>, <whole percent> percent", and ", paused" while it is;
// else empty.
QString accessibleValue(const TestCenter& tests, const std::string& key);

// The row's context menu.
struct ContextItem {
    enum class Kind { checkNow, rename, divider, forget };
    Kind kind = Kind::divider;
    QString title;
    bool enabled = true;
    bool destructive = false;
    bool operator==(const ContextItem&) const = default;
};
std::vector<ContextItem> contextMenu(const DriveList& list, const std::string& key);

}  // namespace SidebarRules

}  // namespace halvora
