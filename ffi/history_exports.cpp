// SPDX-License-Identifier: GPL-3.0-or-later
// The history file without a backend: each call loads the file afresh.
#include "ffi/frame.hpp"
#include "health/health.hpp"
#include "health/history.hpp"
#include "jobs/volume.hpp"
#include "zelvar_ffi.h"

using namespace zelvar;

namespace {

// The path first, then the load, then the key: a bad file is reported before a
// missing key.
struct Loaded {
    // Kept beside the loaded history because zv_history_forget needs the path again for its locked
    // update.
    std::string path;
    history::History history;
    // An own copy of the caller's text, so the struct doesn't depend on the argument's lifetime.
    std::string key;
};

// With an unreadable file and a NULL key the caller gets the file's error. The history returned is
// a private copy read at this moment: changing it doesn't change the file, and another writer may
// since have saved a newer one.
Result<Loaded> load_with_key(const char* history_path, const char* drive_key) {
    ZV_TRY_ASSIGN(std::string_view path, ffi::req_str(history_path, "The history file"));
    Loaded l{std::string(path), {}, {}};
    ZV_TRY_ASSIGN(l.history, history::History::load(l.path));
    ZV_TRY_ASSIGN(std::string_view key, ffi::req_str(drive_key, "The drive key"));
    l.key = std::string(key);
    return l;
}

}  // namespace

extern "C" {

int32_t zv_history_forget(const char* history_path, const char* drive_key, char** err) {
    return ffi::guarded(err, [&]() -> Status {
        // A key the file doesn't hold leaves it alone: found out by a plain
        // read, without the lock that saves wait on.
        ZV_TRY_ASSIGN(Loaded l, load_with_key(history_path, drive_key));
        // This answer can be out of date by the time the lock is taken, so it serves only to skip
        // needless work.
        if (!l.history.drives.contains(l.key)) return {};
        // The load, the change and the save hold the file's lock together.
        return history::update(l.path, [&](history::History& h) -> Result<bool> { return h.forget(l.key); });
    });
}

int32_t zv_history_prune(const char* history_path, uint32_t days, char** err) {
    return ffi::guarded(err, [&]() -> Status {
        ZV_TRY_ASSIGN(std::string_view path, ffi::req_str(history_path, "The history file"));
        // `days` is widened to 64 bits before the multiplication: 50000 days are 4,320,000,000
        // seconds, more than 32 bits hold. For 30 days the cutoff lies 2,592,000 seconds back; for
        // 0 it is the present moment.
        const std::int64_t cutoff = health::now() - static_cast<std::int64_t>(days) * 86400;
        // Returns true whether or not a sample was dropped, which has the file saved even when
        // nothing changed.
        return history::update(std::string(path), [&](history::History& h) -> Result<bool> {
            h.prune(cutoff);
            return true;
        });
    });
}

// The path and the sample are checked before the file is touched, the drive key only inside the
// update.
int32_t zv_history_record(const char* history_path, const char* drive_key, const char* model, const char* sample_json,
                          char** err) {
    return ffi::guarded(err, [&]() -> Status {
        ZV_TRY_ASSIGN(std::string_view path, ffi::req_str(history_path, "The history file"));
        ZV_TRY_ASSIGN(std::string_view text, ffi::req_str(sample_json, "The sample"));
        json::Parser parser(text);
        auto sample = history::read_sample(parser);
        // read_sample takes one value from the parser, and finish then checks that nothing but the
        // sample was in the text, so a valid object followed by a second one is refused. When the
        // sample itself failed, an empty status stands in and the sample's own error is reported
        // below.
        json::Status rest = sample ? parser.finish() : json::Status{};
        if (!sample) return fail(error::Error::invalid_argument("The sample isn't valid: " + sample.error().message()));
        if (!rest) return fail(error::Error::invalid_argument("The sample isn't valid: " + rest.error().message()));
        const std::string_view m = ffi::opt_str(model).value_or("");
        return history::update(std::string(path), [&](history::History& h) -> Result<bool> {
            // A missing key is found once the history is loaded, so a bad file is reported first,
            // as in load_with_key. The error returned from here ends the update without recording
            // anything.
            ZV_TRY_ASSIGN(std::string_view key, ffi::req_str(drive_key, "The drive key"));
            h.record(key, m, *sample);
            return true;
        });
    });
}

int32_t zv_history_samples(const char* history_path, const char* drive_key, char** json_out, char** err) {
    return ffi::guarded(err, [&]() -> Status {
        ZV_TRY_ASSIGN(Loaded l, load_with_key(history_path, drive_key));
        ffi::set_out(json_out, history::samples_json(l.history.samples(l.key)));
        return {};
    });
}

int32_t zv_history_self_tests(const char* history_path, const char* drive_key, char** json_out, char** err) {
    return ffi::guarded(err, [&]() -> Status {
        ZV_TRY_ASSIGN(Loaded l, load_with_key(history_path, drive_key));
        // The samples go along with the results because their power-on hours are what a test's
        // time is worked out from.
        ffi::set_out(json_out, history::self_tests_json(l.history.self_tests(l.key), l.history.samples(l.key)));
        return {};
    });
}

int32_t zv_history_trends(const char* history_path, const char* drive_key, char** json_out, char** err) {
    return ffi::guarded(err, [&]() -> Status {
        ZV_TRY_ASSIGN(Loaded l, load_with_key(history_path, drive_key));
        // Trends are reckoned against the clock at the time of the call, so the same file can give
        // different figures later.
        auto trends = l.history.trends(l.key, health::now());
        json::Writer w;
        // A drive without trends is a success whose text is `null`; *json_out is still set, and
        // the caller must expect that instead of an object.
        if (trends)
            history::write_json(w, *trends);
        else
            w.null();
        ffi::set_out(json_out, w.str());
        return {};
    });
}

int32_t zv_history_drives(const char* history_path, char** json_out, char** err) {
    return ffi::guarded(err, [&]() -> Status {
        ZV_TRY_ASSIGN(std::string_view path, ffi::req_str(history_path, "The history file"));
        ZV_TRY_ASSIGN(const history::History h, history::History::load(std::string(path)));
        json::Writer w;
        // The brackets are written outside the loop, so a history without drives still gives a
        // valid empty array.
        w.begin_array();
        for (const history::DriveLine& line : h.lines()) history::write_json(w, line);
        w.end_array();
        ffi::set_out(json_out, w.str());
        return {};
    });
}

int32_t zv_volume_info(const char* path, char** json_out, char** err) {
    return ffi::guarded(err, [&]() -> Status {
        ZV_TRY_ASSIGN(std::string_view p, ffi::req_str(path, "The path"));
        ZV_TRY_ASSIGN(volume::VolumeInfo info, volume::volume_info(p));
        ffi::set_out(json_out, volume::to_json(info));
        return {};
    });
}

}  // extern "C"
