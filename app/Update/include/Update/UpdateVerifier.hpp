// SPDX-License-Identifier: GPL-3.0-or-later
// The checks an update passes between download and installation: the archive's size, checksum
// and release signature; unpacking to exactly the install's layout and its release manifest; and
// that manifest's identity, build, version and system, and the program. Also runs command-line tools for the install steps. All calls block
// the calling thread and touch no shared state.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "Update/InstallTree.hpp"
#include "Update/UpdateManifest.hpp"

namespace halvora::UpdateVerifier {

// Size, then SHA-256, then the key, then the Ed25519 signature over the whole archive; the first
// that fails throws its UpdateError (size, checksum or signature). `publicKey` is base64 text of
// the raw 32-byte key; an empty or unusable key refuses every archive.
void verify(QByteArrayView archive, const UpdateManifest& manifest, const QString& publicKey);

// Empties (or creates) `folder`, unpacks the zip archive into it (UpdateArchive::extract), and
// returns the folder once it holds exactly the release manifest (InstallTree::kManifest) and the
// install's places: the program bin/halvora and the folders lib/halvora, libexec/halvora and,
// when there, share/halvora, each alone in its holder. Throws UpdateError or PlatformError; what
// was unpacked stays for the caller to remove.
QString unpack(const QString& archive, const QString& folder);

// The unpacked release's manifest must read and name the feed's app and `running`'s identifier,
// the announced build (newer than `running`'s), version and minimum system; its program
// bin/halvora must be a regular file the user may run, built for this machine. Throws the
// UpdateError of the first check that fails.
void inspect(const QString& tree, const UpdateManifest& manifest, const InstalledApp& running);

// The machine type of an executable from its ELF header (one entry), or none when it is no
// 64-bit executable or shared object in this machine's byte order. Throws PlatformError when the
// file can't be opened or read.
std::vector<std::int32_t> executableArchitectures(const QString& path);
// This machine's ELF machine type (62 on x86-64, 183 on 64-bit ARM).
std::int32_t hostMachine();

// Runs the tool at `path` with the arguments directly (no shell), its output to nowhere, its
// error output kept. A non-zero exit throws UpdateError (install): `failure` followed by ": ", the
// trimmed error output and "." (or just "." without output). PlatformError when it can't start.
void runTool(const QString& path, const QStringList& arguments, const QString& failure);

}  // namespace halvora::UpdateVerifier
