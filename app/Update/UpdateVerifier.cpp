// SPDX-License-Identifier: GPL-3.0-or-later
#include "Update/UpdateVerifier.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Update/UpdateArchive.hpp"
#include "Update/UpdateCrypto.hpp"
#include "posix/process.hpp"

namespace halvora::UpdateVerifier {

namespace {

using Kind = UpdateError::Kind;

QString systemText(int err) { return QString::fromUtf8(std::strerror(err)); }

}  // namespace

void verify(QByteArrayView archive, const UpdateManifest& manifest, const QString& publicKey) {
    if (archive.size() != manifest.size)
        throw UpdateError(Kind::size, QStringLiteral("The download has %1 bytes instead of %2, so it is not installed.")
                                          .arg(archive.size())
                                          .arg(manifest.size));
    if (UpdateCrypto::sha256Hex(archive) != manifest.sha256.toLower())
        throw UpdateError(Kind::checksum,
                          QStringLiteral("The download's checksum doesn't match the release information: it was "
                                         "changed or damaged on the way, so it is not installed."));
    const auto key = UpdateCrypto::decodeBase64(publicKey);
    if (!key || key->size() != 32 || !UpdateCrypto::isEd25519PublicKey(*key))
        throw UpdateError(Kind::signature,
                          QStringLiteral("This copy of Halvora has no key to check updates with. Download the new "
                                         "version from ") +
                              UpdateConfig::hostName() + u'.');
    const auto signature = UpdateCrypto::decodeBase64(manifest.signature);
    if (!signature || !UpdateCrypto::verifyEd25519(*key, *signature, archive))
        throw UpdateError(Kind::signature,
                          QStringLiteral("The download isn't signed with the Halvora release key, so it is not "
                                         "installed."));
}

namespace {

struct stat statOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) st.st_mode = 0;
    return st;
}

QStringList namesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The unpacked archive holds the install's places and its release manifest, and nothing else: an
// update changes no file of the install but those places.
bool isReleaseLayout(const QString& tree) {
    const QString manifest = QString::fromUtf8(InstallTree::kManifest);
    QStringList expected{manifest};
    for (const QString& place : InstallTree::places()) {
        const QString holder = QFileInfo(place).path(), name = QFileInfo(place).fileName();
        const bool required = InstallTree::requiredPlaces().contains(place);
        if (!required && !QFileInfo::exists(tree + u'/' + holder)) continue;
        expected << holder;
        const auto inHolder = statOf(tree + u'/' + holder), item = statOf(tree + u'/' + place);
        const bool program = place == InstallTree::places().front();
        if (!S_ISDIR(inHolder.st_mode) || namesIn(tree + u'/' + holder) != QStringList{name} ||
            !(program ? S_ISREG(item.st_mode) : S_ISDIR(item.st_mode)))
            return false;
    }
    QStringList names = namesIn(tree);
    names.sort();
    expected.sort();
    return names == expected && S_ISREG(statOf(tree + u'/' + manifest).st_mode);
}

}  // namespace

QString unpack(const QString& archive, const QString& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(folder).toStdString(), ignored);
    if (!QDir().mkpath(folder))
        throw PlatformError(QStringLiteral("The folder “") + folder + QStringLiteral("” couldn't be created."));
    UpdateArchive::extract(archive, folder);
    if (!isReleaseLayout(folder))
        throw UpdateError(Kind::bundle, QStringLiteral("The download doesn't hold Halvora's install (bin/halvora, "
                                                       "lib/halvora, libexec/halvora and its release manifest)."));
    return folder;
}

