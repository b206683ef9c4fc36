// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdaterModes/SelfTestUpdates.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <filesystem>
#include <string>

#include "Model/TestCenter.hpp"
#include "ReleaseKey/ReleaseKey.hpp"
#include "Update/InstallLocation.hpp"
#include "Update/UpdateArchive.hpp"
#include "Update/UpdateCrypto.hpp"
#include "Update/UpdateDownloader.hpp"
#include "Update/UpdateInstaller.hpp"
#include "Update/UpdateRules.hpp"
#include "Update/UpdateVerifier.hpp"
#include "Update/Updater.hpp"

namespace halvora::SelfTest {

namespace {

using Kind = UpdateError::Kind;

// This name goes into both running() and the fake releases, so their identifiers match and a
// refusal must come from whatever else a check changed. running() copies it on its first call,
// which therefore has to come after this file's statics are initialised.
const QString kIdentifier = QString::fromUtf8(kAppIdentifier);

// The base64 text of 64 bytes of 7: well formed, never a valid signature.
QString testSignature() { return UpdateCrypto::encodeBase64(QByteArray(64, '\x07')); }

// A base address that differs from the built-in one in scheme, host and port, so an address built
// from the wrong base shows up as different text. The check compares text, so nothing has to
// listen on the port.
QUrl localBase() { return QUrl(QStringLiteral("http://127.0.0.1:8765")); }

// An architecture releases name that this machine is not.
QString otherArchitecture() {
    // Any answer other than arm64 gives arm64 here, so the result differs from this machine's
    // architecture whatever that is.
    return UpdateConfig::architecture() == u"arm64" ? QStringLiteral("x86_64") : QStringLiteral("arm64");
}

// The kind `evaluate` refuses the release as; none when it refuses nothing (or fails otherwise).
std::optional<Kind> refusal(const UpdateManifest& manifest, const QUrl& base) {
    try {
        // The returned address is dropped on purpose. A release that is offered and one that is
        // quietly found not newer look the same from here, so checks of those two outcomes call
        // evaluate themselves.
        UpdateRules::evaluate(manifest, running(), base);
    } catch (const UpdateError& e) {
        return e.kind();
    } catch (...) {
    }
    // Comparing this empty value with a kind gives false, so a check that expects a refusal fails
    // when nothing was refused.
    return std::nullopt;
}

// True for an UpdateError of exactly this kind. A step that finishes, or that throws anything
// else, counts as false, so a check can't pass because of an unrelated failure.
template <class F>
bool refusedAs(Kind kind, F&& step) {
    try {
        step();
    } catch (const UpdateError& e) {
        return e.kind() == kind;
    } catch (...) {
    }
    return false;
}

// Hands back the kind itself where refusedAs gives a yes or no. Callers compare it with one kind,
// or ask for it to be empty when no UpdateError is expected.
template <class F>
std::optional<Kind> kindOf(F&& step) {
    try {
        step();
    } catch (const UpdateError& e) {
        return e.kind();
    } catch (...) {
    }
    return std::nullopt;
}

// The test manifest text: every member of the format, a blank note and an unknown key.
std::string testManifestText() {
    const std::string sig = testSignature().toStdString();
    std::string sha0f, sha1a;
    // Two hex digits, 32 times, make the 64 characters of a SHA-256 digest. The zip and the dmg
    // get different digests, so the two can be told apart.
    for (int i = 0; i < 32; ++i) {
        sha0f += "0f";
        sha1a += "1a";
    }
    // The line breaks are ordinary literals between the raw ones, because a raw literal would put
    // a backslash and an n into the JSON. Checks in manifestRules cut and replace pieces of this
    // exact text, so a change in spacing or member order here has to be matched there.
    return R"({"app":"Halvora","version":"1.2.0","build":202611011200,"minimumSystemVersion":"14.0",)"
           R"("architectures":["arm64"],)"
           "\n "
           R"("url":"/mac-apps/halvora/1.2.0/halvora-1.2.0.zip","size":4823123,"sha256":")" +
           sha0f + R"(","signature":")" + sig + R"(",)" +
           "\n "
           R"("publishedAt":"2026-11-01T12:00:00Z","notes":["Faster listing", " "],"critical":true,)"
           R"("displayName":"Halvora",)"
           "\n "
           R"("dmg":{"url":"/mac-apps/halvora/1.2.0/halvora-1.2.0.dmg","size":5000000,"sha256":")" +
           sha1a + R"(","signature":")" + sig + R"("},"future":1})";
}

