// SPDX-License-Identifier: GPL-3.0-or-later
#include "Update/UpdateInstaller.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include "Model/AppPaths.hpp"
#include "Model/RecordFields.hpp"
#include "Update/InstallTree.hpp"
#include "Update/UpdateFiles.hpp"
#include "Update/UpdateManifest.hpp"
#include "Update/UpdateVerifier.hpp"

namespace halvora::UpdateInstaller {

namespace {

using UpdateFiles::removeAll;

using Kind = UpdateError::Kind;

// Relative paths count from the current directory. The cleaning is textual and resolves no links:
// "/opt/a/../b" becomes "/opt/b" even where "a" is a link.
QString absolutePath(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// lstat looks at the entry itself, so a dangling link counts as present. Any failure, including a
// denied lookup, counts as absent.
bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}

// A rename that never replaces what is at `to`; where the file system can't promise that, a plain
// rename after the caller's own check.
int renameNoReplace(const QString& from, const QString& to) {
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only these two mean that the flag or the call isn't supported; any other error, such as
    // EEXIST, is the real answer and goes back to the caller.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (exists(to)) return EEXIST;
    return ::rename(native(from).constData(), native(to).constData()) == 0 ? 0 : errno;
}

[[noreturn]] void fail(const QString& message) { throw UpdateError(Kind::install, message); }

}  // namespace

// MARK: - Options and result

QStringList Options::arguments() const {
    // The words must match what parse looks for. A flag is written only when set, since parse
    // takes its absence as false.
    QStringList out{QStringLiteral("--install-update"), QStringLiteral("--pid"), QString::number(pid),
                    QStringLiteral("--source"), source, QStringLiteral("--target"), target};
    if (relaunch) out << QStringLiteral("--relaunch");
    if (credentialsOnStdin) out << QStringLiteral("--credentials-on-stdin");
    out << QStringLiteral("--log") << log << QStringLiteral("--result") << result;
    return out;
}

std::optional<Options> Options::parse(const QStringList& words) {
    static const QStringList valueOptions{QStringLiteral("--pid"),   QStringLiteral("--source"),
                                          QStringLiteral("--target"),
                                          QStringLiteral("--log"),   QStringLiteral("--result")};
    std::map<QString, QString> values;
    QStringList flags;
    // The header has no increment because an option with a value uses up two words and anything
    // else one.
    for (qsizetype i = 0; i < words.size();) {
        const QString& word = words[i];
        const bool hasNext = i + 1 < words.size();
        // The next word is taken as the value whatever it looks like: "--pid --source /a" stores
        // "--source" as the pid and "/a" as a flag, and parsing fails for lack of a source. An
        // option at the very end falls through to the flags.
        if (valueOptions.contains(word) && hasNext) {
            // A repeated option keeps its last value.
            values[word] = words[i + 1];
            i += 2;
        } else {
            flags << word;
            ++i;
        }
    }
    const auto value = [&](const char* key) -> std::optional<QString> {
        const auto it = values.find(QString::fromUtf8(key));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
    const auto pid = decimalInteger(value("--pid").value_or(QString()));
    const auto source = value("--source"), target = value("--target");
    // Zero and negative numbers would address process groups when the helper probes the pid with
    // kill. The upper bound keeps the cast below lossless: 2147483648 is refused instead of
    // wrapping.
    if (!pid || *pid <= 0 || *pid > std::numeric_limits<std::int32_t>::max() || !source || source->isEmpty() ||
        !target || target->isEmpty())
        return std::nullopt;
    Options o;
    o.pid = static_cast<std::int32_t>(*pid);
    o.source = absolutePath(*source);
    o.target = absolutePath(*target);
    o.relaunch = flags.contains(QStringLiteral("--relaunch"));
    o.credentialsOnStdin = flags.contains(QStringLiteral("--credentials-on-stdin"));
    const auto inCaches = [](const char* name) { return AppPaths::caches() + u'/' + QString::fromUtf8(name); };
    const auto log = value("--log"), result = value("--result");
    o.log = absolutePath(log ? *log : inCaches("halvora-update.log"));
    o.result = absolutePath(result ? *result : inCaches("halvora-update-result.json"));
    return o;
}

namespace {

// A result file another version's helper wrote may hold more; only "ok" must be there.
constexpr zelvar::json::Record kResult{
    "struct Result",
    zelvar::json::field<&Result::ok>("ok").required(),
    zelvar::json::field<&Result::message>("message", FileJSON::OrAbsent<FileJSON::QtText>{}).omit_empty(),
    zelvar::json::field<&Result::installed>("installed", FileJSON::OrAbsent<FileJSON::QtText>{}).omit_empty(),
};

}  // namespace

std::string Result::json() const { return zelvar::json::to_text(*this, kResult); }

std::optional<Result> Result::decode(std::string_view json) { return FileJSON::readOrNone(json, kResult); }

bool isHalvoraInstall(const QString& prefix) { return InstallTree::isInstall(prefix); }

// MARK: - Error texts

QString appManagementText(const QString& folder) {
    return QStringLiteral("Linux didn't let Halvora replace itself in ") + folder +
           QStringLiteral(": its permissions don't let your user write there. Install the new version as the user "
                          "who installed this one, or download it from ") +
           UpdateConfig::hostName() + u'.';
}

// The closing words count on the handler in install, which swaps the old copies back before it
// rethrows.
QString posixErrorText(int err, const QString& folder) {
    if (err == EACCES || err == EPERM) return appManagementText(folder);
    return QStringLiteral("The new version couldn't be put in place (") + QString::fromUtf8(std::strerror(err)) +
           QStringLiteral("). The previous version is unchanged.");
}

// MARK: - Installing

namespace {

// The process number keeps helpers running at the same time apart, and removeLeftovers finds both
// names by their fixed start. With pid 4711, a copy bound for /opt/h/lib/halvora waits as
// /opt/h/lib/.halvora-incoming-4711.
QString incomingName() { return QStringLiteral("/.halvora-incoming-") + QString::number(::getpid()); }
QString previousName() { return QStringLiteral("/.halvora-previous-") + QString::number(::getpid()); }

// One place of the install on its way in: the new copy waits beside the old one, then they trade.
struct Swap {
    QString place;     // "lib/halvora"
    QString target;    // <prefix>/lib/halvora
    QString incoming;  // the new copy's working name beside it; the old copy's after an exchange
    std::optional<QString> old;  // where the old copy is once swapped; none when there was none
    // Tells the rollback in install whether this place has to be swapped back or only its copy
    // removed.
    bool swapped = false;
};

// Every file and link below `from` (itself when it is one), as the path it has below `to`.
void listFiles(const QString& from, const QString& to, QStringList& out) {
    struct stat st {};
    if (::lstat(native(from).constData(), &st) != 0) return;
    // A link to a folder is listed as one entry and not walked, because lstat doesn't follow it.
    // Empty folders leave no trace in the list.
    if (!S_ISDIR(st.st_mode)) {
        out << to;
        return;
    }
    // Without the System filter QDir would leave out dangling links, and they would be missing
    // from the list.
    const QStringList names =
        QDir(from).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) listFiles(from + u'/' + name, to + u'/' + name, out);
}

// Either completes and sets `swapped`, or throws with it still false. `old` must then name the
// place of the old copy, because both the rollback and the final cleanup go by it.
void swapIn(Swap& s) {
    const QString holder = QFileInfo(s.target).absolutePath();
    if (!exists(s.target)) {
        // Nothing was here a moment ago; refusing to replace protects whatever has turned up
        // since. `old` stays none, so a rollback only moves the new copy away.
        if (const int err = renameNoReplace(s.incoming, s.target)) fail(posixErrorText(err, holder));
        s.swapped = true;
        return;
    }
    // The exchange is one atomic step, so the target path never goes missing. Afterwards the
    // incoming name holds the old copy.
    if (::renameat2(AT_FDCWD, native(s.incoming).constData(), AT_FDCWD, native(s.target).constData(),
                    RENAME_EXCHANGE) == 0) {
        s.old = s.incoming;
        s.swapped = true;
        return;
    }
    if (errno != EINVAL && errno != ENOSYS) fail(posixErrorText(errno, holder));
    // A file system that can't exchange: two renames, the old copy aside first.
    const QString previous = holder + previousName();
    // A leftover under this name would make the rename below fail with EEXIST.
    removeAll(previous);
    if (const int err = renameNoReplace(s.target, previous)) fail(posixErrorText(err, holder));
    if (const int err = renameNoReplace(s.incoming, s.target)) {
        // The old copy has to return here: `swapped` is still false, so the rollback in install
        // won't call swapBack for this place.
        renameNoReplace(previous, s.target);
        fail(posixErrorText(err, holder));
    }
    s.old = previous;
    s.swapped = true;
}

// Puts the old copy back where a swap took it from; the new one goes to its working name.
void swapBack(Swap& s) {
    // Equal names mark an exchange, which a second exchange undoes. Otherwise the new copy has to
    // move off first, since a rename can't replace a folder that isn't empty.
    if (s.old && *s.old == s.incoming) {
        ::renameat2(AT_FDCWD, native(s.incoming).constData(), AT_FDCWD, native(s.target).constData(), RENAME_EXCHANGE);
    } else {
        ::rename(native(s.target).constData(), native(s.incoming).constData());
        if (s.old) ::rename(native(*s.old).constData(), native(s.target).constData());
    }
    s.swapped = false;
}

}  // namespace

// Works in phases: check both sides, copy every place beside its target, write the file list,
// check the target again, swap, then delete the old copies. With all copying done before the first
// swap, a full disk or a failed copy leaves the installed places untouched. An error in the
// copying or swapping phases runs `discard` and is rethrown.
void install(const QString& source, const QString& target, const std::function<void(const QString&)>& log) {
    const auto sourceApp = releaseIn(source);
    if (!sourceApp || sourceApp->identifier != QString::fromUtf8(kAppIdentifier) || !InstallTree::isInstall(source))
        fail(QStringLiteral("The update isn't Halvora."));
    const auto refuseTarget = [&] {
        fail(QStringLiteral("The install to replace (") + target + QStringLiteral(") isn't Halvora, so it was left unchanged."));
    };
    // Nothing is copied beside a target that is something else.
    if (!isHalvoraInstall(target)) refuseTarget();

    std::vector<Swap> swaps;
    const auto discard = [&swaps] {
        for (Swap& s : swaps) {
            // This must come before the removal below: after an exchange the incoming name holds
            // the old copy, and only swapping back makes it the new one again.
            if (s.swapped) swapBack(s);
            removeAll(s.incoming);
            if (s.old && *s.old != s.incoming) removeAll(*s.old);
        }
    };
    const QString shared = QStringLiteral("share/halvora");
    try {
        for (const QString& place : InstallTree::places()) {
            const QString from = source + u'/' + place;
            // A place the release doesn't have is skipped, and whatever the target has there
            // stays. share/halvora is the exception, as the file list needs a folder to travel in.
            if (!exists(from) && place != shared) continue;
            Swap s{place, target + u'/' + place, {}, std::nullopt, false};
            const QString holder = QFileInfo(s.target).absolutePath();
            if (!QDir().mkpath(holder)) fail(appManagementText(holder));
            // The name depends only on the folder and the process, so no two places may sit
            // directly in the same folder; the second would delete the copy of the first.
            s.incoming = holder + incomingName();
            removeAll(s.incoming);
            // Recorded before the copy starts so that `discard` also removes a half-made one. The
            // vector takes a copy of `s`, so its fields must be complete by now.
            swaps.push_back(s);
            if (!exists(from)) {
                if (::mkdir(native(s.incoming).constData(), 0755) != 0) fail(posixErrorText(errno, holder));
                continue;
            }
            try {
                // -P keeps links as links, and -T makes the incoming path the copy itself rather
                // than a folder to copy into. Ownership isn't preserved, so the files belong to
                // the user running the helper.
                UpdateVerifier::runTool(QStringLiteral("/bin/cp"),
                                        {QStringLiteral("-R"), QStringLiteral("-P"),
                                         QStringLiteral("--preserve=mode,timestamps"), QStringLiteral("-T"),
                                         QStringLiteral("--"), from, s.incoming},
                                        QStringLiteral("The new version couldn't be copied to ") + holder);
            } catch (const UpdateError& e) {
                // A permission problem is recognised by its English wording in the error text;
                // other failures go on unchanged.
                const QString text = describe(e);
                if (text.contains(QStringLiteral("Operation not permitted")) || text.contains(QStringLiteral("Permission denied")))
                    fail(appManagementText(holder));
                throw;
            }
        }
        // The list of what this update puts in place travels in with share/halvora.
        QStringList files;
        // The files are read from the waiting copies but recorded under the paths they will have
        // after the swap.
        for (const Swap& s : swaps) listFiles(s.incoming, s.target, files);
        const QString listName = u'/' + QString::fromUtf8(kInstalledFiles);
        const QString list = target + u'/' + shared + listName;
        // The release may bring a list of its own, which the walk has then found. Removing and
        // appending makes the entry appear exactly once either way.
        files.removeAll(list);
        files << list;
        for (const Swap& s : swaps)
            if (s.place == shared &&
                !UpdateFiles::writeAtomically(s.incoming + listName, (files.join(u'\n') + u'\n').toUtf8()))
                fail(posixErrorText(EIO, QFileInfo(s.target).absolutePath()));

        // The target may have changed while the old copy was quitting: only ever replace Halvora.
        if (!isHalvoraInstall(target)) refuseTarget();
        // The program last: until it is swapped, the old one runs with the old libraries it finds.
        std::stable_partition(swaps.begin(), swaps.end(),
                              [](const Swap& s) { return s.place != InstallTree::places().front(); });
        // With places A, B, C the order is now B, C, A. If a swap throws, the `swapped` flags show
        // how far the loop got.
        for (Swap& s : swaps) {
            swapIn(s);
            if (log) log(QStringLiteral("swapped ") + s.place + QStringLiteral(" in place"));
        }
    } catch (...) {
        // Undoing in reverse order puts the program, swapped last, back first.
        std::reverse(swaps.begin(), swaps.end());
        discard();
        throw;
    }
    // Reached only when every swap succeeded; from here on there is no way back. A copy that can't
    // be deleted doesn't fail the install.
    for (const Swap& s : swaps)
        if (s.old) removeAll(*s.old);
}

// Matches the working names of any process, so it must not run while a helper is installing into
// the same prefix.
void removeLeftovers(const QString& prefix) {
    for (const QString& place : InstallTree::places()) {
        // The working copies lie beside a place, not in it: for "share/halvora" the folder
        // searched is <prefix>/share.
        const QString holder = prefix + u'/' + QFileInfo(place).path();
        // Nothing could be deleted from a folder without write permission; a missing folder is
        // skipped here too.
        if (::access(native(holder).constData(), W_OK) != 0) continue;
        const QStringList entries =
            QDir(holder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& entry : entries)
            if (entry.startsWith(QStringLiteral(".halvora-incoming-")) || entry.startsWith(QStringLiteral(".halvora-previous-")))
                removeAll(holder + u'/' + entry);
    }
}

}  // namespace halvora::UpdateInstaller
