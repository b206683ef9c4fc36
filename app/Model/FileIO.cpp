#include "Model/FileIO.hpp"

#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <vector>

#include "linux/regular_file.hpp"

namespace halvora::FileIO {

namespace {

std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

Lock::Lock(const QString& path) : lock_(QFile::encodeName(path).toStdString()) {}

bool writeAtomically(const QString& path, std::string_view bytes) {
    return zelvar::platform::replace_file(native(path), bytes) == 0;
}

std::optional<std::string> read(const QString& path, std::size_t cap) {
    auto read = zelvar::platform::read_regular_file(native(path), cap);
    if (!read.ok()) return std::nullopt;
    return std::move(read.bytes);
}

bool writeRegular(const QString& path, std::string_view bytes) {
    return zelvar::platform::write_regular_file(native(path), bytes) == 0;
}

void removeLeftovers(const QStringList& paths) {
    std::vector<std::string> natives;
    for (const QString& path : paths) natives.push_back(native(path));
    zelvar::platform::remove_leftover_temporaries(natives);
}

std::optional<QString> setAside(const QString& path) {
    const QFileInfo info(path);
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString stem = info.completeBaseName() + QStringLiteral("-unreadable-") + stamp;
    const QString suffix = info.suffix().isEmpty() ? QString() : QStringLiteral(".") + info.suffix();
    const QByteArray from = QFile::encodeName(path);
    for (int n = 1; n < 1000; ++n) {
        const QString name = stem + (n == 1 ? QString() : QStringLiteral("-%1").arg(n)) + suffix;
        const QString to = info.dir().filePath(name);
        // A hard link never replaces an existing name; the old name then goes.
        if (::link(from.constData(), QFile::encodeName(to).constData()) == 0) {
            ::unlink(from.constData());
            return to;
        }
        if (errno == EEXIST) continue;
        // Where links are not possible, rename only onto a free name.
        if (!QFileInfo::exists(to) && ::rename(from.constData(), QFile::encodeName(to).constData()) == 0) return to;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace halvora::FileIO
