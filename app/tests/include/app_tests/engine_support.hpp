// SPDX-License-Identifier: GPL-3.0-or-later
// Shared pieces of the tests against the real engine.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "zelvar_ffi.h"

// A fresh folder per test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvora-engine-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The text an export answers with; an export that fails fails the test.
inline std::string answer(const std::function<std::int32_t(char**, char**)>& call) {
    char* json = nullptr;
    char* err = nullptr;
    const std::int32_t status = call(&json, &err);
    EXPECT_EQ(status, ZV_OK) << (err ? err : "");
    std::string text = json ? json : "null";
    zv_string_free(json);
    zv_string_free(err);
    return text;
}
