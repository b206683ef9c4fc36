// SPDX-License-Identifier: GPL-3.0-or-later
/* The zelvar engine's C interface: drives and their health, the history file, drive tests run as
 * jobs, and the storage analyser. Every structured value crosses it as UTF-8 JSON text; the shapes
 * of the texts a caller writes or reads most (job requests and snapshots, storage options, reports,
 * progress, clean requests and results) are written down, with an example each, in
 * docs/zelvar-json.md.
 *
 * Return codes. A fallible call returns an int32_t holding a zv_error_code (below): ZV_OK;
 * ZV_EUSAGE, a call refused before it began; an error of the engine's, ZV_ENOTFOUND to ZV_ETOOL,
 * of the kind *err names; or ZV_EINTERNAL, which any call that returns a code may return (a call
 * names it only where it has a cause of its own). No exception, and no other fault, leaves the
 * library.
 * With any code but ZV_OK and ZV_EUSAGE, *err (when `err` isn't NULL) receives the error as JSON:
 * {"code":5,"kind":"invalid_argument","message":"The request is missing"}, with "iokit_code"
 * ("0x" and 8 hex digits) after "code" for kind iokit; "code" is the call's return code, "kind"
 * its word. "message" is one sentence for a person. *err is set to NULL first, so it holds either
 * NULL or the error.
 *
 * Out-strings. A text stored through an out-pointer (`json_out`, `err`) is a new NUL-terminated
 * UTF-8 copy that belongs to the caller, who releases it once with zv_string_free, on any thread.
 * A NULL out-pointer drops the text; the call behaves otherwise the same. *json_out is written only
 * on success, and always then (when not NULL); on failure it keeps what the caller put there.
 * Each call's comment ends with what it hands out and how that is freed.
 *
 * Text arguments. A required text that is NULL fails with ZV_EINVALID, "<its name> is missing";
 * one that isn't UTF-8, "<its name> isn't UTF-8". An optional one that is NULL or isn't UTF-8
 * counts as absent.
 *
 * Handles are opaque, made by one call and released by their free function, which ignores NULL.
 * The caller must not use a handle while its free runs or after it. A watch or a job doesn't keep
 * its backend alive and may outlive it.
 *
 * Nothing here keeps global state but the log's callback (zv_log_set). */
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

/* What a call returns; the numbers are the interface's and never change. An error's kind, as *err
 * names it, is given after its code. */
typedef enum zv_error_code {
    ZV_OK = 0,
    /* A pointer the call can't work without is NULL (each call names them), or, for zv_log_set, a
     * level that isn't one or a call from inside the log's callback. Nothing is done and nothing is
     * written, not even *err. */
    ZV_EUSAGE = -1,
    ZV_ENOTFOUND = 1,    /* not_found */
    ZV_EUNSUPPORTED = 2, /* unsupported */
    ZV_EPERMISSION = 3,  /* permission_denied: the system didn't let this user in */
    ZV_EIO = 4,          /* io */
    ZV_EINVALID = 5,     /* invalid_argument: a text or value the call can't take */
    ZV_ECANCELLED = 6,   /* cancelled */
    ZV_EREAD = 7,        /* iokit: a drive's read ended with a status, given as "iokit_code" */
    ZV_ENOSPACE = 8,     /* not_enough_space */
    ZV_ETOOL = 9,        /* tool: an outside program failed */
    /* internal: the engine failed, or caught a fault of its own ("Something went wrong inside the
     * zelvar engine"). */
    ZV_EINTERNAL = -2
} zv_error_code;

/* The drives of this machine, or of a fixture. One handle may be used from several threads at
 * once. */
typedef struct ZVBackend ZVBackend;
/* One running drive watch. */
typedef struct ZVWatch ZVWatch;
/* One drive test running on a thread of its own. */
typedef struct ZVJob ZVJob;
/* One storage analyser. */
typedef struct ZVStorage ZVStorage;

