#include "App/DesktopLoginItem.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <optional>

#include "App/AppBundle.hpp"
#include "App/EntryPoint.hpp"
#include "Model/FileIO.hpp"

namespace halvora {

namespace LoginItem {

namespace {

// A program path as one argument of a desktop entry's Exec line: quoted, with the characters the
// quoting reserves escaped, then escaped again as a string value ("\" twice), and "%" doubled.
QString execArgument(const QString& path) {
    QString quoted;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        quoted += c;
    }
    QString value = u'"' + quoted + u'"';
    value.replace(u'\\', QStringLiteral("\\\\"));
    value.replace(u'%', QStringLiteral("%%"));
    return value;
}

// The value of `key` in the entry's main group, none when absent.
std::optional<QString> entryValue(const QString& text, const QString& key) {
    bool inMain = false;
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            inMain = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inMain) continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0 && line.left(equals).trimmed() == key) return line.mid(equals + 1).trimmed();
    }
    return std::nullopt;
}

}  // namespace

QString entryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/com.kestrune.halvora.desktop");
}

QString entryText(const QString& executable) {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Halvora\n"
               "Comment=Watches the health of the drives\n"
               "Exec=%1 %2\n"
               "Icon=halvora\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(executable), QLatin1String(Main::kAtLogin));
}

Status status() {
    // A pipe or device in the entry's place must not hold the settings window.
    const auto bytes = FileIO::read(entryPath(), 64 * 1024);
    if (!bytes) return Status::notRegistered;
    const QString text = QString::fromStdString(*bytes);
    if (entryValue(text, QStringLiteral("Hidden")) == QStringLiteral("true") ||
        entryValue(text, QStringLiteral("X-GNOME-Autostart-enabled")) == QStringLiteral("false"))
        return Status::requiresApproval;
    return Status::enabled;
}

bool refresh() {
    if (!AppBundle::isApplication() || status() != Status::enabled) return false;
    const auto bytes = FileIO::read(entryPath(), 64 * 1024);
    const QString program = AppBundle::current()->executable();
    if (!bytes || entryValue(QString::fromStdString(*bytes), QStringLiteral("Exec")) ==
                      entryValue(entryText(program), QStringLiteral("Exec")))
        return false;
    try {
        set(true);
    } catch (const Error&) {
        return false;  // the entry stays as it was; the settings say why when the person changes it
    }
    return true;
}

void set(bool on) {
    if (!AppBundle::isApplication()) return;
    const QString path = entryPath();
    if (!on) {
        QFile file(path);
        if (file.exists() && !file.remove())
            throw Error(QStringLiteral("The login item “%1” couldn’t be removed: %2.").arg(path, file.errorString())
                            .toStdString());
        return;
    }
    const QString program = AppBundle::current()->executable();
    if (program.contains(u'\n') || program.contains(u'\r'))
        throw Error(QStringLiteral("The program’s path can’t be written into a login item.").toStdString());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(entryText(program).toUtf8()) < 0 || !file.commit())
        throw Error(
            QStringLiteral("The login item “%1” couldn’t be saved: %2.").arg(path, file.errorString()).toStdString());
}

}  // namespace LoginItem

}  // namespace halvora
