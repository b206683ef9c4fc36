// SPDX-License-Identifier: GPL-3.0-or-later
// A temporary folder for the storage tests, removed with everything in it
// (folders a test made unreadable included).
#pragma once

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "test_helpers/child_process.hpp"
#include "storage/storage.hpp"

namespace zelvar::storage::testing {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "zv-storage-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// Writes `bytes` bytes to a new file, making its folders.
inline void write_file(const std::filesystem::path& p, std::size_t bytes, char fill = 'x') {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(bytes, fill);
}

// The bytes a file takes on the disk.
inline std::uint64_t allocated(const std::filesystem::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// The record a desktop Trash keeps of an item `name` in its "files" folder.
inline void trash_record(const std::filesystem::path& trash, const std::string& name) {
    std::filesystem::create_directories(trash / "info");
    std::ofstream(trash / "info" / (name + ".trashinfo"))
        << "[Trash Info]\nPath=/somewhere/" << name << "\nDeletionDate=2026-01-02T03:04:05\n";
}

using zelvar::testing::in_child;

// The category of a report with this id, or null.
inline const Category* category(const StorageReport& r, std::string_view id) {
    for (const auto& c : r.categories)
        if (c.id == CategoryId::from_word(id)) return &c;
    return nullptr;
}

// The system's places as tests that plant a home in the temporary folder and measure the system
// beside it see them: the temporary folders aren't among them.
inline SystemPlaces places_beside_temporary() {
    SystemPlaces p;
    std::erase_if(p.roots, [](const std::string& r) { return r == "/tmp" || r == "/var/tmp"; });
    return p;
}

// Sets an environment variable for one scope (unset when `value` is null).
struct ScopedEnv {
    std::string name;
    std::optional<std::string> saved;
    ScopedEnv(std::string n, const char* value) : name(std::move(n)) {
        if (const char* old = std::getenv(name.c_str())) saved = old;
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }
    ~ScopedEnv() {
        if (saved)
            ::setenv(name.c_str(), saved->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
};

}  // namespace zelvar::storage::testing
