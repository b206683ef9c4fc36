// SPDX-License-Identifier: GPL-3.0-or-later
// The self-update's shared vocabulary: the release manifest the update host publishes, release
// versions and their order, the one refusal type of the update flow, the update host's settings,
// and the bounds on the host's texts. Plain values and pure functions.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace halvora {

// A refusal of the update flow: `message` is the finished sentence shown to the user and written
// to the update log; `kind` only sorts refusals.
class UpdateError : public std::exception {
public:
    enum class Kind { wrongApp, architecture, malformed, system, downgrade, download, size, checksum, signature, bundle, install };

    UpdateError(Kind kind, QString message);

    Kind kind() const { return kind_; }
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

    bool operator==(const UpdateError& other) const { return kind_ == other.kind_ && message_ == other.message_; }

private:
    Kind kind_;
    QString message_;
    std::string utf8_;
};

// A failure of the platform (network, file system, a tool that can't start) that the update flow
// passes on unchanged, described in its own words.
class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const QString& description) : std::runtime_error(description.toStdString()) {}
};

// The text shown for any failure of the update flow.
QString describe(const std::exception& error);

// A member the host may add that nothing here reads (an older host's "dmg") is ignored with the
// other unknown ones.
struct UpdateManifest {
    QString app;
    QString version;
    std::int64_t build = 0;
    QString minimumSystemVersion;
    QStringList architectures;
    QString url;
    std::int64_t size = 0;
    QString sha256;
    QString signature;
    std::optional<QString> publishedAt;
    QStringList notes;
    bool critical = false;
    std::optional<QString> displayName;

    bool operator==(const UpdateManifest&) const = default;

    // The manifest in JSON. The nine required members must be present with their exact JSON
    // types (whole numbers for `build` and `size`); the optional ones read as absent or default
    // when they have another type; blank notes are dropped; unknown members are ignored, a member
    // given twice is refused. Else the reader's refusal, naming the member at fault.
    static std::variant<UpdateManifest, QString> read(std::string_view json);
    // The same, none when the text is not such a manifest.
    static std::optional<UpdateManifest> decode(std::string_view json);
    // Compact JSON with the members in the order above; absent optional members are left out,
    // `notes` and `critical` are always written.
    std::string encode() const;
};

// A release version: three numbers and an optional prerelease text.
struct SemanticVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;
    std::optional<QString> prerelease;

    // "1.2.3" or "1.2.3-beta.2": three dot-separated runs of 1 to 9 ASCII digits, then optionally
    // "-" and a non-empty prerelease. None for anything else.
    static std::optional<SemanticVersion> parse(const QString& text);

    QString description() const;
    bool operator==(const SemanticVersion&) const = default;
    // Numbers first; a prerelease comes before its release; prereleases compare as text with
    // runs of digits compared by value ("beta.2" < "beta.10").
    bool operator<(const SemanticVersion& other) const;
    bool operator>(const SemanticVersion& other) const { return other < *this; }
    bool operator<=(const SemanticVersion& other) const { return !(other < *this); }
    bool operator>=(const SemanticVersion& other) const { return !(*this < other); }
};

// Texts from the update host, bounded before they are shown or logged. The manifest is not signed
// and nothing bounds its texts, while laying out one long word takes time that grows with the
// square of its length; so every such text is shortened, ending in "…", wherever a message, a
// label or a log line takes it. The manifest itself keeps its texts as they came.
namespace HostText {

inline constexpr qsizetype kName = 64;       // a version, an application's name, a system version
inline constexpr qsizetype kAddress = 200;   // a download address
inline constexpr qsizetype kMessage = 1000;  // a failure message, which may quote any of them
inline constexpr qsizetype kNotes = 1200;    // the release notes shown, all of them together
inline constexpr qsizetype kNoteCount = 12;  // the release notes shown, the first ones

// The text itself when it has at most `limit` UTF-16 units, else its beginning followed by "…",
// `limit` units in all (a character is never cut in two).
QString shortened(const QString& text, qsizetype limit);
inline QString name(const QString& text) { return shortened(text, kName); }
inline QString address(const QString& text) { return shortened(text, kAddress); }
inline QString message(const QString& text) { return shortened(text, kMessage); }
// The first kNoteCount notes within kNotes units in all: the note that reaches past the bound is
// shortened and the ones after it are left out.
QStringList notes(const QStringList& notes);

}  // namespace HostText

// The update host and how this copy introduces itself to it; what the build fixes of this copy
// (its release key among them) is ReleaseKey/ReleaseKey.hpp's.
namespace UpdateConfig {

// The built-in update host's name, the fixed text the messages name.
QString hostName();
// "https://" and the built-in host, no path.
QUrl builtInBaseURL();
// HALVORA_BASE_URL when it is set to an http or https URL with a host, else the built-in one.
QUrl baseURL();
// The base URL with a relative path ("tools/products/halvora") appended to its own path.
QUrl appending(const QUrl& base, const QString& path);
// The web page to download Halvora from: the base URL with "tools/products/halvora" appended.
QUrl downloadPage();
// "Halvora/" and this copy's version, then the platform and this
// machine's architecture: "Halvora/1.2.0 (Linux; x86_64)".
QString userAgent();
// This machine's architecture as releases name it: "arm64" or "x86_64".
QString architecture();

}  // namespace UpdateConfig

}  // namespace halvora