/* Callbacks get the context pointer given with them and a JSON text that is the engine's and valid
 * only during the call: the callee copies what it keeps. A callback must return; it must not let
 * an exception or a longjmp through the engine's frames.
 *
 * Threads. A watch's events come on its own thread, or with a fixture backend on the thread inside
 * zv_watch_start (every drive, "added") or inside zv_backend_fixture_command. A job's snapshots come
 * on its own thread (progress, then the final one) and on the thread that calls zv_job_pause or
 * zv_job_resume when that call changes the job's state, before it returns; so two may run at once,
 * and in no order between threads. Where one thread's snapshot was overtaken by another's newer
 * one, the first thread delivers the job's current snapshot again after it, so the last snapshot
 * delivered of a running or paused job is its current one; the final snapshot comes once, on the
 * job's own thread. Either may come before the start has returned and stored the handle. A storage
 * scan's progress comes on the thread that called zv_storage_scan and, while the folders are
 * walked, on a thread of the engine's own, one call at a time, and only before zv_storage_scan
 * returns; the calling thread is blocked in the scan meanwhile, so the callback must not wait for
 * it.
 *
 * Calls from inside a callback. A watch's or a job's callback may call anything on its own handle,
 * zv_watch_free and zv_job_free included (below, and zv_job_free for the line that lets a job go
 * from its own callback), but zv_job_wait on the job's own thread, which would wait for itself. A
 * zv_job_pause or zv_job_resume made inside a job's callback that changes the state calls the
 * callback again, on the same thread, nested in the first call, before it returns. A storage
 * scan's callback must not free or use its ZVStorage. The log's callback must not call zv_log_set.
 *
 * A job's handle may be used from several threads at once. No call on a watch or job may overlap
 * its free or follow it (that is the caller's error), except a pause or resume whose callback is
 * running: the free waits for that callback, and the call then returns without touching the
 * handle.
 *
 * After zv_watch_free or zv_job_free returns, no call of the callback runs or comes. The free waits
 * for calls running on other threads, so it must not be made while holding anything such a call
 * waits for. Made from inside the callback, it can't wait for the call it is made in: nothing is
 * called after that call returns (a job freed on its own thread runs to its end there, delivering
 * nothing more).
 *
 * zv_watch_start and zv_job_start take a destroy-notify (may be NULL), called exactly once with the
 * context, when no call of the callback can come: by the free, or, when the free is made from
 * inside a callback, as that call returns. The engine takes the context only once the watch or job
 * runs: a start that fails, whatever failed (a missing pointer, the request, a thread the process
 * can't start), calls neither the callback nor the destroy-notify, and the context stays the
 * caller's. */
typedef void (*zv_callback)(void* user, const char* json);

/* ---------------------------------------------------------------- the library */

/* The version of this interface, 2 (1 had no destroy-notify). Never fails. Hands out nothing. */
ZV_API int32_t zv_abi_version(void);
/* The engine's version, the application's ("0.1.0"). Never fails. Hands out a static text, valid
 * for the life of the process: never freed. */
ZV_API const char* zv_version(void);
/* Releases a text the engine stored through an out-pointer; NULL does nothing. Never a callback's
 * text, zv_version's or zv_cause_reason's, nor one the caller allocated. */
ZV_API void zv_string_free(char* s);

/* The engine's diagnostic messages (what it did and why: which drive it read and how, what the
 * root helpers' routes did), levels lowest first. Off until a callback is set. */
enum { ZV_LOG_DEBUG = 0, ZV_LOG_INFO = 1, ZV_LOG_WARNING = 2, ZV_LOG_ERROR = 3 };
/* Gets the context pointer given with it, a ZV_LOG_* level and a UTF-8 message of one or more
 * lines, valid only during the call. It runs on the engine's thread that wrote the message, so
 * possibly on several at once; a message the engine writes while it runs, on its thread, is
 * dropped. It must not call zv_log_set. */
typedef void (*zv_log_callback)(void* user, int32_t level, const char* message);
/* Sends the engine's messages at `level` and above to `callback`; a NULL callback turns them off.
 * Once it returns, the callback it replaced is no longer running nor called again.
 * Returns ZV_OK; ZV_EUSAGE (nothing changed) for a level that isn't a ZV_LOG_* value or a call
 * from within the callback. Hands out nothing; `user` stays the caller's. */
ZV_API int32_t zv_log_set(zv_log_callback callback, void* user, int32_t level);

/* ---------------------------------------------------------------- drives */

/* Opens the drives of this machine, read from sysfs and udev, their health through the kernel's
 * NVMe and SCSI pass-through (or the root helper through pkexec).
 * Returns ZV_OK; ZV_EUSAGE when `out` is NULL.
 * Hands out *out, a ZVBackend freed with zv_backend_free, and on an error *err, freed with
 * zv_string_free. */
