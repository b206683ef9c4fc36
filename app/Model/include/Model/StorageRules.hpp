// SPDX-License-Identifier: GPL-3.0-or-later
// The rules and the wording of the System Data page: what a clean takes, the breakdown bar and
// its sentence, sizes, button labels, the clean confirmation, the result line and the meta lines.
// Pure functions of the storage records; callable from any thread.
#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Bridge/StorageRecords.hpp"

namespace halvora {

// The text with its first character lower-cased, unless it begins with a name that keeps its
// capital ("Xcode", "Docker", "Android", "Mail", "Messages", "Trash", "iPhone", "Time").
QString lowercasedFirst(const QString& text);

namespace StorageRules {

// Item ids the user ticked in one category.
using Chosen = std::set<std::string>;

// A clean awaiting confirmation: the category as it was in the report and the items it takes, in
// the category's order; never empty. Identified by the category's id.
struct Plan {
    StorageCategory category;
    std::vector<StorageItem> items;

    const StorageCategoryId& id() const { return category.id; }
    bool operator==(const Plan&) const = default;
};

// The standard colours of the breakdown bar; the views map them to the platform's.
enum class SegmentColor { green, teal, orange, slate, gray, tertiaryLabel };

// One part of the breakdown bar, identified by `id`.
struct Segment {
    QString id;
    QString title;
    std::int64_t bytes = 0;
    SegmentColor color = SegmentColor::gray;
    QString glyph;

    bool operator==(const Segment&) const = default;
};

std::optional<Plan> plan(const StorageCategory& category, const Chosen& chosen);
// The breakdown bar's parts: each safety class's bytes, less what the system or another account
// keeps in its categories, which is counted apart ("Kept by the system"); then what isn't explained.
std::vector<Segment> segments(const StorageReport& report);
// What the system or another account keeps in a category (the engine's count, at most its size);
// the report's sum of it.
std::int64_t keptSize(const StorageCategory& category);
std::int64_t keptTotal(const StorageReport& report);
// Whether all a category holds is kept by the system or another account: the breakdown counts it
// apart, and its row says so in the same words.
bool keptWhole(const StorageCategory& category);
// The symbol of what is kept, in the breakdown's legend and on such a row.
inline constexpr const char* kKeptGlyph = "gearshape.circle.fill";
// The category's safety in words: "Kept by the system" for one kept whole, else its class's title.
QString safetyTitle(const StorageCategory& category);
QString summary(const StorageReport& report);
QString size(const StorageCategory& category);
QString noun(const StorageCategory& category);
// How many of all its items a clean may remove, and their bytes: the engine's counts, else those
// of the items listed.
std::int64_t cleanableCount(const StorageCategory& category);
std::int64_t cleanableSize(const StorageCategory& category);
// Whether the category holds items a clean leaves (the system's, the desktop's, another user's)
// beside items it may remove.
bool holdsOthers(const StorageCategory& category);
// What a clean of the category takes, in words: "your app logs" where it also holds what the clean
// leaves and has words of its own for the rest, else its title (first letter lower-cased); none
// where it holds what the clean leaves and has no such words.
std::optional<QString> cleanedWhat(const StorageCategory& category);
// "2 of 11 items can be cleaned here" where some can't, else "11 items"; none without items.
std::optional<QString> countLine(const StorageCategory& category);
std::optional<QString> cleanDisabledReason(const StorageCategory& category, const Chosen& chosen);
QString cleanButton(const StorageCategory& category, const Chosen& chosen);
QString confirmTitle(const Plan& plan);
QString confirmButton(const Plan& plan);
QString confirmSentence(const Plan& plan);
QString resultLine(const StorageCleanResult& result, const QString& title);
QString itemMeta(const StorageItem& item);
// The parts itemMeta joins: the detail (a name, when there is one) first.
QStringList itemMetaParts(const StorageItem& item);
QString metaLine(const StorageReport& report, const QDateTime& now);
// The parts metaLine joins: the volume's name first.
QStringList metaLineParts(const StorageReport& report, const QDateTime& now);

}  // namespace StorageRules

}  // namespace halvora
