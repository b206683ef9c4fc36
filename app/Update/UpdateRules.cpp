// SPDX-License-Identifier: GPL-3.0-or-later
#include "Update/UpdateRules.hpp"

#include <QStringList>
#include <limits>

#include "Update/UpdateCrypto.hpp"

namespace halvora::UpdateRules {

namespace {

constexpr std::int64_t kMaxArchiveBytes = 536870912;

using Kind = UpdateError::Kind;

QString on() { return QStringLiteral("The release information on ") + UpdateConfig::hostName(); }

bool isHexDigest(const QString& text) {
    if (text.size() != 64) return false;
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
    return true;
}

}  // namespace

std::optional<QUrl> evaluate(const UpdateManifest& m, const InstalledApp& running, const QUrl& base) {
    const QString build = QString::number(m.build);
    // The host's texts as the messages quote them.
    const QString version = HostText::name(m.version);
    const QString minimum = HostText::name(m.minimumSystemVersion);
    if (m.app != u"Halvora")
        throw UpdateError(Kind::wrongApp, on() + QStringLiteral(" is for \u201c") + HostText::name(m.app) +
                                              QStringLiteral("\u201d, not Halvora."));
    if (!m.architectures.contains(UpdateConfig::architecture()))
        throw UpdateError(Kind::architecture, QStringLiteral("Halvora ") + version + QStringLiteral(" on ") +
                                                  UpdateConfig::hostName() +
                                                  QStringLiteral(" isn't built for this computer's processor, so "
                                                                 "it can't be installed."));
    if (!SemanticVersion::parse(m.version) || m.build < 1)
        throw UpdateError(Kind::malformed, on() + QStringLiteral(" has an invalid version (") + version +
                                               QStringLiteral(", build ") + build + QStringLiteral(")."));
    const auto signature = UpdateCrypto::decodeBase64(m.signature);
    if (m.size < 1 || m.size > kMaxArchiveBytes || !isHexDigest(m.sha256) || !signature || signature->size() != 64)
        throw UpdateError(Kind::malformed, on() + QStringLiteral(" is incomplete (size, checksum or signature)."));
    const QUrl archive = archiveURL(m.url, base);
    if (!(running.build < m.build)) return std::nullopt;
    if (const auto runningVersion = SemanticVersion::parse(running.version);
        runningVersion && *SemanticVersion::parse(m.version) < *runningVersion)
        throw UpdateError(Kind::downgrade, UpdateConfig::hostName() + QStringLiteral(" offers Halvora ") + version +
                                               QStringLiteral(", which is older than this copy (") + running.version +
                                               QStringLiteral("), so it is not installed."));
    const auto lowest = systemVersion(m.minimumSystemVersion);
    if (!lowest)
        throw UpdateError(Kind::malformed,
                          on() + QStringLiteral(" has an invalid system version (") + minimum + QStringLiteral(")."));
    if (isLower(running.system, *lowest))
        throw UpdateError(Kind::system, QStringLiteral("Halvora ") + version + QStringLiteral(" needs the C library (glibc) ") + minimum +
                                            QStringLiteral(" or later."));
    return archive;
}

QUrl archiveURL(const QString& path, const QUrl& base) {
    const QString host = base.host().isEmpty() ? UpdateConfig::hostName() : base.host();
    const UpdateError refusal(Kind::malformed, QStringLiteral("The release's download address (") + HostText::address(path) +
                                                   QStringLiteral(") isn't on ") + host + QStringLiteral("."));
    if (!path.startsWith(u'/') || path.startsWith(QStringLiteral("//"))) throw refusal;
    const QUrl relative(path, QUrl::StrictMode);
    if (!base.isValid() || !relative.isValid() || !relative.scheme().isEmpty() || relative.hasFragment() ||
        !relative.authority().isEmpty())
        throw refusal;
    QUrl url = base;
    url.setPath(relative.path(QUrl::FullyEncoded), QUrl::TolerantMode);
    url.setQuery(relative.hasQuery() ? relative.query(QUrl::FullyEncoded) : QString(), QUrl::TolerantMode);
    url.setFragment(QString());
    const QString name = url.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (!url.isValid() || dot <= 0 || name.mid(dot + 1) != u"zip") throw refusal;
    return url;
}

std::optional<std::vector<int>> systemVersion(const QString& text) {
    const QStringList parts = text.split(u'.');
    if (parts.isEmpty() || parts.size() > 3) return std::nullopt;
    std::vector<int> out;
    for (const QString& part : parts) {
        const auto value = decimalInteger(part);
        if (!value || *value < 0 || *value > std::numeric_limits<int>::max()) return std::nullopt;
        out.push_back(static_cast<int>(*value));
    }
    return out;
}

bool isLower(const std::vector<int>& a, const std::vector<int>& b) {
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const int x = i < a.size() ? a[i] : 0;
        const int y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y;
    }
    return false;
}

}  // namespace halvora::UpdateRules
