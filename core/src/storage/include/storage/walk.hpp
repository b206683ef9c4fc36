// SPDX-License-Identifier: GPL-3.0-or-later
// The parallel size walk: how much disk space a set of folder trees and files
// takes, read by a pool of worker threads that share one stack of folders.
// It never follows a symbolic link, never enters another volume or mount (it
// counts what it met there apart), and counts a hard-linked file once per walk.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zelvar::storage::walk {

// The counters of one root (or of several roots that share them). Any worker
// adds to them; read them once the walk has returned.
// After a walk: size == reclaimable + shared.
struct Bucket {
    std::atomic<std::uint64_t> size{0};         // allocated bytes of the files counted
    std::atomic<std::uint64_t> reclaimable{0};  // what deleting those files would free
    std::atomic<std::uint64_t> files{0};        // files counted, a hard-linked file once
    std::atomic<std::uint64_t> folders{0};      // folders entered, the root included
    std::atomic<std::uint64_t> denied{0};       // folders or entries the system refused to show
    std::atomic<std::uint64_t> shared{0};       // part of size held in blocks shared with other files
    std::atomic<std::uint64_t> mounts{0};       // folders or files below on another mount, left out

    // Notes a mount met at `path`, and hands back where the first of them in byte order lies:
    // what a clean that leaves the root names.
    void met_mount(std::string path);
    std::string first_mount() const;

private:
    mutable std::mutex mount_lock_;  // mounts are few: a lock costs the walk nothing
    std::string first_mount_;
};

// One starting point: a folder or a file, and the counters it adds to.
struct Root {
    std::filesystem::path path;
    std::shared_ptr<Bucket> bucket;
};

// A set of paths compared component by component: "a//b" and "a/b/" are the
// same member as "a/b".
class PathSet {
public:
    PathSet() = default;
    PathSet(std::initializer_list<std::filesystem::path> paths) {
        for (const auto& p : paths) insert(p);
    }
    void insert(const std::filesystem::path& p);
    bool contains(const std::filesystem::path& p) const { return contains_normal(normal(p.native())); }
    // `p` must already be in normal form (see `normal`).
    bool contains_normal(std::string_view p) const { return paths_.count(std::string(p)) != 0; }
    // Whether some member lies directly inside the folder `p` (normal form).
    bool has_children_of(std::string_view p) const { return parents_.count(std::string(p)) != 0; }
    bool empty() const { return paths_.empty(); }
    std::size_t size() const { return paths_.size(); }

    // Separators collapsed, a trailing separator dropped ("/" stays "/").
    static std::string normal(std::string_view p);

private:
    std::unordered_set<std::string> paths_;
    std::unordered_set<std::string> parents_;
};

// What is known of one regular file when it is counted.
struct FileFacts {
    std::optional<std::uint64_t> private_size;  // bytes of its own when it shares blocks (clones)
    std::int64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t allocated = 0;
    std::uint32_t links = 1;
    bool may_share_blocks = false;
};

// The facts of a path that is a regular file (links not followed), or none.
std::optional<FileFacts> file_facts(const std::filesystem::path& path);

using Progress = std::function<void(std::uint64_t files_seen)>;

// Walks every root with max(threads, 1) workers and fills the roots' counters.
// Folders in `leave_out` are neither counted nor entered, except roots
// themselves. `progress` gets the count of regular files met (hard-link
// repeats included) every 100 ms from a progress thread, and once more from
// the calling thread when the walk is over. Blocks until all threads ended.
void measure(std::vector<Root> roots, const PathSet& leave_out, std::size_t threads, const Progress& progress);

// The most workers a walk starts, however many are asked for.
inline constexpr std::size_t max_threads = 256;

namespace detail {
// Adds one file to a bucket by the sharing rules; `first_link` says whether a
// file with several links is met for the first time in this walk.
struct Tally {
    std::uint64_t size = 0, reclaimable = 0, files = 0, folders = 0, denied = 0, shared = 0, mounts = 0;
    std::uint64_t seen = 0;  // regular-file entries met, hard-link repeats included
    void file(const FileFacts& f, bool first_link);
    void flush_into(Bucket& b);
};
}  // namespace detail

}  // namespace zelvar::storage::walk
