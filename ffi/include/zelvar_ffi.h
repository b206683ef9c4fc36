// SPDX-License-Identifier: GPL-3.0-or-later
/* The zelvar engine's C interface. Every structured value crosses it as UTF-8
 * JSON text. Fallible calls return 0 on success, -1 when a pointer they cannot
 * work without is missing (nothing is written then), and otherwise the code of
 * the error whose JSON they store in *err. Every text stored through an
 * out-pointer belongs to the caller, who releases it with zv_string_free. */
#ifndef ZELVAR_FFI_H
#define ZELVAR_FFI_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZV_API __attribute__((visibility("default")))
#else
#define ZV_API
#endif

typedef struct ZVBackend ZVBackend;
typedef struct ZVWatch ZVWatch;
typedef struct ZVJob ZVJob;
typedef struct ZVStorage ZVStorage;

/* Callbacks get the context pointer given with them and a JSON text that is
 * valid only during the call.
 *
 * Threads: a watch's events come on its own thread, or with a fixture backend on
 * the thread inside zv_watch_start (every drive, "added") or inside
 * zv_backend_fixture_command. A job's snapshots come on its own thread (progress,
 * then the final one) and on the thread that calls zv_job_pause or zv_job_resume
 * when that call changes the job's state, before it returns; so two may run at
 * once. Either may come before *_start has returned and stored the handle. A
 * storage scan calls its callback only before zv_storage_scan returns.
 *
 * A job's handle may be used from several threads at once. No call on a watch or
 * job may overlap its free or follow it (that is the caller's error), except a
 * pause or resume whose callback is running: the free waits for that callback,
 * and the call then returns without touching the handle. zv_job_wait must not be
 * called from inside a callback on the job's own thread.
 *
 * After zv_watch_free or zv_job_free returns, no call of the callback runs or
 * comes. The free waits for calls running on other threads, so it must not be
 * made while holding anything such a call waits for. Made from inside the
 * callback, it can't wait for the call it is made in: nothing is called after
 * that call returns (a job freed on its own thread runs to its end there,
 * delivering nothing more).
 *
 * zv_watch_start and zv_job_start take a destroy-notify (may be NULL), called
 * exactly once with the context, when no call of the callback can come: by the
 * free, or, when the free is made from inside a callback, as that call returns.
 * A start that fails calls neither: the context stays the caller's. */
typedef void (*zv_callback)(void* user, const char* json);

/* The engine's diagnostic messages (what it did and why: which drive it read and how, what the
 * root helpers' routes did), levels lowest first. Off until a callback is set. */
enum { ZV_LOG_DEBUG = 0, ZV_LOG_INFO = 1, ZV_LOG_WARNING = 2, ZV_LOG_ERROR = 3 };
/* Gets the context pointer given with it, a ZV_LOG_* level and a UTF-8 message of one or more
 * lines, valid only during the call. It runs on the engine's thread that wrote the message, so
 * possibly on several at once; a message the engine writes while it runs, on its thread, is
 * dropped. It must not call zv_log_set. */
typedef void (*zv_log_callback)(void* user, int32_t level, const char* message);
/* Sends the engine's messages at `level` and above to `callback`; a NULL callback turns them off.
 * Once it returns, the callback it replaced is no longer running nor called again. Returns 0, or
 * -1 (nothing changed) for a level that isn't a ZV_LOG_* value or a call from within the callback. */
ZV_API int32_t zv_log_set(zv_log_callback callback, void* user, int32_t level);

ZV_API int32_t zv_abi_version(void);
ZV_API const char* zv_version(void);
ZV_API void zv_string_free(char* s);

ZV_API int32_t zv_backend_new(ZVBackend** out, char** err);
ZV_API int32_t zv_backend_new_fixture(const char* fixture, ZVBackend** out, char** err);
ZV_API int32_t zv_backend_fixture_command(ZVBackend* backend, const char* command, char** err);
ZV_API void zv_backend_free(ZVBackend* backend);
ZV_API int32_t zv_drives(ZVBackend* backend, char** json_out, char** err);
/* Reads a drive's health. With `history_path` the report's trends come from that history file and,
 * with `record`, its reading is saved there as a sample. A reading that can't be saved is still the
 * reply (status 0, judged on what the file holds): the report then carries "not_recorded": {"file":
 * "<history_path>", "failure": "no_space" | "read_only" | "not_permitted" | "no_access" | "other",
 * "message": "<sentence naming the file>"}, and the file keeps what it held. A history file that
 * can't be read fails the call. The same holds for zv_health_unless_asleep and zv_health_with. */
ZV_API int32_t zv_health(ZVBackend* backend, const char* drive, const char* history_path, bool record,
                         char** json_out, char** err);
/* As zv_health for a check made in the background: a disk that has spun down
 * is left asleep and its report says "standby" (nothing read, no sample). */
ZV_API int32_t zv_health_unless_asleep(ZVBackend* backend, const char* drive, const char* history_path, bool record,
                                       char** json_out, char** err);
