// SPDX-License-Identifier: GPL-3.0-or-later
#include "Update/UpdateManifest.hpp"

#include <QProcessEnvironment>
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "Update/InstallTree.hpp"
#include "Update/UpdateBuildConfig.hpp"

namespace halvora {

using OrderedJson = nlohmann::ordered_json;

UpdateError::UpdateError(Kind kind, QString message)
    : kind_(kind), message_(std::move(message)), utf8_(message_.toStdString()) {}

QString describe(const std::exception& error) {
    if (const auto* refusal = dynamic_cast<const UpdateError*>(&error)) return refusal->message();
    return QString::fromUtf8(error.what());
}

// MARK: - Manifest

namespace {

std::optional<QString> text(const OrderedJson& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// A whole JSON number within the signed 64-bit range; fractions and exponents are not integers.
std::optional<std::int64_t> integer(const OrderedJson& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    return std::nullopt;
}

std::optional<QStringList> texts(const OrderedJson& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return std::nullopt;
    QStringList out;
    for (const auto& element : *it) {
        if (!element.is_string()) return std::nullopt;
        out << QString::fromStdString(element.get<std::string>());
    }
    return out;
}

bool blank(const QString& note) {
    for (const QChar c : note)
        if (c != u' ' && c != u'\t') return false;
    return true;
}

}  // namespace

std::optional<UpdateManifest> UpdateManifest::decode(std::string_view json) {
    OrderedJson root = OrderedJson::parse(json, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    UpdateManifest m;
    auto app = text(root, "app");
    auto version = text(root, "version");
    auto build = integer(root, "build");
    auto minimum = text(root, "minimumSystemVersion");
    auto architectures = texts(root, "architectures");
    auto url = text(root, "url");
    auto size = integer(root, "size");
    auto sha256 = text(root, "sha256");
    auto signature = text(root, "signature");
    if (!app || !version || !build || !minimum || !architectures || !url || !size || !sha256 || !signature)
        return std::nullopt;
    m.app = *app;
    m.version = *version;
    m.build = *build;
    m.minimumSystemVersion = *minimum;
    m.architectures = *architectures;
    m.url = *url;
    m.size = *size;
    m.sha256 = *sha256;
    m.signature = *signature;
    m.publishedAt = text(root, "publishedAt");
    for (const QString& note : texts(root, "notes").value_or(QStringList{}))
        if (!blank(note)) m.notes << note;
    if (const auto it = root.find("critical"); it != root.end() && it->is_boolean()) m.critical = it->get<bool>();
    m.displayName = text(root, "displayName");
    return m;
}

std::string UpdateManifest::encode() const {
    OrderedJson out = OrderedJson::object();
    out["app"] = app.toStdString();
    out["version"] = version.toStdString();
    out["build"] = build;
    out["minimumSystemVersion"] = minimumSystemVersion.toStdString();
    out["architectures"] = OrderedJson::array();
    for (const QString& a : architectures) out["architectures"].push_back(a.toStdString());
    out["url"] = url.toStdString();
    out["size"] = size;
    out["sha256"] = sha256.toStdString();
    out["signature"] = signature.toStdString();
    if (publishedAt) out["publishedAt"] = publishedAt->toStdString();
    out["notes"] = OrderedJson::array();
    for (const QString& n : notes) out["notes"].push_back(n.toStdString());
    out["critical"] = critical;
    if (displayName) out["displayName"] = displayName->toStdString();
    // Texts that aren't UTF-8 can't come from a decoded manifest; replace rather than throw.
    return out.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// MARK: - Versions

std::optional<SemanticVersion> SemanticVersion::parse(const QString& text) {
    const qsizetype dash = text.indexOf(u'-');
    const QString numbers = dash < 0 ? text : text.left(dash);
    const QStringList parts = numbers.split(u'.');
    if (parts.size() != 3) return std::nullopt;
    std::int64_t values[3] = {};
    for (int i = 0; i < 3; ++i) {
        const QString& part = parts[i];
        if (part.isEmpty() || part.size() > 9) return std::nullopt;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9') return std::nullopt;
            values[i] = values[i] * 10 + (c.unicode() - u'0');
        }
    }
    SemanticVersion v{values[0], values[1], values[2], std::nullopt};
    if (dash >= 0) {
        const QString pre = text.mid(dash + 1);
        if (pre.isEmpty()) return std::nullopt;
        v.prerelease = pre;
    }
    return v;
}

QString SemanticVersion::description() const {
    QString out = QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
    if (prerelease) out += u'-' + *prerelease;
    return out;
}

namespace {

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Text order by code point, with runs of ASCII digits compared by their value. Negative, zero
// or positive like a three-way comparison.
int numericCompare(const QString& a, const QString& b) {
    const std::u32string x = a.toStdU32String(), y = b.toStdU32String();
    std::size_t i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        if (isDigit(x[i]) && isDigit(y[j])) {
            std::size_t ei = i, ej = j;
            while (ei < x.size() && isDigit(x[ei])) ++ei;
            while (ej < y.size() && isDigit(y[ej])) ++ej;
            std::size_t si = i, sj = j;
            while (si + 1 < ei && x[si] == U'0') ++si;
            while (sj + 1 < ej && y[sj] == U'0') ++sj;
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            for (; si < ei; ++si, ++sj)
                if (x[si] != y[sj]) return x[si] < y[sj] ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        if (x[i] != y[j]) return x[i] < y[j] ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < x.size()) return 1;
    if (j < y.size()) return -1;
    return 0;
}

}  // namespace

bool SemanticVersion::operator<(const SemanticVersion& other) const {
    if (major != other.major) return major < other.major;
    if (minor != other.minor) return minor < other.minor;
    if (patch != other.patch) return patch < other.patch;
    if (!prerelease) return false;
    if (!other.prerelease) return true;
    return numericCompare(*prerelease, *other.prerelease) < 0;
}

// MARK: - Texts from the host

namespace HostText {

QString shortened(const QString& text, qsizetype limit) {
    if (text.size() <= limit) return text;
    qsizetype kept = std::max<qsizetype>(limit - 1, 0);
    if (kept > 0 && text.at(kept - 1).isHighSurrogate()) --kept;
    return text.left(kept) + u'…';
}

QStringList notes(const QStringList& notes) {
    QStringList out;
    qsizetype left = kNotes;
    for (const QString& note : notes.mid(0, kNoteCount)) {
        if (left <= 1) break;
        out << shortened(note, left);
        left -= note.size();
    }
    return out;
}

}  // namespace HostText

// MARK: - Update host

namespace UpdateConfig {

QString hostName() { return QString::fromUtf8(UpdateBuild::kHost); }

QUrl builtInBaseURL() { return QUrl(QStringLiteral("https://") + hostName()); }

QUrl baseURL() {
    const QString configured = qEnvironmentVariable("HALVORA_BASE_URL");
    if (!configured.isEmpty()) {
        const QUrl url(configured, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty()) return url;
    }
    return builtInBaseURL();
}

QUrl appending(const QUrl& base, const QString& path) {
    QUrl url = base;
    QString joined = base.path(QUrl::FullyEncoded);
    if (!joined.endsWith(u'/')) joined += u'/';
    url.setPath(joined + path, QUrl::TolerantMode);
    return url;
}

QUrl downloadPage() { return appending(baseURL(), QStringLiteral("tools/products/halvora")); }

QString userAgent() {
    return QStringLiteral("Halvora/") + InstalledApp::current().version + QStringLiteral(" (Linux; ") +
           architecture() + u')';
}

QString architecture() {
#if defined(__aarch64__)
    return QStringLiteral("arm64");
#elif defined(__x86_64__)
    return QStringLiteral("x86_64");
#else
    return QStringLiteral("unknown");
#endif
}

}  // namespace UpdateConfig

}  // namespace halvora
