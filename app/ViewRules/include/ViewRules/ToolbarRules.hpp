// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of the main window's toolbar and its drive menu, as plain functions of the stores'
// state (no widgets): which buttons show, their titles, enabling and help texts, and the items of
// the drive menu. Recomputed from the stores on every change; main thread.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace halvora {

class DriveStore;
class StorageCenter;
class TestCenter;

namespace ToolbarRules {

struct Button {
    QString title;
    QString symbol;
    bool shown = true;
    bool enabled = true;
    QString help;
    bool operator==(const Button&) const = default;
};

// With System Data selected only `scanAgain` shows; otherwise Check Now, Eject (only for a
// connected external drive), the primary Run Tests… / Show Test button and the drive menu.
struct Toolbar {
    bool systemData = false;
    Button scanAgain;
    Button checkNow;
    Button eject;
    Button runTests;
    std::optional<std::string> menuKey;  // the drive menu's drive: the selection
};

// `selection` is the window's: a drive's key, System Data or none.
Toolbar toolbar(const DriveStore& store, const std::optional<std::string>& selection, const TestCenter& tests,
                const StorageCenter& storage);

// One entry of the drive menu.
struct MenuItem {
    enum class Kind { rename, exportReport, divider, notifications, forget };
    Kind kind = Kind::divider;
    QString title;
    bool checked = false;      // the notifications toggle
    bool destructive = false;  // Forget Drive…
    bool operator==(const MenuItem&) const = default;
};

// The drive menu for a key: none without one; Forget Drive… only when no connected drive has it.
std::vector<MenuItem> moreMenu(const DriveStore& store, const std::optional<std::string>& key);

inline constexpr char16_t kMoreHelp[] = u"More";

}  // namespace ToolbarRules

}  // namespace halvora
