// SPDX-License-Identifier: GPL-3.0-or-later
#include "Update/UpdateDownloader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>

#include "Model/FileIO.hpp"
#include "Update/UpdateFiles.hpp"
#include "Update/UpdateVerifier.hpp"

namespace halvora::UpdateDownloader {

namespace {

using UpdateFiles::removeAll;

using Kind = UpdateError::Kind;

constexpr qint64 kReadAhead = 1 << 20;
// A host that sent nothing for the request time-out (or the pace's backstop).
const QString kHostSilentText = QStringLiteral("The update host didn't answer in time.");
// How long the end of the process waits for the network session to stop.
constexpr int kSessionCloseMs = 2000;

struct Transfer {
    // Why the transfer was cut short: behind the pace, nothing for the request time-out (or the
    // pace's backstop) after the head, or not even a head by then.
    enum class Cut { none, tooSlow, stalled, unanswered };

    int status = 0;  // the HTTP status, 0 without an HTTP answer
    std::optional<QString> transportError;
    Cut cut = Cut::none;
};

using Headers = std::function<bool(int, qint64)>;
using Data = std::function<bool(QByteArrayView)>;

// A redirect the network layer goes on to follow (or refuses, ending the reply): its head is not
// the answer to judge.
bool redirect(const QNetworkReply& reply, int status) {
    const bool followed = status == 301 || status == 302 || status == 303 || status == 305 || status == 307 ||
                          status == 308;
    return followed && reply.hasRawHeader("Location");
}

// One GET on the session's thread, for a caller that waits for its outcome. `headers` sees the
// status and the announced length (-1 when none) as soon as they arrive, before any data; `data`
// sees every piece of the body. Either ends the transfer by answering false. A transfer that
// falls behind `pace`, or makes no progress for the request time-out (`pace.silence`), is cut
// short. The outcome is
// given once, last: the callbacks belong to the caller, who may be gone the moment it has it.
class Request : public QObject {
public:
    Request(QNetworkAccessManager& network, const QUrl& url, const Pace& pace, const Headers& headers, const Data& data,
            std::function<void(Transfer)> done, std::function<void(Request*)> ended)
        : watch_(pace), headers_(headers), data_(data), done_(std::move(done)), ended_(std::move(ended)) {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::UserAgentHeader, UpdateConfig::userAgent());
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setTransferTimeout(int(pace.silence.count()));
        reply_.reset(network.get(request));
        // The network module reads no further ahead than this, so a body we stop reading is not
        // fetched to its end behind our back. (Its thread hears the limit just after the request
        // has begun, so what arrives in between, little but on loopback, is read regardless.)
        reply_->setReadBufferSize(kReadAhead);
        connect(reply_.get(), &QNetworkReply::metaDataChanged, this, &Request::judge);
        connect(reply_.get(), &QNetworkReply::readyRead, this, &Request::read);
        connect(reply_.get(), &QNetworkReply::finished, this, [this] { end(std::nullopt); });
        // Over every window the body must keep up with the minimum pace, looked at a few times a
        // window (or a stall span, when that is shorter).
        clock_.start();
        paceCheck_.setInterval(int(std::clamp<qint64>(std::min(pace.window, pace.stall).count() / 4, 10, 1000)));
        connect(&paceCheck_, &QTimer::timeout, this, &Request::checkPace);
        paceCheck_.start();
        // A reply that ended before anything was connected to it ends the request too, once the
        // session holds it.
        QMetaObject::invokeMethod(
            this, [this] { if (reply_->isFinished()) end(std::nullopt); }, Qt::QueuedConnection);
    }

