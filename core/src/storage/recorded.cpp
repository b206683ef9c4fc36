// SPDX-License-Identifier: GPL-3.0-or-later
// The recorded Mac's catalog, and the completion of recorded reports.
#include "storage/recorded_reports.hpp"

#include <algorithm>

#include "storage/fsutil.hpp"
#include "storage/rules.hpp"

namespace zelvar::storage {

namespace recorded {

namespace {

using CM = CleanMethod;
using S = Safety;
using K = CategoryKind;
using G = GroupKind;
using catalog::Guard;
using catalog::Row;

// What the recorded Mac keeps for itself in its app data and caches: its apps' and services' own
// folders, left alone in the demo as they were there.
constexpr std::string_view kMacSystemNames[] = {
    "AddressBook", "CallHistoryDB", "CallHistoryTransactions", "CloudDocs", "CrashReporter", "DifferentialPrivacy",
    "FileProvider", "Knowledge", "MobileSync", "SyncServices", "iCloud", "icdd", "networkserviced",
    "AppleMediaServices", "Animoji", "accountsd", "FaceTime", "Dock", "App Store", "Mail", "Safari", "Photos",
    "CloudKit", "GameKit", "familycircled", "identityservicesd", "Siri", "Spotlight", "Shortcuts",
    "TrustedPeersHelper", "AppleIntelligence", "Wallpaper", "Apple"};

// Tells whether an item belongs to the recorded Mac itself, so that fixture_report won't offer it
// for cleaning. It judges by the item's name alone, and only in rows guarded by DesktopNames or
// Caches, such as the app data and app caches rows above; in other rows a folder with one of these
// names is judged like the rest.
bool mac_system_item(const Row& row, const Item& item) {
    if (row.traits.guard != Guard::DesktopNames && row.traits.guard != Guard::Caches) return false;
    // An item without a path has no folder name to compare, so it is never held back here.
    if (!item.path) return false;
    const std::string name = name_of(*item.path);
    // The trailing dot matters: "com.apple.Safari" matches, while "com.applepie.app" doesn't.
    if (name.starts_with("com.apple.") || name.starts_with("group.com.apple.")) return true;
    // The list is compared by whole name and with case, so "Mail" is held back while "Mailbox" and
    // "mail" aren't. A new entry must be spelled exactly as the folder is.
    return std::find(std::begin(kMacSystemNames), std::end(kMacSystemNames), name) != std::end(kMacSystemNames);
}

// A kind and a group only the recorded Mac has, by the words it gave them.
CategoryId mac(std::string_view id) { return CategoryId::from_word(id); }
CategoryGroup mac_group(std::string_view group) { return CategoryGroup::from_word(group); }

// The categories of the Mac the demo was recorded on, as they read there; those that read there
// as on Linux (the Android SDK, the Trash) are the catalog's own.
const std::vector<Row> kMacRows = {
    {mac("time_machine_snapshots"), "Local Time Machine snapshots",
     "Time Machine saves hourly snapshots on this computer while the backup disk isn\u2019t connected, so you can "
     "restore recent files.",
     mac_group("snapshots"), S::Safe,
     "The system deletes them on its own when space runs low. You lose those restore points.",
     "The system doesn\u2019t tell apps how much each snapshot holds; their space is part of Purgeable space.",
     CM::Tool, false, "Delete Snapshots", "Your backups on the Time Machine disk aren\u2019t touched.", nullptr,
     nullptr, nullptr, {.noun = "snapshot"}},
    {mac("apfs_snapshots"), "Other snapshots of the startup disk",
     "Snapshots made by a backup app or a system update. They keep deleted files on the disk until they go.",
     mac_group("snapshots"), S::Review, "The app that made them may still need them. Delete them in that app.",
     "The system doesn\u2019t tell apps how much each snapshot holds.", std::nullopt, false, nullptr, nullptr, nullptr,
     nullptr, nullptr, {.noun = "snapshot"}},
    {mac("ios_backups"), "iPhone and iPad backups", "Backups of your iPhone, iPad or iPod made on this computer.",
     mac_group("backups"), S::Review,
     "It may be a device\u2019s only backup. Keep the newest backup of each device you still use.", nullptr,
     CM::TrashItems, true, "Move to Trash", nullptr, nullptr, nullptr, nullptr, {.noun = "backup"}},
    {mac("xcode_derived_data"), "Xcode build files", "Build products and indexes Xcode keeps in DerivedData.",
     G::Developer, S::Rebuilds, "Xcode builds them again the next time you build; that first build takes longer.",
     nullptr, CM::DeleteItems, false, "Delete Build Files", "Quit Xcode first.", nullptr, nullptr, nullptr},
    {mac("xcode_archives"), "Xcode archives",
     "Builds you archived for the App Store or testers, with the symbols that make their crash reports readable.",
     G::Developer, S::Review, "Keep the archives of versions people still use: you need them to read crash reports.",
     nullptr, CM::TrashItems, true, "Move to Trash", nullptr, nullptr, nullptr, nullptr, {.noun = "archive"}},
    {mac("xcode_device_support"), "Device support files",
     "Debug symbols Xcode copied from each iPhone, iPad or Apple Watch version you connected.", G::Developer,
     S::Rebuilds, "Xcode copies them again when you connect a device with that version.", nullptr, CM::DeleteItems,
     false, "Delete Device Support Files", nullptr, nullptr, nullptr, nullptr},
    {mac("simulator_caches"), "Simulator caches", "Caches the iOS Simulator makes to start simulated devices faster.",
     G::Developer, S::Rebuilds, "The Simulator makes them again when it needs them.", nullptr, CM::DeleteContents,
     false, "Delete Simulator Caches", "Quit the Simulator first.", nullptr, nullptr, nullptr},
    {mac("simulators_unavailable"), "Unavailable simulators",
     "Simulators for iOS versions that aren\u2019t installed any more, so they can\u2019t run.", G::Developer, S::Safe,
     "They can\u2019t start without their iOS version. Xcode\u2019s own tool removes them.", nullptr, CM::Tool, false,
     "Delete Unavailable Simulators", "Runs \u201cxcrun simctl delete unavailable\u201d.", nullptr, nullptr, nullptr,
     {.guard = Guard::WholeTool, .noun = "simulator"}},
    {mac("simulator_devices"), "Simulators",
     "Simulated iPhones and iPads Xcode made, with the apps and data installed in them.", G::Developer, S::Review,
     "Apps and data inside a simulator are lost; Xcode can make a new one.",
     "Simulators share files with each other (APFS clones), so deleting one frees less.", CM::Tool, true,
     "Delete Simulators", "Runs \u201cxcrun simctl delete\u201d for each one you choose.", nullptr, nullptr, nullptr,
     {.noun = "simulator"}},
    {K::Containers, "Docker and other container tools",
     "Disk images of the Linux virtual machines that run your containers, with their images and volumes.", G::Developer,
     S::Review, "Deleting a disk image loses every container, image and volume in it. Clean up with the tool instead.",
     nullptr, std::nullopt, false, nullptr, nullptr, "Copy Clean-up Command", "docker system prune", nullptr},
    {K::PackageCaches, "Developer package caches",
     "Packages Homebrew, npm, pip, Cargo and other tools downloaded, kept so installs are faster.", G::Developer,
     S::Rebuilds, "They download again when a project needs them.", nullptr, CM::DeleteContents, false,
     "Delete Package Caches", "Don\u2019t run installs or builds while they\u2019re deleted.", nullptr, nullptr,
     nullptr, {.guard = Guard::PackageStore, .yours = "your package caches"}},
    {K::UserCaches, "App caches", "Files apps keep in Library \u203a Caches so they start and load faster.", G::Caches,
     S::Rebuilds, "Apps download or make them again when needed.", nullptr, CM::DeleteContents, false, "Delete Caches",
     "Quit apps first: open apps may rebuild their caches at once. Caches the system uses are left alone.", nullptr,
     nullptr, nullptr, {.guard = Guard::Caches, .yours = "your app caches"}},
    {K::Logs, "Logs and crash reports",
     "Records of what apps did, and reports of their crashes, in Library \u203a Logs.", G::Caches, S::Safe,
     "Only useful for troubleshooting; apps start new ones.", nullptr, CM::DeleteContents, false, "Delete Logs",
     nullptr, nullptr, nullptr, nullptr, {.yours = "your app logs"}},
    {K::Installers, "Installers and device updates",
     "macOS installers and iPhone or iPad software updates you downloaded.", G::Files, S::Review,
     "A macOS installer can make a bootable USB drive; keep it only if you need that. Updates download again when "
     "needed.",
     nullptr, CM::TrashItems, true, "Move to Trash", nullptr, nullptr, nullptr, nullptr, {.noun = "file"}},
    {K::Mail, "Mail attachments", "Attachments Mail keeps with your messages, and copies of attachments you opened.",
     G::Files, S::Review,
     "Mail needs the ones kept with messages. Remove those in Mail: Message \u203a Remove Attachments.", nullptr,
     CM::TrashItems, true, "Move to Trash", nullptr, nullptr, nullptr, nullptr, {.guard = Guard::Mail}},
    {mac("messages"), "Messages attachments", "Photos, videos and files from your conversations.", G::Files, S::Review,
     "Deleting files here leaves broken messages. Remove them in Settings \u203a General \u203a Storage \u203a "
     "Messages.",
     nullptr, std::nullopt, false, nullptr, nullptr, "Open Storage Settings", nullptr,
     "x-apple.systempreferences:com.apple.settings.Storage"},
    {K::AppData, "App data",
     "Data apps keep in Library \u203a Application Support: game files, offline libraries, databases and settings.",
     G::Apps, S::Review, "Apps need it. Remove it from inside the app, or after uninstalling the app.", nullptr,
     CM::TrashItems, true, "Move to Trash", "Quit the app first.", nullptr, nullptr, nullptr,
     {.guard = Guard::DesktopNames}},
    {K::DeveloperTools, "Developer tools",
     "Apple\u2019s Command Line Tools and simulator runtimes, installed for every user of this computer.", G::System,
     S::System, "Homebrew and Xcode need them. Remove simulator runtimes in Xcode \u203a Settings \u203a Components.",
     nullptr, std::nullopt, false, nullptr, nullptr, nullptr, nullptr, nullptr},
    {K::SwapSleep, "Swap and sleep image",
     "Memory the system moved to the disk while apps needed more, and the copy of memory it keeps for deep sleep.",
     G::System, S::System, "Managed by the system. Swap shrinks after a restart.", nullptr, std::nullopt, false,
     nullptr, nullptr, nullptr, nullptr, nullptr},
    {mac("macos_volumes"), "macOS support volumes",
     "Startup, recovery and update files the system keeps on their own volumes of the disk.", G::System, S::System,
     "Managed by the system.", nullptr, std::nullopt, false, nullptr, nullptr, nullptr, nullptr, nullptr},
    {K::Temporary, "Temporary files", "Files apps and the system use while they run, in folders kept for them.",
     G::System, S::System, "Managed by the system. Most are cleared when you restart.", nullptr, std::nullopt, false,
     nullptr, nullptr, nullptr, nullptr, nullptr},
    {mac("purgeable"), "Purgeable space",
     "Space the system can free on its own when an app needs it: local snapshots, copies of iCloud files, some caches. "
     "It overlaps the categories above, so it isn\u2019t added to the total.",
     G::System, S::System, "Managed by the system; it frees this space when needed.",
     "The system estimates it, and it changes as it frees space.", std::nullopt, false, nullptr, nullptr, nullptr,
     nullptr, nullptr, {.counted = false}},
    {K::Other, "Other files in Library folders",
     "Not explained: files in Library folders that don\u2019t belong to a category above.", G::Other, S::Review,
     "Halvora doesn\u2019t know what these are. Look before you delete anything here.", nullptr, std::nullopt, false,
     nullptr, nullptr, nullptr, nullptr, nullptr, {.remainder = true}},
};

}  // namespace

// Finds the row that describes a category as the Mac showed it. The pointer leads into a table
// that isn't changed after start-up, so callers may keep it, but they must check it for null: the
// id may be in neither table.
const catalog::Row* mac_row(const CategoryId& id) {
    // The Mac's table is searched first, so for a kind that both tables hold, such as one with its
    // own Library wording here, the Mac's text wins over the catalog's.
    for (const auto& r : kMacRows)
        if (r.id == id) return &r;
    return catalog::find_row(id);
}

// One item under one of the five top folders is enough to mark the whole report as a Mac's. Items
// without a path don't count, so a report holding nothing but such items, for example snapshots
// known by title, gives false.
bool of_a_mac(const StorageReport& report) {
    for (const auto& c : report.categories)
        for (const auto& item : c.items)
            if (item.path)
                for (const char* mac : {"/Users", "/Library", "/Applications", "/System", "/private"})
                    if (path_within(*item.path, mac)) return true;
    return false;
}

// Only builds text and touches no disk. The result lies under /Users, so an item carrying it makes
// of_a_mac answer true for its report.
std::string trashed_path(std::string_view title) { return "/Users/demo/.Trash/" + std::string(title); }

}  // namespace recorded

// Completes a recorded report in a fixed order: choose each category's row, fill in its wording,
// judge its items, then order and total them, and finish the report as a whole. The report is
// taken by value, so the work happens on this function's own copy and the result has to be taken
// from the return value.
StorageReport fixture_report(StorageReport report) {
    // Decided once from the whole report, before the loop, so a category whose items have no paths
    // still gets the Mac's wording when another category shows Mac paths.
    const bool mac = recorded::of_a_mac(report);
    for (auto& c : report.categories) {
        // A kind a Linux computer doesn't hold reads as it did on the Mac, wherever it was recorded.
        const catalog::Row* row = mac ? recorded::mac_row(c.id) : catalog::find_row(c.id);
        // For example, "ios_backups" in a report without Mac paths still finds its row here. If
        // this finds nothing either, the category keeps its recorded wording and flags, but its
        // items are still sorted and totalled below.
        if (!row) row = recorded::mac_row(c.id);
        if (row) {
            // A recorded title or explanation wins and the row only fills a gap. The group, safety
            // and safety reason below are overwritten instead, so they follow the table even if
            // the recording says otherwise.
            if (c.title.empty()) c.title = row->title;
            if (c.explanation.empty()) c.explanation = row->explanation;
            c.group = row->group;
            c.safety = row->safety;
            c.safety_reason = row->safety_reason;
            // Derived from the row's safety, the same value just stored, so the label and the
            // level can't disagree.
            c.safety_title = safety_title(row->safety);
            // As its row behaves (the Mac's purgeable space overlaps the others, so it doesn't count).
            carry_traits(*row, c);
            // A reason is added only to a category already marked approximate, and a recorded
            // reason stays. A row without one of its own, such as "ios_backups", falls back to the
            // shared sentence.
            if (c.approximate && !c.approximate_reason)
                c.approximate_reason = row->approximate_reason ? row->approximate_reason : catalog::kSharedReason;
            const bool tool = row->method == CleanMethod::Tool;
            bool any_cleanable = false;
            std::uint64_t kept = 0;
            for (auto& item : c.items) {
                // A zero is taken as not recorded: an item of 500 bytes with 0 reclaimable becomes
                // 500, while a recorded 200 stays 200. An item of unknown size is left alone,
                // since its size can't stand for what a clean would free.
                if (item.reclaimable == 0 && item.size_known) item.reclaimable = item.size;
                // The path comes first because two items can share a title. Both this and the
                // reclaimable size are filled in before the copy below, so the judgement sees the
                // completed item.
                if (item.id.empty()) item.id = item.path ? *item.path : item.title;
                // The judgement runs on a copy because the command is changed for it. The item in
                // the report keeps its recorded command, whatever happens to the copy.
                Item judged = item;
                judged.command.clear();
                // A recorded command has no say in the judgement: the copy's is empty, except in a
                // Tool row, where it is this one word.
                if (tool) judged.command = {"fixture"};
                // An item without a path can't be a system place, so it skips this check.
                const bool system = item.path && is_system_place(*item.path, SystemPlaces{});
                // Adds up system places only. Items held back by mac_system_item alone aren't in
                // this sum, though they are not cleanable either.
                if (system) kept += item.size;
                // All three tests must agree. The name test applies to Mac reports only, so a
                // cache folder called "Mail" in another report isn't refused for its name. In a
                // Mac report "com.apple.Safari" among the app caches is refused even if cleanable
                // would allow it.
                item.cleanable = cleanable(*row, judged) && !system && !(mac && recorded::mac_system_item(*row, item));
                any_cleanable = any_cleanable || item.cleanable;
            }
            // Two system places of 300 and 200 bytes give a kept size of 500. When nothing was
            // kept, or the row is a System one as a whole, the field stays as it was recorded.
            if (kept > 0 && row->safety != Safety::System) c.kept_size = kept;
            // The clean details are set only when at least one item can be cleaned, so they aren't
            // added to a category with nothing to choose. The manage details below don't depend on
            // the items and are set for every category with a row.
            if (any_cleanable) c.clean = clean_info(*row);
            c.manage = manage(*row);
        }
        // Together with the next step this puts cleanable items first, each part from largest to
        // smallest and ties in recorded order. Sizes 9 (cleanable), 7, 5 and 3 (cleanable) become
        // 9, 3, 7, 5. The partition must come second and be stable: sorting afterwards would mix
        // the two parts again. Both need the flags set in the loop above.
        std::stable_sort(c.items.begin(), c.items.end(), [](const Item& a, const Item& b) { return a.size > b.size; });
        std::stable_partition(c.items.begin(), c.items.end(), [](const Item& i) { return i.cleanable; });
        c.item_count = c.items.size();
        std::uint64_t size = 0, reclaimable = 0;
        for (const auto& item : c.items) {
            size += item.size;
            // Counts every item, cleanable or not, with the sizes filled in above where a row was
            // found.
            reclaimable += item.reclaimable;
        }
        // A recorded total is kept even where the items add up to something else; only a total of
        // 0 is replaced. With items of 300 and 200, a recorded 1000 stays 1000 and a 0 becomes
        // 500. The reclaimable total has no such exception and is replaced each time.
        if (c.size == 0) c.size = size;
        c.reclaimable = reclaimable;
        count_cleanable(c);
        // An unreadable category gets the note and keeps its recorded size_known, even if the
        // sizes of its listed items are all known.
        if (c.status == Status::Unreadable) {
            c.status_note = "Needs read permission to measure.";
        } else if (std::all_of(c.items.begin(), c.items.end(), [](const Item& i) { return i.size_known; })) {
            // The flag is only ever raised: one item of unknown size leaves it as recorded. A
            // category without items passes the test too, so its size counts as known.
            c.size_known = true;
        }
    }
    report.fixture = true;
    // Comes last because it works on the whole report: a step that changes categories, items or
    // totals belongs above it. The fixture mark is set first, so it is already there when finish
    // runs.
    finish(report);
    return report;
}

}  // namespace zelvar::storage
