// SPDX-License-Identifier: GPL-3.0-or-later
// Putting a new version in place of the installed one, and the install helper: the new version's
// own executable started again with "--install-update" once the application quits. The helper
// waits for the old process to end, swaps the install's places for the new ones, writes a result
// file for the next launch, logs every step and reopens the application when asked.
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
    QString source;        // the new release's install tree (the staged copy)
    QString target;        // the prefix of the install to replace
    bool relaunch = false;
    bool credentialsOnStdin = false;  // read a hand-off from standard input first
    QString log;
    QString result;

    // "--install-update", then "--pid" and the pid, "--source", "--target", "--relaunch" and "--credentials-on-stdin" when set, "--log" and
    // "--result", each value option followed by its value.
    QStringList arguments() const;
    bool operator==(const Options& other) const { return arguments() == other.arguments(); }

    // The options in the words: a value option takes the next word (a later one replaces an
    // earlier one), other words are flags; unknown words are ignored. Paths are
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
    "usage: halvora --install-update --pid PID --source TREE --target PREFIX "
    "[--relaunch] [--credentials-on-stdin] [--log FILE] [--result FILE]";

// Runs the install helper with the words from "--install-update" on, and returns the process's
// exit status: 64 when the options can't be parsed (nothing logged, no result file; `kHelperUsage`
// on standard error), 1 when the
// application didn't quit in time or the install failed, 0 when the new version is in place.
// The entry point calls it before anything else exists and exits with its status.
int runHelper(const QStringList& arguments);
// The same with another wait for the application to quit (180 s above).
int runHelper(const QStringList& arguments, std::chrono::milliseconds waitLimit);

// Starts the helper from the new release (source/bin/halvora) in a session of its own,
// with the options' arguments, and returns its process id without waiting for it. With
// `credentialsOnStdin` it hands over an empty hand-off ("[]"); there is no keychain here, so
// nothing else is ever handed over. Throws UpdateError (install) "The update has no installer."
// when the release has no program, PlatformError when it can't start.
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

// Puts the release unpacked in the tree `source` in place of the install under the prefix
// `target`. Each of the install's places (InstallTree::places) is copied beside its counterpart,
// then the two trade places in one step where the file system allows (else by two renames), the
// program last; the old copies are removed once all are in place. A place the release lacks is
// left as it is, except share/halvora, which always receives `kInstalledFiles`. The source must
// be Halvora's release, and whatever is at the target when the swap comes must still be Halvora's
// install. `log` receives a line after each place is swapped. Throws UpdateError (install); a
// failed copy that isn't a permission problem passes the tool's error on. After any failure,
// `log` throwing included, the places swapped so far are swapped back, so the install is as it
// was, and no working copy is left.
void install(const QString& source, const QString& target, const std::function<void(const QString&)>& log = {});

// Written into share/halvora by each update: every file and link that update put under the
// prefix, one absolute path a line, so that scripts/uninstall.sh removes them too.
inline constexpr const char* kInstalledFiles = "installed-files.txt";

// Whether the path is Halvora's install (InstallTree::isInstall).
bool isHalvoraInstall(const QString& prefix);

// Removes the hidden working copies an interrupted install left beside the install's places.
void removeLeftovers(const QString& prefix);

// The install error for a system error number in a folder: the App Management text for EACCES
// and EPERM, else "The new version couldn't be put in place (…). The previous version is
// unchanged."
QString posixErrorText(int err, const QString& folder);
QString appManagementText(const QString& folder);

}  // namespace halvora::UpdateInstaller
