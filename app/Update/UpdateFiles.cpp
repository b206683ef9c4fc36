// SPDX-License-Identifier: GPL-3.0-or-later
#include "Update/UpdateFiles.hpp"

#include <QFile>
#include <filesystem>
#include <system_error>

#include "Model/FileIO.hpp"

namespace halvora::UpdateFiles {

// The bytes are passed on as a view without a copy, so they must stay valid until this returns.
bool writeAtomically(const QString& path, QByteArrayView bytes) {
    return FileIO::writeRegular(path, std::string_view(bytes.data(), std::size_t(bytes.size())));
}

// Errors are dropped, so a caller that needs the path gone must check; a link is removed itself,
// not followed.
void removeAll(const QString& path) {
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(path).toStdString(), ignored);
}

}  // namespace halvora::UpdateFiles
