// SPDX-License-Identifier: GPL-3.0-or-later
#include "Update/InstallLocation.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Update/Bundle.hpp"

namespace halvora {

namespace {

// The folder the file system holding `path` is mounted on: the highest folder above it on the
// same device.
QString mountPoint(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return path;
    QString dir = QFileInfo(path).absoluteFilePath();
    while (dir != u"/") {
        const QString up = QFileInfo(dir).absolutePath();
        struct stat upper {};
        if (::stat(QFile::encodeName(up).constData(), &upper) != 0 || upper.st_dev != st.st_dev) break;
        dir = up;
    }
    return dir;
}

}  // namespace

bool InstallLocation::isDiskImagePath(const QString& path) {
    if (path.startsWith(QStringLiteral("/media/")) || path.startsWith(QStringLiteral("/run/media/"))) return true;
    for (const QString& part : path.split(u'/'))
        if (part.startsWith(QStringLiteral(".mount_"))) return true;
    return false;
}

InstallLocation InstallLocation::of(const QString& bundle) {
    InstallLocation l;
    l.bundle = bundle;
    l.original = bundle;
    l.isTranslocated = false;
    const QString folder = QFileInfo(QFileInfo(bundle).absolutePath()).canonicalFilePath();
    l.isWritable = !folder.isEmpty() && mayWrite(folder) && mayWrite(bundle);
    const QString applications = QFileInfo(QDir::homePath() + QStringLiteral("/Applications")).canonicalFilePath();
    l.inApplications = !folder.isEmpty() && (folder == applications ||
                                             folder == QDir::cleanPath(QDir::homePath() + QStringLiteral("/Applications")));
    struct statvfs vfs {};
    const bool readOnly = ::statvfs(QFile::encodeName(bundle).constData(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY);
    l.isOnDiskImage = readOnly && isDiskImagePath(bundle);
    if (l.isOnDiskImage) l.volume = mountPoint(bundle);
    return l;
}

InstallLocation InstallLocation::current() { return of(Bundle::mainPath()); }

std::optional<QString> InstallLocation::problem() const {
    if (isOnDiskImage) return QStringLiteral("Halvora is running from its disk image, which can't be changed.");
    if (isTranslocated)
        return QStringLiteral(
            "The system runs this copy from a temporary read-only location, because it was opened where it was downloaded.");
    if (isWritable) return std::nullopt;
    return QStringLiteral("Halvora can't replace itself in ") + QFileInfo(original).absolutePath() + u'.';
}

bool InstallLocation::mayWrite(const QString& path) {
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

}  // namespace halvora
