// SPDX-License-Identifier: GPL-3.0-or-later
#include "health/history.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <variant>

#include "os/locked_file.hpp"
#include "os/regular_file.hpp"

namespace zelvar::history {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kWeek = 7 * kDay;
constexpr std::int64_t kNinetyDays = 90 * kDay;
constexpr std::int64_t kThirtyDays = 30 * kDay;

// Division rounding toward minus infinity, for clock buckets before 1970 too.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// a − b without wrapping: the times in a file may lie anywhere in 64 bits.
__int128 wide_diff(std::int64_t a, std::int64_t b) { return static_cast<__int128>(a) - b; }

std::int64_t saturate_i64(__int128 v) {
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    return v < lo ? lo : v > hi ? hi : static_cast<std::int64_t>(v);
}

}  // namespace

// ---------------------------------------------------------------- the file's JSON form

namespace {

// A file from before self-test results were kept has none.
constexpr json::Record kDriveHistory{
    "struct DriveHistory",
    json::field<&DriveHistory::model>("model"),
    json::field<&DriveHistory::samples>("samples", kSample),
    json::field<&DriveHistory::self_tests>("self_tests", kSelfTestRecord).omit_empty(),
    json::field<&DriveHistory::place>("place").omit_empty(),
    json::field<&DriveHistory::internal>("internal").omit_empty(),
    json::field<&DriveHistory::verdict>("verdict", json::Names{&verdict::kVerdictNames}).omit_empty(),
};

// The drives by key; a key given twice keeps its later entry.
struct DriveMap {
    using is_codec = void;
    using Map = std::map<std::string, DriveHistory, std::less<>>;

    json::Status read(json::Parser& p, Map& drives) const {
        drives.clear();
        ZV_TRY(p.begin_object("a map"));
        std::string key;
        for (;;) {
            ZV_TRY_ASSIGN(bool more, p.next_key(key));
            if (!more) return {};
            DriveHistory d;
            ZV_TRY(kDriveHistory.read_object_or_array(p, d, 0));
            drives.insert_or_assign(std::move(key), std::move(d));
        }
    }
    void write(json::Writer& w, const Map& drives) const {
        w.begin_object();
        for (const auto& [key, d] : drives) {
            w.key(key);
            kDriveHistory.write(w, d);
        }
        w.end_object();
    }
};

// As an array the document needs at least its version.
constexpr json::Record kHistory{
    "struct History",
    json::field<&History::version>("version").required(),
    json::field<&History::drives>("drives", DriveMap{}),
};

}  // namespace

std::optional<std::int64_t> ran_at(const SelfTestRecord& record, std::span<const Sample> samples) {
    const Sample* nearest = nullptr;
    std::uint64_t nearest_gap = 0;
    for (const Sample& s : samples) {
        if (!s.values.power_on_hours) continue;
        const std::uint64_t gap = s.time > record.time ? static_cast<std::uint64_t>(s.time) - record.time
                                                       : static_cast<std::uint64_t>(record.time) - s.time;
        if (!nearest || gap < nearest_gap) nearest = &s, nearest_gap = gap;
    }
    if (!nearest || *nearest->values.power_on_hours < record.power_on_hours) return std::nullopt;
    // Hours beyond any real drive's life, as a corrupt count would give, date nothing.
    const std::uint64_t hours = *nearest->values.power_on_hours - record.power_on_hours;
    constexpr std::uint64_t kCentury = 100ull * 366 * 24;
    if (hours > kCentury) return std::nullopt;
    return std::min(record.time, nearest->time - static_cast<std::int64_t>(hours) * 3600);
}

std::string self_tests_json(std::span<const SelfTestRecord> records, std::span<const Sample> samples) {
    json::Writer w;
    w.begin_array();
    for (const SelfTestRecord& r : records) write_json(w, line_of(r, ran_at(r, samples)));
    w.end_array();
    return w.take();
}

json::Read<History> History::parse(std::string_view text) {
    json::Parser p(text);
    History h;
    ZV_TRY(kHistory.read_object_or_array(p, h, 1));
    ZV_TRY(p.finish());
    return h;
}

std::string History::to_json() const {
    json::Writer w(2);
    // An indented sample takes a few hundred bytes: room for all of them up
    // front spares the text its copies as it grows.
    std::size_t count = 0;
    for (const auto& [key, d] : drives) count += d.samples.size();
    w.reserve(256 + count * 400);
    kHistory.write(w, *this);
    return w.take();
}

