// SPDX-License-Identifier: GPL-3.0-or-later
#include "Update/UpdateVerifier.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Update/UpdateArchive.hpp"
#include "Update/UpdateCrypto.hpp"
#include "smart/process.hpp"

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

QString unpack(const QString& archive, const QString& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(folder).toStdString(), ignored);
    if (!QDir().mkpath(folder))
        throw PlatformError(QStringLiteral("The folder “") + folder + QStringLiteral("” couldn't be created."));
    UpdateArchive::extract(archive, folder);

    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.removeAll(QStringLiteral("__MACOSX"));
    const QString app = folder + QStringLiteral("/Halvora.app");
    struct stat st {};
    if (names != QStringList{QStringLiteral("Halvora.app")} || ::lstat(QFile::encodeName(app).constData(), &st) != 0 ||
        !S_ISDIR(st.st_mode))
        throw UpdateError(Kind::bundle, QStringLiteral("The download doesn't contain Halvora.app."));
    return app;
}

void inspect(const QString& app, const UpdateManifest& manifest, const InstalledApp& running) {
    const auto bundle = Bundle::at(app);
    if (!bundle) throw UpdateError(Kind::bundle, QStringLiteral("The downloaded app has no Info.plist."));
    const auto identifier = bundle->text(QStringLiteral("CFBundleIdentifier"));
    if (identifier != running.bundleIdentifier)
        throw UpdateError(Kind::bundle, QStringLiteral("The download is a different app (") +
                                            identifier.value_or(QStringLiteral("no bundle identifier")) +
                                            QStringLiteral("), so it is not installed."));
    const QString buildText = bundle->text(QStringLiteral("CFBundleVersion")).value_or(QString());
    const auto build = decimalInteger(buildText);
    if (build != manifest.build)
        throw UpdateError(Kind::bundle, QStringLiteral("The downloaded app is build ") +
                                            (buildText.isEmpty() ? QStringLiteral("?") : buildText) +
                                            QStringLiteral(", not ") + QString::number(manifest.build) +
                                            QStringLiteral(" as announced, so it is not installed."));
    if (!(*build > running.build))
        throw UpdateError(Kind::downgrade, QStringLiteral("The downloaded app (build %1) isn't newer than this copy "
                                                          "(build %2).")
                                               .arg(*build)
                                               .arg(running.build));
    if (bundle->text(QStringLiteral("CFBundleShortVersionString")) != manifest.version)
        throw UpdateError(Kind::bundle,
                          QStringLiteral("The downloaded app's version doesn't match the release information (") +
                              HostText::name(manifest.version) + QStringLiteral(")."));
    // The install helper always starts Contents/MacOS/Halvora, so the program must be that file.
    const auto executableName = bundle->text(QStringLiteral("CFBundleExecutable"));
    const QByteArray program = QFile::encodeName(bundle->executable());
    struct stat st {};
    if ((executableName && *executableName != u"Halvora") || ::lstat(program.constData(), &st) != 0 ||
        !S_ISREG(st.st_mode) || ::access(program.constData(), X_OK) != 0 || !(st.st_mode & 0111))
        throw UpdateError(Kind::bundle, QStringLiteral("The downloaded app has no program inside."));
    std::vector<std::int32_t> machines;
    try {
        machines = executableArchitectures(bundle->executable());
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
