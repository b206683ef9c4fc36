// SPDX-License-Identifier: GPL-3.0-or-later
// The storage analyser: what takes space on the startup disk ("System Data"),
// broken down into the catalog's categories, and the clean of one category.
//
// The records below cross the engine's C interface as JSON. Reports are read
// back only for fixture data; every record also reads from a JSON array of its
// members' values in declaration order.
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

#include "error.hpp"
#include "json.hpp"

namespace zelvar::storage {

namespace probe {
struct Facts;
}

// ---------------------------------------------------------------- enumerations

enum class Status { Ok, Partial, NeedsFullDiskAccess };
enum class Safety { Safe, Rebuilds, Review, System };
enum class CleanMethod { DeleteContents, DeleteItems, TrashItems, Tool };

std::string_view status_name(Status s);
std::string_view safety_name(Safety s);
// "Safe to delete", "Safe, rebuilds itself", "Review first", "Don’t delete".
std::string_view safety_title(Safety s);
std::string_view method_name(CleanMethod m);

// ---------------------------------------------------------------- records

struct CleanInfo {
    CleanMethod method = CleanMethod::DeleteContents;
    std::string title;
    bool per_item = false;
    bool moves_to_trash = false;
    bool permanent = false;
    std::optional<std::string> note;
    bool operator==(const CleanInfo&) const = default;
};

struct Manage {
    std::string title;
    std::optional<std::string> command;
    std::optional<std::string> url;
    bool operator==(const Manage&) const = default;
};

struct Item {
    std::string id;
    std::string title;
    std::optional<std::string> detail;
    std::optional<std::string> path;
    std::uint64_t size = 0;
    std::uint64_t reclaimable = 0;
    bool size_known = false;
    std::uint64_t files = 0;
    std::optional<std::int64_t> date;
    bool cleanable = false;
    std::optional<std::string> note;
    bool needs_full_disk_access = false;
    // The outside command (program first) that removes the item; never written.
    std::vector<std::string> command;
    bool operator==(const Item&) const = default;
};

struct Category {
    std::string id;
    std::string title;
    std::string explanation;
    std::string group;
    std::uint64_t size = 0;
    bool size_known = false;
    std::uint64_t reclaimable = 0;
    bool approximate = false;
    std::optional<std::string> approximate_reason;
    std::uint64_t item_count = 0;
    std::uint64_t files = 0;
    std::vector<std::string> paths;
    std::vector<Item> items;
    std::optional<Safety> safety;
    std::string safety_title;
    std::string safety_reason;
    Status status = Status::Ok;
    std::optional<std::string> status_note;
    std::optional<CleanInfo> clean;
    std::optional<Manage> manage;
    bool counted = false;
    // Of the items (all of them, also beyond those listed), how many a clean
    // may remove and the bytes that would give back.
    std::optional<std::uint64_t> cleanable_items;
    std::optional<std::uint64_t> cleanable_size;

    void serialize(json::Writer& w) const;
    // From text (messages carry line and column) or from a parsed value.
    static json::Read<Category> deserialize(std::string_view text);
    static json::Read<Category> deserialize_value(const json::Value& value);
    bool operator==(const Category&) const = default;
};

struct NotFound {
    std::string id;
    std::string title;
    bool operator==(const NotFound&) const = default;
};

struct StorageReport {
    std::int64_t time = 0;
    std::string volume;
    std::string volume_name;
    std::optional<std::uint64_t> container_total;
    std::optional<std::uint64_t> container_free;
    std::optional<std::uint64_t> data_used;
    std::optional<std::uint64_t> purgeable;
    bool full_disk_access = false;
    std::uint64_t found_total = 0;
    std::uint64_t explained = 0;
    std::uint64_t other = 0;
    std::uint64_t safe_total = 0;
    std::vector<Category> categories;
    std::vector<NotFound> not_found;
    std::vector<std::string> notes;
    double seconds = 0.0;
    bool fixture = false;
    bool operator==(const StorageReport&) const = default;
};

struct CleanRequest {
    std::string category;
    std::vector<std::string> items;
};

struct CleanFailure {
    std::string item;
    std::string message;
};

struct CleanResult {
    std::string category;
    std::uint64_t cleaned = 0;
    std::uint64_t freed = 0;
    std::int64_t free_space_change = 0;
    bool moved_to_trash = false;
    std::uint64_t in_trash = 0;
    std::vector<CleanFailure> failures;
    std::string message;
    std::optional<Category> after;
};

struct ScanProgress {
    std::string phase;  // "probing", "measuring" or "done"
    std::uint64_t files = 0;
    std::optional<double> fraction;
};

// ---------------------------------------------------------------- JSON

void write_item(json::Writer& w, const Item& item);
std::string to_json(const StorageReport& report);
std::string to_json(const CleanResult& result);
std::string to_json(const ScanProgress& progress);

json::Read<Item> read_item(std::string_view text);
json::Read<NotFound> read_not_found(std::string_view text);
json::Read<StorageReport> read_report(std::string_view text);
// A report that arrived already parsed: messages carry no position.
json::Read<StorageReport> read_report_value(const json::Value& value);
json::Read<CleanRequest> read_clean_request(std::string_view text);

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
    std::optional<bool> full_disk_access;
    std::optional<std::uint64_t> threads;
    // Not part of the JSON form.
    SystemNames names;
    SystemPlaces places;
};

// Reads the options; blank text gives all members absent.
Result<StorageOptions> read_options(std::string_view text);

// One (path, contents-only) pair a measured category covers: true when only
// what lies inside the folder belongs to the category.
struct RootPath {
    std::string path;
    bool contents_only = false;
};

struct Measured {
    Category category;
    std::vector<RootPath> roots;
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
    std::vector<Measured> measure(const probe::Facts& facts, bool full_disk_access,
                                  const std::optional<std::string>& only, const ProgressFn& progress) const;
    Result<CleanResult> clean(const CleanRequest& request) const;

    // The exports' side: JSON text in, JSON text out.
    std::string scan_json(const std::function<void(const std::string&)>& progress) const;
    Result<std::string> clean_json(std::string_view request_text) const;

    // The home folder measured; empty when neither the one given nor the account's is a home.
    const std::string& home() const { return home_; }
    std::uint64_t threads() const { return threads_; }
    bool probes() const { return probes_; }
    bool system() const { return system_; }
    std::optional<bool> full_disk_access_option() const { return full_disk_access_; }
    bool fixture_mode() const { return fixture_ != nullptr; }
    const SystemPlaces& places() const { return places_; }
    bool sandbox() const { return sandbox_; }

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
    std::optional<bool> full_disk_access_;
    SystemNames names_;
    SystemPlaces places_;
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