// ---------------------------------------------------------------- the file on disk

namespace {

std::string context(const std::string& path) { return "The history file " + path; }

bool only_blanks(std::string_view text) {
    return text.find_first_not_of(std::string_view(" \t\n\r\f")) == std::string_view::npos;
}

// A drive keeps at most kMaxSamples samples of a few hundred bytes each: a real file stays far
// below this, and a larger one is refused before it takes the memory.
constexpr std::size_t kMaxFileBytes = std::size_t(256) << 20;

// A link at the file's name, which is never followed: what lies at its end may be anyone's.
struct Link {};

// The whole file; nothing when it does not exist.
Expected<std::optional<std::string>, std::variant<error::Error, Link>> read_file(const std::string& path) {
    // A pipe or device put in the file's place gives an error, never a wait without end.
    platform::os::FileRead read = platform::os::read_regular_file(path, kMaxFileBytes);
    using Status = platform::os::FileRead::Status;
    switch (read.status) {
        case Status::ok:
            return std::optional<std::string>(std::move(read.bytes));
        case Status::missing:
            return std::optional<std::string>();
        case Status::link:
            return fail(Link{});
        case Status::not_regular:
            // A folder in the system's own words.
            if (read.error != 0) return fail(error::Error::from_errno(read.error, context(path)));
            return fail(error::Error::io(context(path) + " isn't a regular file"));
        case Status::too_large:
            return fail(error::Error::io(context(path) + " is too large to be a history file"));
        case Status::failed:
            break;
    }
    return fail(error::Error::from_errno(read.error, context(path)));
}

// The file as read; a link at its name is refused, and where `set_aside_link` (a writer, which
// holds the file's lock) set aside beside it under a dated name, so the writer's save starts a
// new history in its place and the link is kept for whoever made it.
Result<History> load_file(const std::string& path, bool set_aside_link) {
    auto text = read_file(path);
    if (!text) {
        if (auto* e = std::get_if<error::Error>(&text.error())) return fail(std::move(*e));
        const std::string refused = context(path) + " is a link, which is never followed";
        if (!set_aside_link) return fail(error::Error::io(refused));
        if (const auto aside = platform::os::set_aside(path))
            return fail(error::Error::io(refused + ": it was set aside as " + *aside + ", and a new history begins"));
        return fail(error::Error::from_errno(errno, refused + ", and it couldn't be set aside"));
    }
    if (!*text || only_blanks(**text)) return History{};
    auto parsed = History::parse(**text);
    // The reader's words for the damage, never a byte of the file: its values may be anyone's.
    if (!parsed) return fail(error::Error::io(context(path) + " can't be read: " + parsed.error().fault()));
    return std::move(*parsed);
}

}  // namespace

Result<History> History::load(const std::string& path) { return load_file(path, false); }

namespace {

std::atomic<int> g_failing_saves{0};

// A save's failure with the errno of the step that failed.
struct SaveError {
    error::Error error;
    int err = 0;
};

Expected<void, SaveError> save_file(const History& h, const std::string& path) {
    const std::string what = context(path);
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return fail(SaveError{error::Error::from_io(ec, what), ec.value()});
    }
    int err = g_failing_saves.load();
    if (err == 0) err = platform::os::replace_file(path, h.to_json());
    if (err != 0) return fail(SaveError{error::Error::from_errno(err, what), err});
    return {};
}

}  // namespace

void testing::fail_saves_with(int err) { g_failing_saves = err; }

Status History::save(const std::string& path) const {
    if (auto saved = save_file(*this, path); !saved) return fail(std::move(saved.error().error));
    return {};
}

Status update(const std::string& path, const std::function<Result<bool>(History&)>& change, int* failed_errno) {
    const auto failed = [&](int err, error::Error e) {
        if (failed_errno) *failed_errno = err;
        return fail(std::move(e));
    };
    // Held from the load to the save, against the other threads and processes
    // that change the file; readers never take it.
    const platform::os::FileLock lock(path);
    if (lock.error() != 0) return failed(lock.error(), error::Error::from_errno(lock.error(), context(path)));
    ZV_TRY_ASSIGN(History h, load_file(path, true));
    ZV_TRY_ASSIGN(bool changed, change(h));
    if (changed)
        if (auto saved = save_file(h, path); !saved) return failed(saved.error().err, std::move(saved.error().error));
    return {};
}

