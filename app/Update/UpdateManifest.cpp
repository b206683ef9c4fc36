// SPDX-License-Identifier: GPL-3.0-or-later
#include "Update/UpdateManifest.hpp"

#include <QProcessEnvironment>
#include <algorithm>

#include "Update/InstallTree.hpp"
#include "Model/RecordFields.hpp"
#include "Update/UpdateBuildConfig.hpp"

namespace halvora {

UpdateError::UpdateError(Kind kind, QString message)
    : kind_(kind), message_(std::move(message)), utf8_(message_.toStdString()) {}

QString describe(const std::exception& error) {
    if (const auto* refusal = dynamic_cast<const UpdateError*>(&error)) return refusal->message();
    return QString::fromUtf8(error.what());
}

// MARK: - Manifest

namespace {

namespace json = zelvar::json;
using FileJSON::OrAbsent;
using Text = FileJSON::QtText;
using Texts = FileJSON::QtTexts;

// The nine members every release names, then the ones a host may leave out or give another type.
constexpr json::Record kUpdateManifest{
    "struct UpdateManifest",
    json::field<&UpdateManifest::app>("app", Text{}).required(),
    json::field<&UpdateManifest::version>("version", Text{}).required(),
    json::field<&UpdateManifest::build>("build").required(),
    json::field<&UpdateManifest::minimumSystemVersion>("minimumSystemVersion", Text{}).required(),
    json::field<&UpdateManifest::architectures>("architectures", Texts{}).required(),
    json::field<&UpdateManifest::url>("url", Text{}).required(),
    json::field<&UpdateManifest::size>("size").required(),
    json::field<&UpdateManifest::sha256>("sha256", Text{}).required(),
    json::field<&UpdateManifest::signature>("signature", Text{}).required(),
    json::field<&UpdateManifest::publishedAt>("publishedAt", OrAbsent<Text>{}).omit_empty(),
    json::field<&UpdateManifest::notes>("notes", OrAbsent<Texts>{}),
    json::field<&UpdateManifest::critical>("critical", OrAbsent<json::Natural>{}),
    json::field<&UpdateManifest::displayName>("displayName", OrAbsent<Text>{}).omit_empty(),
};

bool blank(const QString& note) {
    for (const QChar c : note)
        if (c != u' ' && c != u'\t') return false;
    return true;
}

}  // namespace

std::variant<UpdateManifest, QString> UpdateManifest::read(std::string_view json) {
    auto manifest = FileJSON::read(json, kUpdateManifest);
    if (!manifest) return QString::fromStdString(manifest.error().fault());
    manifest->notes.removeIf(blank);
    return std::move(*manifest);
}

std::optional<UpdateManifest> UpdateManifest::decode(std::string_view json) {
    auto manifest = read(json);
    if (auto* found = std::get_if<UpdateManifest>(&manifest)) return std::move(*found);
    return std::nullopt;
}

std::string UpdateManifest::encode() const { return json::to_text(*this, kUpdateManifest); }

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
