// SPDX-License-Identifier: GPL-3.0-or-later
#include "Update/InstallTree.hpp"

#include <sys/stat.h>

#include <QFile>
#include <limits>

#include "Model/FileIO.hpp"
#include "Model/RecordFields.hpp"
#include "Update/UpdateManifest.hpp"

namespace halvora {

namespace InstallTree {

const QStringList& places() {
    static const QStringList all{QStringLiteral("bin/halvora"), QStringLiteral("lib/halvora"),
                                 QStringLiteral("libexec/halvora"), QStringLiteral("share/halvora")};
    return all;
}

const QStringList& requiredPlaces() {
    static const QStringList required{QStringLiteral("bin/halvora"), QStringLiteral("lib/halvora"),
                                      QStringLiteral("libexec/halvora")};
    return required;
}

QString program(const QString& prefix) { return prefix + QStringLiteral("/bin/halvora"); }

bool isInstall(const QString& prefix) {
    struct stat program {}, libraries {};
    return ::lstat(QFile::encodeName(InstallTree::program(prefix)).constData(), &program) == 0 &&
           S_ISREG(program.st_mode) &&
           ::lstat(QFile::encodeName(prefix + QStringLiteral("/lib/halvora")).constData(), &libraries) == 0 &&
           S_ISDIR(libraries.st_mode);
}

}  // namespace InstallTree

// MARK: - The release manifest

namespace {

namespace json = zelvar::json;
using Text = FileJSON::QtText;

constexpr std::size_t kMaxManifestBytes = 64 * 1024;

constexpr json::Record kReleaseInfo{
    "struct ReleaseInfo",
    json::field<&ReleaseInfo::name>("name", Text{}).required(),
    json::field<&ReleaseInfo::identifier>("identifier", Text{}).required(),
    json::field<&ReleaseInfo::version>("version", Text{}).required(),
    json::field<&ReleaseInfo::build>("build").required(),
    json::field<&ReleaseInfo::minimumSystemVersion>("minimumSystemVersion", Text{}).required(),
};

}  // namespace

std::optional<ReleaseInfo> ReleaseInfo::decode(std::string_view json) { return FileJSON::readOrNone(json, kReleaseInfo); }

std::optional<ReleaseInfo> ReleaseInfo::read(const QString& path) {
    const auto bytes = FileIO::read(path, kMaxManifestBytes);
    if (!bytes) return std::nullopt;
    return decode(*bytes);
}

std::string ReleaseInfo::encode() const {
    json::Writer w(2);
    kReleaseInfo.write(w, *this);
    return w.take() + '\n';
}

std::optional<InstalledApp> releaseIn(const QString& tree) {
    const auto info = ReleaseInfo::read(tree + u'/' + QString::fromUtf8(InstallTree::kManifest));
    if (!info) return std::nullopt;
    return InstalledApp{info->identifier, info->version, info->build, InstalledApp::current().system};
}

// MARK: - Numbers

std::optional<std::int64_t> decimalInteger(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    if (i == text.size()) return std::nullopt;
    // Accumulated as a negative number so the lowest value fits.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c - u'0';
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == lowest) return std::nullopt;
    return -value;
}

}  // namespace halvora
