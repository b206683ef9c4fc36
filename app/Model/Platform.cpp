#include "Model/Platform.hpp"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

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
    QFile file(value);
    if (value.isEmpty() || !QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly)) return value;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return value;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? value : text;
}

}  // namespace Platform

namespace Shell {

ShellResult run(const QString& path, const QStringList& arguments) {
    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1)) return {-1, process.errorString()};
    // Waiting drains the pipe as the tool writes, so one that writes more than a pipe holds never
    // blocks.
    process.waitForFinished(-1);
    const QByteArray output = process.readAll();
    const std::int32_t status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return {status, QString::fromUtf8(output)};
}

}  // namespace Shell

}  // namespace halvora
