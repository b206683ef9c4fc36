// SPDX-License-Identifier: GPL-3.0-or-later
#include "Update/InstallLocation.hpp"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "Update/InstallTree.hpp"

namespace halvora {

InstallLocation InstallLocation::of(const QString& prefix) {
    InstallLocation l;
    l.prefix = prefix;
    // Each place is swapped for a new one beside it, so the folder holding it must take new
    // entries; a holder that isn't there yet is made in the prefix.
    l.isWritable = InstallTree::isInstall(prefix);
    for (const QString& place : InstallTree::places()) {
        const QString holder = prefix + u'/' + QFileInfo(place).path();
        l.isWritable = l.isWritable && mayWrite(QFileInfo::exists(holder) ? holder : prefix);
    }
    return l;
}

InstallLocation InstallLocation::current() { return of(InstallTree::runningPrefix()); }

std::optional<QString> InstallLocation::problem() const {
    if (isWritable) return std::nullopt;
    return QStringLiteral("Halvora can't replace itself in ") + prefix +
           QStringLiteral(": your user may not change the files there. Install the new version the way this one was "
                          "installed.");
}

bool InstallLocation::mayWrite(const QString& path) {
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

}  // namespace halvora
