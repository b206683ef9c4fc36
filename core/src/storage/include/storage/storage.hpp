// SPDX-License-Identifier: GPL-3.0-or-later
// The storage analyser: what takes space on the startup disk ("System Data"),
// broken down into the catalog's categories, and the clean of one category.
//
// Its records cross the engine's C interface as JSON (storage_report.hpp, in
// zelvar_records). Reports are read back here only for fixture data.
//
// Entry points for the C exports (all safe to call from any thread; none throws
// past its own boundary):
//   Storage::from_json(options text)            -> analyser, or error
//   Storage::scan_json(progress(json text))     -> report JSON text (never fails)
//   Storage::clean_json(request text)           -> clean result JSON text, or error
// The progress callback receives one ScanProgress as JSON text; it runs on the
// calling thread and on the size walk's progress thread, never two at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"
#include "support/json.hpp"
#include "os/person.hpp"
#include "records/storage_report.hpp"

namespace zelvar::storage {

namespace probe {
struct Facts;
}

// "Safe to delete", "Safe, rebuilds itself", "Review first", "Don’t delete".
std::string_view safety_title(Safety s);

// ---------------------------------------------------------------- analyser

// Where the system's name for the volume it runs from is read; tests point
// these at files of their own.
struct SystemNames {
    std::string mountinfo = "/proc/self/mountinfo";
    std::string sys = "/sys";
    std::string udev = "/run/udev/data";
    // os-release's places, the first that exists holding the system's name.
    std::vector<std::string> os_release = {"/etc/os-release", "/usr/lib/os-release"};
    std::string hostname = "/proc/sys/kernel/hostname";
};

// The folders the system's own tools manage. Nothing inside one is the person's to delete, and no
// folder counts as the person's own that is one of them, lies inside one or holds one. Tests give
// a table of their own, so that a home they plant in a temporary folder is measured as a home.
struct SystemPlaces {
    std::vector<std::string> roots = {"/var",  "/tmp",  "/usr",      "/etc",      "/opt",        "/boot",
                                      "/srv",  "/run",  "/proc",     "/sys",      "/dev",        "/snap",
                                      "/lib",  "/lib32", "/lib64",   "/bin",      "/sbin",       "/root",
                                      "/swap.img", "/swapfile", "/.snapshots", "/timeshift"};
};

struct StorageOptions {
    std::optional<std::string> home;
    std::optional<json::Value> fixture;  // absent also when given as null
    std::optional<bool> probes;
    std::optional<bool> system;
    std::optional<bool> reads_every_folder;  // "full_disk_access"
    std::optional<std::uint64_t> threads;
    // Not part of the JSON form.
    SystemNames names;
    SystemPlaces places;
    // Where the account database is read, which says whose home is measured and what is never the
    // person's.
    platform::os::AccountSources accounts;
};

// Reads the options; blank text gives all members absent.
Result<StorageOptions> read_options(std::string_view text);

// One (path, contents-only) pair a measured category covers: true when only
// what lies inside the folder belongs to the category.
struct RootPath {
    std::string path;
    bool contents_only = false;
};

// An item held back only because its walk met another mount inside it, and where.
struct HeldByMount {
    std::string item;  // its id
    std::string mount;  // where the first mount met inside it lies (in byte order)
    std::uint64_t mounts = 1;  // how many it met
};

struct Measured {
    Category category;
    std::vector<RootPath> roots;
    std::vector<HeldByMount> holding_mounts;
};

using ProgressFn = std::function<void(const ScanProgress&)>;

class Storage {
public:
    static Result<Storage> from_json(std::string_view options_text);
    static Result<Storage> create(const StorageOptions& options);

    Storage(Storage&&) noexcept;
    Storage& operator=(Storage&&) noexcept;
    ~Storage();

    // Never fails: what cannot be measured is reported in the categories.
    StorageReport scan(const ProgressFn& progress) const;
    // Measures every catalog category, or only the one named.
    std::vector<Measured> measure(const probe::Facts& facts, bool reads_every_folder,
                                  const std::optional<CategoryId>& only, const ProgressFn& progress) const;
    Result<CleanResult> clean(const CleanRequest& request) const;

    // The exports' side: JSON text in, JSON text out.
    std::string scan_json(const std::function<void(const std::string&)>& progress) const;
    Result<std::string> clean_json(std::string_view request_text) const;

    // The home folder measured: the one given, else the account's from the account database, never
    // HOME's; empty when that isn't a home.
    const std::string& home() const { return home_; }
    std::uint64_t threads() const { return threads_; }
    bool probes() const { return probes_; }
    bool system() const { return system_; }
    std::optional<bool> reads_every_folder_option() const { return reads_every_folder_; }
    const SystemPlaces& places() const { return places_; }
    bool sandbox() const { return sandbox_; }
    const platform::os::AccountSources& accounts() const { return accounts_; }
    // Whether the XDG variables describe the home measured: it is the account's, or the caller gave
    // the one HOME names.
    bool follows_xdg() const { return follows_xdg_; }

private:
    Storage() = default;
    static void settle_home(Storage& s, bool given);
    Result<CleanResult> clean_fixture(const CleanRequest& request) const;
    Result<CleanResult> clean_real(const CleanRequest& request) const;

    struct Fixture {
        std::mutex lock;
        StorageReport report;
    };
    std::unique_ptr<Fixture> fixture_;
    std::string home_;
    std::uint64_t threads_ = 4;
    bool probes_ = true;
    bool system_ = true;
    std::optional<bool> reads_every_folder_;
    SystemNames names_;
    SystemPlaces places_;
    platform::os::AccountSources accounts_;
    bool follows_xdg_ = false;
    // A home given by the caller inside a system place (a test's or the self-test's folder in
    // /tmp): its own files are the caller's, and nothing of the system is measured beside it.
    bool sandbox_ = false;
    // What the analyser says of a home it couldn't take as given.
    std::optional<std::string> home_note_;
};

// Completes a report read from fixture data with the catalog's texts and rules.
StorageReport fixture_report(StorageReport report);
// Sorts the categories and fills the totals and notes.
void finish(StorageReport& report);
// The built-in demo report's JSON text.
std::string_view demo_report_text();
// The built-in Linux desktop's report's JSON text.
std::string_view desktop_report_text();

// Seconds since 1970 by the wall clock (0 before 1970).
std::int64_t now_seconds();

}  // namespace zelvar::storage