ZV_API int32_t zv_backend_new(ZVBackend** out, char** err);
/* Opens a fixture: "demo" or "1" (white space around them ignored) the built-in demo, "desktop" the
 * built-in Linux desktop, any other text a fixture document. NULL or non-UTF-8 text is the demo.
 * Returns ZV_OK; ZV_EUSAGE when `out` is NULL; ZV_EINVALID with "The fixture isn't valid: ..." for
 * a text that isn't one.
 * Hands out *out, a ZVBackend freed with zv_backend_free, and on an error *err, freed with
 * zv_string_free. */
ZV_API int32_t zv_backend_new_fixture(const char* fixture, ZVBackend** out, char** err);
/* Changes a fixture's drives and tells its watches, on this thread, before it returns: {"cmd":
 * "plug", "drive": {...}}, {"cmd": "unplug", "id": "disk4"}, {"cmd": "set_health", "id": "disk4",
 * "health": {...}}, or a line that moves a drive's own self-test: "self-test-progress <drive>
 * <percent remaining>", "self-test-finish <drive> <result> [<failing lba>]", "self-test-read-only
 * <drive> [<mount point>]", "keep-self-tests <file>".
 * Returns ZV_OK; ZV_EUSAGE when `backend` is NULL; ZV_EUNSUPPORTED for a backend that isn't a
 * fixture (before `command` is looked at); ZV_EINVALID for a missing, non-UTF-8 or unknown command
 * ("Unknown fixture command: ...") or one whose values don't fit; ZV_ENOTFOUND for a drive the
 * fixture doesn't hold.
 * Hands out, on an error, *err, freed with zv_string_free. */
ZV_API int32_t zv_backend_fixture_command(ZVBackend* backend, const char* command, char** err);
/* Releases the handle; watches started on it go on. NULL does nothing. */
ZV_API void zv_backend_free(ZVBackend* backend);
/* The drives, as a JSON array of drive objects ("id", "key", "name", "model", the bus, the volumes
 * on it, how its health is read, ...), in the backend's order; [] for none.
 * Returns ZV_OK; ZV_EUSAGE when `backend` is NULL.
 * Hands out *json_out, and on an error *err, each freed with zv_string_free. */
ZV_API int32_t zv_drives(ZVBackend* backend, char** json_out, char** err);
/* Reads a drive's health: `drive` is its id (or /dev/ path), its key, a partition's device name or
 * a mount point on it ("" is "/").
 * The report is JSON: the drive's key values, its verdict and why, and, for a drive that can't be
 * read, "unavailable" with the reason and "cause" (never an error). With `history_path` the report's
 * trends come from that history file and, with `record`, its reading is saved there as a sample;
 * NULL or "" reads and writes no file. A reading that can't be saved is still the reply (ZV_OK,
 * judged on what the file holds): the report then carries "not_recorded": {"file":
 * "<history_path>", "failure": "no_space" | "read_only" | "not_permitted" | "no_access" | "other",
 * "message": "<sentence naming the file>"}, and the file keeps what it held. A read with a history
 * file scans the machine's disks no more than one without. It may take seconds (a drive waking
 * up): call it off a thread that must stay responsive.
 * Returns ZV_OK; ZV_EUSAGE when `backend` is NULL; ZV_EINVALID for a missing or non-UTF-8 drive;
 * ZV_ENOTFOUND with "There's no drive called “...”" when nothing matches; the history file's
 * error when it can't be read: ZV_EIO ("The history file ... can't be read: ..."), ZV_EPERMISSION.
 * Hands out *json_out, and on an error *err, each freed with zv_string_free. */
ZV_API int32_t zv_health(ZVBackend* backend, const char* drive, const char* history_path, bool record,
                         char** json_out, char** err);
/* A health read for a check made in the background: as zv_health, except that a disk that has spun
 * down is left asleep and its report says "standby" (nothing read, no sample).
 * Returns ZV_OK; ZV_EUSAGE when `backend` is NULL; ZV_EINVALID for a missing or non-UTF-8 drive;
 * ZV_ENOTFOUND when nothing matches; the history file's error when it can't be read: ZV_EIO,
 * ZV_EPERMISSION.
 * Hands out *json_out, and on an error *err, each freed with zv_string_free. */
