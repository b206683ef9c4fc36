#include "Update/UpdateDownloader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <cerrno>
#include <cstring>
#include <functional>

#include "Model/FileIO.hpp"
#include "Update/UpdateFiles.hpp"
#include "Update/UpdateVerifier.hpp"

namespace halvora::UpdateDownloader {

namespace {

using UpdateFiles::removeAll;

using Kind = UpdateError::Kind;

struct Transfer {
    int status = 0;  // the HTTP status, 0 without an HTTP answer
    std::optional<QString> transportError;
};

// Runs one GET on a local event loop. `headers` sees the status and the announced length (-1
// when none) before any data; `data` sees every piece of the body. Either ends the transfer by
// answering false.
Transfer get(const QUrl& url, const std::function<bool(int, qint64)>& headers,
             const std::function<bool(QByteArrayView)>& data) {
    QNetworkAccessManager network;
    network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, UpdateConfig::userAgent());
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(60000);

    QEventLoop loop;
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    bool started = false, stopped = false;
    const auto statusOf = [&] {
        const QVariant s = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        return s.isValid() ? s.toInt() : 0;
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        if (stopped) return;
        if (!started) {
            started = true;
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (!headers(statusOf(), length.isValid() ? length.toLongLong() : -1)) {
                stopped = true;
                reply->abort();
                return;
            }
        }
        const QByteArray piece = reply->readAll();
        if (!data(piece)) {
            stopped = true;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();

    Transfer out;
    out.status = statusOf();
    if (!started && !stopped) {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        headers(out.status, length.isValid() ? length.toLongLong() : -1);
    }
    if (reply->error() != QNetworkReply::NoError && out.status == 0 && !stopped) out.transportError = reply->errorString();
    return out;
}

QString systemText(int err) { return QString::fromUtf8(std::strerror(err)); }

// An owner-only folder, even under a permissive umask.
void makePrivateFolder(const QString& folder) {
    removeAll(folder);
    QDir().mkpath(QFileInfo(folder).absolutePath());
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 || ::chmod(path.constData(), 0700) != 0)
        throw PlatformError(QStringLiteral("The folder “") + folder + QStringLiteral("” couldn't be created: ") +
                            systemText(errno));
}

struct Mapping {
    QFile file;
    uchar* bytes = nullptr;
    ~Mapping() {
        if (bytes) file.unmap(bytes);
    }
};

}  // namespace

QUrl manifestURL(const QUrl& base) { return UpdateConfig::appending(base, QStringLiteral("mac-apps/halvora/latest.json")); }

UpdateManifest fetchManifest(const QUrl& base) {
    QByteArray body;
    bool tooLarge = false;
    const Transfer t = get(
        manifestURL(base),
        [&](int status, qint64 length) {
            tooLarge = status == 200 && length > kMaxManifestBytes;
            return !tooLarge;
        },
        [&](QByteArrayView piece) {
            body.append(piece);
            tooLarge = body.size() > kMaxManifestBytes;
            return !tooLarge;
        });
    if (t.transportError) throw PlatformError(*t.transportError);
    const QString host = UpdateConfig::hostName();
    if (t.status == 200) {
        auto manifest = tooLarge ? std::nullopt
                                 : UpdateManifest::decode(std::string_view(body.constData(), std::size_t(body.size())));
        if (!manifest)
            throw UpdateError(Kind::malformed,
                              QStringLiteral("The release information on ") + host + QStringLiteral(" can't be read."));
        return *manifest;
    }
    if (t.status == 404) throw UpdateError(Kind::download, host + QStringLiteral(" has no Halvora release yet."));
    throw UpdateError(Kind::download, host + QStringLiteral(" answered %1 when asked for the latest release.").arg(t.status));
}

QString stage(const UpdateManifest& manifest, const QUrl& archive, const QString& folder, const InstalledApp& running,
              const QString& publicKey) {
    makePrivateFolder(folder);
    // A fixed name: nothing from the manifest becomes part of a path.
    const QString zipPath = folder + QStringLiteral("/Halvora.zip");
    {
        const int fd = ::open(QFile::encodeName(zipPath).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            throw PlatformError(QStringLiteral("The download couldn't be saved: ") + systemText(errno));
        std::int64_t received = 0, announced = -1;
        int writeError = 0;
        bool accepted = false;
        const Transfer t = get(
            archive,
            [&](int status, qint64 length) {
                accepted = status == 200;
                if (accepted && length > manifest.size) announced = length;
                return announced < 0;
            },
            [&](QByteArrayView piece) {
                if (!accepted) return true;
                received += piece.size();
                if (received > manifest.size) return false;
                for (qsizetype done = 0; done < piece.size();) {
                    const ssize_t n = ::write(fd, piece.data() + done, std::size_t(piece.size() - done));
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) {
                        writeError = n < 0 ? errno : EIO;
                        return false;
                    }
                    done += n;
                }
                return true;
            });
        ::close(fd);
        if (t.transportError || t.status != 200) QFile::remove(zipPath);
        if (t.transportError) throw PlatformError(*t.transportError);
        if (t.status != 200)
            throw UpdateError(Kind::download, UpdateConfig::hostName() +
                                                  QStringLiteral(" answered %1 for the download of Halvora ").arg(t.status) +
                                                  manifest.version + QStringLiteral(". It will be tried again later."));
        if (writeError) throw PlatformError(QStringLiteral("The download couldn't be saved: ") + systemText(writeError));
        if (announced >= 0 || received > manifest.size)
            throw UpdateError(Kind::size, QStringLiteral("The download has %1 bytes instead of %2, so it is not installed.")
                                              .arg(announced >= 0 ? announced : received)
                                              .arg(manifest.size));
    }
    {
        Mapping map;
        map.file.setFileName(zipPath);
        if (!map.file.open(QIODevice::ReadOnly))
            throw PlatformError(QStringLiteral("The download couldn't be opened: ") + map.file.errorString());
        const qint64 size = map.file.size();
        if (size > 0 && !(map.bytes = map.file.map(0, size)))
            throw PlatformError(QStringLiteral("The download couldn't be read: ") + map.file.errorString());
        UpdateVerifier::verify(QByteArrayView(reinterpret_cast<const char*>(map.bytes), size), manifest, publicKey);
    }
    const QString app = UpdateVerifier::unpack(zipPath, folder + QStringLiteral("/app"));
    UpdateVerifier::inspect(app, manifest, running);
    QFile::remove(zipPath);
    const std::string json = manifest.encode();
    if (!UpdateFiles::writeAtomically(folder + QStringLiteral("/manifest.json"), QByteArrayView(json.data(), qsizetype(json.size()))))
        throw PlatformError(QStringLiteral("The release information couldn't be saved in “") + folder +
                            QStringLiteral("”."));
    return app;
}

std::optional<Staged> restore(const QString& folder, const InstalledApp& running) {
    const auto bytes = FileIO::read(folder + QStringLiteral("/manifest.json"), std::size_t(kMaxManifestBytes));
    if (!bytes) return std::nullopt;
    auto manifest = UpdateManifest::decode(*bytes);
    if (!manifest) return std::nullopt;
    const QString app = folder + QStringLiteral("/app/Halvora.app");
    try {
        UpdateVerifier::inspect(app, *manifest, running);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return Staged{std::move(*manifest), app};
}

}  // namespace halvora::UpdateDownloader
