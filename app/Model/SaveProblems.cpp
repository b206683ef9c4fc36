// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/SaveProblems.hpp"

#include <QDir>

#include "Model/Log.hpp"

namespace halvora {

namespace {

// The path as the person knows it: their home folder as "~".
QString shown(const QString& path) {
    const QString home = QDir::homePath();
    if (!home.isEmpty() && home != QStringLiteral("/") && path.startsWith(home + u'/'))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

}  // namespace

QString SaveProblems::line(File file, const QString& path, WriteFailure failure) {
    QString what, again;
    switch (file) {
        case File::history:
            what = QStringLiteral("History isn\u2019t being saved");
            again = QStringLiteral("Halvora tries again at the next check.");
            break;
        case File::drives:
            what = QStringLiteral("Drive records aren\u2019t being saved");
            again = QStringLiteral("Halvora tries again at the next check.");
            break;
        case File::tests:
            what = QStringLiteral("Test results aren\u2019t being saved");
            again = QStringLiteral("Halvora tries again when the next test ends.");
            break;
        case File::selfTests:
            // A start that can't be kept isn't made, or it would be made again at every pass.
            what = QStringLiteral("Scheduled self-tests aren\u2019t starting");
            again = QStringLiteral("Halvora tries again at the next check.");
            break;
        case File::settings:
            what = QStringLiteral("Settings aren\u2019t being saved");
            again = QStringLiteral("Halvora tries again when a setting changes.");
            break;
    }
    const QString p = shown(path);
    switch (failure) {
        case WriteFailure::NoSpace:
            return what + QStringLiteral(": the volume holding %1 is full. Free some space; ").arg(p) + again;
        case WriteFailure::ReadOnly:
            return what + QStringLiteral(": the volume holding %1 is read-only. Make it writable again; ").arg(p) +
                   again;
        case WriteFailure::NotPermitted:
            return what + QStringLiteral(": Linux doesn\u2019t let %1 be replaced; it may be marked immutable "
                                         "(lsattr shows it). Clear that with chattr -i; ")
                              .arg(p) +
                   again;
        case WriteFailure::NoAccess:
            return what +
                   QStringLiteral(": your user may not write in the folder holding %1. Give it write permission; ")
                       .arg(p) +
                   again;
        case WriteFailure::Other:
            break;
    }
    return what + QStringLiteral(": %1 couldn\u2019t be written. ").arg(p) + again;
}

bool SaveProblems::saved(File file, const QString& path, std::optional<WriteFailure> failure) {
    const QString before = line();
    if (!failure) {
        if (failing_.erase(file) != 0)
            qCInfo(logStore).noquote() << QStringLiteral("%1 is written again").arg(path);
    } else {
        failing_[file] = {path, *failure};
        if (logged_.insert(*failure).second)
            qCWarning(logStore).noquote() << line(file, path, *failure);
    }
    // A cause that went away is logged again when it comes back.
    if (failing_.empty()) logged_.clear();
    return line() != before;
}

QString SaveProblems::line() const {
    if (failing_.empty()) return {};
    const auto& [file, problem] = *failing_.begin();
    return line(file, problem.first, problem.second);
}

}  // namespace halvora