ZV_API int32_t zv_health_unless_asleep(ZVBackend* backend, const char* drive, const char* history_path, bool record,
                                       char** json_out, char** err);
/* A health check as its caller started it: with `wake` false as zv_health_unless_asleep, else as
 * zv_health. With `person` true the person at the machine asked for it, and reaching a drive may
 * ask them to authenticate (once for every drive that needs it); zv_health and
 * zv_health_unless_asleep never ask anyone.
 * Returns ZV_OK; ZV_EUSAGE when `backend` is NULL; ZV_EINVALID for a missing or non-UTF-8 drive;
 * ZV_ENOTFOUND when nothing matches; the history file's error when it can't be read: ZV_EIO,
 * ZV_EPERMISSION.
 * Hands out *json_out, and on an error *err, each freed with zv_string_free. */
ZV_API int32_t zv_health_with(ZVBackend* backend, const char* drive, const char* history_path, bool record, bool wake,
                              bool person, char** json_out, char** err);
/* The code the metrics give a drive unreadable for `cause`, a report's "cause" ("permission", "io",
 * "timeout", "no_interface", "bridge", "asleep", "gone" or "helper_other_version"):
 * "needs_permission", "read_failed", "no_health_interface", "usb_bridge" or "asleep"; NULL for a
 * name the engine doesn't give. Never fails. Hands out a static text: never freed. */
ZV_API const char* zv_cause_reason(const char* cause);
/* Starts or stops the drive's own self-test. `request_json`: {"drive": "<drive>", "action": "short" |
 * "extended" | "conveyance" | "abort", "wake": false, "person": true} (`wake` and `person`
 * optional, defaults as shown; `person`: the person at the machine asked, so an administrator's
 * prompt may show). `json_out`: {"done": true} when the drive took the command, or {"done": false,
 * "refused": "<sentence naming the drive>"} when it wasn't sent or the drive refused it.
 * Returns ZV_OK; ZV_EUSAGE when `backend` is NULL; ZV_EINVALID for a request that isn't such JSON
 * or an action that isn't one of those; ZV_ENOTFOUND for a drive that isn't there.
 * Hands out *json_out, and on an error *err, each freed with zv_string_free. */
ZV_API int32_t zv_drive_self_test(ZVBackend* backend, const char* request_json, char** json_out, char** err);
/* What the disk scan found, every disk with its facts, as JSON whose objects have their keys in
 * ascending order: for a self-test and for reports of a fault, not for display.
 * Returns ZV_OK; ZV_EUSAGE when `backend` is NULL; ZV_EINTERNAL when the facts can't be written.
 * Hands out *json_out, and on an error *err, each freed with zv_string_free. */
ZV_API int32_t zv_snapshot(ZVBackend* backend, char** json_out, char** err);
/* Watches the drives coming, going and changing: `callback` gets {"type": "added", "drive": {...}},
 * {"type": "changed", "drive": {...}} or {"type": "removed", "id": "<drive id>"}, first every
 * present drive as added, then each change, on the threads and with the rules of zv_callback; the
 * destroy-notify `destroy` (may be NULL) takes the context as zv_callback says.
 * Returns ZV_OK; ZV_EUSAGE when `backend`, `callback` or `out` is NULL; ZV_EUNSUPPORTED when the
 * kernel's notices of devices aren't available or allowed; ZV_EINTERNAL when its threads can't
 * start.
 * Hands out *out, a ZVWatch stopped and freed with zv_watch_free (`user` is the engine's until
 * `destroy` gets it back), and on an error *err, freed with zv_string_free. */
ZV_API int32_t zv_watch_start(ZVBackend* backend, void (*callback)(void* user, const char* event_json), void* user,
                              void (*destroy)(void* user), ZVWatch** out, char** err);
/* Stops the watch and releases the handle: no callback after it returns (see zv_callback). NULL
 * does nothing. */
ZV_API void zv_watch_free(ZVWatch* watch);
/* The mounted file system that holds `path`: {"path", "mount_point", "device", "bsd_name" (the
 * device's name under /dev; left out for another), "filesystem", "total", "available", "used",
 * "reserved" (bytes), "read_only", "local"}. Takes no handle.
 * Returns ZV_OK; ZV_EINVALID for a missing or non-UTF-8 path; the path's own error otherwise:
 * ZV_ENOTFOUND with "<path> doesn't exist", ZV_EPERMISSION, ZV_EIO.
 * Hands out *json_out, and on an error *err, each freed with zv_string_free. */