// ---------------------------------------------------------------- changing a history

namespace {

// Keeps every sample of the last week, one per clock hour up to ninety days
// and one per UTC day beyond, the first of each hour or day surviving.
void thin(std::vector<Sample>& samples) {
    if (samples.empty()) return;
    const std::int64_t newest = samples.back().time;
    bool remembered = false;
    std::int64_t last_period = 0;
    std::int64_t last_bucket = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const __int128 age = wide_diff(newest, samples[i].time);
        bool keep = true;
        if (age >= kWeek) {
            const std::int64_t period = age >= kNinetyDays ? kDay : kHour;
            const std::int64_t bucket = floor_div(samples[i].time, period);
            if (remembered && period == last_period && bucket == last_bucket) {
                keep = false;
            } else {
                remembered = true;
                last_period = period;
                last_bucket = bucket;
            }
        }
        if (keep) {
            if (kept != i) samples[kept] = std::move(samples[i]);
            ++kept;
        }
    }
    samples.resize(kept);
}

}  // namespace

void History::record(std::string_view key, std::string_view model, Sample sample) {
    auto it = drives.find(key);
    if (it == drives.end()) it = drives.emplace(std::string(key), DriveHistory{}).first;
    DriveHistory& d = it->second;
    if (!model.empty()) d.model = std::string(model);
    std::vector<Sample>& list = d.samples;
    if (list.empty()) {
        list.push_back(std::move(sample));
    } else if (sample.time < list.back().time) {
        const auto at = std::upper_bound(list.begin(), list.end(), sample.time,
                                         [](std::int64_t t, const Sample& s) { return t < s.time; });
        list.insert(at, std::move(sample));
    } else if (floor_div(sample.time, kBucketSeconds) == floor_div(list.back().time, kBucketSeconds)) {
        list.back() = std::move(sample);
    } else {
        list.push_back(std::move(sample));
    }
    thin(list);
    if (list.size() > kMaxSamples) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kMaxSamples));
}

std::string History::entry_key(std::string_view key, const health::Whereabouts& where) const {
    return model::twin_key(key, where.apart, where.twins_before, where.twins_after,
                           [&](const std::string& k) -> std::optional<std::optional<std::string>> {
                               const auto it = drives.find(k);
                               if (it == drives.end()) return std::nullopt;
                               return it->second.place;
                           });
}

void History::describe(std::string_view key, const health::Whereabouts& where, verdict::Verdict verdict) {
    const auto it = drives.find(key);
    if (it == drives.end()) return;
    if (where.internal) {
        it->second.place = where.place;
        it->second.internal = where.internal;
    }
    it->second.verdict = verdict;
}

std::vector<DriveLine> History::lines() const {
    std::vector<DriveLine> out;
    for (const auto& [key, d] : drives) {
        DriveLine line{key, d.model, d.place, d.internal, d.verdict, std::nullopt};
        // A file is taken in the order it holds, which need not be the time's.
        for (const Sample& sample : d.samples) line.last = std::max(line.last.value_or(sample.time), sample.time);
        out.push_back(std::move(line));
    }
    return out;
}

void History::prune(std::int64_t cutoff) {
    for (auto it = drives.begin(); it != drives.end();) {
        std::erase_if(it->second.samples, [&](const Sample& s) { return s.time < cutoff; });
        std::erase_if(it->second.self_tests, [&](const SelfTestRecord& r) { return r.time < cutoff; });
        it = it->second.samples.empty() ? drives.erase(it) : std::next(it);
    }
}

bool History::forget(std::string_view key) {
    const auto it = drives.find(key);
    if (it == drives.end()) return false;
    drives.erase(it);
    return true;
}