// Removes a section's folder when the section ends, whatever its checks gave.
struct FolderGuard {
    QString path;
    // The error_code form is used because an error thrown from a destructor would end the program.
    // A folder that was never made is no error for remove_all.
    ~FolderGuard() {
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(path).toStdString(), ignored);
    }
};

QString freshFolder(const char* prefix) {
    // This makes a name and no folder; the folder appears when fakeRelease first calls mkpath
    // below it. The fresh UUID keeps runs at the same time out of each other's files.
    return QDir::tempPath() + u'/' + QString::fromUtf8(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The build a fake release's library file names (fakeRelease), "" when it can't be read.
QString libraryMark(const QString& prefix) {
    // The file holds the build as plain decimal text, so after an install or an unpack its content
    // tells which release's library is in place, for example "200".
    QFile file(prefix + QStringLiteral("/lib/halvora/libhalvora_gui.so"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

const InstalledApp& running() {
    // Made on the first call and kept until the program ends, so the returned reference stays
    // valid. Both its version and its build lie below the sample release's, and system 27.0.1 is
    // above the sample's minimum of 14.0, so the unchanged sample counts as an update.
    static const InstalledApp app{kIdentifier, QStringLiteral("1.1.0"), 202610010000, {27, 0, 1}};
    return app;
}

// Each call builds a new value, so a check can spoil one field without touching the next check's
// release. Unchanged, it has to pass UpdateRules::evaluate: a refusal after one change then points
// to that change.
UpdateManifest sampleRelease() {
    UpdateManifest m;
    m.app = QStringLiteral("Halvora");
    m.version = QStringLiteral("1.2.0");
    m.build = 202611011200;
    m.minimumSystemVersion = QStringLiteral("14.0");
    // Taken from the machine the test runs on, so the sample is acceptable on each of them and the
    // architecture check has to spoil it itself.
    m.architectures = {UpdateConfig::architecture()};
    m.url = QStringLiteral("/mac-apps/halvora/1.2.0/halvora-1.2.0.zip");
    m.size = 5;
    // Two characters 32 times give 64 hex digits, the right form for a SHA-256 digest though not
    // the digest of any archive used here. verification() replaces it with a real one.
    m.sha256 = QString(QStringLiteral("ab")).repeated(32);
    m.signature = testSignature();
    return m;
}

QString fakeRelease(const QString& folder, std::int64_t build, const QString& version, const QString& identifier) {
    // mkpath also makes the missing parents, so the caller's folder need not exist yet.
    for (const char* place : {"bin", "lib/halvora", "libexec/halvora", "share/halvora"})
        QDir().mkpath(folder + u'/' + QString::fromUtf8(place));
    const ReleaseInfo info{QStringLiteral("Halvora"), identifier, version, build, sampleRelease().minimumSystemVersion};
    const std::string manifest = info.encode();
    // Truncate matters when a folder is used again: a shorter text would otherwise leave the end
    // of the old one behind. A file that can't be opened is skipped without a word.
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
    };
    write(folder + u'/' + QString::fromUtf8(InstallTree::kManifest), QByteArray::fromStdString(manifest));
    // The build as decimal text is the mark that libraryMark reads back.
    write(folder + QStringLiteral("/lib/halvora/libhalvora_gui.so"), QByteArray::number(qlonglong(build)));
    write(folder + QStringLiteral("/libexec/halvora/halvora-read-health"), QByteArray("helper"));
    const QString program = InstallTree::program(folder);
    // QFile::copy refuses to overwrite, so a program left from an earlier call has to go first.
    QFile::remove(program);
    // The running program stands in where /usr/bin/true is missing, so the copied file is a real
    // executable in both cases.
    const QString real = QFileInfo::exists(QStringLiteral("/usr/bin/true")) ? QStringLiteral("/usr/bin/true")
                                                                             : QStringLiteral("/proc/self/exe");
    QFile::copy(real, program);
    // Mode 0755, set outright so that the result doesn't depend on the mode of the file it was
    // copied from.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                       QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    return folder;
}

void manifestRules(Checks& checks) {
    const std::string text = testManifestText();
    const auto decode = [](const std::string& json) { return UpdateManifest::decode(json); };
    const QUrl base = UpdateConfig::builtInBaseURL();
    const QString address = base.toString(QUrl::FullyEncoded);
    const QString archivePath = QStringLiteral("/mac-apps/halvora/1.2.0/halvora-1.2.0.zip");
    // Starts from a fresh sample each time and hands the changed copy back, so the checks below
    // don't build on each other's changes and can run in any order.
    const auto with = [](auto change) {
        UpdateManifest m = sampleRelease();
        change(m);
        return m;
    };

    checks.check(QStringLiteral("manifest decodes (unknown fields ignored)"), [&] {
        const auto m = decode(text);
        // The build needs 64 bits: 202611011200 is far above the 4294967295 a 32-bit number can
        // hold. The text has two notes and one is expected back, since the blank one is to be
        // dropped.
        return m && m->build == 202611011200 && m->size == 4823123 && m->notes == QStringList{"Faster listing"} &&
               m->critical && m->publishedAt && QDateTime::fromString(*m->publishedAt, Qt::ISODate).isValid() &&
               m->displayName == QStringLiteral("Halvora");
    });
    checks.check(QStringLiteral("manifest without signature is refused"), [&] {
        // The comma at the end is part of the search. It picks the release's own signature, since
        // the one inside dmg is followed by a closing brace, and it leaves valid JSON once cut, so
        // the refusal is due to the missing member.
        const std::string member = "\"signature\":\"" + testSignature().toStdString() + "\",";
        std::string cut = text;
        const auto at = cut.find(member);
        // Without this the check could end up decoding the untouched text if the manifest's layout
        // changed.
        if (at == std::string::npos) return false;
        cut.erase(at, member.size());
        return !decode(cut);
    });
    checks.check(QStringLiteral("manifest build must be a number"), [&] {
        std::string quoted = text;
        // The 12 digits become 14 characters with their quotes, and the step of 14 goes past them.
        // Without a step the search would find the same digits again inside the quotes and never
        // end.
        for (std::size_t at = 0; (at = quoted.find("202611011200", at)) != std::string::npos; at += 14)
            quoted.replace(at, 12, "\"202611011200\"");
        return !decode(quoted);
    });
    checks.check(QStringLiteral("semantic version order"), [] {
        std::vector<SemanticVersion> versions;
        // Listed in rising order. The telling pairs are beta.2 before beta.10 and 1.9.9 before
        // 1.10.0, which a comparison as text would turn round, and 1.0.0-beta.10 before 1.0.0, as
        // a pre-release comes before its release.
        for (const char* t : {"1.0.0-beta.2", "1.0.0-beta.10", "1.0.0", "1.0.1", "1.1.0", "1.9.9", "1.10.0", "2.0.0"})
            if (const auto v = SemanticVersion::parse(QString::fromUtf8(t))) versions.push_back(*v);
        // A text that fails to parse is left out of the list, and the rest would still be in
        // order, so the count has to be checked first.
        if (versions.size() != 8) return false;
        for (std::size_t i = 0; i + 1 < versions.size(); ++i)
            if (!(versions[i] < versions[i + 1])) return false;
        return true;
    });
    checks.check(QStringLiteral("malformed versions are rejected"), [] {
        // One fault each: too few or too many numbers, letters, an empty pre-release, no text, a
        // leading v, an empty middle number, a minus sign and a trailing blank.
        for (const char* t : {"1.0", "1.0.0.0", "a.b.c", "1.0.0-", "", "v1.0.0", "1..0", "-1.0.0", "1.0.0 "})
            if (SemanticVersion::parse(QString::fromUtf8(t))) return false;
        return true;
    });
    checks.check(QStringLiteral("system version comparison"), [] {
        // Missing numbers count as zero, so 14 and 14.0.0 are equal and neither is lower. For
        // 27.0.1 against 14.0 the first number settles it.
        return UpdateRules::isLower({14, 0, 0}, {14, 1}) && !UpdateRules::isLower({27, 0, 1}, {14, 0}) &&
               !UpdateRules::isLower({14}, {14, 0, 0});
    });
    checks.check(QStringLiteral("feed url"), [&] {
        return UpdateDownloader::manifestURL(base).toString(QUrl::FullyEncoded) ==
               address + QStringLiteral("/mac-apps/halvora/latest.json");
    });
    checks.check(QStringLiteral("release url relative to ") + UpdateConfig::hostName(), [&] {
        // evaluate answers with the full address when the release is an update. The unchanged
        // sample is used, so this check also shows that the starting point of the refusal checks
        // is accepted.
        const auto url = UpdateRules::evaluate(sampleRelease(), running(), base);
        return url && url->toString(QUrl::FullyEncoded) == address + archivePath;
    });
    checks.check(QStringLiteral("release url follows HALVORA_BASE_URL"), [&] {
        const auto url = UpdateRules::evaluate(sampleRelease(), running(), localBase());
        return url && url->toString(QUrl::FullyEncoded) == localBase().toString(QUrl::FullyEncoded) + archivePath;
    });
    checks.check(QStringLiteral("only site-relative zip urls"), [&] {
        // The first address leads to the right file and is still refused for being absolute.
        // "//example.net/x.zip" starts with a slash like a path but names another host, and the
        // last one is a proper site path that isn't a zip.
        for (const QString& url : {address + archivePath, QStringLiteral("https://example.net/x.zip"),
                                   QStringLiteral("//example.net/x.zip"), QStringLiteral("/mac-apps/halvora/latest.json")})
            if (refusal(with([&](UpdateManifest& m) { m.url = url; }), base) != Kind::malformed) return false;
        return true;
    });
    checks.check(QStringLiteral("release for another app is refused"), [&] {
        return refusal(with([](UpdateManifest& m) { m.app = QStringLiteral("TOLVENA"); }), base) == Kind::wrongApp;
    });
    checks.check(QStringLiteral("release without arm64 is refused"), [&] {
        // An empty list counts as not supporting this machine, not as supporting all of them.
        return refusal(with([](UpdateManifest& m) { m.architectures = {otherArchitecture()}; }), base) ==
                   Kind::architecture &&
               refusal(with([](UpdateManifest& m) { m.architectures = {}; }), base) == Kind::architecture;
    });
    checks.check(QStringLiteral("incomplete release is refused"), [&] {
        // Each release has one bad field: a digest that is neither hex nor 64 characters long, a
        // version of two numbers, and a build of zero.
        return refusal(with([](UpdateManifest& m) { m.sha256 = QStringLiteral("xyz"); }), base) == Kind::malformed &&
               refusal(with([](UpdateManifest& m) { m.version = QStringLiteral("1.2"); }), base) == Kind::malformed &&
               refusal(with([](UpdateManifest& m) { m.build = 0; }), base) == Kind::malformed;
    });
    checks.check(QStringLiteral("same build is not newer"), [&] {
        // The build decides here: the version is still 1.2.0, above the running 1.1.0, yet an
        // equal build gives an empty result and no address.
        return !UpdateRules::evaluate(with([](UpdateManifest& m) { m.build = 202610010000; }), running(), base);
    });
    checks.check(QStringLiteral("older build is not offered"), [&] {
        // Both version and build are lower than the running copy's. That is an ordinary "nothing
        // new", answered with an empty result, unlike the mixed case in the next check.
        return !UpdateRules::evaluate(with([](UpdateManifest& m) {
                                          m.version = QStringLiteral("1.0.0");
                                          m.build = 202601010000;
                                      }),
                                      running(), base);
    });
    checks.check(QStringLiteral("higher build with a lower version is a downgrade"), [&] {
        // The build 202612010000 is above the running 202610010000 while version 1.0.5 is below
        // 1.1.0. The two disagree, so this has to be an error and not an empty result.
        return refusal(with([](UpdateManifest& m) {
                           m.version = QStringLiteral("1.0.5");
                           m.build = 202612010000;
                       }),
                       base) == Kind::downgrade;
    });
    checks.check(QStringLiteral("release needing a newer system"), [&] {
        // 28.0 is above the running system 27.0.1, so the release is sound but not for this
        // system. A minimum that can't be read as a version makes the release itself malformed.
        return refusal(with([](UpdateManifest& m) { m.minimumSystemVersion = QStringLiteral("28.0"); }), base) ==
                   Kind::system &&
               refusal(with([](UpdateManifest& m) { m.minimumSystemVersion = QStringLiteral("fourteen"); }), base) ==
                   Kind::malformed;
    });
    // A build without a key is one that was deliberately made unable to update; a key that is
    // set must be a usable one.
    checks.check(QStringLiteral("embedded update key is an Ed25519 public key"), [] {
        const QString key = UpdateConfig::releaseKey();
        if (key.isEmpty()) return true;
        const auto raw = UpdateCrypto::decodeBase64(key);
        return raw && raw->size() == 32 && UpdateCrypto::isEd25519PublicKey(*raw);
    });
}

void verification(Checks& checks) {
    // Declared before the other locals, so it is destroyed after them, when the section is done
    // with its files.
    const FolderGuard folder{freshFolder("qx-update-test-")};
    const QString& dir = folder.path;
    QByteArray archive(70000, '\0');
    // 31 shares no factor with 256, so the bytes run through all 256 values before they repeat.
    // The largest product, 31 * 69999, still fits an int.
    for (int i = 0; i < archive.size(); ++i) archive[i] = char((31 * i) % 256);

    std::optional<UpdateCrypto::SigningKey> key, otherKey;
    // Key generation may throw. The keys then stay empty, as do the public key and the signature
    // made from them, and the first check below reports the failure instead of the exception
    // leaving the section.
    try {
        key = UpdateCrypto::SigningKey::generate();
        otherKey = UpdateCrypto::SigningKey::generate();
    } catch (const std::exception&) {
    }
    const QString publicKey = key ? UpdateCrypto::encodeBase64(key->publicKey()) : QString();
    UpdateManifest manifest = sampleRelease();
    // Size, digest and signature are all made from the same archive bytes, so the untouched
    // archive passes each step of verify and a later check can break just one of them.
    manifest.size = 70000;
    manifest.sha256 = UpdateCrypto::sha256Hex(archive);
    manifest.signature = key ? UpdateCrypto::encodeBase64(key->sign(archive)) : QString();
    QByteArray tampered = archive;
    // Inverting all the bits of a byte is sure to change it, while the length stays at 70000. The
    // size check therefore still passes and the checksum has to catch the change.
    tampered[1234] = char(~tampered[1234]);
    const auto inspection = [&](const QString& app) {
        return kindOf([&] { UpdateVerifier::inspect(app, manifest, running()); });
    };

    checks.check(QStringLiteral("signed release verifies"), [&] {
        return !kindOf([&] { UpdateVerifier::verify(archive, manifest, publicKey); });
    });
    checks.check(QStringLiteral("tampered zip fails the checksum"), [&] {
        return refusedAs(Kind::checksum, [&] { UpdateVerifier::verify(tampered, manifest, publicKey); });
    });
    checks.check(QStringLiteral("tampered zip with a matching checksum fails the signature"), [&] {
        // With the digest recomputed for the changed bytes, size and checksum agree again, which
        // leaves the signature as the one thing that can refuse.
        UpdateManifest fixed = manifest;
        fixed.sha256 = UpdateCrypto::sha256Hex(tampered);
        return refusedAs(Kind::signature, [&] { UpdateVerifier::verify(tampered, fixed, publicKey); });
    });
    checks.check(QStringLiteral("wrong key fails the signature"), [&] {
        const QString other = otherKey ? UpdateCrypto::encodeBase64(otherKey->publicKey()) : QString();
        // Without a second key the check fails at once instead of trying an empty one, which the
        // next check covers.
        return otherKey && refusedAs(Kind::signature, [&] { UpdateVerifier::verify(archive, manifest, other); });
    });
    checks.check(QStringLiteral("missing key refuses every update"), [&] {
        return refusedAs(Kind::signature, [&] { UpdateVerifier::verify(archive, manifest, QString()); });
    });
    checks.check(QStringLiteral("truncated download fails the size check"), [&] {
        // 69999 bytes against the 70000 in the manifest. The digest is wrong as well, so the
        // expected kind also shows that the size is judged before the checksum.
        return refusedAs(Kind::size, [&] { UpdateVerifier::verify(archive.first(archive.size() - 1), manifest, publicKey); });
    });
    checks.check(QStringLiteral("unpacked release matches the release information"), [&] {
        return !inspection(fakeRelease(dir + QStringLiteral("/a"), manifest.build, QStringLiteral("1.2.0"), kIdentifier));
    });
    checks.check(QStringLiteral("unpacked release with another identifier is refused"), [&] {
        return inspection(fakeRelease(dir + QStringLiteral("/b"), manifest.build, QStringLiteral("1.2.0"),
                                  QStringLiteral("local.tolvena"))) == Kind::bundle;
    });
    checks.check(QStringLiteral("unpacked release with another build is refused"), [&] {
        // One build higher than the manifest says, with version and identifier right, so the build
        // alone makes the difference.
        return inspection(fakeRelease(dir + QStringLiteral("/c"), manifest.build + 1, QStringLiteral("1.2.0"), kIdentifier)) ==
               Kind::bundle;
    });
    // The running program is the one executable sure to be this machine's: a system file such as
    // /usr/bin/true is missing where /usr isn't merged (chroots, older installs).
    checks.check(QStringLiteral("this machine's executables are recognised"), [] {
        const auto machines = UpdateVerifier::executableArchitectures(QStringLiteral("/proc/self/exe"));
        return std::find(machines.begin(), machines.end(), UpdateVerifier::hostMachine()) != machines.end();
    });
    // Made outside the checks because the next two both pack it.
    const QString zipped = fakeRelease(dir + QStringLiteral("/zip"), manifest.build, QStringLiteral("1.2.0"), kIdentifier);
    checks.check(QStringLiteral("release zip unpacks to the install's layout"), [&] {
        // The last argument sets the zip's shape: false puts bin, lib and the rest at its top, and
        // true, in the next check, puts them inside a folder.
        UpdateArchive::zip(zipped, dir + QStringLiteral("/halvora.zip"), false);
        const QString tree = UpdateVerifier::unpack(dir + QStringLiteral("/halvora.zip"), dir + QStringLiteral("/out"));
        return InstallTree::isInstall(tree) && libraryMark(tree) == QString::number(manifest.build);
    });
    checks.check(QStringLiteral("zip with the layout inside a folder is refused"), [&] {
        UpdateArchive::zip(zipped, dir + QStringLiteral("/other.zip"), true);
        // The check asks for a refusal of any sort, so every exception counts and the kind isn't
        // looked at.
        try {
            UpdateVerifier::unpack(dir + QStringLiteral("/other.zip"), dir + QStringLiteral("/out2"));
        } catch (...) {
            return true;
        }
        return false;
    });
}

void install(Checks& checks, const std::function<std::optional<QString>()>& restartBlocker) {
    const FolderGuard folder{freshFolder("qx-install-test-")};
    const QString& r = folder.path;
    const QString target = fakeRelease(r + QStringLiteral("/prefix"), 100, QStringLiteral("1.0.0"), kIdentifier);
    const QString newCopy = fakeRelease(r + QStringLiteral("/staged"), 200, QStringLiteral("1.1.0"), kIdentifier);
    bool installed = false;
    // The install runs once, ahead of the checks, because the first two judge the tree it leaves
    // behind. An exception is kept as a flag, so the section goes on and the first check reports
    // it.
    try {
        UpdateInstaller::install(newCopy, target);
        installed = true;
    } catch (const std::exception&) {
    }

    checks.check(QStringLiteral("update swaps the install's places and removes the old ones"), [&] {
        QStringList entries;
        // Hidden and system entries are listed too, so a set-aside old copy shows even under a dot
        // name. Each of the four holders must contain one entry called halvora, hence the list of
        // four equal names.
        for (const char* holder : {"bin", "lib", "libexec", "share"})
            entries += QDir(r + QStringLiteral("/prefix/") + QString::fromUtf8(holder))
                           .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        return installed && libraryMark(target) == QStringLiteral("200") &&
               entries == QStringList(4, QStringLiteral("halvora"));
    });
    checks.check(QStringLiteral("another app never replaces Halvora"), [&] {
        // Build and version are both higher than the installed ones, so the identifier is what
        // must cause the refusal.
        const QString stranger =
            fakeRelease(r + QStringLiteral("/stranger"), 300, QStringLiteral("9.0.0"), QStringLiteral("local.tolvena"));
        bool threw = false;
        try {
            UpdateInstaller::install(stranger, target);
        } catch (const std::exception&) {
            threw = true;
        }
        // Throwing isn't enough: the target must still carry build 200 from the install above, so
        // a refusal that came after files were swapped would fail here.
        return threw && libraryMark(target) == QStringLiteral("200");
    });
    UpdateInstaller::Options options;
    options.pid = 4242;
    options.source = newCopy;
    options.target = target;
    options.relaunch = true;
    options.credentialsOnStdin = true;
    options.log = r + QStringLiteral("/u.log");
    options.result = r + QStringLiteral("/r.json");
    checks.check(QStringLiteral("helper arguments round-trip"), [&] {
        // Comparing the argument lists covers each option that arguments() writes, without naming
        // the fields one by one. The options are only turned to text and back here, so the pid
        // need not belong to a process.
        const auto parsed = UpdateInstaller::Options::parse(options.arguments());
        return parsed && parsed->arguments() == options.arguments();
    });
    checks.check(QStringLiteral("helper ignores options it doesn't know"), [&] {
        // The unknown options come after the known ones and must leave no trace in what was
        // parsed, so a newer app can still start an older helper.
        const auto parsed = UpdateInstaller::Options::parse(options.arguments() << QStringLiteral("--future-option")
                                                                                << QStringLiteral("--another"));
        return parsed && parsed->arguments() == options.arguments();
    });
    checks.check(QStringLiteral("helper needs the old app's pid"), [] {
        // Source and target are both given, so the missing pid is the reason for the empty result.
        return !UpdateInstaller::Options::parse({QStringLiteral("--install-update"), QStringLiteral("--source"),
                                                 QStringLiteral("/a"), QStringLiteral("--target"), QStringLiteral("/b")});
    });
    checks.check(QStringLiteral("restart waits for drive tests"), [&] {
        const TestCenter& tests = TestCenter::shared();
        // The check starts no run of its own. With none, or with a finished one, there is nothing
        // to wait for and it passes.
        if (!tests.run() || tests.run()->finished) return true;
        // An empty restartBlocker is tested before the call, as calling an empty std::function
        // throws. During an unfinished run the check then fails, since nobody gave a reason to
        // wait.
        return restartBlocker && restartBlocker() == (tests.paused() ? UpdaterTexts::kDrivesTestPaused
                                                                     : UpdaterTexts::kDrivesTestRunning);
    });
}

}  // namespace halvora::SelfTest