ZV_API int32_t zv_volume_info(const char* path, char** json_out, char** err);

/* ---------------------------------------------------------------- the history file
 *
 * Each call names the file by its path and loads it afresh, from any thread and without a backend.
 * A missing or blank file is an empty history; one that can't be read, or isn't a history, fails
 * the call with its error (ZV_EIO; ZV_EPERMISSION where this user may not read it) before the
 * drive key is looked at. Changes are saved with the file locked against the other writers of this
 * and other processes, by writing a new file beside it and renaming it over the old: a failed call
 * leaves the file as it was. A sample is {"time": <Unix seconds>, "temperature_celsius",
 * "percentage_used", "available_spare", "power_on_hours", "power_cycles", "unsafe_shutdowns",
 * "bytes_read", "bytes_written", "media_errors", "reallocated", "pending", "offline_uncorrectable",
 * "reported_uncorrectable", "crc_errors", "error_log_entries"}, integers, each but "time" left out
 * (or null) when not known. */

/* Removes the drive's samples. A key the file doesn't hold is no error, and the file is then
 * neither written nor made.
 * Returns ZV_OK; ZV_EINVALID for a missing or non-UTF-8 path ("The history file ...") or drive key
 * ("The drive key ..."); the file's error when it can't be read (ZV_EIO, ZV_EPERMISSION) or saved
 * (ZV_EPERMISSION, ZV_EIO, ZV_ENOSPACE).
 * Hands out, on an error, *err, freed with zv_string_free. */
ZV_API int32_t zv_history_forget(const char* history_path, const char* drive_key, char** err);
/* Drops every sample older than `days` days and every drive left without one; saves the file
 * always (a missing one is made, empty).
 * Returns ZV_OK; ZV_EINVALID for a missing or non-UTF-8 path; the file's error when it can't be
 * read (ZV_EIO, ZV_EPERMISSION) or saved (ZV_EPERMISSION, ZV_EIO, ZV_ENOSPACE).
 * Hands out, on an error, *err, freed with zv_string_free. */
ZV_API int32_t zv_history_prune(const char* history_path, uint32_t days, char** err);
/* Records one sample (`sample_json`, above) under the drive's key, with its model (NULL or "" keeps
 * the one stored).
 * Returns ZV_OK; ZV_EINVALID for a missing or non-UTF-8 path or drive key, or with "The sample
 * isn't valid: ..." for a sample that isn't one, before the file is read; the file's error when it
 * can't be read (ZV_EIO, ZV_EPERMISSION) or saved (ZV_EPERMISSION, ZV_EIO, ZV_ENOSPACE).
 * Hands out, on an error, *err, freed with zv_string_free. */
ZV_API int32_t zv_history_record(const char* history_path, const char* drive_key, const char* model,
                                 const char* sample_json, char** err);
/* The drive's samples, oldest first, as a JSON array; [] for a key the file doesn't hold. Never
 * writes the file.
 * Returns ZV_OK; ZV_EINVALID for a missing or non-UTF-8 path or drive key; the file's error when
 * it can't be read (ZV_EIO, ZV_EPERMISSION).
 * Hands out *json_out, and on an error *err, each freed with zv_string_free. */
ZV_API int32_t zv_history_samples(const char* history_path, const char* drive_key, char** json_out, char** err);
/* The drive's self-test results Halvora kept from its recorded health checks, oldest first:
 * [{"time": <unix seconds when first seen>, "kind": "short", "result": "passed", "power_on_hours":
 * 1234, "failing_lba": 5, "ran_at": <unix seconds>}] (failing_lba only where the drive gave one;
 * ran_at, the latest the test can have run, only where a sample's power-on hours date it); [] when
 * there are none. Never writes the file.
 * Returns ZV_OK; ZV_EINVALID for a missing or non-UTF-8 path or drive key; the file's error when
 * it can't be read (ZV_EIO, ZV_EPERMISSION).
 * Hands out *json_out, and on an error *err, each freed with zv_string_free. */