    // Ends the transfer at once with a transport error (the session is closing).
    void abandon(const QString& why) { end(why); }

private:
    int status() const {
        const QVariant s = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        return s.isValid() ? s.toInt() : 0;
    }
    qint64 announced() const {
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        return length.isValid() ? length.toLongLong() : -1;
    }
    void stop() {
        stopped_ = true;
        reply_->abort();
    }
    // The answer is judged once, as soon as its head is in: an error reply is not read on.
    void judge() {
        if (started_ || stopped_ || over_) return;
        const int code = status();
        if (code == 0 || redirect(*reply_, code)) return;
        started_ = true;
        if (!headers_(code, announced())) stop();
    }
    void read() {
        judge();
        if (!started_ || stopped_ || over_) return;
        const QByteArray piece = reply_->readAll();
        received_ += piece.size();
        if (!data_(piece)) stop();
    }
    void checkPace() {
        if (stopped_ || over_) return;
        const auto verdict = watch_.note(std::chrono::milliseconds(clock_.elapsed()), received_);
        if (verdict == PaceWatch::Verdict::keepingUp) return;
        cut_ = verdict == PaceWatch::Verdict::tooSlow ? Transfer::Cut::tooSlow : silentCut();
        stop();
    }
    // Nothing came for the time-out (or the pace's backstop): a host that sent its head has
    // stalled, one that did not never answered.
    Transfer::Cut silentCut() const { return started_ ? Transfer::Cut::stalled : Transfer::Cut::unanswered; }
    void end(const std::optional<QString>& abandoned) {
        if (over_) return;
        over_ = true;
        paceCheck_.stop();
        Transfer out;
        out.status = status();
        if (abandoned) {
            out.transportError = *abandoned;
        } else if (!stopped_ && reply_->error() == QNetworkReply::OperationCanceledError) {
            // Only the request time-out cancels a transfer we did not stop: said as what happened,
            // not as the network module's "Operation canceled" or a short download.
            cut_ = silentCut();
        } else {
            if (!started_ && !stopped_) headers_(out.status, announced());
            if (reply_->error() != QNetworkReply::NoError && out.status == 0 && !stopped_)
                out.transportError = reply_->errorString();
        }
        out.cut = cut_;
        ended_(this);
        deleteLater();
        done_(out);  // last: see above
    }

    PaceWatch watch_;
    const Headers& headers_;
    const Data& data_;
    std::function<void(Transfer)> done_;
    std::function<void(Request*)> ended_;
    std::unique_ptr<QNetworkReply> reply_;
    QElapsedTimer clock_;
    QTimer paceCheck_;
    bool started_ = false, stopped_ = false, over_ = false;
    Transfer::Cut cut_ = Transfer::Cut::none;
    qint64 received_ = 0;
};

// The one network session of all update requests: a thread of its own with one access manager,
// made on first use and kept for the life of the process. (A manager per request would tear its
// network thread down after each; when that takes longer than the network module waits for it,
// the thread's object is never freed.) As the application object goes, the session abandons what
// is under way and stops its thread.
class Session {
public:
    static Session& shared() {
        static Session* const session = new Session;  // never deleted: see above
        return *session;
    }

    // Runs one GET on the session's thread and waits for its outcome.
    Transfer get(const QUrl& url, const Pace& pace, const Headers& headers, const Data& data) {
        auto outcome = std::make_shared<std::promise<Transfer>>();
        std::future<Transfer> result = outcome->get_future();
        {
            std::lock_guard lock(mutex_);
            if (closed_) return closedTransfer();
            QMetaObject::invokeMethod(
                &anchor_,
                [this, url, pace, &headers, &data, outcome] {
                    if (!manager_) {
                        manager_ = new QNetworkAccessManager(&anchor_);
                        manager_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
                    }
                    open_.insert(new Request(
                        *manager_, url, pace, headers, data, [outcome](Transfer t) { outcome->set_value(std::move(t)); },
                        [this](Request* r) { open_.erase(r); }));
                },
                Qt::QueuedConnection);
        }
        return result.get();
    }

private:
    Session() {
        thread_.setObjectName(QStringLiteral("halvora-network"));
        anchor_.moveToThread(&thread_);
        thread_.start();
        qAddPostRoutine(closeAtExit);
    }

