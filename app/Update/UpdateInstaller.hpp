// SPDX-License-Identifier: GPL-3.0-or-later
// Putting a new version in place of the installed one, and the install helper: the application's
// own executable started again with "--install-update" once the application quits. The helper
// waits for the old process to end, swaps the bundles, sends the old copy to the Trash, writes a
// result file for the next launch, logs every step and reopens the application when asked.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace halvora::UpdateInstaller {

// The helper's command line.
struct Options {
    std::int32_t pid = 0;  // the application process to wait for; above 0
    QString source;        // the new bundle (the staged copy)
    QString target;        // the installed bundle to replace
    QStringList trash;     // moved to the Trash after a successful install, when they are Halvora
    std::optional<QString> eject;  // a disk image to detach; nothing is ever attached here
    bool relaunch = false;
    bool credentialsOnStdin = false;  // read a hand-off from standard input first
    QString log;
    QString result;

    // "--install-update", then "--pid" and the pid, "--source", "--target", each "--trash",
    // "--eject" when set, "--relaunch" and "--credentials-on-stdin" when set, "--log" and
    // "--result", each value option followed by its value.
    QStringList arguments() const;
    bool operator==(const Options& other) const { return arguments() == other.arguments(); }

    // The options in the words: a value option takes the next word (a later one replaces an
    // earlier one, "--trash" adds), other words are flags; unknown words are ignored. Paths are
    // made absolute and clean. None without a "--pid" above 0 or a non-empty "--source" and
    // "--target". Without "--log" or "--result" they go to "halvora-update.log" and
    // "halvora-update-result.json" in the application's caches folder.
    static std::optional<Options> parse(const QStringList& words);
};

// The outcome of one helper run, as its result file holds it.
struct Result {
    bool ok = false;
    std::optional<QString> message;    // on failure, the text shown to the user
    std::optional<QString> installed;  // on success, "1.2.0 (202611011200)" of the new copy

    bool operator==(const Result&) const = default;

    // One JSON object with "ok", "message" and "installed"; absent values are left out.
    std::string json() const;
    // Requires "ok" as a truth value; ignores other keys.
    static std::optional<Result> decode(std::string_view json);
};

// The helper's command line in one line, printed on standard error when its options are unusable.
inline constexpr const char* kHelperUsage =
    "usage: halvora --install-update --pid PID --source BUNDLE --target BUNDLE [--trash PATH]... "
    "[--eject IMAGE] [--relaunch] [--credentials-on-stdin] [--log FILE] [--result FILE]";

// Runs the install helper with the words from "--install-update" on, and returns the process's
// exit status: 64 when the options can't be parsed (nothing logged, no result file; `kHelperUsage`
// on standard error), 1 when the
// application didn't quit in time or the install failed, 0 when the new version is in place.
// The entry point calls it before anything else exists and exits with its status.
int runHelper(const QStringList& arguments);
// The same with another wait for the application to quit (180 s above).
int runHelper(const QStringList& arguments, std::chrono::milliseconds waitLimit);

// Starts the helper from the new bundle (source/Contents/MacOS/Halvora) in a session of its own,
// with the options' arguments, and returns its process id without waiting for it. With
// `credentialsOnStdin` it hands over an empty hand-off ("[]"); there is no keychain here, so
// nothing else is ever handed over. Throws UpdateError (install) "The update has no installer."
// when the bundle has no program, PlatformError when it can't start.
pid_t launch(const Options& options);

// A line as the log holds it: line breaks become blanks, so text from outside can't forge lines,
// other control characters (ESC, BEL, NUL…; tabs stay) are written as "\x1B", so none reaches a
// terminal that shows the log, and invisible format characters (right-to-left overrides, zero-width
// spaces, soft hyphens…) as "\u202E" ("\U000E0041" beyond the first plane), so none changes
// what a reader sees.
QString logText(const QString& line);

// Appends "<UTC time> <line>" (the line as `logText` gives it) to the log, creating its folder.
// Only a regular file is appended to, opened without waiting and never through a link: a pipe,
// device or folder in its place loses the line. It is created owner-only. Failures lose the line
// silently.
void appendLog(const QString& line, const QString& log);

// Puts `source` in place of `target` (or at `destination` when that is another place) and returns
// where the new version now is. `dispose` receives the old copy's location once the new version
// is in place; `log` receives progress lines. The source must be Halvora, and whatever is at the
// target when the swap comes must still be a Halvora bundle. The old and new bundles trade places
// in one step where the file system allows, else by two renames. Throws UpdateError (install);
// a failed copy that isn't a permission problem passes the tool's error on. After any failure the
// target is as it was and no working copy is left.
QString install(const QString& source, const QString& target, const std::optional<QString>& destination,
                const std::function<void(const QString&)>& dispose, bool registerApp,
                const std::function<void(const QString&)>& log = {});

// Where the helper installs for a target: the target itself when it is named "Halvora.app" or
// when "Halvora.app" beside it is taken, else "Halvora.app" beside it.
QString destination(const QString& target);

// Renames the old copy beside itself to the target's name, a blank, its version and ".app"
// ("Halvora 1.0.0.app", "previous" without a readable version) unless that name is taken; the
// path it has now.
QString visibleName(const QString& old, const QString& target);

// Moves the item to the Trash; a phrase for the log: its path in the Trash, or "deleted (" and
// the reason ")" when the Trash refused and it was removed.
QString moveToTrash(const QString& path);

// Whether the path is a real folder (not a link) whose Info.plist names this application.
bool isHalvoraBundle(const QString& path);

// Moves hidden working copies that an interrupted install left beside the application to the
// Trash.
void removeLeftovers(const QString& app);

// The install error for a system error number in a folder: the App Management text for EACCES
// and EPERM, else "The new version couldn't be put in place (…). The previous version is
// unchanged."
QString posixErrorText(int err, const QString& folder);
QString appManagementText(const QString& folder);

}  // namespace halvora::UpdateInstaller