ZV_API int32_t zv_history_self_tests(const char* history_path, const char* drive_key, char** json_out, char** err);
/* The drive's trends as of now: the samples and days they span, bytes written and read per day,
 * wear per month and the life left at that pace, how each error count changed, the temperature
 * before the newest; or the text null for a drive without samples. Never writes the file.
 * Returns ZV_OK; ZV_EINVALID for a missing or non-UTF-8 path or drive key; the file's error when
 * it can't be read (ZV_EIO, ZV_EPERMISSION).
 * Hands out *json_out, and on an error *err, each freed with zv_string_free. */
ZV_API int32_t zv_history_trends(const char* history_path, const char* drive_key, char** json_out, char** err);
/* Every drive the history keeps, by the key of its entry: [{"key": "<key>", "model": "<model>",
 * "place": "pci-0000:00:17.0-ata-1", "internal": true, "verdict": "replace_soon", "last": <unix
 * seconds of its newest sample>}]; "place", "internal" and "verdict" (as a recording check last
 * kept them) and "last" only where the history holds them; [] for a history that isn't there.
 * Never writes the file.
 * Returns ZV_OK; ZV_EINVALID for a missing or non-UTF-8 path; the file's error when it can't be
 * read (ZV_EIO, ZV_EPERMISSION).
 * Hands out *json_out, and on an error *err, each freed with zv_string_free. */
ZV_API int32_t zv_history_drives(const char* history_path, char** json_out, char** err);

/* ---------------------------------------------------------------- drive tests
 *
 * A job runs one drive test on a thread of its own: a speed test, a free-space test, a read of
 * every file, or a check of a file system (which can't be paused). Its request and its snapshots
 * are JSON (docs/zelvar-json.md). */

/* Starts the test `request_json` asks for on a new thread, "zv-<type>", and stores the handle in
 * *out. Nothing is delivered at start; `callback` (may be NULL) then gets each snapshot: progress
 * at most every 100 ms, a state a pause or resume changed, and once the final one ("completed",
 * "failed" or "cancelled"), on the threads and with the rules of zv_callback. The destroy-notify
 * `destroy` (may be NULL) takes `user` as zv_callback says; a start that fails calls neither.
 * A test that fails (a path that doesn't exist) still starts: its failure is the final snapshot's.
 * Returns ZV_OK; ZV_EUSAGE when `out` is NULL (*err untouched); ZV_EINVALID for a missing or
 * non-UTF-8 request ("The request ...") or one that isn't valid ("The request isn't valid: ...");
 * ZV_EINTERNAL with the system's words when the thread can't be started (the process at its
 * limit).
 * Hands out *out, a ZVJob freed with zv_job_free (`user` is the engine's until `destroy` gets it
 * back), and on an error *err, freed with zv_string_free. */
ZV_API int32_t zv_job_start(const char* request_json, void (*callback)(void* user, const char* snapshot_json),
                            void* user, void (*destroy)(void* user), ZVJob** out, char** err);
/* Blocks until the job has ended and stores its final snapshot; called again, it returns the same
 * at once. A paused job keeps it waiting. Never from inside a callback on the job's own thread.
 * Returns ZV_OK (also for a test that failed or was cancelled: that is the snapshot's); ZV_EUSAGE
 * when `job` is NULL; ZV_EINTERNAL when the final snapshot can't be written.
 * Hands out *json_out, and on an error *err, each freed with zv_string_free. */
ZV_API int32_t zv_job_wait(ZVJob* job, char** json_out, char** err);
/* Asks the job to stop; it ends "cancelled" at its next check, a paused one within 50 ms, without
 * a resume. Delivers nothing itself.
 * Returns ZV_OK whatever the job's state; ZV_EUSAGE when `job` is NULL; ZV_EINTERNAL for a fault
 * caught inside. Hands out nothing: there is no error text. */
ZV_API int32_t zv_job_cancel(ZVJob* job);
/* Pauses the job at its next check. When that changes its state ("running" to "paused") the new
 * snapshot is delivered on this thread before the call returns (from inside a callback: nested in
 * it); a second pause, a pause of an ended job or of a file-system check changes nothing.
 * Returns ZV_OK whatever the job's state; ZV_EUSAGE when `job` is NULL; ZV_EINTERNAL for a fault
 * caught inside. Hands out nothing: there is no error text. */
