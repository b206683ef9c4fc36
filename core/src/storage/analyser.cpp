// SPDX-License-Identifier: GPL-3.0-or-later
// The analyser: its options, real and fixture scans, and the report's totals
// and notes.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "storage/catalog.hpp"
#include "storage/fsutil.hpp"
#include "storage/measure.hpp"
#include "storage/probe.hpp"
#include "storage/rules.hpp"
#include "storage/storage.hpp"
#include "support/text.hpp"

namespace zelvar::storage {

namespace fs = std::filesystem;

// A clock set before 1970 gives 0 instead of a negative time, so the report's time stays in range.
std::int64_t now_seconds() {
    const auto d = std::chrono::system_clock::now().time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

Storage::Storage(Storage&&) noexcept = default;
Storage& Storage::operator=(Storage&&) noexcept = default;
Storage::~Storage() = default;

// An error from read_options is returned as it is, and create runs only on options that were read
// whole.
Result<Storage> Storage::from_json(std::string_view options_text) {
    ZV_TRY_ASSIGN(StorageOptions options, read_options(options_text));
    return create(options);
}

namespace {

// Whether two spellings name one folder: alike once made normal, or once resolved.
bool same_folder(const std::string& a, const std::string& b) {
    // This test needs no disk, so it also works for folders that don't exist. It keeps a trailing
    // slash, though: "/home/me/" and "/home/me" differ here and match only once resolved below.
    if (fs::path(a).lexically_normal() == fs::path(b).lexically_normal()) return true;
    std::error_code ea, eb;
    const fs::path ra = fs::weakly_canonical(a, ea), rb = fs::weakly_canonical(b, eb);
    // Two folders count as different when either can't be resolved.
    return !ea && !eb && ra == rb;
}

}  // namespace

// The home the analyser measures: one neither "/" nor one of the system's places, inside or above
// one. A home the caller gives inside a system place (a folder a test or the self-test made in
// /tmp) is the caller's own, measured alone. Any other measures no home at all. The account's own
// home is never the system's for that account: root's /root is one of the system's places for
// everyone else.
void Storage::settle_home(Storage& s, bool given) {
    const std::filesystem::path account = platform::os::Person::current(s.accounts_).home();
    auto normal = [](const std::string& p) { return fs::path(p).lexically_normal(); };
    // This has to happen before own_folder is asked: while "/root" is still among the roots,
    // root's own home would be judged one of the system's places.
    if (!account.empty() && normal(account) == normal(s.home_))
        std::erase_if(s.places_.roots, [&](const std::string& root) { return normal(root) == normal(s.home_); });
    if (own_folder(s.home_, s.places_, {}, {})) return;
    // The second question passes the home itself as the last argument, the sandbox. It is asked
    // only for a home the caller gave, and a yes sets sandbox_, which create reads to turn the
    // system's places off.
    if (given && own_folder(s.home_, s.places_, {}, {}, fs::path(s.home_))) {
        s.sandbox_ = true;
        return;
    }
    // The text is copied before home_ is cleared below. The note replaces the one create may have
    // set about HOME. With an empty home, catalog::places returns no folders.
    const std::string shown = json::sanitize_utf8(s.home_);
    s.home_note_ = given ? shown + " isn\u2019t a home folder; Halvora measures none."
                         : "Your account\u2019s home, " + shown + ", is one of the system\u2019s folders; Halvora "
                           "measures no home folder.";
    s.home_.clear();
}

// The places and accounts are stored first because both the account lookup and settle_home read
// them.
Result<Storage> Storage::create(const StorageOptions& options) {
    Storage s;
    s.places_ = options.places;
    s.accounts_ = options.accounts;
    const char* env = std::getenv("HOME");
    if (options.home) {
        s.home_ = *options.home;
        // The caller's settings describe a home it gives only when its HOME names that home.
        s.follows_xdg_ = env && same_folder(env, s.home_);
    } else {
        // The person is the account: its home is the account database's, whatever HOME says.
        const fs::path account = platform::os::Person::current(s.accounts_).home();
        if (account.empty()) return fail(error::Error::invalid_argument("No home folder"));
        s.home_ = account.native();
        s.follows_xdg_ = true;
        // An unset or empty HOME earns no note, and neither does one that reaches the same folder
        // through a link, because same_folder resolves both.
        if (env && *env && !same_folder(env, s.home_))
            s.home_note_ = "HOME points at " + json::sanitize_utf8(env) + "; Halvora measures " +
                           json::sanitize_utf8(s.home_) + ", your account\u2019s home.";
    }
    // Runs once home_ is final and before system_ is worked out, which depends on the sandbox_ set
    // here.
    settle_home(s, options.home.has_value());
    if (options.fixture) {
        const json::Value& f = *options.fixture;
        json::Read<StorageReport> read = StorageReport{};
        // The two names choose built-in reports. If one of those can't be read the error is
        // internal, since the caller's text isn't at fault; any other string is read as the
        // report's own JSON and fails as an invalid argument.
        if (f.is_string() && (f.as_string() == "demo" || f.as_string() == "desktop")) {
            read = read_report(f.as_string() == "demo" ? demo_report_text() : desktop_report_text());
            if (!read) return fail(error::Error::internal(read.error().message()));
        } else if (f.is_string()) {
            read = read_report(f.as_string());
        } else if (f.is_object() || f.is_array()) {
            read = read_report_value(f);
        } else {
            read = fail(json::Parser::plain("invalid type: " + json::describe(f) + ", expected struct StorageReport",
                                            json::where_expected(json::kind_in_words(f), "struct StorageReport")));
        }
        if (!read)
            return fail(error::Error::invalid_argument("The storage fixture isn't valid: " + read.error().message()));
        s.fixture_ = std::make_unique<Fixture>();
        s.fixture_->report = fixture_report(std::move(*read));
    }
    // The system's places follow the probes unless set apart: probes false and system unset gives
    // false for both. A sandboxed home turns them off even when the caller asks for them.
    s.probes_ = options.probes.value_or(true);
    s.system_ = options.system.value_or(s.probes_) && !s.sandbox_;
    s.reads_every_folder_ = options.reads_every_folder;
    s.names_ = options.names;
    if (options.threads) {
        s.threads_ = *options.threads;
    } else {
        // hardware_concurrency may return 0 when the count isn't known, which becomes 4 threads.
        // Otherwise the count is capped: 16 gives 8, and 2 stays 2. A number the caller gives
        // isn't capped here.
        const unsigned n = std::thread::hardware_concurrency();
        s.threads_ = n == 0 ? 4 : std::min(n, 8u);
    }
    return s;
}

StorageReport Storage::scan(const ProgressFn& progress) const {
    auto emit = [&](ScanProgress p) {
        if (progress) progress(p);
    };
    if (fixture_) {
        StorageReport copy;
        {
            // The lock covers just the copy, so the progress callback below never runs while it is
            // held.
            std::lock_guard lock(fixture_->lock);
            copy = fixture_->report;
        }
        copy.time = now_seconds();
        emit({"done", 0, 1.0});
        return copy;
    }
    // The steady clock times the scan, so a change of the system's time meanwhile doesn't distort
    // the seconds reported.
    const auto start = std::chrono::steady_clock::now();
    emit({"probing", 0, std::nullopt});
    const probe::Facts facts = probes_ ? probe::gather() : probe::Facts{};
    const bool every = reads_every_folder_.value_or(false);
    std::vector<Measured> measured = measure(facts, every, std::nullopt, progress);

    StorageReport r;
    r.time = now_seconds();
    r.volume = "/";
    r.volume_name = probe::system_name(names_);
    r.reads_every_folder = every;
    for (auto& m : measured) {
        // A kind whose folders are there stays, empty: it is on this computer.
        if (m.category.items.empty() && m.category.status != Status::Unreadable && m.category.paths.empty()) {
            // A kind lands here only with no items, no paths and a status other than Unreadable.
            // One that couldn't be read stays among the categories, so its status is still shown.
            r.not_found.push_back({m.category.id, m.category.title});
        } else {
            r.categories.push_back(std::move(m.category));
        }
    }
    // finish replaces r.notes, so the notes pushed below must come after it. It also needs all
    // categories in place and reads_every_folder set.
    finish(r);
    // Said once, beside the breakdown: which of the person's settings Halvora didn't follow.
    if (home_note_) r.notes.push_back(*home_note_);
    for (auto& note : catalog::places(context(*this, facts, every)).notes) r.notes.push_back(std::move(note));
    const auto took = std::chrono::steady_clock::now() - start;
    r.seconds = std::chrono::duration<double>(took).count();
    std::uint64_t files = 0;
    for (const auto& c : r.categories) files += c.files;
    emit({"done", files, 1.0});
    return r;
}

void finish(StorageReport& r) {
    // Larger categories come first and equal sizes go by title. The remainder goes last whatever
    // its size.
    std::stable_sort(r.categories.begin(), r.categories.end(), [](const Category& a, const Category& b) {
        if (a.remainder != b.remainder) return b.remainder;
        if (a.size != b.size) return a.size > b.size;
        return a.title < b.title;
    });
    r.format = kReportFormat;
    // The totals start from zero and the notes are replaced, so finishing a report twice doesn't
    // count anything twice.
    r.found_total = r.explained = r.other = r.safe_total = 0;
    for (const auto& c : r.categories) {
        if (c.remainder) r.other += c.size;
        if (c.counted) r.found_total += c.size;
        // An item adds to the safe total only when its category has a clean, is Safe or Rebuilds,
        // and the item itself is cleanable. What it adds is its reclaimable size.
        if (c.clean && (c.safety == Safety::Safe || c.safety == Safety::Rebuilds))
            for (const auto& item : c.items)
                if (item.cleanable) r.safe_total += item.reclaimable;
    }
    // With 100 found and 30 of it in the remainder, 70 is explained. A remainder that isn't
    // counted adds to other but not to found_total, so other can be the larger; the result is then
    // 0.
    r.explained = r.found_total > r.other ? r.found_total - r.other : 0;
    r.notes = {"Disk usage tools count these folders their own way, so their totals can differ."};
    if (!r.reads_every_folder && !r.categories.empty()) {
        const auto n = std::count_if(r.categories.begin(), r.categories.end(),
                                     [](const Category& c) { return c.status != Status::Ok; });
        if (n != 0)
            r.notes.push_back("Without permission to read some folders, " +
                              with_unit(std::to_string(n), n == 1 ? "category" : "categories") +
                              " couldn\u2019t be measured completely.");
    }
}

// The callback handed to scan is never empty, so the caller's own is tested inside it before the
// progress is turned into JSON.
std::string Storage::scan_json(const std::function<void(const std::string&)>& progress) const {
    StorageReport r = scan([&](const ScanProgress& p) {
        if (progress) progress(to_json(p));
    });
    return to_json(r);
}

// A request that can't be read becomes an invalid argument with the reader's message; an error
// from clean itself is passed on unchanged.
Result<std::string> Storage::clean_json(std::string_view request_text) const {
    auto request = read_clean_request(request_text);
    if (!request) return fail(error::Error::invalid_argument("The request isn't valid: " + request.error().message()));
    ZV_TRY_ASSIGN(CleanResult result, clean(*request));
    return to_json(result);
}

}  // namespace zelvar::storage
