// SPDX-License-Identifier: GPL-3.0-or-later
#include "Desktop/AppInstall.hpp"

#include <QDir>
#include <QFileInfo>

namespace halvora::AppInstall {

namespace {
// The outer optional tells whether a replacement is set; the inner one is the answer it gives,
// which may be that there is no install. An empty outer value leaves the real answer in force.
std::optional<std::optional<Install>>& replacement() {
    static std::optional<std::optional<Install>> install;
    return install;
}
}  // namespace

// Goes by the folders alone: /usr/bin/halvora gives the prefix /usr if /usr/lib/halvora is a
// folder, and a program outside a folder named bin gives none.
std::optional<Install> at(const QString& program) {
    const QFileInfo file(program);
    const QDir bin = file.absoluteDir();
    if (bin.dirName() != QStringLiteral("bin")) return std::nullopt;
    const QString prefix = QDir::cleanPath(bin.absolutePath() + QStringLiteral("/.."));
    if (!QFileInfo(prefix + QStringLiteral("/lib/halvora")).isDir()) return std::nullopt;
    return Install{prefix};
}

const std::optional<Install>& current() {
    static const std::optional<Install> running =
        at(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    return replacement() ? *replacement() : running;
}

void replaceForTesting(std::optional<std::optional<Install>> install) { replacement() = std::move(install); }

bool inLayout() { return current().has_value(); }

}  // namespace halvora::AppInstall
