#include "Update/UpdateDownloader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <algorithm>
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

constexpr qint64 kReadAhead = 1 << 20;

struct Transfer {
    int status = 0;  // the HTTP status, 0 without an HTTP answer
    std::optional<QString> transportError;
    bool tooSlow = false;  // stopped for falling behind the pace
};

// A redirect the network layer goes on to follow (or refuses, ending the reply): its head is not
// the answer to judge.
bool redirect(const QNetworkReply& reply, int status) {
    const bool followed = status == 301 || status == 302 || status == 303 || status == 305 || status == 307 ||
                          status == 308;
    return followed && reply.hasRawHeader("Location");
}

// Runs one GET on a local event loop. `headers` sees the status and the announced length (-1
// when none) as soon as they arrive, before any data; `data` sees every piece of the body. Either
// ends the transfer by answering false. A transfer that falls behind `pace` ends as too slow.
Transfer get(const QUrl& url, const Pace& pace, const std::function<bool(int, qint64)>& headers,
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
    // The network thread reads no further ahead than this, so a body we stop reading is not
    // fetched to its end behind our back.
    reply->setReadBufferSize(kReadAhead);
    bool started = false, stopped = false, tooSlow = false;
    qint64 received = 0;
    const auto statusOf = [&] {
        const QVariant s = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        return s.isValid() ? s.toInt() : 0;
    };
    const auto stop = [&] {
        stopped = true;
        reply->abort();
    };
    // The answer is judged once, as soon as its head is in: an error reply is not read on.
    const auto judge = [&] {
        if (started || stopped) return;
        const int status = statusOf();
        if (status == 0 || redirect(*reply, status)) return;
        started = true;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!headers(status, length.isValid() ? length.toLongLong() : -1)) stop();
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, judge);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        judge();
        if (!started || stopped) return;
        const QByteArray piece = reply->readAll();
        received += piece.size();
        if (!data(piece)) stop();
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);

    // Past the grace the body must keep up with the minimum pace on average, which also bounds the
    // whole transfer by the grace plus what its size takes at that pace.
    QElapsedTimer clock;
    clock.start();
    QTimer paceCheck;
    paceCheck.setInterval(std::clamp<qint64>(pace.grace.count() / 4, 10, 1000));
    QObject::connect(&paceCheck, &QTimer::timeout, &loop, [&] {
        const qint64 late = clock.elapsed() - pace.grace.count();
        if (stopped || late <= 0 || received >= late * pace.bytesPerSecond / 1000) return;
        tooSlow = true;
        stop();
    });
    paceCheck.start();
    if (!reply->isFinished()) loop.exec();
    paceCheck.stop();

    Transfer out;
    out.status = statusOf();
    out.tooSlow = tooSlow;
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

UpdateManifest fetchManifest(const QUrl& base, const Pace& pace) {
    QByteArray body;
    bool tooLarge = false;
    const Transfer t = get(
        manifestURL(base), pace,
        [&](int status, qint64 length) {
            tooLarge = status == 200 && length > kMaxManifestBytes;
            return status == 200 && !tooLarge;
        },
        [&](QByteArrayView piece) {
            body.append(piece);
            tooLarge = body.size() > kMaxManifestBytes;
            return !tooLarge;
        });
    if (t.transportError) throw PlatformError(*t.transportError);
    const QString host = UpdateConfig::hostName();
    if (t.tooSlow)
        throw UpdateError(Kind::download, host + QStringLiteral(" answered too slowly when asked for the latest release."));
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
              const QString& publicKey, const Pace& pace) {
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
            archive, pace,
            [&](int status, qint64 length) {
                accepted = status == 200;
                if (accepted && length > manifest.size) announced = length;
                return accepted && announced < 0;
            },
            [&](QByteArrayView piece) {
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
        if (t.transportError || t.tooSlow || t.status != 200) QFile::remove(zipPath);
        if (t.transportError) throw PlatformError(*t.transportError);
        if (t.tooSlow)
            throw UpdateError(Kind::download, UpdateConfig::hostName() + QStringLiteral(" sent the download of Halvora ") +
                                                  HostText::name(manifest.version) +
                                                  QStringLiteral(" too slowly. It will be tried again later."));
        if (t.status != 200)
            throw UpdateError(Kind::download, UpdateConfig::hostName() +
                                                  QStringLiteral(" answered %1 for the download of Halvora ").arg(t.status) +
                                                  HostText::name(manifest.version) +
                                                  QStringLiteral(". It will be tried again later."));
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
