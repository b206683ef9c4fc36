// SPDX-License-Identifier: GPL-3.0-or-later
// The install helper's run, its launcher and the update log.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Update/InstallTree.hpp"
#include "Update/UpdateFiles.hpp"
#include "Update/UpdateInstaller.hpp"
#include "Update/UpdateManifest.hpp"
#include "support/json.hpp"
#include "os/regular_file.hpp"
#include "posix/process.hpp"

namespace halvora::UpdateInstaller {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHandoffBytes = 1 << 20;
constexpr auto kHandoffWait = std::chrono::seconds(10);

QString systemText(int err) { return QString::fromUtf8(std::strerror(err)); }

// The application's process, held by a handle from the start so that a new process that later
// gets the same number is never mistaken for it. Where the kernel has no process handles, the
// number is probed.
class AppProcess {
public:
    explicit AppProcess(pid_t pid) : pid_(pid) {
        fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd_ < 0 && errno == ESRCH) gone_ = true;
    }
    ~AppProcess() {
        if (fd_ >= 0) ::close(fd_);
    }
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    // True once the process has ended, false when it still runs at the deadline.
    bool waitUntil(Clock::time_point deadline) const {
        if (gone_) return true;
        while (fd_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 3600000)));
            if (r > 0) return true;
            if (r == 0 && left <= 0) return false;
            if (r < 0 && errno != EINTR) break;  // probe instead
        }
        for (;;) {
            if (!(::kill(pid_, 0) == 0 || errno == EPERM)) return true;
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

private:
    pid_t pid_;
    int fd_ = -1;
    bool gone_ = false;
};

// Standard input up to its end, within a size and time bound; none past either.
std::optional<std::string> readInput() {
    std::string bytes;
    const auto deadline = Clock::now() + kHandoffWait;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > kMaxHandoffBytes) return std::nullopt;
    }
}

// There is no keychain here to take items over into, so the one hand-off accepted is the empty
// one; anything else is left with its sender, which keeps what gets no "ok".
bool acceptedHandoff(const std::optional<std::string>& input) {
    if (!input) return false;
    const auto items = zelvar::json::parse(*input);
    return items && items->is_array() && items->as_array().empty();
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The program with its arguments, as the system takes them.
std::pair<std::string, std::vector<std::string>> command(const QString& program, const QStringList& arguments) {
    std::vector<std::string> words;
    words.reserve(std::size_t(arguments.size()));
    for (const QString& a : arguments) words.push_back(QFile::encodeName(a).toStdString());
    return {QFile::encodeName(program).toStdString(), std::move(words)};
}

// Opens the app again as a process of its own, which the helper doesn't wait for.
void relaunch(const QString& prefix, const std::function<void(const QString&)>& log) {
    const auto [program, arguments] = command(InstallTree::program(prefix), {});
    const auto started = zelvar::platform::spawn_detached(program, arguments);
    if (started.started())
        log(QStringLiteral("relaunched ") + InstallTree::program(prefix));
    else
        log(QStringLiteral("relaunch failed (") + systemText(started.error) + u')');
}

// Only over a regular file or nothing: a link there is never written through. False when the
// result could not be written.
bool writeResult(const Result& result, const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const std::string json = result.json();
    return UpdateFiles::writeAtomically(path, QByteArrayView(json.data(), qsizetype(json.size())));
}

bool isLineBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) || c == QChar(0x2028) ||
           c == QChar(0x2029);
}

}  // namespace

QString logText(const QString& line) {
    QString text;
    text.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        const bool pair = c.isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate();
        const char32_t point = pair ? QChar::surrogateToUcs4(c, line.at(i + 1)) : c.unicode();
        if (isLineBreak(c)) {
            text += u' ';
        } else if (QChar::category(point) == QChar::Other_Control && c != u'\t') {
            // A terminal showing the log must not take a text from outside for its commands.
            text += QStringLiteral("\\x") + QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0');
        } else if (QChar::category(point) == QChar::Other_Format) {
            // Nor may a reader be shown what isn't there: a right-to-left override turning the rest
            // of the line around, a zero-width space, a soft hyphen.
            text += pair ? QStringLiteral("\\U") + QString::number(uint(point), 16).toUpper().rightJustified(8, u'0')
                         : QStringLiteral("\\u") + QString::number(uint(point), 16).toUpper().rightJustified(4, u'0');
        } else {
            text += c;
            if (pair) text += line.at(i + 1);
        }
        if (pair) ++i;
    }
    return text;
}

