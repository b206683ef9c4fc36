// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/Platform.hpp"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "Bridge/DriveBridge.hpp"
#include "Model/Background.hpp"
#include "posix/process.hpp"

namespace halvora {

namespace Platform {

// Bundles the clock, timers and tool runner that the application works with, checks the fixture
// named in the environment, and runs outside tools. Services can't be made without those three, so
// its users call them unchecked, while the announcer may be absent and is then skipped. The
// fixture check goes from the variable to the file, its text and finally a trial opening by the
// engine, and stops at the first problem with a sentence to show. Shell::run is the runner that
// system() puts in.
Services::Services(Clock clock, std::shared_ptr<Timers> delays, Runner runner)
    : now(std::move(clock)), timers(std::move(delays)), shell(std::move(runner)) {
    if (!now) qFatal("halvora: the platform services were made without a clock");
    if (!timers) qFatal("halvora: the platform services were made without timers");
    if (!shell) qFatal("halvora: the platform services were made without a tool runner");
}

Services Services::system() {
    return Services([] { return QDateTime::currentDateTimeUtc(); }, Timers::continuous(), &Shell::run);
}

void Services::announce(const QString& text) const {
    if (announcements) announcements->announce(text);
}

QString fixtureText(const QString& value) {
    return QString::fromStdString(halvora::fixtureText(QFile::encodeName(value).toStdString()));
}

std::optional<QString> fixtureProblem() {
    if (!qEnvironmentVariableIsSet("HALVORA_FIXTURE")) return std::nullopt;
    const QString value = qEnvironmentVariable("HALVORA_FIXTURE");
    // These names are taken before the disk is looked at, so a file called "demo" has to be given
    // with a folder, as "./demo".
    if (value == QStringLiteral("demo") || value == QStringLiteral("desktop")) return std::nullopt;
    const auto line = [](const QString& what, const QString& why) {
        // The reason may be an exception's text with line breaks: it is folded into one line and
        // loses its final full stop, since the sentence below brings its own.
        QString flat = why.simplified();
        if (flat.endsWith(u'.')) flat.chop(1);
        // Both texts go into a single arg() call, so a "%2" inside a path isn't taken for a
        // placeholder.
        return QStringLiteral(
                   "halvora: %1 isn\u2019t a fixture: %2. HALVORA_FIXTURE takes \"demo\", \"desktop\" or the path "
                   "of a fixture file.")
            .arg(what, flat);
    };
    if (value.trimmed().isEmpty())
        return QStringLiteral(
            "halvora: HALVORA_FIXTURE is empty. It takes \"demo\", \"desktop\" or the path of a fixture file.");
    // A fixture's own text (what the tests hand over) starts as a JSON object does; anything else
    // names a file.
    const bool text = value.trimmed().startsWith(u'{');
    const QString what = text ? QStringLiteral("HALVORA_FIXTURE\u2019s text") : value;
    QString contents = value;
    if (!text) {
        const QFileInfo info(value);
        struct stat st {};
        // stat follows links, so a link to a regular file is accepted, and one that leads nowhere
        // reads as no such file.
        if (::stat(QFile::encodeName(value).constData(), &st) != 0) {
            // Kept at once, because building the message may change errno.
            const int error = errno;
            return line(what, error == ENOENT ? QStringLiteral("there is no such file")
                                              : QStringLiteral("it can\u2019t be reached (") +
                                                    QString::fromLocal8Bit(std::strerror(error)) + u')');
        }
        if (info.isDir()) return line(what, QStringLiteral("it is a folder"));
        if (!info.isFile()) return line(what, QStringLiteral("it isn\u2019t a regular file"));
        QFile file(value);
        if (!file.open(QIODevice::ReadOnly))
            return line(what, QStringLiteral("it can\u2019t be read (") + file.errorString() + u')');
        const QByteArray bytes = file.readAll();
        // readAll() returns what it got even when reading broke off, so only the file's error
        // state shows that the bytes are incomplete.
        if (file.error() != QFileDevice::NoError)
            return line(what, QStringLiteral("it can\u2019t be read (") + file.errorString() + u')');
        QStringDecoder utf8(QStringDecoder::Utf8);
        contents = utf8.decode(bytes);
        // The decoder puts replacement characters where bytes are invalid and goes on; without
        // this check the engine would be given altered text.
        if (utf8.hasError()) return line(what, QStringLiteral("it isn\u2019t UTF-8 text"));
    }
    try {
        // Opened only to see whether the engine accepts the text; it is gone again at the end of
        // the block. Whatever it throws becomes the reason in the message.
        DriveEngine opened(contents.toStdString());
    } catch (...) {
        return line(what, failureText(std::current_exception()));
    }
    return std::nullopt;
}

}  // namespace Platform

namespace Shell {

ShellResult run(const QString& path, const QStringList& arguments) {
    std::vector<std::string> args;
    args.reserve(std::size_t(arguments.size()));
    for (const QString& a : arguments) args.push_back(QFile::encodeName(a).toStdString());
    zelvar::platform::RunOptions options;
    // ShellResult has one text, so what a tool writes to its error stream has to arrive together
    // with its normal output.
    options.errors = zelvar::platform::ErrorStream::merged;
    // The disk service's tools may wait on a busy drive for as long as it takes.
    options.timeout = std::nullopt;
    const auto ran = zelvar::platform::run_process(QFile::encodeName(path).toStdString(), args, options);
    // A tool that can't start is reported as it always has been: the call that failed and the
    // system's reason.
    if (!ran.started)
        return {-1,
                QStringLiteral("execvp: ") + QString::fromLocal8Bit(std::generic_category().message(ran.spawn_error))};
    return {ran.exit_status, QString::fromUtf8(ran.out)};
}

}  // namespace Shell

}  // namespace halvora
