// SPDX-License-Identifier: GPL-3.0-or-later
// Application bundles: a folder "Halvora.app" holding "Contents/Info.plist" (an XML property
// list) and the program "Contents/MacOS/Halvora". This copy's own bundle is the one two folders
// above its running executable; with no Info.plist there it runs outside a bundle.
#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace halvora {

// One value of a property list's top-level dictionary. Arrays, dictionaries, data and dates are
// kept only as "some other value".
struct PlistOther {
    bool operator==(const PlistOther&) const = default;
};
using PlistValue = std::variant<PlistOther, QString, std::int64_t, double, bool>;
using PlistDict = std::map<QString, PlistValue>;

namespace Plist {

// The top-level dictionary of the XML property list in the file; none when the file is missing,
// larger than 1 MiB, not a property list or not a dictionary.
std::optional<PlistDict> read(const QString& path);
// Writes the dictionary as an XML property list, atomically. False on failure.
bool write(const QString& path, const PlistDict& dict);

}  // namespace Plist

struct Bundle {
    QString path;  // the bundle folder
    PlistDict info;

    // The bundle at the folder when its Contents/Info.plist reads; none otherwise.
    static std::optional<Bundle> at(const QString& path);
    // This copy's own bundle: two folders above the running executable (/proc/self/exe), when an
    // Info.plist lies there. Looked up once.
    static const std::optional<Bundle>& main();
    // The folder two levels above the running executable, whether it is a bundle or not.
    static QString mainPath();

    // The Info.plist value under the key when it is text.
    std::optional<QString> text(const QString& key) const;
    QString executable() const { return path + QStringLiteral("/Contents/MacOS/Halvora"); }
};

// The identity of an installed copy of the application.
struct InstalledApp {
    QString bundleIdentifier;
    QString version;
    std::int64_t build = 0;
    std::vector<int> system;  // the running system's version: [major, minor, patch]

    bool operator==(const InstalledApp&) const = default;

    // The identity of a bundle, or of a copy outside any bundle: "com.kestrune.halvora",
    // version "0.0.0" and build 0 where the bundle says nothing usable.
    static InstalledApp of(const std::optional<Bundle>& bundle);
    // This copy's identity: its bundle's, or outside a bundle the one it was built with.
    static const InstalledApp& current();
    // The identity of the bundle at the folder; none when its Info.plist doesn't read or holds no
    // text bundle identifier.
    static std::optional<InstalledApp> at(const QString& path);

    // "1.2.0 (202611011200)".
    QString label() const;
};

// The running system's version as release manifests compare it: the C library's version
// ("2.36" gives [2, 36, 0]).
std::vector<int> runningSystemVersion();

// A text that is a whole decimal number (an optional "+" or "-", then digits) within the signed
// 64-bit range.
std::optional<std::int64_t> decimalInteger(const QString& text);

inline constexpr const char* kBundleIdentifier = "com.kestrune.halvora";

}  // namespace halvora
