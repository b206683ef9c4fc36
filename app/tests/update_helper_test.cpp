// SPDX-License-Identifier: GPL-3.0-or-later
// The install helper end to end, as a process of its own on fake installs in a temporary home:
// its exit status, its exact log lines, its result file, and what it answers on standard input.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>

#include "UpdaterModes/SelfTestUpdates.hpp"
#include "Update/UpdateInstaller.hpp"
#include "app_tests/planted_support.hpp"
#include "app_tests/update_fixtures.hpp"
#include "test_helpers/paths.hpp"

// Installs fake releases over fake installs by running the real helper program, then checks what
// it leaves behind. A typical test sets up build 100 as the target and build 200 as the staged
// source, passes both through options() to run(), and compares the exit status, the log, the
// result file and the build number read back from the target. The process the helper waits for is
// either a live Sleeper, when waiting itself is tested, or one that has already ended, so the
// helper can go ahead at once.
extern char** environ;

namespace halvora::update_helper_test {
namespace {

using testing::entries;
using testing::Sleeper;
using Strings = std::vector<std::string>;

// The number of a process that has ended.
pid_t endedProcess() {
    Sleeper s;
    const pid_t pid = s.pid();
    s.end();
    return pid;
}

// A status of -1 stands for a helper that didn't start, hung or crashed, so it can't be mistaken
// for the 0, 1 or 64 the tests expect.
struct HelperRun {
    int status = -1;
    QByteArray output;
};

// The build the fake release's library names, so what is installed can be told apart.
std::int64_t buildOf(const QString& prefix) { return testing::readFile(prefix + "/lib/halvora/libhalvora_gui.so").toLongLong(); }

class Helper : public ::testing::Test {
protected:
    // Declared first because the paths below are built from it as the fixture is constructed.
    // GoogleTest makes a new fixture for each test, so no test sees another's files.
    QTemporaryDir root;
    QString prefix = root.filePath("prefix");
    QString log = root.filePath("logs/updates.log");
    QString resultFile = root.filePath("Updates/install-result.json");
    pid_t gone = endedProcess();

