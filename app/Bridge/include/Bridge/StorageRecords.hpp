// SPDX-License-Identifier: GPL-3.0-or-later
// The application's records of the engine's storage analysis: the System Data report with its
// categories and items, scan progress and the outcome of a clean.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Bridge/EngineJSON.hpp"
#include "records/storage_report.hpp"

namespace halvora {

// The engine's storage records, one definition on both sides of the C interface (zelvar_records).
using StorageCategory = zelvar::storage::Category;
using StorageCategoryId = zelvar::storage::CategoryId;
using StorageCategoryKind = zelvar::storage::CategoryKind;
using StorageCleanFailure = zelvar::storage::CleanFailure;
using StorageCleanInfo = zelvar::storage::CleanInfo;
using StorageCleanMethod = zelvar::storage::CleanMethod;
using StorageCleanResult = zelvar::storage::CleanResult;
using StorageItem = zelvar::storage::Item;
using StorageManage = zelvar::storage::Manage;
using StorageNotFound = zelvar::storage::NotFound;
using StorageProgress = zelvar::storage::ScanProgress;
using StorageReport = zelvar::storage::StorageReport;
using StorageSafety = zelvar::storage::Safety;
using StorageStatus = zelvar::storage::Status;

// The first category of `report` with this id, if any.
std::optional<StorageCategory> categoryIn(const StorageReport& report, const StorageCategoryId& id);

// The text of the cached report (storage.json): the engine's members under its keys, sorted by key as
// the file has always kept them.
std::string storageCacheText(const StorageReport& report);

namespace coding {

template <>
struct EngineTable<StorageReport> {
    static zelvar::json::Read<StorageReport> read(zelvar::json::Parser& p) { return zelvar::storage::read_report(p); }
    static void write(zelvar::json::Writer& w, const StorageReport& r) { zelvar::storage::write(w, r); }
};

template <>
struct EngineTable<StorageProgress> {
    static zelvar::json::Read<StorageProgress> read(zelvar::json::Parser& p) {
        return zelvar::storage::read_progress(p);
    }
    static void write(zelvar::json::Writer& w, const StorageProgress& s) { zelvar::storage::write(w, s); }
};

template <>
struct EngineTable<StorageCleanResult> {
    static zelvar::json::Read<StorageCleanResult> read(zelvar::json::Parser& p) {
        return zelvar::storage::read_clean_result(p);
    }
    static void write(zelvar::json::Writer& w, const StorageCleanResult& r) { zelvar::storage::write(w, r); }
};

}  // namespace coding

}  // namespace halvora
