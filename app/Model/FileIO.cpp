// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/FileIO.hpp"

#include <QFile>
#include <vector>

#include "os/regular_file.hpp"

namespace halvora::FileIO {

namespace {

std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

Lock::Lock(const QString& path) : lock_(QFile::encodeName(path).toStdString()) {}

bool writeAtomically(const QString& path, std::string_view bytes) { return bool(replace(path, bytes)); }

Saved replace(const QString& path, std::string_view bytes) {
    return {zelvar::platform::os::replace_file(native(path), bytes)};
}

std::optional<std::string> read(const QString& path, std::size_t cap) {
    auto read = zelvar::platform::os::read_regular_file(native(path), cap);
    if (!read.ok()) return std::nullopt;
    return std::move(read.bytes);
}

bool writeRegular(const QString& path, std::string_view bytes) {
    return zelvar::platform::os::write_regular_file(native(path), bytes) == 0;
}

void removeLeftovers(const QStringList& paths) {
    std::vector<std::string> natives;
    for (const QString& path : paths) natives.push_back(native(path));
    zelvar::platform::os::remove_leftover_temporaries(natives);
}

std::optional<QString> setAside(const QString& path) {
    const auto aside = zelvar::platform::os::set_aside(native(path));
    if (!aside) return std::nullopt;
    return QFile::decodeName(QByteArray::fromStdString(*aside));
}

}  // namespace halvora::FileIO