/* A health check as its caller started it: with `wake` false as zv_health_unless_asleep, else as
 * zv_health. With `person` true the person at the machine asked for it, and reaching a drive may
 * ask them to authenticate (once for every drive that needs it); zv_health and
 * zv_health_unless_asleep never ask anyone. */
ZV_API int32_t zv_health_with(ZVBackend* backend, const char* drive, const char* history_path, bool record, bool wake,
                              bool person, char** json_out, char** err);
/* The code the metrics give a drive unreadable for `cause`, a report's "cause" ("permission", "io",
 * "timeout", "no_interface", "bridge", "asleep", "gone" or "helper_other_version"):
 * "needs_permission", "read_failed", "no_health_interface", "usb_bridge" or "asleep". A static text, not to be freed; NULL for a name
 * the engine doesn't give. */
ZV_API const char* zv_cause_reason(const char* cause);
/* Starts or stops the drive's own self-test. `request_json`: {"drive": "<drive>", "action": "short" |
 * "extended" | "conveyance" | "abort", "wake": false, "person": true} (`wake` and `person`
 * optional, defaults as shown; `person`: the person at the machine asked, so an administrator's
 * prompt may show). `json_out`: {"done": true} when the drive took the command, or {"done": false,
 * "refused": "<sentence naming the drive>"} when it wasn't sent or the drive refused it. Fails only
 * for a request that isn't such JSON, a drive that isn't there or an action that isn't one of those. */
ZV_API int32_t zv_drive_self_test(ZVBackend* backend, const char* request_json, char** json_out, char** err);
ZV_API int32_t zv_snapshot(ZVBackend* backend, char** json_out, char** err);
ZV_API int32_t zv_watch_start(ZVBackend* backend, void (*callback)(void* user, const char* event_json), void* user,
                              void (*destroy)(void* user), ZVWatch** out, char** err);
/* Stops the watch; no callback after it returns (see zv_callback). */
ZV_API void zv_watch_free(ZVWatch* watch);
ZV_API int32_t zv_volume_info(const char* path, char** json_out, char** err);

ZV_API int32_t zv_history_forget(const char* history_path, const char* drive_key, char** err);
ZV_API int32_t zv_history_prune(const char* history_path, uint32_t days, char** err);
ZV_API int32_t zv_history_record(const char* history_path, const char* drive_key, const char* model,
                                 const char* sample_json, char** err);
ZV_API int32_t zv_history_samples(const char* history_path, const char* drive_key, char** json_out, char** err);
/* The drive's self-test results Halvora kept from its recorded health checks, oldest first:
 * [{"time": <unix seconds when first seen>, "kind": "short", "result": "passed", "power_on_hours": 1234,
 * "failing_lba": 5}] (failing_lba only where the drive gave one); [] when there are none. */
ZV_API int32_t zv_history_self_tests(const char* history_path, const char* drive_key, char** json_out, char** err);
ZV_API int32_t zv_history_trends(const char* history_path, const char* drive_key, char** json_out, char** err);
/* Every drive the history keeps, by the key of its entry: [{"key": "<key>", "model": "<model>",
 * "place": "pci-0000:00:17.0-ata-1", "internal": true, "verdict": "replace_soon", "last": <unix
 * seconds of its newest sample>}]; "place", "internal" and "verdict" (as a recording check last
 * kept them) and "last" only where the history holds them; [] for a history that isn't there. */
ZV_API int32_t zv_history_drives(const char* history_path, char** json_out, char** err);

ZV_API int32_t zv_job_start(const char* request_json, void (*callback)(void* user, const char* snapshot_json),
                            void* user, void (*destroy)(void* user), ZVJob** out, char** err);
ZV_API int32_t zv_job_wait(ZVJob* job, char** json_out, char** err);
ZV_API int32_t zv_job_cancel(ZVJob* job);
ZV_API int32_t zv_job_pause(ZVJob* job);
ZV_API int32_t zv_job_resume(ZVJob* job);
/* Cancels the job and, unless called from inside a callback on the job's own thread, waits for
 * that thread to end, its final snapshot delivered first, and for a pause's or resume's callback
 * running on another thread; no callback after it returns (see zv_callback). */
ZV_API void zv_job_free(ZVJob* job);

/* zv_storage_scan writes the System Data report: its categories in order, the remainder ("other")
 * last, each with what its row decides: "noun" (what one item is called), "remainder", "counted",
 * and in "clean" the clean's own words where it has them ("yours", "confirm_title",
 * "confirm_button"); a caller reads a category's behaviour from these, not from its "id". The
 * report's "format" is 1. zv_storage_clean writes the clean's result, its "after" a category of
 * the same form. */
ZV_API int32_t zv_storage_new(const char* options_json, ZVStorage** out, char** err);
ZV_API int32_t zv_storage_scan(ZVStorage* storage, void (*callback)(void* user, const char* progress_json),
                               void* user, char** json_out, char** err);
ZV_API int32_t zv_storage_clean(ZVStorage* storage, const char* request_json, char** json_out, char** err);
ZV_API void zv_storage_free(ZVStorage* storage);

#ifdef __cplusplus
}
#endif

#endif /* ZELVAR_FFI_H */
