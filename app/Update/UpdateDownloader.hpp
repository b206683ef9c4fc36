// The network side of the updater and the keeper of the staged update: fetching the release
// manifest, downloading, checking and unpacking a release into the staged folder, and
// recognising a staged update after a relaunch.
//
// `fetchManifest` and `stage` block their thread while a local event loop runs the transfer;
// call them from a worker thread of a process that has a QCoreApplication. Every request carries
// UpdateConfig::userAgent(), keeps nothing on disk (no cache, no cookies), verifies TLS, refuses a
// redirect from https to http, and gives up after 60 s without progress.
#pragma once

#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>

#include "Update/Bundle.hpp"
#include "Update/UpdateManifest.hpp"

namespace halvora::UpdateDownloader {

// A manifest body beyond this size is refused as unreadable.
inline constexpr std::int64_t kMaxManifestBytes = 1 << 20;

// The base URL with "mac-apps/halvora/latest.json" appended to its own path.
QUrl manifestURL(const QUrl& base);

// Fetches and decodes the release manifest. Throws UpdateError for an answer that is not a
// manifest (malformed) or not 200 (download), PlatformError for a transport failure.
UpdateManifest fetchManifest(const QUrl& base);

// Replaces the staged folder (mode 0700) with the release: downloads the archive from `archive`
// into "Halvora.zip" there (stopping as soon as it exceeds the manifest's size, or when a larger
// length is announced), verifies it with `publicKey`, unpacks it into "app", inspects the app
// against `running`, deletes the zip and writes "manifest.json" last. Returns the path of
// "app/Halvora.app". Throws UpdateError or PlatformError; a failed staging leaves the folder as
// far as it got, for the caller to remove.
QString stage(const UpdateManifest& manifest, const QUrl& archive, const QString& folder, const InstalledApp& running,
              const QString& publicKey);

struct Staged {
    UpdateManifest manifest;
    QString app;
};

// The staged update in the folder when its manifest.json decodes and its app still passes the
// inspection against `running` (so it is still newer); none otherwise. Removes nothing.
std::optional<Staged> restore(const QString& folder, const InstalledApp& running);

}  // namespace halvora::UpdateDownloader
