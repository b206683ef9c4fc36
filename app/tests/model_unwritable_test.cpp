// SPDX-License-Identifier: GPL-3.0-or-later
// A data folder Halvora can't write: full, on a read-only volume, with an immutable history file,
// or without write permission, as root and as a plain user. Every drive in trouble keeps its level
// and is told of once, trends come from what the history holds, one line names the cause, and
// once the folder can be written again the next check saves and the line goes. Each case runs the
// drive store in a child of its own (this program again), in mounts of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "Model/AppPaths.hpp"
#include "Model/SaveProblems.hpp"
#include "posix/process.hpp"
#include "test_main/root_only.hpp"
#include "test_helpers/staged_for_user.hpp"
#include "app_tests/stores_support.hpp"

namespace halvora::model_unwritable_test {
namespace {

using testing::ScopedEnv;
using testing::StoresTest;
using testing::waitUntil;
using testing::writeAll;

const std::string kSeagate = "ST2000DM008-2FR102|ZFL00000";

// The demo's drives in trouble, with the level each keeps.
const std::vector<std::pair<std::string, VerdictLevel>> kInTrouble{
    {"Samsung SSD 990 PRO 2TB|S7DNNJ0W000000A", VerdictLevel::watch},
    {"Ultra Fit|disk7", VerdictLevel::watch},
    {"WDC WD40EFRX-68N32N0|WD-WCC7K0000000", VerdictLevel::watch},
    {kSeagate, VerdictLevel::replaceSoon},
    {"CT4000P3PSSD8|2310E6A00000", VerdictLevel::replaceSoon},
};

// What the child is told, through its environment.
constexpr const char* kDataVar = "HALVORA_TEST_UNWRITABLE_DATA";
constexpr const char* kFailureVar = "HALVORA_TEST_UNWRITABLE_FAILURE";  // the WriteFailure, as a number
constexpr const char* kFolderVar = "HALVORA_TEST_UNWRITABLE_FOLDER";    // set where the whole folder fails
constexpr const char* kFixVar = "HALVORA_TEST_UNWRITABLE_FIX";

// The log lines that say a file isn't being saved.
std::mutex logged_mutex;
QStringList logged;
QtMessageHandler previous = nullptr;
void keepSaveLines(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QStringLiteral("being saved"))) {
        const std::lock_guard lock(logged_mutex);
        logged << message;
    }
    if (previous) previous(type, context, message);
}

class UnwritableDataFolder : public StoresTest {};

