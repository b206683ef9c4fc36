// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/SaveProblems.hpp"

#include <QDir>
#include <cstddef>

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

// What isn't happening, and when Halvora tries again, for each file in the order of File.
struct Words {
    const char16_t* what;
    const char16_t* again;
};
constexpr Words kWords[] = {
    {u"History isn\u2019t being saved", u"Halvora tries again at the next check."},
    {u"Drive records aren\u2019t being saved", u"Halvora tries again at the next check."},
    {u"Test results aren\u2019t being saved", u"Halvora tries again when the next test ends."},
    // A start that can't be kept isn't made, or it would be made again at every pass.
    {u"Scheduled self-tests aren\u2019t starting", u"Halvora tries again at the next check."},
    {u"Settings aren\u2019t being saved", u"Halvora tries again when a setting changes."},
};

}  // namespace

QString SaveProblems::line(File file, const QString& path, WriteFailure failure) {
    const Words& words = kWords[static_cast<std::size_t>(file)];
    const QString what = QString::fromUtf16(words.what);
    const QString again = QString::fromUtf16(words.again);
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