    // An install under the prefix as cmake --install leaves one (no release manifest).
    QString installed(const QString& at, std::int64_t build = 100, const char* version = "1.0.0") {
        SelfTest::fakeRelease(at, build, version, "com.kestrune.halvora");
        // fakeRelease writes the whole release tree, so the manifest has to be taken out
        // afterwards.
        QFile::remove(at + "/" + InstallTree::kManifest);
        return at;
    }
    // An unpacked release, as staging leaves one.
    QString release(const QString& at, std::int64_t build = 200, const char* version = "1.1.0",
                    const char* identifier = "com.kestrune.halvora") {
        return SelfTest::fakeRelease(at, build, version, identifier);
    }
    // Returns a fresh list, so a test can append flags such as "--relaunch" to it with <<.
    QStringList options(pid_t pid, const QString& source, const QString& target) const {
        return {"--install-update", "--pid", QString::number(pid), "--source", source, "--target", target,
                "--log",            log,     "--result",           resultFile};
    }
    // The application's executable runs the helper; a shorter wait than its own needs the driver.
    HelperRun run(const QStringList& arguments, const QByteArray& input = {}, int waitMs = 0) {
        QProcess helper;
        if (waitMs) {
            // setProcessEnvironment replaces the whole environment, so it starts from a copy of
            // the current one; otherwise the helper would lose variables such as XDG_CACHE_HOME.
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert("HALVORA_TEST_HELPER_WAIT_MS", QString::number(waitMs));
            helper.setProcessEnvironment(env);
        }
        helper.start(waitMs ? zelvar::testing::helper_driver() : zelvar::testing::halvora_executable(), arguments);
        if (!helper.waitForStarted(10000)) return {};
        helper.write(input);
        // Closing the channel gives the helper an end of input, even when nothing was written.
        // Without it, a helper that reads standard input to its end would wait until the time
        // limit.
        helper.closeWriteChannel();
        // Returning here destroys the QProcess, which kills the child, so a hung helper doesn't
        // outlive the test.
        if (!helper.waitForFinished(60000)) return {};  // it hangs
        // exitCode() means nothing after a crash, so the exit status is looked at first.
        return {helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1, helper.readAllStandardOutput()};
    }
    // The log's lines without their time stamps, which must all be there.
    QStringList logLines() const {
        QStringList out;
        const QRegularExpression stamped("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ (.*)$");
        for (const QString& line : QString::fromUtf8(testing::readFile(log)).split('\n', Qt::SkipEmptyParts)) {
            const auto m = stamped.match(line);
            // A line without a stamp is kept and marked, so the comparison with the expected lines
            // fails and shows which line it was.
            out << (m.hasMatch() ? m.captured(1) : "unstamped: " + line);
        }
        return out;
    }
    std::string result() const { return testing::readFile(resultFile).toStdString(); }
};

TEST_F(Helper, WaitsForTheAppThenSwapsTheInstallsPlaces) {
    const QString target = installed(prefix);
    const QString source = release(root.filePath("staged/app"));
    Sleeper app;
    const pid_t pid = app.pid();
    // run() blocks this thread until the helper ends, so the process it waits for has to be ended
    // from another one.
    QThread* ender = QThread::create([&] {
        QThread::msleep(300);
        app.end();
    });
    ender->start();
    const auto started = std::chrono::steady_clock::now();
    const HelperRun r = run(options(pid, source, target));
    // The thread uses app by reference, and a QThread must not be deleted while it runs, so it is
    // joined first.
    ender->wait();
    delete ender;
    // The process lives for about 300 ms, so a shorter run would mean the helper didn't wait for
    // it.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    // The j delimiter is needed because the text itself contains )" after 200, which would end a
    // plain R"( literal early.
    EXPECT_EQ(result(), R"j({"ok":true,"installed":"1.1.0 (200)"})j");
    // The order is checked too: the libraries and data change places first, and bin/halvora, the
    // program that gets started, comes last.
    EXPECT_EQ(logLines(), (QStringList{
                              QString("helper: waiting for Halvora (%1) to quit").arg(pid),
                              "helper: swapped lib/halvora in place",
                              "helper: swapped libexec/halvora in place",
                              "helper: swapped share/halvora in place",
                              "helper: swapped bin/halvora in place",
                              "helper: installed 1.1.0 (200) in " + target,
                          }));
    EXPECT_EQ(buildOf(target), 200);
    // Nothing staged or replaced may stay behind next to the new folder.
    EXPECT_EQ(entries(target + "/lib"), Strings{"halvora"});
}

TEST_F(Helper, RelaunchesTheInstalledProgram) {
    const QString target = installed(prefix);
    const QString source = release(root.filePath("staged/app"));
    const HelperRun r = run(options(gone, source, target) << "--relaunch");
    EXPECT_EQ(r.status, 0);
    // Skips the waiting line and the four swap lines, 1 + 4 = 5, which the test above checks in
    // full.
    EXPECT_EQ(logLines().mid(5), (QStringList{"helper: installed 1.1.0 (200) in " + target,
                                              "helper: relaunched " + target + "/bin/halvora"}));
}

TEST_F(Helper, AnotherAppIsRefusedAndNothingChanges) {
    const QString target = installed(prefix);
    // The version and build are higher than the installed ones, so the refusal can only come from
    // the identifier, not from the release being older.
    const QString source = release(root.filePath("staged/app"), 300, "9.0.0", "local.tolvena");
    const HelperRun r = run(options(gone, source, target));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(result(), R"({"ok":false,"message":"The update isn't Halvora."})");
    EXPECT_EQ(logLines(), (QStringList{QString("helper: waiting for Halvora (%1) to quit").arg(gone),
                                       "helper: install failed, the previous version is unchanged: The update isn't Halvora."}));
    EXPECT_EQ(entries(target + "/lib"), Strings{"halvora"});
    EXPECT_EQ(buildOf(target), 100);
}

TEST_F(Helper, AnAppThatNeverQuitsKeepsItsCopy) {
    const QString target = installed(prefix);
    const QString source = release(root.filePath("staged/app"));
    Sleeper app;
    // The Sleeper is never ended during the run, and 400 ms keeps the test short by way of the
    // driver. "--relaunch" is passed to show that it has no effect here: the full log comparison
    // below leaves no room for a relaunch line.
    const HelperRun r = run(options(app.pid(), source, target) << "--relaunch", {}, 400);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(result(), R"({"ok":false,"message":"Halvora didn't quit, so the update wasn't installed. It is installed the next time you quit."})");
    EXPECT_EQ(logLines(), (QStringList{QString("helper: waiting for Halvora (%1) to quit").arg(app.pid()),
                                       "helper: it did not quit; nothing was changed"}));
    EXPECT_EQ(buildOf(target), 100);
}

TEST_F(Helper, AnswersOkOnlyToAnEmptyHandOffAndLogsNothingReceived) {
    const QString target = installed(prefix);
    const QString source = release(root.filePath("staged/app"));
    const QStringList words = options(gone, source, target) << "--credentials-on-stdin";
    // Only the answer is compared in these runs, not the status, since they share one source and
    // target and the first may already have swapped them.
    EXPECT_EQ(run(words, "[]").output, "ok\n");
    // The spaces show that the input is read as JSON, not compared with the text "[]".
    EXPECT_EQ(run(words, " [ ] ").output, "ok\n");
    EXPECT_EQ(run(words, "not json").output, "");
    // Well-formed JSON with an entry in it isn't answered with ok either, so the sender can't take
    // it as accepted.
    EXPECT_EQ(run(words, R"([{"service":"halvora","account":"me","label":"l","data":"c2VjcmV0"}])").output, "");
    // No input at all is not the same as an empty array.
    EXPECT_EQ(run(words, "").output, "");
    const QString written = QString::fromUtf8(testing::readFile(log));
    for (const char* received : {"c2VjcmV0", "secret", "account", "not json"})
        EXPECT_FALSE(written.contains(received)) << received;
}

TEST_F(Helper, OptionsThatDontParseChangeNothing) {
    const QString target = installed(prefix);
    // One fault in each list: a pid of zero, a pid with a letter after its digits, and no
    // "--target".
    for (const QStringList& words :
         {QStringList{"--install-update", "--pid", "0", "--source", "/a", "--target", target, "--log", log},
          QStringList{"--install-update", "--pid", "12x", "--source", "/a", "--target", target, "--log", log},
          QStringList{"--install-update", "--pid", "5", "--source", "/a", "--log", log, "--result", resultFile}}) {
        // 64 sets a bad command line apart from an install that failed, which ends with 1.
        EXPECT_EQ(run(words).status, 64);
    }
    // Two of the lists name this log, yet it must not exist: the options are rejected before any
    // file is opened.
    EXPECT_FALSE(QFile::exists(log));
    EXPECT_FALSE(QFile::exists(resultFile));
    EXPECT_EQ(buildOf(target), 100);
}

TEST_F(Helper, WithoutLogAndResultOptionsTheyGoToTheCacheFolder) {
    const QString target = installed(prefix);
    const QString source = release(root.filePath("staged/app"));
    EXPECT_EQ(run({"--install-update", "--pid", QString::number(gone), "--source", source, "--target", target}).status, 0);
    // Needs XDG_CACHE_HOME to be set for the tests; the helper inherits the same value, so both
    // sides arrive at one folder.
    const QString caches = qEnvironmentVariable("XDG_CACHE_HOME") + "/com.kestrune.halvora";
    EXPECT_TRUE(testing::readFile(caches + "/halvora-update.log").contains("helper: installed 1.1.0 (200)"));
    EXPECT_EQ(testing::readFile(caches + "/halvora-update-result.json"), R"j({"ok":true,"installed":"1.1.0 (200)"})j");
}

TEST_F(Helper, LaunchStartsTheHelperFromTheNewRelease) {
    const QString target = installed(prefix);
    const QString source = release(root.filePath("staged/app"));
    UpdateInstaller::Options o = *UpdateInstaller::Options::parse(options(gone, source, target));
    o.credentialsOnStdin = true;

    // Leaves launch() nothing to start. It also clears the way for the copy below, because
    // QFile::copy doesn't overwrite an existing file.
    QFile::remove(source + "/bin/halvora");
    try {
        UpdateInstaller::launch(o);
        ADD_FAILURE() << "launched without a program";
    } catch (const UpdateError& e) {
        EXPECT_EQ(e, UpdateError(UpdateError::Kind::install, "The update has no installer."));
    }

    // The new release's program, with the engine's library it finds beside it.
    ASSERT_TRUE(QFile::copy(zelvar::testing::halvora_executable(), source + "/bin/halvora"));
    // Copied next to the fake libhalvora_gui.so, which stays in place so that buildOf() can still
    // read 200 from it after the swap.
    ASSERT_TRUE(QFile::copy(zelvar::testing::engine_library(),
                            source + "/lib/halvora/" + QFileInfo(QString::fromUtf8(zelvar::testing::engine_library())).fileName()));
    const pid_t helper = UpdateInstaller::launch(o);
    ASSERT_GT(helper, 0);
    int status = -1;
    // waitpid only works on a child of this process, so this also shows that launch() returns the
    // number of its direct child.
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(result(), R"j({"ok":true,"installed":"1.1.0 (200)"})j");
    EXPECT_EQ(buildOf(target), 200);
}

TEST_F(Helper, NeverWaitsOnNorWritesThroughWhatIsPlantedAtItsLogOrResult) {
    struct Place {
        const char* option;
        QString path;
    };
    // Each kind of planted item is tried once at the log's path and once at the result's, while
    // the other path stays free.
    for (const Place& place : {Place{"--log", log}, Place{"--result", resultFile}}) {
        for (const testing::Planted& planted : testing::plantedItems()) {
            SCOPED_TRACE(std::string(place.option) + " at " + planted.name);
            // Clears what the previous round wrote, so that the checks below can't pass on an old
            // report.
            QFile::remove(log);
            QFile::remove(resultFile);
            // Each kind gets its own install folder, numbered by the kind.
            const QString folder = root.filePath(QString("prefix-%1").arg(int(planted.kind)));
            const QString target = installed(folder);
            const QString source = release(folder + "-staged");
            const QString victim = root.filePath("victim.json");
            QDir().mkpath(QFileInfo(place.path).absolutePath());
            ASSERT_TRUE(testing::plant(planted, place.path, victim));

            const HelperRun r = run(options(gone, source, target));
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(buildOf(target), 200);
            // Checked after the run: the item must still be there, and the victim file must not
            // have been written through it.
            EXPECT_TRUE(testing::stillPlanted(planted, place.path, victim));
            // It still reports, through whichever of the two is left to it.
            if (place.path == log) {
                EXPECT_EQ(result(), R"j({"ok":true,"installed":"1.1.0 (200)"})j");
            } else {
                // Index 5 is the sixth line, after the waiting line and four swaps. value() gives
                // an empty string when the line is missing, so the check fails instead of reading
                // past the end.
                EXPECT_EQ(logLines().value(5), "helper: installed 1.1.0 (200) in " + target);
                EXPECT_EQ(logLines().value(6), "helper: the result couldn't be written to " + resultFile);
            }
            // A file or link is removed first, and only a real folder is left for the next line.
            // In this order, a link to a folder is never followed.
            QFile::remove(place.path);
            QDir(place.path).removeRecursively();
        }
    }
}

TEST_F(Helper, ATargetThatIsNotHalvoraIsRefusedBeforeAnythingIsCopiedBesideIt) {
    const QString source = release(root.filePath("staged/app"));
    const QString target = root.filePath("notes");
    // With bin and lib the target has the outline of an install prefix, but nothing of Halvora in
    // it.
    QDir().mkpath(target + "/bin");
    QDir().mkpath(target + "/lib");
    testing::writeFile(target + "/bin/todo.txt", "milk");
    // Whatever is made in the target's folders shows up here.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // inotify doesn't watch subfolders, so each folder needs a watch of its own.
    for (const char* folder : {"", "/bin", "/lib"})
        ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(target + folder).constData(), IN_CREATE | IN_MOVED_TO), 0);

    const HelperRun r = run(options(gone, source, target));
    char events[4096];
    // The kernel queues events while the helper runs, so this also catches something that was made
    // and removed again, which the listing below would miss.
    const ssize_t made = ::read(watch, events, sizeof events);
    ::close(watch);
    EXPECT_EQ(r.status, 1);
    // The inner parentheses belong to the message: the first literal ends with "(" and the second
    // begins with ")", so the path appears between them.
    EXPECT_EQ(result(), R"({"ok":false,"message":"The install to replace ()" + target.toStdString() +
                            R"() isn't Halvora, so it was left unchanged."})");
    EXPECT_LT(made, 0) << "something was made beside the target";
    EXPECT_EQ(entries(target), (Strings{"bin", "lib"}));
    EXPECT_EQ(testing::readFile(target + "/bin/todo.txt"), "milk");
}

}  // namespace
}  // namespace halvora::update_helper_test
