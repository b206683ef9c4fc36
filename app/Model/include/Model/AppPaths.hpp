// SPDX-License-Identifier: GPL-3.0-or-later
// Where the application keeps what outlives a launch.
#pragma once

#include <QString>
#include <optional>

#include "os/person.hpp"

namespace halvora::AppPaths {

// The folder an environment variable names (HALVORA_DATA_DIR, HALVORA_CACHE_DIR,
// HALVORA_EXPORT_DIR): its value as given, none when it is unset or empty, as an empty path names
// no folder (a file path built on it would land in the working folder).
std::optional<QString> folderFromEnvironment(const char* name);

// The folder of its own a run on a fixture (HALVORA_FIXTURE set) keeps its data in where
// HALVORA_DATA_DIR names none, inside the user's "Halvora" data folder: "Demo/demo" for the
// recorded demo, "Demo/desktop" for the desktop one, "Demo/fixture-<16 hex digits>" for any other
// fixture (of its file's path or its text). So a demo's made-up drives never join the person's
// own records and history, whichever mode runs on it. None without a fixture.
std::optional<QString> fixtureFolder();

// Whether the data folder (and with it the preference store) is not the person's own:
// HALVORA_DATA_DIR names one, or a fixture stands in for this machine's drives.
bool dataRedirected();

// The data folder: HALVORA_DATA_DIR as given, else "Halvora" in the person's data folder, or on a
// fixture its folder there (fixtureFolder). The person's data folder is $XDG_DATA_HOME where it is
// the person's own (os/person.hpp: inside the account's home from the account database, or, for an
// account other than root, a folder elsewhere the account owns that neither is nor holds a mount
// point or another account's home), else ~/.local/share in the account's home, whatever HOME says.
// Only an account the database gives no home goes by HOME.
// Created with its parents on every call; a failure to create it is ignored.
QString data();

// Where `data()` is, without making it; none when that can't be told: no HALVORA_DATA_DIR, no
// home for the account and neither an absolute XDG_DATA_HOME nor HOME.
std::optional<QString> dataLocation();

// Where the account database and the mount table are read; tests point them at files of their own.
// Hands back where they were read before.
zelvar::platform::os::AccountSources setAccountSources(zelvar::platform::os::AccountSources sources);

// A file in the data folder ("drives.json", "history.json", …).
QString dataFile(const QString& name);

// The caches folder: HALVORA_CACHE_DIR as given, else "com.kestrune.halvora" in the user's cache
// folder ($XDG_CACHE_HOME, by default ~/.cache). Not created here.
QString caches();

}  // namespace halvora::AppPaths
