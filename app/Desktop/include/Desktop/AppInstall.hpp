// SPDX-License-Identifier: GPL-3.0-or-later
// Where this copy runs from: the install's layout around the running program (the program in
// <prefix>/bin, its private libraries in <prefix>/lib/halvora, the icon files in
// <prefix>/share/icons/hicolor), which the build mirrors. A program outside that layout (a test
// program) has none, and gets neither notifications nor a login item. Main thread only.
#pragma once

#include <QString>
#include <optional>

namespace halvora::AppInstall {

struct Install {
    QString prefix;

    // The program a launcher or login item starts.
    QString program() const { return prefix + QStringLiteral("/bin/halvora"); }
    QString iconFolder() const { return prefix + QStringLiteral("/share/icons/hicolor"); }
};

// The layout around the program at `program`: its folder is "bin" and "lib/halvora" lies beside
// that folder; none otherwise.
std::optional<Install> at(const QString& program);
// The layout around the running program, if any.
const std::optional<Install>& current();
// Puts another install in place of the real one (tests); none puts the real one back.
void replaceForTesting(std::optional<std::optional<Install>> install);
// This copy runs from the install's layout: the condition of notifications and the login item.
bool inLayout();

}  // namespace halvora::AppInstall