    static Transfer closedTransfer() {
        Transfer t;
        t.transportError = QStringLiteral("Halvora is quitting.");
        return t;
    }

    static void closeAtExit() {
        Session& s = shared();
        {
            std::lock_guard lock(s.mutex_);
            s.closed_ = true;
            // After every request posted before it: each is abandoned, and the thread stops.
            QMetaObject::invokeMethod(
                &s.anchor_,
                [&s] {
                    const std::set<Request*> open = s.open_;
                    for (Request* r : open) r->abandon(closedTransfer().transportError.value_or(QString()));
                    s.thread_.quit();
                },
                Qt::QueuedConnection);
        }
        s.thread_.wait(QDeadlineTimer(kSessionCloseMs));
    }

    std::mutex mutex_;
    bool closed_ = false;
    QThread thread_;
    QObject anchor_;                          // lives on the thread: what runs there runs in its name
    QNetworkAccessManager* manager_ = nullptr;  // made on the thread
    std::set<Request*> open_;                 // touched on the thread only
};

Transfer get(const QUrl& url, const Pace& pace, const Headers& headers, const Data& data) {
    return Session::shared().get(url, pace, headers, data);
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

PaceWatch::PaceWatch(const Pace& pace) : pace_(pace) { marks_.push_back({std::chrono::milliseconds(0), 0}); }

const PaceWatch::Mark& PaceWatch::markAt(std::chrono::milliseconds at) const {
    std::size_t i = 0;
    while (i + 1 < marks_.size() && marks_[i + 1].at <= at) ++i;
    return marks_[i];
}

PaceWatch::Verdict PaceWatch::note(std::chrono::milliseconds elapsed, qint64 received) {
    marks_.push_back({elapsed, received});
    const auto kept = std::max(pace_.window, pace_.stall);
    if (elapsed >= kept)
        while (marks_.size() > 1 && marks_[1].at <= elapsed - kept) marks_.pop_front();
    if (elapsed >= pace_.stall && received == markAt(elapsed - pace_.stall).received) return Verdict::stalled;
    if (elapsed < pace_.window) return Verdict::keepingUp;
    // The newest mark at or before the window's start is its base.
    const Mark& base = markAt(elapsed - pace_.window);
    const qint64 bytes = received - base.received;
    // Nothing at all is no pace to judge: the request time-out ends that.
    if (bytes <= 0) return Verdict::keepingUp;
    const qint64 span = (elapsed - base.at).count();
    return bytes * 1000 < pace_.bytesPerSecond * span ? Verdict::tooSlow : Verdict::keepingUp;
}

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
    if (t.cut == Transfer::Cut::tooSlow)
        throw UpdateError(Kind::download, host + QStringLiteral(" answered too slowly when asked for the latest release."));
    if (t.cut != Transfer::Cut::none) throw UpdateError(Kind::download, kHostSilentText);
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
        if (t.transportError || t.cut != Transfer::Cut::none || t.status != 200) QFile::remove(zipPath);
        if (t.transportError) throw PlatformError(*t.transportError);
        const QString later = QStringLiteral(" It will be tried again later.");
        switch (t.cut) {
            case Transfer::Cut::none:
                break;
            case Transfer::Cut::tooSlow:
                throw UpdateError(Kind::download,
                                  UpdateConfig::hostName() + QStringLiteral(" sent the download of Halvora ") +
                                      HostText::name(manifest.version) + QStringLiteral(" too slowly.") + later);
            case Transfer::Cut::stalled:
                throw UpdateError(Kind::download, QStringLiteral("The download stalled.") + later);
            case Transfer::Cut::unanswered:
                throw UpdateError(Kind::download, kHostSilentText + later);
        }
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
    const QString app = folder + QStringLiteral("/app");
    try {
        UpdateVerifier::inspect(app, *manifest, running);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return Staged{std::move(*manifest), app};
}

}  // namespace halvora::UpdateDownloader
