// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bridge/StorageBridge.hpp"

#include "zelvar_ffi.h"

namespace halvora {

using detail::EngineText;

namespace {

// The storage calls' own result step: ZV_OK without a result text is a failure too.
template <class T>
T result(std::int32_t status, EngineText& json, EngineText& err) {
    // The error text is decoded first, because reset() frees the buffer that err.get() points at.
    if (status != ZV_OK || !json.get()) {
        const auto decoded = detail::readError(err.get());
        json.reset();
        err.reset();
        if (decoded) throw *decoded;
        // Reached when no error text came or it doesn't read; a status of 7 gives "(code 7)".
        throw EngineError::ofStatus(status, "The storage scanner failed (code " + std::to_string(status) + ").");
    }
    const std::string text(json.get());
    json.reset();
    err.reset();
    return EngineJSON::decode<T>(text);
}

}  // namespace

std::optional<StorageCategory> categoryIn(const StorageReport& report, const StorageCategoryId& id) {
    // The first match wins, and the caller gets a copy that doesn't depend on the report's
    // lifetime.
    for (const auto& c : report.categories)
        if (c.id == id) return c;
    return std::nullopt;
}

std::string storageCacheText(const StorageReport& report) {
    return FileJSON::laidOut(coding::engineText(report), FileJSON::kCompact);
}

StorageEngine::StorageEngine(const zelvar::json::Value& options) {
    // Null options become an empty object, so the request text and the lookup of "fixture" below
    // both work on an object.
    const zelvar::json::Value object = options.is_null() ? zelvar::json::Object{} : options;
    const std::string text = EngineJSON::request(object);
    ZVStorage* handle = nullptr;
    EngineText err;
    const std::int32_t status = zv_storage_new(text.c_str(), &handle, err.out());
    if (status != ZV_OK || !handle) {
        const auto decoded = detail::readError(err.get());
        err.reset();
        // A handle written beside a failure is not ours to keep.
        if (handle) zv_storage_free(handle);
        if (decoded) throw *decoded;
        throw EngineError(status, zelvar::error::Kind::Internal, "The storage scanner didn\u2019t start.");
    }
    err.reset();
    // Set only on success: a constructor that throws never runs the destructor, so the failure
    // path above has to free the handle itself.
    raw_ = handle;
    isFixture_ = object.find("fixture") != nullptr;
}

// Doesn't take busy_, so the owner must let a running scan or clean return first.
StorageEngine::~StorageEngine() { zv_storage_free(raw_); }

StorageReport StorageEngine::scan(const std::function<void(StorageProgress)>& progress) {
    // Held for the whole scan, progress callbacks included, so scans and cleans on one engine take
    // turns.
    std::lock_guard lock(busy_);
    // The box lives for this call only: the engine reports progress only while the scan runs.
    auto box = CallbackBox::make([&progress](std::string text) {
        if (!progress) return;
        StorageProgress decoded;
        try {
            decoded = EngineJSON::decode<StorageProgress>(text);
        } catch (const DecodeError&) {
            // A progress text that doesn't decode is dropped and the scan goes on.
            return;
        }
        progress(std::move(decoded));
    });
    void* context = box->retainForEngine();
    EngineText json, err;
    const std::int32_t status = zv_storage_scan(raw_, &CallbackBox::trampoline, context, json.out(), err.out());
    // Must come before result(), which can throw and would skip it. The box's count goes from 1 to
    // 2 at retainForEngine, back to 1 here, and to 0 when `box` leaves scope.
    CallbackBox::releaseForEngine(context);
    return result<StorageReport>(status, json, err);
}

StorageCleanResult StorageEngine::clean(const StorageCategoryId& category, const std::vector<std::string>& items) {
    zelvar::json::Array names(items.begin(), items.end());
    // Built before the lock, so a request that can't be encoded fails without waiting for a
    // running scan.
    const std::string text = EngineJSON::request(
        zelvar::json::Object{{"category", std::string(category.word())}, {"items", std::move(names)}});
    std::lock_guard lock(busy_);
    EngineText json, err;
    const std::int32_t status = zv_storage_clean(raw_, text.c_str(), json.out(), err.out());
    return result<StorageCleanResult>(status, json, err);
}

}  // namespace halvora
