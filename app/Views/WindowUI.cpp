// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/WindowUI.hpp"

#include <algorithm>
#include <cstdint>

#include "Model/Background.hpp"
#include "Model/DriveStore.hpp"
#include "Model/TestCenter.hpp"

namespace halvora {

// Holds what one window shows: the selected drive, the page tab, the open sheet and the drive
// about to be forgotten. Each setter stores its value and signals only when it changed, so views
// can follow the signals and setting the same value again is harmless. The drive store's signals
// keep the selection filled, and select() and runTests() work through the same setters.
QString WindowUI::Sheet::identity() const {
    const char* prefix = "tests-";
    if (kind == Kind::rename) prefix = "rename-";
    if (kind == Kind::results) prefix = "results-";
    return QLatin1String(prefix) + QString::fromStdString(key);
}

WindowUI::WindowUI(DriveStore& drives, TestCenter& tests, QObject* parent)
    : QObject(parent), drives_(drives), tests_(tests) {
    // Picks a first drive once drives are listed, preferring an internal one; an existing
    // selection is left alone.
    connect(&drives, &DriveStore::listed, this, [this] {
        if (selection_) return;
        const auto& all = drives_.drives();
        const auto internal = std::find_if(all.begin(), all.end(), [](const Drive& d) { return d.internal; });
        if (internal != all.end())
            setSelection(internal->key);
        else if (!all.empty())
            setSelection(all.front().key);
    });
    // Acts only if the forgotten drive was the selected one, then moves to the first remaining
    // key, or to no selection.
    connect(&drives, &DriveStore::forgotten, this, [this](const std::string& key) {
        if (selection_ != key) return;
        const auto keys = drives_.list().orderedKeys();
        setSelection(keys.empty() ? std::nullopt : std::optional<std::string>(keys.front()));
    });
}

void WindowUI::setSheet(std::optional<Sheet> sheet) {
    if (assignChanged(sheet_, std::move(sheet))) emit sheetChanged();
}

void WindowUI::setForgetting(std::optional<std::string> key) {
    if (assignChanged(forgetting_, std::move(key))) emit forgettingChanged();
}

void WindowUI::setSelection(std::optional<std::string> selection) {
    if (assignChanged(selection_, std::move(selection))) emit selectionChanged();
}

void WindowUI::setTab(PageTab tab) {
    if (assignChanged(tab_, tab)) emit tabChanged();
}

// Moves by offset through the ordered keys and stops at the ends instead of wrapping: with three
// keys, +1 from index 2 stays at 2. A missing or unknown selection counts as index 0.
void WindowUI::select(int offset) {
    const auto keys = drives_.list().orderedKeys();
    if (keys.empty()) return;
    std::int64_t position = 0;
    if (selection_) {
        const auto it = std::find(keys.begin(), keys.end(), *selection_);
        if (it != keys.end()) position = it - keys.begin();
    }
    const std::int64_t last = static_cast<std::int64_t>(keys.size()) - 1;
    const std::int64_t target = std::clamp<std::int64_t>(position + offset, 0, last);
    setSelection(keys[static_cast<std::size_t>(target)]);
}

// An unfinished run takes precedence over the selection: its drive is selected and its sheet
// opened. Otherwise the sheet opens for the selected drive, provided the store finds it.
void WindowUI::runTests() {
    if (const auto& run = tests_.run(); run && !run->finished) {
        const std::string key = run->driveKey;
        setSelection(key);
        tests_.setSheetOpen(true);
        setSheet(Sheet::tests(key));
        return;
    }
    if (selection_ && drives_.drive(selection_)) setSheet(Sheet::tests(*selection_));
}

}  // namespace halvora

#include "Views/moc_WindowUI.cpp"