std::size_t History::record_self_tests(std::string_view key, std::string_view model,
                                       std::span<const selftest::Entry> log, std::int64_t time) {
    std::vector<SelfTestRecord> fresh;
    const std::span<const SelfTestRecord> kept = self_tests(key);
    // Oldest first, as they are kept; a test still running has no result yet.
    for (auto e = log.rbegin(); e != log.rend(); ++e) {
        if (e->result == selftest::Outcome::InProgress) continue;
        const SelfTestRecord r{time, e->kind, e->result, e->power_on_hours, e->failing_lba};
        // A result kept with an ATA log's 16-bit stamp, before its hours were read whole, is the
        // same result.
        const auto same_hours = [&](std::uint64_t kept_hours) {
            return kept_hours == r.power_on_hours ||
                   (kept_hours <= selftest::kAtaHourStamp && r.power_on_hours > selftest::kAtaHourStamp &&
                    kept_hours == (r.power_on_hours & selftest::kAtaHourStamp));
        };
        const auto same = [&](const SelfTestRecord& k) {
            return k.kind == r.kind && k.result == r.result && same_hours(k.power_on_hours) &&
                   k.failing_lba == r.failing_lba;
        };
        if (std::none_of(kept.begin(), kept.end(), same) && std::none_of(fresh.begin(), fresh.end(), same))
            fresh.push_back(r);
    }
    if (fresh.empty()) return 0;
    auto it = drives.find(key);
    if (it == drives.end()) it = drives.emplace(std::string(key), DriveHistory{}).first;
    if (!model.empty() && it->second.model.empty()) it->second.model = std::string(model);
    auto& list = it->second.self_tests;
    list.insert(list.end(), fresh.begin(), fresh.end());
    if (list.size() > kMaxSelfTests) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kMaxSelfTests));
    return fresh.size();
}

std::span<const SelfTestRecord> History::self_tests(std::string_view key) const {
    const auto it = drives.find(key);
    if (it == drives.end()) return {};
    return it->second.self_tests;
}

std::span<const Sample> History::samples(std::string_view key) const {
    const auto it = drives.find(key);
    if (it == drives.end()) return {};
    return it->second.samples;
}

std::optional<Trends> History::trends_with(std::string_view key, const std::optional<Sample>& current,
                                           std::int64_t now) const {
    const std::span<const Sample> stored = samples(key);
    if (!current) return compute_trends(stored, now);
    std::vector<Sample> list;
    list.reserve(stored.size() + 1);
    for (const Sample& s : stored)
        if (s.time < current->time) list.push_back(s);
    list.push_back(*current);
    return compute_trends(list, now);
}

// ---------------------------------------------------------------- trends