void inspect(const QString& tree, const UpdateManifest& manifest, const InstalledApp& running) {
    const auto info = ReleaseInfo::read(tree + u'/' + QString::fromUtf8(InstallTree::kManifest));
    if (!info) throw UpdateError(Kind::bundle, QStringLiteral("The download has no readable release manifest."));
    if (info->identifier != running.identifier || info->name != manifest.app)
        throw UpdateError(Kind::bundle, QStringLiteral("The download is a different app (") +
                                            HostText::name(info->name) + QStringLiteral(", ") +
                                            HostText::name(info->identifier) +
                                            QStringLiteral("), so it is not installed."));
    if (info->build != manifest.build)
        throw UpdateError(Kind::bundle, QStringLiteral("The downloaded app is build ") + QString::number(info->build) +
                                            QStringLiteral(", not ") + QString::number(manifest.build) +
                                            QStringLiteral(" as announced, so it is not installed."));
    if (!(info->build > running.build))
        throw UpdateError(Kind::downgrade, QStringLiteral("The downloaded app (build %1) isn't newer than this copy "
                                                          "(build %2).")
                                               .arg(info->build)
                                               .arg(running.build));
    if (info->version != manifest.version)
        throw UpdateError(Kind::bundle,
                          QStringLiteral("The downloaded app's version doesn't match the release information (") +
                              HostText::name(manifest.version) + QStringLiteral(")."));
    // The release information's system check was made against the host's word; the archive's
    // own must say the same.
    if (info->minimumSystemVersion != manifest.minimumSystemVersion)
        throw UpdateError(Kind::bundle,
                          QStringLiteral("The downloaded app's minimum system doesn't match the release information (") +
                              HostText::name(manifest.minimumSystemVersion) + QStringLiteral(")."));
    const QString program = InstallTree::program(tree);
    const QByteArray path = QFile::encodeName(program);
    const struct stat st = statOf(program);
    if (!S_ISREG(st.st_mode) || ::access(path.constData(), X_OK) != 0 || !(st.st_mode & 0111))
        throw UpdateError(Kind::bundle, QStringLiteral("The downloaded app has no program inside."));
    std::vector<std::int32_t> machines;
    try {
        machines = executableArchitectures(program);
    } catch (const PlatformError&) {
    }
    if (std::find(machines.begin(), machines.end(), hostMachine()) == machines.end())
        throw UpdateError(Kind::architecture,
                          QStringLiteral("The downloaded app doesn't run on this computer's processor, so it is not installed."));
}

std::int32_t hostMachine() {
#if defined(__aarch64__)
    return 183;
#elif defined(__x86_64__)
    return 62;
#else
    return -1;
#endif
}

std::vector<std::int32_t> executableArchitectures(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw PlatformError(QStringLiteral("“") + path + QStringLiteral("” couldn't be opened: ") + systemText(errno));
    unsigned char header[64] = {};
    ssize_t got = 0;
    while (got < ssize_t(sizeof header)) {
        const ssize_t n = ::read(fd, header + got, sizeof header - std::size_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throw PlatformError(QStringLiteral("“") + path + QStringLiteral("” couldn't be read: ") + systemText(err));
        }
        if (n == 0) break;
        got += n;
    }
    ::close(fd);
    // e_ident: magic, class (2 = 64-bit), data (1 = little-endian); then e_type and e_machine.
    constexpr unsigned char kMagic[4] = {0x7f, 'E', 'L', 'F'};
    if (got < 20 || std::memcmp(header, kMagic, 4) != 0 || header[4] != 2 || header[5] != 1) return {};
    const unsigned type = header[16] | unsigned(header[17]) << 8;
    if (type != 2 && type != 3) return {};  // an executable or a position-independent one
    return {std::int32_t(header[18] | unsigned(header[19]) << 8)};
}

void runTool(const QString& path, const QStringList& arguments, const QString& failure) {
    std::vector<std::string> args;
    for (const QString& a : arguments) args.push_back(QFile::encodeName(a).toStdString());
    zelvar::platform::RunOptions options;
    options.errors = zelvar::platform::ErrorStream::separate;
    options.timeout = std::chrono::minutes(10);
    const auto result = zelvar::platform::run_process(QFile::encodeName(path).toStdString(), args, options);
    if (!result.started)
        throw PlatformError(QStringLiteral("“") + path + QStringLiteral("” couldn't be started: ") +
                            systemText(result.spawn_error));
    if (result.ok()) return;
    const QString output = QString::fromUtf8(result.err).trimmed();
    throw UpdateError(Kind::install, output.isEmpty() ? failure + u'.' : failure + QStringLiteral(": ") + output + u'.');
}

}  // namespace halvora::UpdateVerifier
