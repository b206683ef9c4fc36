// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of the main window, as plain functions of the stores' state (no widgets): which page
// its right column shows, its title and subtitle, the Forget confirmation's title, the bus word of
// a drive, and how a text from outside (a drive's name) is made safe to show inside a line of our
// own. They read the stores, so they run on the main thread.
//
// Texts from outside: a name may hold line breaks or bidirectional formatting characters (marks,
// embeddings, overrides, isolates). `embedded` puts it on one line and, only when it holds such
// characters, wraps it in an isolate (U+2068 … U+2069), so it cannot reorder the words around it;
// every other name stays byte for byte as it is.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

#include "Bridge/StorageRecords.hpp"

namespace halvora {

class DriveStore;

namespace MainWindowRules {

// The selection's value for the System Data page.
inline constexpr std::string_view kSystemData = "system-data";

// A text from outside on one line: each line or paragraph break (CR LF counting as one) is a blank.
QString oneLine(const QString& text);
// A text from outside for a composed line: on one line, and isolated when it holds bidirectional
// formatting characters.
QString embedded(const QString& text);

// What the right column shows; the first rule that holds.
enum class PageKind {
    systemData,     // "system-data" is selected
    engineProblem,  // the engine did not start: "Drives can’t be read"
    drive,          // a drive with a record or a connected drive is selected
    chooseDrive,    // drives are connected, none of them selected
    noDrives,       // nothing to show
};

struct Page {
    PageKind kind = PageKind::noDrives;
    std::string key;  // the selected drive, for `drive`
    bool operator==(const Page&) const = default;
};

// `selection` is the window's: a drive's key, kSystemData or none.
Page page(const DriveStore& store, const std::optional<std::string>& selection);

// The empty state of a page that shows one (all but `systemData` and `drive`).
struct EmptyState {
    QString title;
    QString message;
    QString symbol;
    bool operator==(const EmptyState&) const = default;
};
EmptyState emptyState(PageKind kind, const std::optional<QString>& engineProblem);

// "Internal" for an internal drive, else its interface label.
QString busWord(bool isInternal, const std::string& interfaceLabel);

// The window's title: "System Data", the selected drive's name, or "Halvora".
QString title(const DriveStore& store, const std::optional<std::string>& selection);
// The title the window manager shows (the task bar, the window switcher): the title followed by
// " — Halvora", or "Halvora" alone when nothing is shown.
QString windowTitle(const DriveStore& store, const std::optional<std::string>& selection);
// The window's subtitle: the measured volume's name (or "This computer") for System Data, the bus
// word and capacity of the selected drive, else empty.
QString subtitle(const DriveStore& store, const std::optional<std::string>& selection,
                 const std::optional<StorageReport>& storage);
// The sidebar's width in a window whose split is `available` wide, for rows that need `need` to
// show their whole names: that need, no less than the ideal width nor more than the widest, as
// far as the detail column keeps kDetailRoomy; a window too narrow for that keeps the ideal.
inline constexpr int kSidebarIdeal = 232;
inline constexpr int kSidebarMax = 300;
inline constexpr int kDetailRoomy = 700;
int sidebarWidth(int available, int need);

// "Forget “<name>”?" for the drive awaiting confirmation.
QString forgetTitle(const DriveStore& store, const std::optional<std::string>& key);
inline constexpr char16_t kForgetMessage[] = u"Its history and its test results are deleted.";

}  // namespace MainWindowRules

}  // namespace halvora
