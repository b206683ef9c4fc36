// SPDX-License-Identifier: GPL-3.0-or-later
#include "Identity/AppIdentity.hpp"

#include <gnu/libc-version.h>

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "ReleaseKey/ReleaseKey.hpp"

namespace halvora {

// Finds out what the running copy is and where it lies. The C library's version stands for the
// system's, as three numbers; current() joins it to the compiled-in version and build once and
// keeps the result.
std::vector<int> runningSystemVersion() {
    std::vector<int> out;
    for (const QString& part : QString::fromUtf8(gnu_get_libc_version()).split(u'.')) {
        if (out.size() == 3) break;
        bool ok = false;
        const int n = part.toInt(&ok);
        // A part that isn't a plain number counts as 0.
        out.push_back(ok && n >= 0 ? n : 0);
    }
    while (out.size() < 3) out.push_back(0);
    return out;
}

const InstalledApp& InstalledApp::current() {
    static const InstalledApp app = [] {
        const auto [version, build] = UpdateConfig::identity();
        return InstalledApp{QString::fromUtf8(kAppIdentifier), version, build, runningSystemVersion()};
    }();
    return app;
}

QString InstalledApp::label() const { return version + QStringLiteral(" (") + QString::number(build) + u')'; }

QString InstallTree::runningPrefix() {
    // Resolved through links, so the prefix is that of the real program.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QDir::cleanPath(QFileInfo(exe).absolutePath() + QStringLiteral("/.."));
}

}  // namespace halvora
