// A temporary folder for the storage tests, removed with everything in it
// (folders a test made unreadable included).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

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

}  // namespace zelvar::storage::testing
