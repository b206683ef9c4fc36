#include "Update/UpdateFiles.hpp"

#include <QFile>
#include <QSaveFile>
#include <filesystem>
#include <system_error>

namespace halvora::UpdateFiles {

bool writeAtomically(const QString& path, QByteArrayView bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(bytes.data(), bytes.size()) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void removeAll(const QString& path) {
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(path).toStdString(), ignored);
}

}  // namespace halvora::UpdateFiles