namespace {

double days_between(std::int64_t from, std::int64_t to) {
    return static_cast<double>(wide_diff(to, from)) / static_cast<double>(kDay);
}

// First and last sample holding a value of `member`, by index.
template <class T>
std::optional<std::pair<std::size_t, std::size_t>> ends_of(std::span<const Sample> s,
                                                           std::optional<T> health::KeyValues::*member) {
    std::size_t first = 0;
    while (first < s.size() && !(s[first].values.*member)) ++first;
    if (first == s.size()) return std::nullopt;
    std::size_t last = s.size() - 1;
    while (!(s[last].values.*member)) --last;
    return std::make_pair(first, last);
}

std::optional<double> daily_rate(std::span<const Sample> s, std::optional<std::uint64_t> health::KeyValues::*member) {
    const auto ends = ends_of(s, member);
    if (!ends) return std::nullopt;
    const Sample& first = s[ends->first];
    const Sample& last = s[ends->second];
    const double days = days_between(first.time, last.time);
    const std::uint64_t a = *(first.values.*member);
    const std::uint64_t b = *(last.values.*member);
    if (days < 1.0 || b < a) return std::nullopt;
    return static_cast<double>(b - a) / days;
}

// How much a counter rose over about the last 30 days before its newest value.
std::optional<std::int64_t> change_of(std::span<const Sample> s,
                                      std::optional<std::uint64_t> health::KeyValues::*member) {
    const auto ends = ends_of(s, member);
    if (!ends || ends->first == ends->second) return std::nullopt;
    const Sample& newest = s[ends->second];
    const Sample* base = &s[ends->first];
    for (std::size_t i = ends->second; i-- > ends->first;) {
        if (s[i].values.*member && wide_diff(newest.time, s[i].time) >= kThirtyDays) {
            base = &s[i];
            break;
        }
    }
    const __int128 diff = static_cast<__int128>(*(newest.values.*member)) - *(base->values.*member);
    return saturate_i64(diff);
}

// When `member` first appears in samples whose older ones lack it, and its own samples cover less
// than 30 days: the time of its first sample.
std::optional<std::int64_t> reported_since(std::span<const Sample> s,
                                           std::optional<std::uint64_t> health::KeyValues::*member) {
    const auto ends = ends_of(s, member);
    if (!ends || ends->first == 0) return std::nullopt;
    const std::int64_t since = s[ends->first].time;
    if (wide_diff(s[ends->second].time, since) >= kThirtyDays) return std::nullopt;
    return since;
}

std::string whole(double d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", d);
    return buf;
}

// The wear series: the samples that report how much rated life is used.
struct Wear {
    double span = 0;             // days from its first to its last point
    std::optional<double> rate;  // percentage points a day, over at least 14 days
    double used = 0;             // the newest value
};

std::optional<Wear> wear_of(std::span<const Sample> s) {
    const auto ends = ends_of(s, &health::KeyValues::percentage_used);
    if (!ends) return std::nullopt;
    const Sample& first = s[ends->first];
    const Sample& last = s[ends->second];
    Wear w;
    w.span = days_between(s.front().time, last.time) - days_between(s.front().time, first.time);
    w.used = *last.values.percentage_used;
    if (w.span >= 14.0) w.rate = (w.used - static_cast<double>(*first.values.percentage_used)) / w.span;
    return w;
}

Life project_life(const std::optional<Wear>& wear, std::int64_t now) {
    Life life;
    if (!wear) {
        life.kind = Life::Kind::Unknown;
        life.message = "This drive doesn't report how much of its rated life is used.";
        return life;
    }
    const double remaining = 100.0 - wear->used;
    if (wear->used >= 100.0) {
        life.kind = Life::Kind::Estimate;
        life.years = 0.0;
        life.until = now;
        life.message = "The drive has used up its rated life.";
    } else if (wear->rate && *wear->rate > 0) {
        const double years = std::min(remaining / *wear->rate / 365.25, 100.0);
        const auto seconds = static_cast<std::int64_t>(years * 365.25 * static_cast<double>(kDay));
        life.kind = Life::Kind::Estimate;
        life.years = years;
        life.until = saturate_i64(static_cast<__int128>(now) + seconds);
        life.message = "At the current rate, its rated life lasts another " + fmt_years(years) + ".";
    } else if (wear->rate) {
        const double years = std::min(remaining * wear->span / 365.25, 100.0);
        life.kind = Life::Kind::AtLeast;
        life.years = years;
        life.message = "Wear hasn't moved yet; at this pace it lasts more than " + fmt_years(years) + ".";
    } else {
        life.kind = Life::Kind::Unknown;
        life.message = "Not enough history yet to project its life; check back in " +
                       whole(std::max(std::ceil(14.0 - wear->span), 1.0)) + " days.";
    }
    return life;
}

}  // namespace

std::optional<Trends> compute_trends(std::span<const Sample> s, std::int64_t now) {
    if (s.empty()) return std::nullopt;
    Trends t;
    t.samples = s.size();
    t.span_days = days_between(s.front().time, s.back().time);

    const std::optional<Wear> wear = wear_of(s);
    if (wear && wear->rate) t.wear_per_month = std::max(*wear->rate, 0.0) * 30.0;
    t.life = project_life(wear, now);
    t.bytes_written_per_day = daily_rate(s, &health::KeyValues::bytes_written);
    t.bytes_read_per_day = daily_rate(s, &health::KeyValues::bytes_read);
    t.media_errors_change = change_of(s, &health::KeyValues::media_errors);
    t.reallocated_change = change_of(s, &health::KeyValues::reallocated);
    t.pending_change = change_of(s, &health::KeyValues::pending);
    t.uncorrectable_change = change_of(s, &health::KeyValues::offline_uncorrectable);
    t.crc_errors_change = change_of(s, &health::KeyValues::crc_errors);
    t.error_log_change = change_of(s, &health::KeyValues::error_log_entries);
    t.media_errors_since = reported_since(s, &health::KeyValues::media_errors);
    t.reallocated_since = reported_since(s, &health::KeyValues::reallocated);
    t.pending_since = reported_since(s, &health::KeyValues::pending);
    t.uncorrectable_since = reported_since(s, &health::KeyValues::offline_uncorrectable);
    if (s.size() >= 2) t.previous_temperature_celsius = s[s.size() - 2].values.temperature_celsius;
    return t;
}

std::string fmt_years(double years) {
    if (years >= 2.0) return whole(std::floor(years)) + " years";
    if (years >= 1.0) return "about a year";
    const double months = std::max(std::round(years * 12.0), 1.0);
    if (months == 1.0) return "about a month";
    return "about " + whole(months) + " months";
}

}  // namespace zelvar::history