void appendLog(const QString& line, const QString& log) {
    const QString text = QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + u' ' + logText(line) + u'\n';
    QDir().mkpath(QFileInfo(log).absolutePath());
    // A pipe, device, folder or link in the log's place is skipped, never waited on or written.
    zelvar::platform::os::append_to_regular_file(QFile::encodeName(log).toStdString(), text.toStdString(), 0600);
}

pid_t launch(const Options& options) {
    const QString program = InstallTree::program(options.source);
    struct stat st {};
    const QByteArray path = QFile::encodeName(program);
    if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.constData(), X_OK) != 0 ||
        !(st.st_mode & 0111))
        throw UpdateError(UpdateError::Kind::install, QStringLiteral("The update has no installer."));

    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        throw PlatformError(QStringLiteral("The installer couldn't be started: ") + systemText(errno));
    const auto [installer, arguments] = command(program, options.arguments());
    zelvar::platform::DetachOptions detached;
    detached.input = input[0];
    const auto started = zelvar::platform::spawn_detached(installer, arguments, detached);
    ::close(input[0]);
    if (!started.started()) {
        ::close(input[1]);
        throw PlatformError(QStringLiteral("The installer couldn't be started: ") + systemText(started.error));
    }
    if (options.credentialsOnStdin) {
        // A helper that ended early must not end the application through SIGPIPE.
        sigset_t pipeSet, old;
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
        writeAll(input[1], "[]");
        timespec zero{};
        while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    ::close(input[1]);
    return started.pid;
}

int runHelper(const QStringList& arguments) { return runHelper(arguments, std::chrono::seconds(180)); }

int runHelper(const QStringList& arguments, std::chrono::milliseconds waitLimit) {
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    const auto options = Options::parse(arguments);
    if (!options) {
        std::fprintf(stderr, "%s\n", kHelperUsage);
        return 64;
    }
    const Options& o = *options;
    const AppProcess app(o.pid);

    if (o.credentialsOnStdin && acceptedHandoff(readInput())) writeAll(STDOUT_FILENO, "ok\n");
    if (const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC); devNull >= 0) {
        ::dup2(devNull, STDOUT_FILENO);
        ::close(devNull);
    }
    const auto log = [&](const QString& line) { appendLog(QStringLiteral("helper: ") + line, o.log); };

    log(QStringLiteral("waiting for Halvora (%1) to quit").arg(o.pid));
    if (!app.waitUntil(Clock::now() + waitLimit)) {
        log(QStringLiteral("it did not quit; nothing was changed"));
        writeResult({false,
                     QStringLiteral("Halvora didn't quit, so the update wasn't installed. It is installed the next "
                                    "time you quit."),
                     std::nullopt},
                    o.result);
        return 1;
    }

    Result result;
    try {
        const auto identity = releaseIn(o.source);
        const std::optional<QString> label = identity ? std::optional(identity->label()) : std::nullopt;
        install(o.source, o.target, log);
        log(QStringLiteral("installed ") + label.value_or(QStringLiteral("?")) + QStringLiteral(" in ") + o.target);
        result = {true, std::nullopt, label};
    } catch (const std::exception& e) {
        const QString message = describe(e);
        log(QStringLiteral("install failed, the previous version is unchanged: ") + message);
        result = {false, message, std::nullopt};
    }
    if (!writeResult(result, o.result))
        log(QStringLiteral("the result couldn't be written to ") + o.result);
    if (o.relaunch) relaunch(o.target, log);
    return result.ok ? 0 : 1;
}

}  // namespace halvora::UpdateInstaller
