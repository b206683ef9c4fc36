// SPDX-License-Identifier: GPL-3.0-or-later
#include "Metrics/MetricsSaid.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "Metrics/Metrics.hpp"

namespace halvora::Metrics {

// Puts texts, error numbers and file modes into words for messages, and writes each finished line
// to standard error as UTF-8, adding the newline itself.
void sayOnStandardError(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString said(std::string_view text) { return QString::fromStdString(journalText(text)); }

// Expects a mode already known not to be a regular file: S_ISREG isn't tested, so one would get
// the last answer.
QString notAFile(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
    if (S_ISFIFO(mode)) return QStringLiteral("a pipe");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    return QStringLiteral("something other than a file");
}

}  // namespace halvora::Metrics
