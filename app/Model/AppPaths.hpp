// Where the application keeps what outlives a launch.
#pragma once

#include <QString>

namespace halvora::AppPaths {

// The data folder: HALVORA_DATA_DIR as given, else "Halvora" in the user's data folder
// ($XDG_DATA_HOME, by default ~/.local/share). Created with its parents on every call; a failure
// to create it is ignored.
QString data();

// A file in the data folder ("drives.json", "history.json", …).
QString dataFile(const QString& name);

// The caches folder: HALVORA_CACHE_DIR as given, else "com.kestrune.halvora" in the user's cache
// folder ($XDG_CACHE_HOME, by default ~/.cache). Not created here.
QString caches();

}  // namespace halvora::AppPaths
