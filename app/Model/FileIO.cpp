// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/FileIO.hpp"

#include <sys/stat.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Model/Log.hpp"

namespace halvora::FileIO {

namespace os = zelvar::platform::os;

namespace {

// Reads, replaces and sets aside the application's files: it turns Qt paths into the file system's
// byte encoding, hands them to the os layer and turns the status or errno that comes back into Qt
// text. A replacement takes the path's lock, looks at what is there, moves away anything that
// isn't a regular file and only then writes. Reading takes no lock here, so a caller that reads in
// order to save holds a Lock across both.
std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

const QString kLink = QStringLiteral("it is a link, which Halvora doesn\u2019t follow");
const QString kNotRegular = QStringLiteral("it isn\u2019t a regular file");

// Why what a read found gives no text, in words that quote nothing of it.
QString whyNot(const os::FileRead& read) {
    switch (read.status) {
        case os::FileRead::Status::link:
            return kLink;
        case os::FileRead::Status::not_regular:
            return kNotRegular;
        case os::FileRead::Status::too_large:
            return QStringLiteral("it is larger than any Halvora writes");
        case os::FileRead::Status::failed:
            return QStringLiteral("it can\u2019t be read: ") + systemText(read.error);
        // look() answers these two before it asks for a reason, so they share the empty text
        // below.
        case os::FileRead::Status::ok:
        case os::FileRead::Status::missing:
            break;
    }
    return {};
}

}  // namespace

Lock::Lock(const QString& path) : lock_(QFile::encodeName(path).toStdString()) {}

bool writeAtomically(const QString& path, std::string_view bytes) { return bool(replace(path, bytes)); }

// Store::sync() already holds the lock when it calls this, which works because the thread that has
// a Lock may take it again.
Saved replace(const QString& path, std::string_view bytes) {
    // Held over the look and the write, so what is set aside is what the write would have met.
    const Lock lock(path);
    struct stat st {};
    const os::OwnFile file(native(path));
    // When the look itself fails, the write goes ahead and its own result tells the caller.
    if (file.look(st) == 0 && !S_ISREG(st.st_mode)) {
        // Nothing is written over what can't be moved. The caller gets EEXIST, while the reason
        // the move failed goes to the log.
        if (!setAsideSaying(path, S_ISLNK(st.st_mode) ? kLink : kNotRegular)) return {EEXIST};
    }
    return {os::replace_file(native(path), bytes)};
}

std::optional<std::string> read(const QString& path, std::size_t cap, os::Links links) {
    auto read = os::read_regular_file(native(path), cap, links);
    if (!read.ok()) return std::nullopt;
    return std::move(read.bytes);
}

Found look(const QString& path, std::size_t cap) {
    os::FileRead read = os::read_regular_file(native(path), cap);
    // Text and a reason exclude each other: a readable file gives its bytes and no reason, a link
    // gives no text but counts as there, and a missing file leaves the defaults.
    if (read.ok()) return {std::move(read.bytes), true, {}};
    if (read.status == os::FileRead::Status::missing) return {};
    return {std::nullopt, true, whyNot(read)};
}

bool writeRegular(const QString& path, std::string_view bytes) {
    return os::write_regular_file(native(path), bytes) == 0;
}

void removeLeftovers(const QStringList& paths) {
    std::vector<std::string> natives;
    for (const QString& path : paths) natives.push_back(native(path));
    os::remove_leftover_temporaries(natives);
}

std::optional<QString> setAside(const QString& path, std::string_view why) {
    const auto aside = os::set_aside(native(path), why);
    if (!aside) return std::nullopt;
    return QFile::decodeName(QByteArray::fromStdString(*aside));
}

std::optional<QString> setAsideSaying(const QString& path, const QString& why) {
    const std::optional<QString> aside = setAside(path);
    // Copied before the logging below, which may make calls that change errno.
    const int error = errno;
    if (aside)
        qCInfo(logStore).noquote() << QStringLiteral("Halvora set %1 aside as %2 (%3).").arg(path, *aside, why);
    else
        qCWarning(logStore).noquote()
            << QStringLiteral("Halvora couldn\u2019t set %1 aside (%2): %3.").arg(path, why, systemText(error));
    return aside;
}

}  // namespace halvora::FileIO