ZV_API int32_t zv_job_pause(ZVJob* job);
/* Resumes a paused job, delivering "running" on this thread as zv_job_pause does; resuming a job
 * that isn't paused changes nothing.
 * Returns ZV_OK whatever the job's state; ZV_EUSAGE when `job` is NULL; ZV_EINTERNAL for a fault
 * caught inside. Hands out nothing: there is no error text. */
ZV_API int32_t zv_job_resume(ZVJob* job);
/* Cancels the job and, unless called from inside a callback on the job's own thread, waits for
 * that thread to end, its final snapshot delivered first, and for a pause's or resume's callback
 * running on another thread; no callback after it returns (see zv_callback). Releases the handle;
 * NULL does nothing.
 * A job is let go from its own callback once it has ended by one line there, with its twin after
 * the start, since the final snapshot may come before zv_job_start has stored the handle:
 * whichever of the two comes second frees it (`ended` an atomic_int of the context, 0 before the
 * start; `destroy` then frees the context):
 *     in the callback, on the final snapshot:
 *         if (atomic_exchange(&ctx->ended, 1)) zv_job_free(ctx->job);
 *     once zv_job_start returned ZV_OK, with the handle in `job`:
 *         ctx->job = job; if (atomic_exchange(&ctx->ended, 1)) zv_job_free(job); */
ZV_API void zv_job_free(ZVJob* job);

/* ---------------------------------------------------------------- System Data
 *
 * The storage analyser measures what takes space on the disk beyond the person's own files, in
 * categories, and cleans what a category allows. Its options, progress, report, clean request and
 * clean result are JSON (docs/zelvar-json.md). */

/* Makes an analyser from `options_json` (NULL, non-UTF-8 or blank text: the defaults, the
 * account's own home).
 * Returns ZV_OK; ZV_EUSAGE when `out` is NULL; ZV_EINVALID with "The options aren't valid: ..." or
 * "The storage fixture isn't valid: ...", or for an account without a home folder.
 * Hands out *out, a ZVStorage freed with zv_storage_free, and on an error *err, freed with
 * zv_string_free. */
ZV_API int32_t zv_storage_new(const char* options_json, ZVStorage** out, char** err);
/* Measures, blocking the calling thread until done, and stores the report: its categories in
 * order, the remainder ("other") last, each with what its row decides: "noun" (what one item is
 * called), "remainder", "counted", and in "clean" the clean's own words where it has them
 * ("yours", "confirm_title", "confirm_button"); a caller reads a category's behaviour from these,
 * not from its "id". The report's "format" is 1. `callback` (may be NULL) gets the progress:
 * "probing", then "measuring" with the files met so far, every 100 ms on the walk's thread and
 * once more on this one, then "done" with "fraction" 1.0; a fixture's scan gives only "done" (see
 * zv_callback for the threads).
 * Returns ZV_OK; ZV_EUSAGE when `storage` is NULL.
 * Hands out *json_out, and on an error *err, each freed with zv_string_free; `user` stays the
 * caller's. */
ZV_API int32_t zv_storage_scan(ZVStorage* storage, void (*callback)(void* user, const char* progress_json),
                               void* user, char** json_out, char** err);
/* Cleans one category, or the chosen items of it, as `request_json` asks, blocking the calling
 * thread, and stores the result: what was removed and freed, an item it couldn't remove among
 * "failures" with why, and "after", the category as it is now, of the report's form.
 * Returns ZV_OK; ZV_EUSAGE when `storage` is NULL; ZV_EINVALID for a missing or non-UTF-8
 * request, one that isn't valid ("The request isn't valid: ..."), an item no longer in the
 * category or nothing in it to clean; ZV_ENOTFOUND for a category the analyser doesn't have;
 * ZV_EUNSUPPORTED for one that can't be cleaned from here; the clean's own error otherwise
 * (ZV_EPERMISSION, ZV_EIO, ZV_ETOOL).
 * Hands out *json_out, and on an error *err, each freed with zv_string_free. */
ZV_API int32_t zv_storage_clean(ZVStorage* storage, const char* request_json, char** json_out, char** err);
/* Releases the analyser; not while a scan or clean on it runs. NULL does nothing. */
ZV_API void zv_storage_free(ZVStorage* storage);

#ifdef __cplusplus
}
#endif

#endif /* ZELVAR_FFI_H */
