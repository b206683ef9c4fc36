#include "Model/Platform.hpp"

#include <QFile>
#include <system_error>

#include "Bridge/DriveBridge.hpp"
#include "linux/process.hpp"

namespace halvora {

namespace Platform {

Services& services() {
    static Services installed;
    return installed;
}

QDateTime now() {
    const auto& clock = services().now;
    return clock ? clock() : QDateTime::currentDateTimeUtc();
}

Timers& timers() {
    const auto& installed = services().timers;
    return installed ? *installed : *Timers::continuous();
}

void announce(const QString& text) {
    if (const auto& service = services().announcements) service->announce(text);
}

QString fixtureText(const QString& value) {
    return QString::fromStdString(halvora::fixtureText(QFile::encodeName(value).toStdString()));
}

}  // namespace Platform

namespace Shell {

ShellResult run(const QString& path, const QStringList& arguments) {
    std::vector<std::string> args;
    args.reserve(std::size_t(arguments.size()));
    for (const QString& a : arguments) args.push_back(QFile::encodeName(a).toStdString());
    zelvar::platform::RunOptions options;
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