TEST(SaveProblemsLine, NamesTheFileTheCauseAndTheWayOut) {
    using File = SaveProblems::File;
    const QString file = QStringLiteral("/srv/halvora/history.json");
    const struct {
        File file;
        WriteFailure failure;
        QString line;
    } cases[] = {
        {File::history, WriteFailure::NoSpace,
         "History isn\u2019t being saved: the volume holding /srv/halvora/history.json is full. Free some space; "
         "Halvora tries again at the next check."},
        {File::history, WriteFailure::ReadOnly,
         "History isn\u2019t being saved: the volume holding /srv/halvora/history.json is read-only. Make it "
         "writable again; Halvora tries again at the next check."},
        // Nothing at the path to ask: not said to be immutable.
        {File::history, WriteFailure::NotPermitted,
         "History isn\u2019t being saved: Linux doesn\u2019t let /srv/halvora/history.json be replaced (lsattr and "
         "ls -l show what keeps it); Halvora tries again at the next check."},
        {File::history, WriteFailure::NoAccess,
         "History isn\u2019t being saved: your user may not write in the folder holding /srv/halvora/history.json. "
         "Give it write permission; Halvora tries again at the next check."},
        {File::history, WriteFailure::Other,
         "History isn\u2019t being saved: /srv/halvora/history.json couldn\u2019t be written. Halvora tries again "
         "at the next check."},
        {File::tests, WriteFailure::NoSpace,
         "Test results aren\u2019t being saved: the volume holding /srv/halvora/history.json is full. Free some "
         "space; Halvora tries again when the next test ends."},
        {File::settings, WriteFailure::ReadOnly,
         "Settings aren\u2019t being saved: the volume holding /srv/halvora/history.json is read-only. Make it "
         "writable again; Halvora tries again when a setting changes."},
    };
    for (const auto& c : cases) EXPECT_EQ(SaveProblems::line(c.file, file, c.failure), c.line) << c.line.toStdString();

    // Every file failing is named: those of one folder failing for one cause in one sentence, in the
    // order of the files; a save that works takes its file out.
    SaveProblems problems;
    const QString drives = QStringLiteral("/srv/halvora/drives.json");
    const QString settings = QStringLiteral("/home/alex/.config/Halvora/com.kestrune.halvora.json");
    EXPECT_TRUE(problems.saved(File::drives, drives, WriteFailure::NoSpace));
    EXPECT_TRUE(problems.saved(File::history, file, WriteFailure::NoSpace));
    EXPECT_FALSE(problems.saved(File::history, file, WriteFailure::NoSpace));
    EXPECT_TRUE(problems.saved(File::tests, QStringLiteral("/srv/halvora/tests.json"), WriteFailure::NoSpace));
    EXPECT_TRUE(
        problems.saved(File::driveSelfTests, QStringLiteral("/srv/halvora/self-tests.json"), WriteFailure::NoSpace));
    EXPECT_TRUE(problems.saved(File::settings, settings, WriteFailure::ReadOnly));
    EXPECT_EQ(problems.line(),
              "History, drive records, and test results aren\u2019t being saved, and scheduled self-tests aren\u2019t "
              "starting: the volume holding /srv/halvora is full. Free some space; Halvora tries again at the next "
              "check and when the next test ends. Settings aren\u2019t being saved: the volume holding " +
                  settings + " is read-only. Make it writable again; Halvora tries again when a setting changes.");
    EXPECT_EQ(problems.why(File::tests), "the volume holding /srv/halvora/tests.json is full. Free some space; "
                                         "Halvora tries again when the next test ends.");
    for (const File f : {File::history, File::tests, File::driveSelfTests, File::settings})
        EXPECT_TRUE(problems.saved(f, {}, std::nullopt));
    EXPECT_EQ(problems.line(), SaveProblems::line(File::drives, drives, WriteFailure::NoSpace));
    EXPECT_TRUE(problems.why(File::tests).isEmpty());
    EXPECT_TRUE(problems.saved(File::drives, drives, std::nullopt));
    EXPECT_FALSE(problems.any());
    EXPECT_TRUE(problems.line().isEmpty());
}

