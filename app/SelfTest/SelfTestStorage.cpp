// SPDX-License-Identifier: GPL-3.0-or-later
// The self-test's storage section: the storage rules and cleans on the engine's demo report, then a
// real scan and clean of a small home made in the run's folder.
#include <QDir>
#include <QFile>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "SelfTest/SelfTest.hpp"
#include "Bridge/StorageBridge.hpp"
#include "Model/StorageRules.hpp"
#include "ViewRules/StoragePageRules.hpp"

namespace halvora::SelfTest {

namespace {

namespace fs = std::filesystem;
using StorageRules::Chosen;

// The small home of the real scan, laid out where the analyser looks on this system: an app's
// cache in the cache folder, which the caches category measures and cleans, and the same app's
// settings in the configuration folder, which no category explains. The clean must empty the
// cache folder and leave both folders and the settings be.
struct HomeFile {
    const char* folder;
    const char* name;
    std::size_t size;
};
constexpr HomeFile kCache{".cache/com.example.app", "blob", 200'000};
constexpr HomeFile kSettings{".config/com.example.app", "settings.conf", 10'000};
// How the analyser titles the settings folder among the unexplained files.
constexpr const char* kSettingsTitle = "~/.config/com.example.app";

// Makes the file's folder with its parents and writes its zero bytes; fails naming the path.
void lay(const fs::path& home, const HomeFile& file) {
    const fs::path folder = home / file.folder;
    fs::create_directories(folder);
    const fs::path path = folder / file.name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(file.size, '\0');
    out.close();
    if (!out) throw std::runtime_error("Couldn\u2019t write \u201C" + path.string() + "\u201D");
}

// The demo report: sizes, texts and clean plans the storage rules give, and the demo engine's cleans.
// The engine is given the run's own home, so that the section needs no HOME.
void demoChecks(Checks& c, const RunFolder& folder) {
    c.guard(QStringLiteral("storage demo"), [&] {
        zelvar::json::Object options{{"fixture", "demo"}};
        if (folder.ok()) options.emplace_back("home", folder.file(QStringLiteral("home")));
        StorageEngine demo(options);
        const StorageReport report = demo.scan();
        // The demo is a recorded computer: some of its kinds are known here only by the words it gave them.
        const auto category = [&](std::string_view id) { return categoryIn(report, StorageCategoryId::from_word(id)); };

        c.check(QStringLiteral("storage demo decodes"), report.fixture && report.categories.size() >= 20 &&
                                                            report.categories.back().remainder);
        c.check(QStringLiteral("storage totals add up"),
                report.explained + report.other == report.found_total && report.safe_total > 0);
        c.check(QStringLiteral("purgeable isn\u2019t counted"), [&] {
            const auto purgeable = category("purgeable");
            return purgeable && !purgeable->counted;
        });
        c.check(QStringLiteral("snapshots without sizes say so"), [&] {
            const auto snapshots = category("time_machine_snapshots");
            return snapshots && !snapshots->size_known &&
                   StorageRules::size(*snapshots) == QStringLiteral("3 snapshots");
        });
        c.check(QStringLiteral("locked category"), [&] {
            const auto messages = category("messages");
            return messages && messages->status == StorageStatus::Unreadable &&
                   StorageRules::size(*messages) == QStringLiteral("Not measured");
        });
        c.check(QStringLiteral("approximate sizes say About"), [&] {
            const auto simulators = category("simulator_devices");
            return simulators && StorageRules::size(*simulators).startsWith(QStringLiteral("About "));
        });
        c.check(QStringLiteral("exact sizes don\u2019t"), [&] {
            const auto logs = category("logs");
            return logs && StorageRules::size(*logs) == QStringLiteral("430 MB");
        });
        c.check(QStringLiteral("breakdown has every safety level and the rest"), [&] {
            QStringList ids;
            for (const auto& segment : StorageRules::segments(report)) ids << segment.id;
            return ids == QStringList{"safe", "rebuilds", "review", "system", "other"};
        });
        c.check(QStringLiteral("summary sentence"), [&] {
            const QString summary = StorageRules::summary(report);
            return summary.startsWith(QStringLiteral("About ")) &&
                   summary.endsWith(QStringLiteral("isn\u2019t explained."));
        });

        // A category that cleans chosen items only: iPhone and iPad backups.
        const auto backups = category("ios_backups");
        const std::optional<Chosen> second =
            backups && backups->items.size() >= 2 ? std::optional(Chosen{backups->items[1].id}) : std::nullopt;
        const auto backupPlan = second ? StorageRules::plan(*backups, *second) : std::nullopt;
        c.check(QStringLiteral("review needs a choice"), [&] {
            return backups && !StorageRules::plan(*backups, {}) && StorageRules::cleanDisabledReason(*backups, {});
        });
        c.check(QStringLiteral("review button counts the choice"),
                [&] { return second && StorageRules::cleanButton(*backups, *second) == QStringLiteral("Move 1 to Trash\u2026"); });
        c.check(QStringLiteral("review plan takes only the chosen"), [&] {
            return backupPlan && backupPlan->items.size() == 1 && backupPlan->items[0].title == "iPad";
        });
        c.check(QStringLiteral("trash confirmation"), [&] {
            return backupPlan && StorageRules::confirmTitle(*backupPlan) == QStringLiteral("Move 1 backup to the Trash?") &&
                   StorageRules::confirmButton(*backupPlan) == QStringLiteral("Move to Trash") &&
                   StorageRules::confirmSentence(*backupPlan).contains(QStringLiteral("empty the Trash"));
        });

        c.check(QStringLiteral("don\u2019t delete has no plan"), [&] {
            const auto swap = category("swap_sleep");
            return swap && !StorageRules::plan(*swap, {});
        });

        // A category whose clean deletes the contents: app caches, with a folder the recorded
        // system keeps for itself in it.
        const auto caches = category("user_caches");
        const auto cachePlan = caches ? StorageRules::plan(*caches, {}) : std::nullopt;
        c.check(QStringLiteral("system caches are left out of a clean"), [&] {
            const auto kept = [](const StorageItem& i) { return !i.cleanable; };
            return cachePlan && std::any_of(caches->items.begin(), caches->items.end(), kept) &&
                   std::none_of(cachePlan->items.begin(), cachePlan->items.end(), kept);
        });
        c.check(QStringLiteral("delete confirmation"), [&] {
            if (!cachePlan) return false;
            const QString sentence = StorageRules::confirmSentence(*cachePlan);
            // The caches the system keeps stay, so the title names only the user's.
            return StorageRules::confirmTitle(*cachePlan) == QStringLiteral("Delete your app caches?") &&
                   StorageRules::confirmButton(*cachePlan).startsWith(QStringLiteral("Delete ")) &&
                   !sentence.contains(QStringLiteral("rebuild")) && sentence.startsWith(QStringLiteral("This frees"));
        });

        c.check(QStringLiteral("tool confirmation"), [&] {
            const auto snapshots = category("time_machine_snapshots");
            const auto plan = snapshots ? StorageRules::plan(*snapshots, {}) : std::nullopt;
            return plan && StorageRules::confirmButton(*plan) == QStringLiteral("Delete Snapshots") &&
                   StorageRules::confirmSentence(*plan).startsWith(QStringLiteral("The system doesn\u2019t say"));
        });

        const StorageCleanResult freed = demo.clean(StorageCategoryKind::PackageCaches, {});
        c.check(QStringLiteral("demo clean frees"), [&] {
            return freed.freed > 0 && StorageRules::resultLine(freed, QStringLiteral("Developer package caches"))
                                          .startsWith(QStringLiteral("Freed "));
        });

        const QString stays = QStringLiteral("demo clean stays");
        c.guard(stays, [&] {
            const auto packages = categoryIn(demo.scan(), StorageCategoryKind::PackageCaches);
            c.check(stays, packages && std::none_of(packages->items.begin(), packages->items.end(),
                                                    [](const StorageItem& i) { return i.cleanable; }));
        });

        // The refusal must come from the engine itself; an error of another kind is the section's.
        const QString refused = QStringLiteral("don\u2019t delete is refused");
        try {
            demo.clean(StorageCategoryKind::SwapSleep, {});
            c.check(refused, false);
        } catch (const EngineError& e) {
            c.check(refused, e.refused());
        }
    });
}

// A real scan and clean of a home made for the run.
void homeChecks(Checks& c, const RunFolder& folder) {
    const QString words = QStringLiteral("storage temp home");
    if (!folder.ok()) {
        c.fail(words, folder.problem);
        return;
    }
    c.guard(words, [&] {
        const fs::path home = folder.file(QStringLiteral("home"));
        lay(home, kCache);
        lay(home, kSettings);
        StorageEngine engine(
            zelvar::json::Object{{"home", home.string()}, {"probes", false}, {"full_disk_access", false}});
        const StorageReport report = engine.scan();

        c.check(QStringLiteral("temp home caches measured"), [&] {
            const auto caches = categoryIn(report, StorageCategoryKind::UserCaches);
            return caches && caches->size >= static_cast<std::int64_t>(kCache.size) && !caches->items.empty() &&
                   caches->items.front().title == "com.example.app";
        });
        c.check(QStringLiteral("temp home other"), [&] {
            const auto other = categoryIn(report, StorageCategoryKind::Other);
            return other && std::any_of(other->items.begin(), other->items.end(),
                                        [](const StorageItem& i) { return i.title == kSettingsTitle; });
        });

        const StorageCleanResult cleaned = engine.clean(StorageCategoryKind::UserCaches, {});
        c.check(QStringLiteral("temp home clean"), [&] {
            std::error_code ec;
            return cleaned.freed >= static_cast<std::int64_t>(kCache.size) &&
                   !fs::exists(home / kCache.folder / kCache.name, ec) &&
                   fs::is_directory(home / kCache.folder, ec) &&
                   fs::exists(home / kSettings.folder / kSettings.name, ec);
        });
    });
}

}  // namespace

void storage(Checks& c, const RunFolder& folder) {
    demoChecks(c, folder);
    homeChecks(c, folder);
    c.check(QStringLiteral("only web links are opened"), [] {
        return !StoragePageRules::opensLink(QStringLiteral("settings:privacy")) &&
               StoragePageRules::opensLink(QStringLiteral("https://example.com/help"));
    });
}

}  // namespace halvora::SelfTest
