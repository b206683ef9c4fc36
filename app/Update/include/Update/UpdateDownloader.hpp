// SPDX-License-Identifier: GPL-3.0-or-later
// The network side of the updater and the keeper of the staged update: fetching the release
// manifest, downloading, checking and unpacking a release into the staged folder, and
// recognising a staged update after a relaunch.
//
// `fetchManifest` and `stage` block their thread while the transfer runs on the one network
// session of the process (a thread of its own, made on first use and stopped as the application
// object goes); call them from a worker thread of a process that has a QCoreApplication, never
// while it is being destroyed. Every request carries UpdateConfig::userAgent(), keeps nothing on
// disk (no cache, no cookies), verifies TLS, refuses a redirect from https to http, stops reading
// an answer whose status is not a success as soon as its head is in, and ends a transfer that
// falls behind its pace (Pace) as too slow. One that makes no progress at all for the request
// time-out (60 s) ends as stalled, or as unanswered when not even the head came.
#pragma once

#include <QString>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "Update/InstallTree.hpp"
#include "Update/UpdateManifest.hpp"

namespace halvora::UpdateDownloader {

// A manifest body beyond this size is refused as unreadable.
inline constexpr std::int64_t kMaxManifestBytes = 1 << 20;

// The least a transfer must keep up: over every `window` (the last minute), counted from the
// request on, the body must average at least `bytesPerSecond`. What came fast earlier is no
// cushion, so a host that falls below the pace at any time is left about a window later. A
// transfer that makes no progress at all is the request time-out's to end, after `silence`; a
// window in which nothing came is not judged as slow. Should the time-out fail to end it, the
// pace does once no body came for `stall`, a backstop well above the time-out.
struct Pace {
    std::chrono::milliseconds window{60000};
    qint64 bytesPerSecond = 16 * 1024;
    std::chrono::milliseconds silence{60000};
    std::chrono::milliseconds stall{180000};
};

// The pace rule over the body received so far, noted as the transfer goes on.
class PaceWatch {
public:
    enum class Verdict {
        keepingUp,
        tooSlow,  // less than the pace, but something, over the last window
        stalled,  // nothing at all for the pace's stall backstop
    };

    explicit PaceWatch(const Pace& pace);

    // `received` bytes of body in all at `elapsed` since the request (never earlier than the time
    // of the call before): whether the transfer still keeps up.
    Verdict note(std::chrono::milliseconds elapsed, qint64 received);

private:
    struct Mark {
        std::chrono::milliseconds at;
        qint64 received;
    };
    // The newest mark at or before `at` (the request's start when none is).
    const Mark& markAt(std::chrono::milliseconds at) const;

    Pace pace_;
    // The marks of the last window or stall span, whichever is longer, the oldest one at or
    // before its start.
    std::deque<Mark> marks_;
};

// The base URL with "mac-apps/halvora/latest.json" appended to its own path.
QUrl manifestURL(const QUrl& base);

// Fetches and decodes the release manifest. Throws UpdateError for an answer that is not a
// manifest (malformed), not 200, too slow or none in time (download), PlatformError for a
// transport failure.
UpdateManifest fetchManifest(const QUrl& base, const Pace& pace = {});

// Replaces the staged folder (mode 0700) with the release: downloads the archive from `archive`
// into "Halvora.zip" there (stopping as soon as it exceeds the manifest's size, or when a larger
// length is announced), verifies it with `publicKey`, unpacks it into "app", inspects the app
// against `running`, deletes the zip and writes "manifest.json" last. Returns the path of "app",
// the release's install tree. Throws UpdateError (among them a download that is not 200, too slow,
// stalled or not answered in time) or PlatformError; a failed staging leaves the folder as far as
// it got, for the caller to remove.
QString stage(const UpdateManifest& manifest, const QUrl& archive, const QString& folder, const InstalledApp& running,
              const QString& publicKey, const Pace& pace = {});

struct Staged {
    UpdateManifest manifest;
    QString app;  // the release's install tree
};

// The staged update in the folder when its manifest.json decodes and its app still passes the
// inspection against `running` (so it is still newer); none otherwise. Removes nothing.
std::optional<Staged> restore(const QString& folder, const InstalledApp& running);

}  // namespace halvora::UpdateDownloader