// An immutable file (or folder) refuses root too: the words say so, and how to clear it, asked of
// the file itself.
TEST(SaveProblemsLine, AnImmutableFileIsSaidSo) {
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("only root can mark a file immutable");
    const testing::DataDir folder;
    const QString file = folder.file(QStringLiteral("drives.json"));
    writeAll(file, "{}");
    const std::string quoted = "'" + QFile::encodeName(file).toStdString() + "'";
    if (std::system(("chattr +i " + quoted + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this file system keeps no immutable files";
    const QString said = SaveProblems::reason(file, WriteFailure::NotPermitted);
    EXPECT_EQ(std::system(("chattr -i " + quoted).c_str()), 0);
    const QString home = QDir::homePath() + u'/';
    const QString shown = file.startsWith(home) ? QStringLiteral("~/") + file.mid(home.size()) : file;
    EXPECT_EQ(said, shown + " is marked immutable, so no one may replace it, not even root. Clear that with chattr -i " +
                        shown);
}

// The child: the store on the demo over the data folder it was given, which it can't write.
TEST_F(UnwritableDataFolder, DISABLED_InItsOwnMounts) {
    const QByteArray folder = qgetenv(kDataVar);
    if (folder.isEmpty()) GTEST_SKIP() << "run by UnwritableDataFolder.EachWayKeepsTheReadingsAndSaysWhyOnce";
    const auto failure = static_cast<WriteFailure>(qEnvironmentVariableIntValue(kFailureVar));
    const ScopedEnv data("HALVORA_DATA_DIR", folder);
    const QString history = AppPaths::dataFile(QStringLiteral("history.json"));
    // The files that fail, said as the kernel tells it here, in these mounts: the history, and the
    // drive records where the whole folder refuses.
    SaveProblems failing;
    failing.saved(SaveProblems::File::history, history, failure);
    if (qEnvironmentVariableIsSet(kFolderVar))
        failing.saved(SaveProblems::File::drives, AppPaths::dataFile(QStringLiteral("drives.json")), failure);
    const QString line = failing.line();
    if (failure == WriteFailure::NotPermitted) {
        // The kernel's answer, not a guess: the file is immutable, and only root can clear that.
        EXPECT_TRUE(line.contains("history.json is marked immutable, so no one may replace it, not even root"))
            << line.toStdString();
        EXPECT_EQ(line.contains("Clear that with sudo chattr -i "), ::geteuid() != 0) << line.toStdString();
    }
    previous = qInstallMessageHandler(keepSaveLines);

    notifyAll();
    startDemo();
    const auto told = [this](const std::string& key) {
        return std::count_if(notifications->posted.begin(), notifications->posted.end(),
                             [&](const UserNotification& n) { return n.driveKey == key && n.title.contains(": "); });
    };
    for (const auto& [key, level] : kInTrouble) {
        SCOPED_TRACE(key);
        EXPECT_EQ(drives.list().level(key), level);
        EXPECT_EQ(drives.list().state(key), DriveState{DriveState::Verdict{level}});
        EXPECT_EQ(told(key), 1);
    }
    EXPECT_TRUE(drives.kept().failures().empty());
    EXPECT_EQ(drives.list().statusLine(), "7 drives · 1 good · 3 to watch · 2 to replace soon · 1 without health data");
    // The trends come from the sample the history held and the reading.
    ASSERT_TRUE(drives.reports().at(kSeagate).trends);
    EXPECT_EQ(drives.reports().at(kSeagate).trends->samples, 2u);
    EXPECT_EQ(drives.kept().saveProblem(), line);

    // Another pass tells nobody again and logs nothing more.
    drives.checkAll();
    ASSERT_TRUE(waitUntil([this] { return !drives.checkingAll(); }));
    for (const auto& [key, level] : kInTrouble) {
        EXPECT_EQ(drives.list().level(key), level) << key;
        EXPECT_EQ(told(key), 1) << key;
    }
    EXPECT_EQ(drives.kept().saveProblem(), line);
    {
        // One line for the cause, whichever file met it first.
        const std::lock_guard lock(logged_mutex);
        ASSERT_EQ(logged.size(), 1) << logged.join(u'\n').toStdString();
        EXPECT_TRUE(logged[0].contains(QFileInfo(history).absolutePath())) << logged[0].toStdString();
    }
    EXPECT_EQ(HistoryFile::samples(history.toStdString(), kSeagate).size(), 1u);

    // Writable again: the next check saves and the line goes.
    const QByteArray fix = qgetenv(kFixVar);
    if (!fix.isEmpty()) {
        ASSERT_EQ(std::system(fix.constData()), 0) << fix.constData();
        drives.checkAll();
        ASSERT_TRUE(waitUntil([this] { return !drives.checkingAll(); }));
        EXPECT_TRUE(drives.kept().saveProblem().isEmpty());
        EXPECT_EQ(HistoryFile::samples(history.toStdString(), kSeagate).size(), 2u);
        EXPECT_TRUE(QFile::exists(AppPaths::dataFile(QStringLiteral("drives.json"))));
    }
    qInstallMessageHandler(previous);
    std::cout << "child checked the folder\n";
}

// Settings go to the user's config folder, apart from the data folder: a store that can't be
// written is said the same way, an immutable one with how to clear that, and the next save that
// works clears it.
TEST_F(UnwritableDataFolder, SettingsThatCantBeSavedAreSaidUntilASaveWorks) {
    const QString folder = data.file(QStringLiteral("config/Halvora"));
    const QString store = folder + QStringLiteral("/com.kestrune.halvora.automation.json");
    ASSERT_TRUE(QDir().mkpath(folder));
    writeAll(store, "{}");
    const ScopedEnv config("XDG_CONFIG_HOME", data.file(QStringLiteral("config")).toUtf8());
    // Root writes whatever a folder's mode says, but replaces no immutable file.
    const bool root = ::geteuid() == 0;
    const std::string locked = "chattr +i '" + store.toStdString() + "' 2>/dev/null";
    if (root && std::system(locked.c_str()) != 0) GTEST_SKIP() << "this file system keeps no immutable files";
    if (!root) ::chmod(QFile::encodeName(folder).constData(), 0555);
    prefs.set(Prefs::kCheckMinutes, std::int64_t{30});
    EXPECT_EQ(drives.kept().saveProblem(),
              SaveProblems::line(SaveProblems::File::settings, store,
                                 root ? WriteFailure::NotPermitted : WriteFailure::NoAccess));
    if (root) {
        EXPECT_TRUE(drives.kept().saveProblem().contains(" is marked immutable, so no one may replace it, not even "
                                                         "root. Clear that with chattr -i "))
            << drives.kept().saveProblem().toStdString();
    }
    if (root) {
        EXPECT_EQ(std::system(("chattr -i '" + store.toStdString() + "'").c_str()), 0);
    } else {
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    }
    prefs.set(Prefs::kCheckMinutes, std::int64_t{60});
    EXPECT_TRUE(drives.kept().saveProblem().isEmpty());
    EXPECT_EQ(prefs.checkMinutes(), 60);
}

// A store whose folder isn't made yet is said by the folder above it that refused it, not as a
// write that merely failed.
TEST(SettingsUnwritable, AStoreNotYetMadeIsSaidByTheFolderThatRefusedIt) {
    const testing::DataDir data;
    const QString locked = data.file(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    const bool root = ::geteuid() == 0;
    const std::string quoted = "'" + QFile::encodeName(locked).toStdString() + "'";
    if (root && std::system(("chattr +i " + quoted + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this file system keeps no immutable folders";
    if (!root) ::chmod(QFile::encodeName(locked).constData(), 0555);
    const WriteFailure said = Prefs::unwritable(locked + QStringLiteral("/Halvora/com.kestrune.halvora.json"));
    if (root) {
        EXPECT_EQ(std::system(("chattr -i " + quoted).c_str()), 0);
    } else {
        ::chmod(QFile::encodeName(locked).constData(), 0755);
    }
    EXPECT_EQ(said, root ? WriteFailure::NotPermitted : WriteFailure::NoAccess);
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The parent: a first start makes the history the children begin with; each case sets its folder
// up in mounts of its own and runs the child there.
TEST_F(UnwritableDataFolder, EachWayKeepsTheReadingsAndSaysWhyOnce) {
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("the cases need mounts of their own and a user to run as");
    for (const char* tool : {"/usr/bin/unshare", "/usr/bin/setpriv", "/usr/bin/chattr"})
        if (::access(tool, X_OK) != 0) ZV_SKIP_ROOT_ONLY(std::string(tool) + " isn't installed");
    startDemo();
    // The history the children start with: one of the failing drive's readings, two days old.
    std::vector<Sample> read = HistoryFile::samples(data.file(QStringLiteral("history.json")).toStdString(), kSeagate);
    ASSERT_EQ(read.size(), 1u);
    read[0].time -= 2 * 86400;
    const std::string history = data.file(QStringLiteral("seed.json")).toStdString();
    HistoryFile::record(history, kSeagate, "ST2000DM008-2FR102", read[0]);

    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    const std::filesystem::path build = program.parent_path().parent_path().parent_path();
    const std::string relative = std::filesystem::relative(program, build).string();
    const zelvar::testing::StagedForUser staged("nobody", {"-C", build.string(), relative, "lib/halvora"});
    ASSERT_FALSE(staged.path().empty()) << "the program couldn't be staged for nobody";

    struct Case {
        const char* name;
        bool asUser;
        const char* setUp;  // after the folder is a tmpfs of its own holding the history
        WriteFailure failure;
        const char* fix;  // run by the child; none where only root could
        const char* size = "16m";
        bool folder = true;  // the whole folder refuses, not only the history
    };
    const std::vector<Case> cases{
        {"full", false, "cat /dev/zero >\"$d/filler\" 2>/dev/null || true", WriteFailure::NoSpace,
         "rm \"$HALVORA_DATA_DIR/filler\"", "1m"},
        {"full", true, "cat /dev/zero >\"$d/filler\" 2>/dev/null || true", WriteFailure::NoSpace,
         "rm \"$HALVORA_DATA_DIR/filler\"", "1m"},
        {"read-only", false, "mount --bind \"$d\" \"$d\" && mount -o remount,bind,ro \"$d\"", WriteFailure::ReadOnly,
         "mount -o remount,bind,rw \"$HALVORA_DATA_DIR\""},
        {"read-only", true, "mount --bind \"$d\" \"$d\" && mount -o remount,bind,ro \"$d\"", WriteFailure::ReadOnly,
         nullptr},
        {"immutable", false, "chattr +i \"$d/history.json\"", WriteFailure::NotPermitted,
         "chattr -i \"$HALVORA_DATA_DIR/history.json\"", "16m", false},
        {"immutable", true, "chattr +i \"$d/history.json\"", WriteFailure::NotPermitted, nullptr, "16m", false},
        // Root writes whatever the folder's mode says.
        {"no write permission", true, "chmod 555 \"$d\"", WriteFailure::NoAccess, "chmod 755 \"$HALVORA_DATA_DIR\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.asUser ? " as nobody" : " as root"));
        char pattern[] = "/tmp/halvora-unwritable.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        const std::string work = pattern;
        const std::string folder = work + "/data";
        const std::string home = work + "/home";
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(home);
        ::chmod(work.c_str(), 0755);
        const std::string owner = c.asUser ? "65534:65534" : "0:0";
        const std::string script =
            "set -e; d=" + quoted(folder) + "; mount -t tmpfs -o size=" + c.size +
            ",mode=0755 tmpfs \"$d\"; cp " +
            quoted(history) + " \"$d/history.json\"; chown -R " + owner + " \"$d\" " + quoted(home) + "; " + c.setUp +
            "; exec \"$@\"";
        const std::string child = c.asUser ? staged / relative : program.string();
        std::vector<std::string> args{"--mount", "--propagation", "private", "--", "/bin/sh", "-c", script, "sh"};
        if (c.asUser)
            for (const char* a : {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"})
                args.emplace_back(a);
        args.insert(args.end(), {child, "--gtest_also_run_disabled_tests",
                                 "--gtest_filter=UnwritableDataFolder.DISABLED_InItsOwnMounts"});

        const ScopedEnv dataVar(kDataVar, QByteArray::fromStdString(folder));
        const ScopedEnv failureVar(kFailureVar, QByteArray::number(static_cast<int>(c.failure)));
        const ScopedEnv folderVar(kFolderVar, c.folder ? std::optional<QByteArray>("1") : std::nullopt);
        const ScopedEnv fixVar(kFixVar, c.fix ? std::optional<QByteArray>(c.fix) : std::nullopt);
        const ScopedEnv homeVar("HOME", QByteArray::fromStdString(home));
        const ScopedEnv cacheVar("XDG_CACHE_HOME", QByteArray::fromStdString(home + "/cache"));
        const ScopedEnv dataHomeVar("XDG_DATA_HOME", QByteArray::fromStdString(home + "/data"));
        const ScopedEnv tmpVar("TMPDIR", QByteArray::fromStdString(home));
        zelvar::platform::RunOptions options;
        options.errors = zelvar::platform::posix::ErrorStream::merged;
        options.timeout = std::chrono::minutes(5);
        const auto ran = zelvar::platform::run_process("/usr/bin/unshare", args, options);
        EXPECT_TRUE(ran.ok() && ran.out.find("child checked the folder") != std::string::npos)
            << "exit " << ran.exit_status << ":\n"
            << ran.out.substr(ran.out.size() > 6000 ? ran.out.size() - 6000 : 0);
        std::error_code ec;
        std::filesystem::remove_all(work, ec);
    }
}

}  // namespace
}  // namespace halvora::model_unwritable_test
