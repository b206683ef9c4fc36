// SPDX-License-Identifier: GPL-3.0-or-later
// The application's handle on one storage analyser of the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Bridge/EngineCall.hpp"
#include "Bridge/StorageRecords.hpp"

struct ZVStorage;

namespace halvora {

class StorageEngine {
public:
    // Opens an analyser from an options object; {"fixture": text} makes one that returns that
    // fixture's report instead of measuring.
    explicit StorageEngine(const zelvar::json::Value& options = zelvar::json::Object{});
    StorageEngine(const StorageEngine&) = delete;
    StorageEngine& operator=(const StorageEngine&) = delete;
    ~StorageEngine();

    bool isFixture() const { return isFixture_; }

    // Measure the System Data and clean one category; both block until the engine is done. The
    // progress closure runs on the engine's threads while the scan runs; it should only post the
    // report on. A scan and a clean on one analyser never overlap: the second waits for the first.
    StorageReport scan(const std::function<void(StorageProgress)>& progress = {});
    StorageCleanResult clean(const StorageCategoryId& category, const std::vector<std::string>& items);

private:
    ZVStorage* raw_ = nullptr;
    bool isFixture_ = false;
    std::mutex busy_;
};

}  // namespace halvora
