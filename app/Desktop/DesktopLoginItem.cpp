// SPDX-License-Identifier: GPL-3.0-or-later
#include "Desktop/DesktopLoginItem.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <cstddef>
#include <optional>

#include "Desktop/AppInstall.hpp"
#include "Launch/DesktopLaunch.hpp"
#include "Model/FileIO.hpp"
#include "os/regular_file.hpp"

namespace halvora {

namespace LoginItem {

namespace {

// Far above any entry Halvora writes.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;
// The entry lies in the person's autostart folder, not among Halvora's files: one the person keeps
// as a link (to their dotfiles) is read where it leads, as the desktop reads it.
constexpr auto kEntryLinks = zelvar::platform::os::Links::follow;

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

// The program an Exec line's value starts: the string value's escapes undone, then the first
// argument's quoting, and "%%" made "%" again. None for a value that isn't one quoted argument.
std::optional<QString> execProgram(const QString& value) {
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            unescaped += next == u's' ? QChar(u' ') : next;
        } else {
            unescaped += value[i];
        }
    }
    if (unescaped.size() < 2 || !unescaped.startsWith(u'"')) return std::nullopt;
    QString program;
    qsizetype i = 1;
    for (; i < unescaped.size() && unescaped[i] != u'"'; ++i) {
        if (unescaped[i] == u'\\' && i + 1 < unescaped.size()) ++i;
        program += unescaped[i];
    }
    if (i >= unescaped.size()) return std::nullopt;
    program.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return program;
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
    const auto bytes = FileIO::read(entryPath(), kMaxEntryBytes, kEntryLinks);
    if (!bytes) return Status::notRegistered;
    const QString text = QString::fromStdString(*bytes);
    if (entryValue(text, QStringLiteral("Hidden")) == QStringLiteral("true") ||
        entryValue(text, QStringLiteral("X-GNOME-Autostart-enabled")) == QStringLiteral("false"))
        return Status::requiresApproval;
    return Status::enabled;
}

bool refresh() {
    if (!AppInstall::inLayout() || status() != Status::enabled) return false;
    const auto bytes = FileIO::read(entryPath(), kMaxEntryBytes, kEntryLinks);
    const QString program = AppInstall::current()->program();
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
    if (!AppInstall::inLayout()) return;
    const QString path = entryPath();
    if (!on) {
        QFile file(path);
        if (file.exists() && !file.remove())
            throw Error(QStringLiteral("The login item “%1” couldn’t be removed: %2.").arg(path, file.errorString())
                            .toStdString());
        return;
    }
    const QString program = AppInstall::current()->program();
    if (program.contains(u'\n') || program.contains(u'\r'))
        throw Error(QStringLiteral("The program’s path can’t be written into a login item.").toStdString());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(entryText(program).toUtf8()) < 0 || !file.commit())
        throw Error(
            QStringLiteral("The login item “%1” couldn’t be saved: %2.").arg(path, file.errorString()).toStdString());
}

bool moveFromOldLayout(const QString& program) {
    const QString path = entryPath();
    const auto bytes = FileIO::read(path, kMaxEntryBytes, kEntryLinks);
    if (!bytes) return false;
    const QString text = QString::fromStdString(*bytes);
    const auto exec = entryValue(text, QStringLiteral("Exec"));
    const auto old = exec ? execProgram(*exec) : std::nullopt;
    static const QString oldTail = QStringLiteral("/lib/halvora/Halvora.app/Contents/MacOS/Halvora");
    if (!old || !old->endsWith(oldTail)) return false;
    // The same install's program in its new place, else the one running.
    const QString prefix = old->left(old->size() - oldTail.size());
    const QFileInfo same(prefix + QStringLiteral("/bin/halvora"));
    const QString target = same.isFile() && same.isExecutable() ? same.absoluteFilePath() : program;
    if (target.isEmpty() || target.contains(u'\n') || target.contains(u'\r')) return false;
    QStringList lines = text.split(u'\n');
    bool inMain = false;
    for (QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'[')) inMain = trimmed == QStringLiteral("[Desktop Entry]");
        else if (inMain && trimmed.startsWith(QStringLiteral("Exec")) &&
                 trimmed.mid(4).trimmed().startsWith(u'='))
            line = QStringLiteral("Exec=") + entryValue(entryText(target), QStringLiteral("Exec")).value_or(QString());
    }
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(lines.join(u'\n').toUtf8()) >= 0 && file.commit();
}

}  // namespace LoginItem

}  // namespace halvora
