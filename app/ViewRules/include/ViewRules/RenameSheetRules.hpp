// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of the rename sheet, as plain functions of the drive store (no widgets): the subtitle,
// the note under the name field and the name the field starts with.
#pragma once

#include <QString>
#include <optional>
#include <string>

namespace halvora {

class DriveStore;

namespace RenameSheetRules {

inline constexpr char16_t kTitle[] = u"Rename Drive";
inline constexpr char16_t kPlaceholder[] = u"Name";
inline constexpr int kWidth = 460;
inline constexpr int kMaxContentHeight = 600;

// The model of the drive's record; none without a record.
std::optional<QString> subtitle(const DriveStore& store, const std::string& key);
// "Your name replaces the model everywhere; …Leave it empty to use “<automatic name>”."
QString note(const DriveStore& store, const std::string& key);
// The record's own name, else the drive's display name (then its automatic name).
QString initialName(const DriveStore& store, const std::string& key);

}  // namespace RenameSheetRules

}  // namespace halvora
