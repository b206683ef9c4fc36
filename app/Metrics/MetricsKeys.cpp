// SPDX-License-Identifier: GPL-3.0-or-later
#include "Metrics/MetricsKeys.hpp"

#include <set>

#include "Metrics/MetricsHistory.hpp"
#include "Model/VerdictRules.hpp"

namespace halvora::Metrics {

namespace {

// A drive without a serial number was once kept under its model and kernel name: what the data
// folder holds under that key is its own, once, where nothing is kept under its key yet.
template <class T>
bool moveFormer(Kept<T>& kept, const std::string& former, const std::string& key) {
    if (kept.byDrive.count(key)) return false;
    // Taking the node out removes the former entry and carries its value over without a copy. The
    // insert below can't meet a duplicate, since the check above found nothing under the new key.
    auto found = kept.byDrive.extract(former);
    if (!found) return false;
    found.key() = key;
    kept.byDrive.insert(std::move(found));
    return true;
}

}  // namespace

void takeFormerKeys(DataFolder& data, const std::vector<Drive>& listed, double now,
                    std::map<std::string, double>& forgotten, Problems& problems) {
    std::set<std::string> keys;
    // The set is filled before anything moves, because a former key may belong to a drive further
    // down the list.
    for (const Drive& drive : listed) keys.insert(drive.key);
    for (const Drive& drive : listed) {
        const std::optional<std::string> former = drive.former_key();
        // A former key that is another listed drive's own stays that drive's.
        if (!former || keys.count(*former)) continue;
        // Each move gets its own variable: joined in one condition with ||, the first success
        // would skip the others and leave their entries under the former key.
        const bool seen = moveFormer(data.seen, *former, drive.key);
        const bool last = moveFormer(data.last, *former, drive.key);
        const bool unreadable = moveFormer(data.unreadable, *former, drive.key);
        // The old key is gone for good: said forgotten, so no rule holds it as a lost drive.
        if (seen) forgotten[*former] = now;
        if (seen || last || unreadable)
            problems.insert(QStringLiteral("Halvora now keys the drive ") + said(drive.model) + QStringLiteral(" (") +
                            said(drive.id) + QStringLiteral(") as ") + said(drive.key) +
                            QStringLiteral(", which stays with it when the "
                                           "kernel renames its disks, in place of ") +
                            said(*former) + QStringLiteral("; what it kept of it moved along."));
    }
}

// Keeps the drives that VerdictRules::lists accepts, in their order, and gives each the key
// twin_key settles on from its twins and from what is already kept.
std::vector<Drive> uniqueKeys(const std::vector<Drive>& listed, DataFolder& data, bool& historyFailed,
                              std::size_t& collisions, Problems& problems) {
    std::vector<Drive> out;
    for (const Drive& drive : listed)
        if (VerdictRules::lists(drive)) out.push_back(drive);
    // The two optionals differ: an outer none means nothing is kept under the key, an inner none
    // that something is, but without a place. The history answers only when the seen drives were
    // reset.
    const auto kept = [&](const std::string& key) -> std::optional<std::optional<std::string>> {
        if (!data.seen.reset) {
            const auto seen = data.seen.byDrive.find(key);
            if (seen == data.seen.byDrive.end()) return std::nullopt;
            return seen->second.place ? seen->second.place : std::optional<std::string>(seen->second.device);
        }
        const auto& history = historyDrives(data, historyFailed);
        const auto line = history.find(key);
        if (line == history.end()) return std::nullopt;
        return line->second.place;
    };
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const Drive& drive = out[i];
        std::vector<std::string> before, after;
        // With three drives sharing a key, the middle one gets one entry in before and one in
        // after, so twins is 3; a drive alone gets 1.
        for (std::size_t j = 0; j < out.size(); ++j)
            if (j != i && out[j].key == drive.key) (j < i ? before : after).push_back(out[j].apart());
        const std::size_t twins = before.size() + after.size() + 1;
        std::string key = zelvar::model::twin_key(drive.key, drive.apart(), before, after, kept);
        if (key != drive.key && twins > 1) {
            ++collisions;
            // The collision is counted on every run, but said only while nothing is kept under the
            // new key.
            if (!kept(key))
                problems.insert(QStringLiteral("Halvora lists ") + QString::number(twins) +
                                QStringLiteral(" drives with the key ") + said(drive.key) +
                                QStringLiteral(" (cloned drives, or an enclosure that reports one serial number): it "
                                               "exports the one on ") +
                                said(drive.id) + QStringLiteral(" as ") + said(key) + QStringLiteral("."));
        }
        keys.push_back(std::move(key));
    }
    // The new keys wait until here because the loop compares the listed ones: changing the first
    // of three twins early would leave the second counting 2.
    for (std::size_t i = 0; i < out.size(); ++i) out[i].key = std::move(keys[i]);
    return out;
}

}  // namespace halvora::Metrics
