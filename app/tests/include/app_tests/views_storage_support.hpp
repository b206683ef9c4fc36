// SPDX-License-Identifier: GPL-3.0-or-later
// The System Data views' tests: fresh stores on the engine's demo (or a storage fixture) that a
// widget test or a render test can hold, and small hand-made reports for the awkward cases.
#pragma once

#include <QApplication>
#include <QTest>

#include "Bridge/EngineJSON.hpp"
#include "Views/StoragePage.hpp"
#include "app_tests/stores_support.hpp"

namespace halvora::testing {

// The stores of one test as a member: the demo engine in a private data folder, with the fakes of
// the platform services.
struct StorageStores : StoresTest {
    void TestBody() override {}
    using StoresTest::announcements;
    using StoresTest::drives;
    using StoresTest::pasteboard;
    using StoresTest::services;
    using StoresTest::storage;
    using StoresTest::timers;
    using StoresTest::workspace;

    // Measures now and waits for the report (or the problem).
    void scanNow() {
        bool done = false;
        storage.scan([&] { done = true; });
        EXPECT_TRUE(waitUntil([&] { return done; }));
    }
};

inline StorageItem sampleItem(std::string id, std::string title, std::int64_t size, bool cleanable = true) {
    StorageItem i;
    i.id = std::move(id);
    i.title = std::move(title);
    i.path = "/home/demo/.cache/" + i.id;
    i.size = size;
    i.reclaimable = size;
    i.size_known = true;
    i.cleanable = cleanable;
    return i;
}

inline StorageCategory sampleCategory(std::string id, std::string title, StorageSafety safety, std::int64_t size,
                                      bool perItem = true, bool toTrash = true) {
    StorageCategory c;
    c.id = StorageCategoryId::from_word(id);
    c.title = std::move(title);
    c.explanation = "Files apps keep so that they start faster; they are made again when needed.";
    c.safety = safety;
    c.safety_title = safety == StorageSafety::System ? "Don\u2019t delete" : "Safe to delete";
    c.safety_reason = "Apps download these again when they need them.";
    c.status = StorageStatus::Ok;
    c.size = size;
    c.size_known = true;
    c.counted = true;
    c.clean = StorageCleanInfo{toTrash ? StorageCleanMethod::TrashItems : StorageCleanMethod::DeleteItems,
                               toTrash ? "Move to Trash" : "Delete",
                               perItem,
                               toTrash,
                               !toTrash,
                               std::nullopt};
    return c;
}

// A report of the given categories, totals summed.
inline StorageReport sampleReport(std::vector<StorageCategory> categories) {
    StorageReport r;
    r.time = QDateTime::currentSecsSinceEpoch();
    r.volume_name = "Home";
    r.reads_every_folder = true;
    r.seconds = 2.4;
    r.format = zelvar::storage::kReportFormat;
    for (auto& c : categories) {
        r.found_total += c.size;
        if (c.safety == StorageSafety::Safe) r.safe_total += c.size;
        if (c.item_count == 0) c.item_count = std::int64_t(c.items.size());
    }
    r.categories = std::move(categories);
    return r;
}

}  // namespace halvora::testing
