// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewRules/RenameSheetRules.hpp"

#include "Model/DriveStore.hpp"
#include "ViewRules/MainWindowRules.hpp"

namespace halvora::RenameSheetRules {

// A key with no record gives nullopt, which a caller can tell apart from a record whose model is
// empty.
std::optional<QString> subtitle(const DriveStore& store, const std::string& key) {
    const auto it = store.records().find(key);
    if (it == store.records().end()) return std::nullopt;
    return MainWindowRules::embedded(QString::fromStdString(it->second.model));
}

// With no record autoName stays empty, and the sentence then ends in a bare pair of quotation
// marks.
QString note(const DriveStore& store, const std::string& key) {
    const auto it = store.records().find(key);
    const QString autoName =
        it == store.records().end() ? QString() : MainWindowRules::embedded(QString::fromStdString(it->second.autoName));
    return QStringLiteral(
               "Your name replaces the model everywhere; the model stays in the details. Leave it empty to use \u201C") +
           autoName + QStringLiteral("\u201D.");
}

// A custom name is returned as stored, without the embedded() step the other texts here use.
// Without one, or without a record, store.name(key) decides.
QString initialName(const DriveStore& store, const std::string& key) {
    const auto it = store.records().find(key);
    if (it != store.records().end() && it->second.customName) return QString::fromStdString(*it->second.customName);
    return store.name(key);
}

}  // namespace halvora::RenameSheetRules
