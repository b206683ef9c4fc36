// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/SaveProblems.hpp"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cstddef>
#include <vector>

#include "Model/Log.hpp"
#include "Model/Wording.hpp"

namespace halvora {

namespace {

using zelvar::platform::os::Attribute;

// The path as the person knows it: their home folder as "~".
QString shown(const QString& path) {
    const QString home = QDir::homePath();
    if (!home.isEmpty() && home != QStringLiteral("/") && path.startsWith(home + u'/'))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

// A shown path as a shell reads it: quoted where it holds more than plain characters, with "~/"
// left outside the quotes so the shell still expands it.
QString forShell(const QString& path) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./~+:@%,-]*$"));
    if (plain.match(path).hasMatch()) return path;
    const bool home = path.startsWith(QStringLiteral("~/"));
    QString rest = home ? path.mid(2) : path;
    rest.replace(u'\'', QStringLiteral("'\\''"));
    return (home ? QStringLiteral("~/") : QString()) + u'\'' + rest + u'\'';
}

// What each file is called, and when Halvora writes it again, in the order of File.
struct Words {
    const char16_t* subject;
    const char16_t* again;
    bool singular;  // "history isn't", against "drive records aren't"
    bool starts;    // a file whose failed save keeps starts from being made, not a record from being kept
};
constexpr Words kWords[] = {
    {u"history", u"at the next check", true, false},
    {u"drive records", u"at the next check", false, false},
    {u"test results", u"when the next test ends", false, false},
    // A start that can't be kept isn't made, or it would be made again at every pass.
    {u"scheduled self-tests", u"at the next check", false, true},
    {u"settings", u"when a setting changes", false, false},
};
const Words& wordsOf(SaveProblems::File file) { return kWords[static_cast<std::size_t>(file)]; }

QString listed(const QStringList& parts) { return wordingLocale().createSeparatedList(parts); }

QString capitalised(QString text) {
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

// The files of one sentence (all in one folder), as its words name them.
struct Place {
    QString files;    // the file, or "history.json and drives.json in ~/folder"
    QString holder;   // what a volume holds: the file, or the folder of several
    QString folder;   // their folder
    QString command;  // each file as a shell reads it, or the folder where the folder refuses
    bool plural = false;
};

Place placeOf(const QStringList& paths, bool folderRefuses) {
    Place p;
    const QFileInfo first(paths.front());
    p.folder = shown(first.absolutePath());
    p.plural = paths.size() > 1;
    QStringList names, commands;
    for (const QString& path : paths) {
        names << QFileInfo(path).fileName();
        commands << forShell(shown(path));
    }
    p.files = p.plural ? listed(names) + QStringLiteral(" in ") + p.folder : shown(paths.front());
    p.holder = p.plural ? p.folder : p.files;
    p.command = folderRefuses ? forShell(p.folder) : commands.join(u' ');
    return p;
}

// Why, and the way out; `wayOut` says whether it holds one.
QString because(const SaveProblems::Cause& cause, const Place& p, bool& wayOut) {
    wayOut = true;
    const QString sudo = cause.root ? QString() : QStringLiteral("sudo ");
    switch (cause.failure) {
        case WriteFailure::NoSpace:
            return QStringLiteral("the volume holding %1 is full. Free some space").arg(p.holder);
        case WriteFailure::ReadOnly:
            return QStringLiteral("the volume holding %1 is read-only. Make it writable again").arg(p.holder);
        case WriteFailure::NoAccess:
            if (p.plural)
                return QStringLiteral("your user may not write in %1. Give it write permission").arg(p.folder);
            return QStringLiteral("your user may not write in the folder holding %1. Give it write permission")
                .arg(p.files);
        case WriteFailure::NotPermitted: {
            if (!cause.barrier)
                return QStringLiteral("Linux doesn\u2019t let %1 be replaced (lsattr and ls -l show what keeps %2)")
                    .arg(p.files, p.plural ? QStringLiteral("them") : QStringLiteral("it"));
            const bool immutable = *cause.barrier == Attribute::immutable;
            const QString what = immutable ? QStringLiteral("marked immutable") : QStringLiteral("append-only");
            const QString clear = sudo + (immutable ? QStringLiteral("chattr -i ") : QStringLiteral("chattr -a "));
            if (cause.onFolder)
                return QStringLiteral("the folder %1 is %2, so no one may replace a file in it, not even root. "
                                      "Clear that with %3%4")
                    .arg(p.folder, what, clear, p.command);
            return QStringLiteral("%1 %2 %3, so no one may replace %4, not even root. Clear that with %5%6")
                .arg(p.files, p.plural ? QStringLiteral("are") : QStringLiteral("is"), what,
                     p.plural ? QStringLiteral("them") : QStringLiteral("it"), clear, p.command);
        }
        case WriteFailure::Other:
            break;
    }
    wayOut = false;
    return QStringLiteral("%1 couldn\u2019t be written").arg(p.files);
}

// Why the files at `paths` (in one folder) failing for `cause` aren't written, the way out, and
// when Halvora tries again.
QString whyAndWhen(const std::vector<SaveProblems::File>& files, const QStringList& paths,
                   const SaveProblems::Cause& cause) {
    QStringList againWhen;
    for (const SaveProblems::File file : files)
        if (const QString when = QString::fromUtf16(wordsOf(file).again); !againWhen.contains(when)) againWhen << when;
    bool wayOut = false;
    const QString why = because(cause, placeOf(paths, cause.onFolder), wayOut);
    return why + (wayOut ? QStringLiteral("; ") : QStringLiteral(". ")) + QStringLiteral("Halvora tries again ") +
           listed(againWhen) + u'.';
}

// One sentence for the files of one folder failing for one cause: what isn't being saved (or
// started), then why, the way out and when Halvora tries again.
QString sentence(const std::vector<SaveProblems::File>& files, const QStringList& paths,
                 const SaveProblems::Cause& cause) {
    QStringList saved;
    bool starts = false;
    for (const SaveProblems::File file : files) {
        if (wordsOf(file).starts)
            starts = true;
        else
            saved << QString::fromUtf16(wordsOf(file).subject);
    }
    QStringList what;
    if (!saved.isEmpty())
        what << listed(saved) + (saved.size() == 1 && wordsOf(files.front()).singular
                                     ? QStringLiteral(" isn\u2019t being saved")
                                     : QStringLiteral(" aren\u2019t being saved"));
    if (starts) what << QStringLiteral("scheduled self-tests aren\u2019t starting");
    return capitalised(what.join(QStringLiteral(", and "))) + QStringLiteral(": ") + whyAndWhen(files, paths, cause);
}

}  // namespace

SaveProblems::Cause SaveProblems::causeOf(const QString& path, WriteFailure failure) {
    Cause cause;
    cause.failure = failure;
    cause.root = ::geteuid() == 0;
    if (failure == WriteFailure::NotPermitted) {
        if ((cause.barrier = zelvar::platform::os::change_barrier(QFile::encodeName(path).toStdString()))) return cause;
        const QString folder = QFileInfo(path).absolutePath();
        if ((cause.barrier = zelvar::platform::os::change_barrier(QFile::encodeName(folder).toStdString())))
            cause.onFolder = true;
    }
    return cause;
}

QString SaveProblems::line(File file, const QString& path, WriteFailure failure) {
    return sentence({file}, {path}, causeOf(path, failure));
}

QString SaveProblems::reason(const QString& path, WriteFailure failure) {
    bool wayOut = false;
    const Cause cause = causeOf(path, failure);
    return because(cause, placeOf({path}, cause.onFolder), wayOut);
}

bool SaveProblems::saved(File file, const QString& path, std::optional<WriteFailure> failure) {
    const QString before = line();
    if (!failure) {
        if (failing_.erase(file) != 0)
            qCInfo(logStore).noquote() << QStringLiteral("%1 is written again").arg(path);
    } else {
        failing_[file] = {path, causeOf(path, *failure)};
        if (logged_.insert(*failure).second)
            qCWarning(logStore).noquote() << line(file, path, *failure);
    }
    // A cause that went away is logged again when it comes back.
    if (failing_.empty()) logged_.clear();
    return line() != before;
}

QString SaveProblems::line() const {
    // The files of one folder failing for one cause share a sentence, in the order of their first file.
    struct Group {
        QString folder;
        Cause cause;
        std::vector<File> files;
        QStringList paths;
    };
    std::vector<Group> groups;
    for (const auto& [file, problem] : failing_) {
        const auto& [path, cause] = problem;
        const QString folder = QFileInfo(path).absolutePath();
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const Group& g) { return g.folder == folder && g.cause == cause; });
        if (it == groups.end()) it = groups.insert(groups.end(), Group{folder, cause, {}, {}});
        it->files.push_back(file);
        it->paths << path;
    }
    QStringList sentences;
    for (const Group& g : groups) sentences << sentence(g.files, g.paths, g.cause);
    return sentences.join(u' ');
}

QString SaveProblems::why(File file) const {
    const auto it = failing_.find(file);
    if (it == failing_.end()) return {};
    return whyAndWhen({file}, {it->second.first}, it->second.second);
}

}  // namespace halvora
