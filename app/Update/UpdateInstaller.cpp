// SPDX-License-Identifier: GPL-3.0-or-later
#include "Update/UpdateInstaller.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "Model/AppPaths.hpp"
#include "Update/Bundle.hpp"
#include "Update/UpdateFiles.hpp"
#include "Update/UpdateManifest.hpp"
#include "Update/UpdateVerifier.hpp"
#include "os/trash.hpp"

namespace halvora::UpdateInstaller {

namespace {

using UpdateFiles::removeAll;

using Kind = UpdateError::Kind;
using OrderedJson = nlohmann::ordered_json;

QString absolutePath(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

bool samePath(const QString& a, const QString& b) { return absolutePath(a) == absolutePath(b); }

QByteArray native(const QString& path) { return QFile::encodeName(path); }

bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}

// A rename that never replaces what is at `to`; where the file system can't promise that, a plain
// rename after the caller's own check.
int renameNoReplace(const QString& from, const QString& to) {
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (exists(to)) return EEXIST;
    return ::rename(native(from).constData(), native(to).constData()) == 0 ? 0 : errno;
}

[[noreturn]] void fail(const QString& message) { throw UpdateError(Kind::install, message); }

}  // namespace

// MARK: - Options and result

QStringList Options::arguments() const {
    QStringList out{QStringLiteral("--install-update"), QStringLiteral("--pid"), QString::number(pid),
                    QStringLiteral("--source"), source, QStringLiteral("--target"), target};
    for (const QString& item : trash) out << QStringLiteral("--trash") << item;
    if (eject) out << QStringLiteral("--eject") << *eject;
    if (relaunch) out << QStringLiteral("--relaunch");
    if (credentialsOnStdin) out << QStringLiteral("--credentials-on-stdin");
    out << QStringLiteral("--log") << log << QStringLiteral("--result") << result;
    return out;
}

std::optional<Options> Options::parse(const QStringList& words) {
    static const QStringList valueOptions{QStringLiteral("--pid"),   QStringLiteral("--source"),
                                          QStringLiteral("--target"), QStringLiteral("--eject"),
                                          QStringLiteral("--log"),   QStringLiteral("--result")};
    std::map<QString, QString> values;
    QStringList flags, trash;
    for (qsizetype i = 0; i < words.size();) {
        const QString& word = words[i];
        const bool hasNext = i + 1 < words.size();
        if (word == u"--trash" && hasNext) {
            trash << words[i + 1];
            i += 2;
        } else if (valueOptions.contains(word) && hasNext) {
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
    if (!pid || *pid <= 0 || *pid > std::numeric_limits<std::int32_t>::max() || !source || source->isEmpty() ||
        !target || target->isEmpty())
        return std::nullopt;
    Options o;
    o.pid = static_cast<std::int32_t>(*pid);
    o.source = absolutePath(*source);
    o.target = absolutePath(*target);
    for (const QString& item : trash) o.trash << absolutePath(item);
    if (const auto eject = value("--eject")) o.eject = absolutePath(*eject);
    o.relaunch = flags.contains(QStringLiteral("--relaunch"));
    o.credentialsOnStdin = flags.contains(QStringLiteral("--credentials-on-stdin"));
    const auto inCaches = [](const char* name) { return AppPaths::caches() + u'/' + QString::fromUtf8(name); };
    const auto log = value("--log"), result = value("--result");
    o.log = absolutePath(log ? *log : inCaches("halvora-update.log"));
    o.result = absolutePath(result ? *result : inCaches("halvora-update-result.json"));
    return o;
}

std::string Result::json() const {
    OrderedJson out = OrderedJson::object();
    out["ok"] = ok;
    if (message) out["message"] = message->toStdString();
    if (installed) out["installed"] = installed->toStdString();
    return out.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::optional<Result> Result::decode(std::string_view json) {
    const OrderedJson root = OrderedJson::parse(json, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    const auto ok = root.find("ok");
    if (ok == root.end() || !ok->is_boolean()) return std::nullopt;
    Result r;
    r.ok = ok->get<bool>();
    for (const auto& [key, field] : {std::pair{"message", &r.message}, std::pair{"installed", &r.installed}})
        if (const auto it = root.find(key); it != root.end() && it->is_string())
            *field = QString::fromStdString(it->get<std::string>());
    return r;
}

bool isHalvoraBundle(const QString& path) {
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    const auto app = InstalledApp::at(path);
    return app && app->bundleIdentifier == QString::fromUtf8(kBundleIdentifier);
}

// MARK: - Error texts

QString appManagementText(const QString& folder) {
    return QStringLiteral("Linux didn't let Halvora replace itself in ") + folder +
           QStringLiteral(": its permissions don't let your user write there. Install the new version as the user "
                          "who installed this one, or download it from ") +
           UpdateConfig::hostName() + u'.';
}

QString posixErrorText(int err, const QString& folder) {
    if (err == EACCES || err == EPERM) return appManagementText(folder);
    return QStringLiteral("The new version couldn't be put in place (") + QString::fromUtf8(std::strerror(err)) +
           QStringLiteral("). The previous version is unchanged.");
}

// MARK: - Installing

QString destination(const QString& target) {
    const QString canonical = QFileInfo(target).absolutePath() + QStringLiteral("/Halvora.app");
    if (QFileInfo(target).fileName() == u"Halvora.app" || exists(canonical)) return target;
    return canonical;
}

QString install(const QString& source, const QString& target, const std::optional<QString>& destinationPath,
                const std::function<void(const QString&)>& dispose, bool registerApp,
                const std::function<void(const QString&)>& log) {
    // Nothing here registers applications with the desktop: a launcher entry points at the
    // bundle's fixed place, which stays the same across updates.
    (void)registerApp;
    const auto say = [&](const QString& line) {
        if (log) log(line);
    };
    const QString dest = destinationPath.value_or(target);
    const QString folder = QFileInfo(target).absolutePath();
    const QString base = QFileInfo(target).completeBaseName();
    const QString pid = QString::number(::getpid());
    const QString incoming = folder + QStringLiteral("/.") + base + QStringLiteral("-incoming-") + pid + QStringLiteral(".app");

    const auto sourceApp = InstalledApp::at(source);
    if (!sourceApp || !isHalvoraBundle(source)) fail(QStringLiteral("The update isn't Halvora."));
    const auto refuseTarget = [&] {
        fail(QStringLiteral("The app to replace (") + target + QStringLiteral(") isn't Halvora, so it was left unchanged."));
    };
    // Nothing is copied beside a target that is something else.
    if (exists(target) && !isHalvoraBundle(target)) refuseTarget();
    removeAll(incoming);
    try {
        UpdateVerifier::runTool(QStringLiteral("/bin/cp"),
                                {QStringLiteral("-R"), QStringLiteral("-P"), QStringLiteral("--preserve=mode,timestamps"),
                                 QStringLiteral("-T"), QStringLiteral("--"), source, incoming},
                                QStringLiteral("The new version couldn't be copied to ") + folder);
    } catch (const std::exception& e) {
        removeAll(incoming);
        const QString text = describe(e);
        if (text.contains(QStringLiteral("Operation not permitted")) || text.contains(QStringLiteral("Permission denied")))
            fail(appManagementText(folder));
        throw;
    }
    const auto copied = InstalledApp::at(incoming);
    if (!copied || copied->build != sourceApp->build) {
        removeAll(incoming);
        fail(QStringLiteral("The copied app is incomplete."));
    }
    // The target may have changed while the old copy was quitting: only ever replace Halvora.
    const bool targetExists = exists(target);
    if (targetExists && !isHalvoraBundle(target)) {
        removeAll(incoming);
        refuseTarget();
    }

    if (samePath(dest, target) && targetExists) {
        if (::renameat2(AT_FDCWD, native(incoming).constData(), AT_FDCWD, native(target).constData(),
                        RENAME_EXCHANGE) == 0) {
            say(QStringLiteral("swapped ") + QFileInfo(target).fileName() + QStringLiteral(" in place"));
            if (dispose) dispose(incoming);
            return target;
        }
        const QString previous =
            folder + QStringLiteral("/.") + base + QStringLiteral("-previous-") + pid + QStringLiteral(".app");
        removeAll(previous);
        if (const int err = renameNoReplace(target, previous)) {
            removeAll(incoming);
            fail(posixErrorText(err, folder));
        }
        if (const int err = renameNoReplace(incoming, target)) {
            renameNoReplace(previous, target);
            removeAll(incoming);
            fail(posixErrorText(err, folder));
        }
        if (dispose) dispose(previous);
        return target;
    }

    if (exists(dest)) {
        removeAll(incoming);
        fail(posixErrorText(EEXIST, folder));
    }
    if (const int err = renameNoReplace(incoming, dest)) {
        removeAll(incoming);
        fail(posixErrorText(exists(dest) ? EEXIST : err, folder));
    }
    if (targetExists && !samePath(target, dest) && dispose) dispose(target);
    say(QStringLiteral("installed as ") + QFileInfo(dest).fileName());
    return dest;
}

QString visibleName(const QString& old, const QString& target) {
    const auto app = InstalledApp::at(old);
    QString label = app ? app->version : QStringLiteral("previous");
    // The version becomes part of a file name: it must not lead anywhere else.
    if (label.isEmpty() || label.contains(u'/') || label.contains(QChar(0)) || label == u"." || label == u"..")
        label = QStringLiteral("previous");
    const QString candidate = QFileInfo(old).absolutePath() + u'/' + QFileInfo(target).completeBaseName() + u' ' + label +
                              QStringLiteral(".app");
    if (exists(candidate) || renameNoReplace(old, candidate) != 0) return old;
    return candidate;
}

QString moveToTrash(const QString& path) {
    const auto outcome =
        zelvar::platform::trash_item(native(path).toStdString(), zelvar::platform::TrashPlace::current_user());
    if (outcome.ok) return QFile::decodeName(QByteArray::fromStdString(outcome.new_path));
    removeAll(path);
    const QString reason = outcome.description.empty() ? QStringLiteral("the Trash couldn't take it")
                                                       : QString::fromStdString(outcome.description);
    return QStringLiteral("deleted (") + reason + u')';
}

void removeLeftovers(const QString& app) {
    const QString folder = QFileInfo(app).absolutePath();
    if (::access(native(folder).constData(), W_OK) != 0) return;
    QStringList prefixes;
    for (const QString& name : {QFileInfo(app).completeBaseName(), QStringLiteral("Halvora")})
        prefixes << u'.' + name + QStringLiteral("-incoming-") << u'.' + name + QStringLiteral("-previous-");
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
        for (const QString& prefix : prefixes)
            if (entry.startsWith(prefix)) {
                moveToTrash(folder + u'/' + entry);
                break;
            }
}

}  // namespace halvora::UpdateInstaller
