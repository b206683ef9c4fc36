// SPDX-License-Identifier: GPL-3.0-or-later
// The install helper end to end, as a process of its own on fake bundles in a temporary home:
// its exit status, its exact log lines, its result file, the Trash, and what it answers on
// standard input.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>

#include "App/SelfTest+Updates.hpp"
#include "Update/UpdateInstaller.hpp"
#include "planted_support.hpp"
#include "update_fixtures.hpp"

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

struct HelperRun {
    int status = -1;
    QByteArray output;
};

class Helper : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString apps = root.filePath("Applications");
    QString log = root.filePath("logs/updates.log");
    QString resultFile = root.filePath("Updates/install-result.json");
    QString trash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files";
    pid_t gone = endedProcess();

    void TearDown() override { QDir(trash).removeRecursively(); }

    QString bundle(const QString& at, std::int64_t build, const char* version,
                   const char* identifier = "com.kestrune.halvora") {
        const QString made = SelfTest::fakeApp(root.filePath("made"), build, version, identifier);
        QDir().mkpath(QFileInfo(at).absolutePath());
        QFile::rename(made, at);
        return at;
    }
    QStringList options(pid_t pid, const QString& source, const QString& target) const {
        return {"--install-update", "--pid", QString::number(pid), "--source", source, "--target", target,
                "--log",            log,     "--result",           resultFile};
    }
    // The application's executable runs the helper; a shorter wait than its own needs the driver.
    HelperRun run(const QStringList& arguments, const QByteArray& input = {}, int waitMs = 0) {
        QProcess helper;
        if (waitMs) {
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert("HALVORA_TEST_HELPER_WAIT_MS", QString::number(waitMs));
            helper.setProcessEnvironment(env);
        }
        helper.start(waitMs ? HALVORA_HELPER_DRIVER : HALVORA_EXECUTABLE, arguments);
        if (!helper.waitForStarted(10000)) return {};
        helper.write(input);
        helper.closeWriteChannel();
        if (!helper.waitForFinished(60000)) return {};  // it hangs
        return {helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1, helper.readAllStandardOutput()};
    }
    // The log's lines without their time stamps, which must all be there.
    QStringList logLines() const {
        QStringList out;
        const QRegularExpression stamped("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ (.*)$");
        for (const QString& line : QString::fromUtf8(testing::readFile(log)).split('\n', Qt::SkipEmptyParts)) {
            const auto m = stamped.match(line);
            out << (m.hasMatch() ? m.captured(1) : "unstamped: " + line);
        }
        return out;
    }
    std::string result() const { return testing::readFile(resultFile).toStdString(); }
};

TEST_F(Helper, WaitsForTheAppThenSwapsAndTrashesTheOldCopy) {
    const QString target = bundle(apps + "/Halvora.app", 100, "1.0.0");
    const QString source = bundle(root.filePath("staged/app/Halvora.app"), 200, "1.1.0");
    Sleeper app;
    const pid_t pid = app.pid();
    QThread* ender = QThread::create([&] {
        QThread::msleep(300);
        app.end();
    });
    ender->start();
    const auto started = std::chrono::steady_clock::now();
    const HelperRun r = run(options(pid, source, target) << "--eject" << "/media/x");
    ender->wait();
    delete ender;
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(result(), R"j({"ok":true,"installed":"1.1.0 (200)"})j");
    EXPECT_EQ(logLines(), (QStringList{
                              QString("helper: waiting for Halvora (%1) to quit").arg(pid),
                              "helper: swapped Halvora.app in place",
                              "helper: previous app: " + trash + "/Halvora 1.0.0.app",
                              "helper: installed 1.1.0 (200) at " + target,
                              "helper: not ejecting /media/x: disk images aren't attached here",
                          }));
    EXPECT_EQ(entries(apps), Strings{"Halvora.app"});
    EXPECT_EQ(InstalledApp::at(target)->build, 200);
    EXPECT_EQ(InstalledApp::at(trash + "/Halvora 1.0.0.app")->build, 100);
}

TEST_F(Helper, ARenamedCopyBecomesHalvoraApp) {
    const QString target = bundle(apps + "/My Halvora.app", 100, "1.0.0");
    const QString source = bundle(root.filePath("staged/Halvora.app"), 200, "1.1.0");
    const HelperRun r = run(options(gone, source, target) << "--relaunch");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(logLines(), (QStringList{
                              QString("helper: waiting for Halvora (%1) to quit").arg(gone),
                              "helper: previous app: " + trash + "/My Halvora 1.0.0.app",
                              "helper: installed as Halvora.app",
                              "helper: installed 1.1.0 (200) at " + apps + "/Halvora.app",
                              "helper: relaunched " + apps + "/Halvora.app",
                          }));
    EXPECT_EQ(entries(apps), Strings{"Halvora.app"});
}

TEST_F(Helper, AnotherAppIsRefusedAndNothingChanges) {
    const QString target = bundle(apps + "/Halvora.app", 100, "1.0.0");
    const QString source = bundle(root.filePath("staged/Halvora.app"), 300, "9.0.0", "local.tolvena");
    const HelperRun r = run(options(gone, source, target));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(result(), R"({"ok":false,"message":"The update isn't Halvora."})");
    EXPECT_EQ(logLines(), (QStringList{QString("helper: waiting for Halvora (%1) to quit").arg(gone),
                                       "helper: install failed, the previous app is unchanged: The update isn't Halvora."}));
    EXPECT_EQ(entries(apps), Strings{"Halvora.app"});
    EXPECT_EQ(InstalledApp::at(target)->build, 100);
}

TEST_F(Helper, AnAppThatNeverQuitsKeepsItsCopy) {
    const QString target = bundle(apps + "/Halvora.app", 100, "1.0.0");
    const QString source = bundle(root.filePath("staged/Halvora.app"), 200, "1.1.0");
    Sleeper app;
    const HelperRun r = run(options(app.pid(), source, target) << "--relaunch", {}, 400);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(result(), R"({"ok":false,"message":"Halvora didn't quit, so the update wasn't installed. It is installed the next time you quit."})");
    EXPECT_EQ(logLines(), (QStringList{QString("helper: waiting for Halvora (%1) to quit").arg(app.pid()),
                                       "helper: it did not quit; nothing was changed"}));
    EXPECT_EQ(InstalledApp::at(target)->build, 100);
}

TEST_F(Helper, TrashesOnlyExtraItemsThatAreHalvora) {
    const QString target = bundle(apps + "/Halvora.app", 100, "1.0.0");
    const QString source = bundle(root.filePath("staged/Halvora.app"), 200, "1.1.0");
    const QString download = bundle(root.filePath("Downloads/Halvora.app"), 150, "1.0.5");
    const QString stranger = root.filePath("Downloads/Notes");
    QDir().mkpath(stranger);
    const HelperRun r = run(options(gone, source, target) << "--trash" << download << "--trash" << stranger << "--trash"
                                                      << root.filePath("gone") << "--trash" << target);
    EXPECT_EQ(r.status, 0);
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[4], "helper: also moved " + download + ": " + trash + "/Halvora.app");
    EXPECT_EQ(lines[5], "helper: not moved to the Trash: " + stranger + " isn't Halvora");
    EXPECT_TRUE(QFileInfo::exists(stranger));
    EXPECT_EQ(InstalledApp::at(target)->build, 200);
}

TEST_F(Helper, AnswersOkOnlyToAnEmptyHandOffAndLogsNothingReceived) {
    const QString target = bundle(apps + "/Halvora.app", 100, "1.0.0");
    const QString source = bundle(root.filePath("staged/Halvora.app"), 200, "1.1.0");
    const QStringList words = options(gone, source, target) << "--credentials-on-stdin";
    EXPECT_EQ(run(words, "[]").output, "ok\n");
    EXPECT_EQ(run(words, " [ ] ").output, "ok\n");
    EXPECT_EQ(run(words, "not json").output, "");
    EXPECT_EQ(run(words, R"([{"service":"halvora","account":"me","label":"l","data":"c2VjcmV0"}])").output, "");
    EXPECT_EQ(run(words, "").output, "");
    const QString written = QString::fromUtf8(testing::readFile(log));
    for (const char* received : {"c2VjcmV0", "secret", "account", "not json"})
        EXPECT_FALSE(written.contains(received)) << received;
}

TEST_F(Helper, OptionsThatDontParseChangeNothing) {
    const QString target = bundle(apps + "/Halvora.app", 100, "1.0.0");
    for (const QStringList& words :
         {QStringList{"--install-update", "--pid", "0", "--source", "/a", "--target", target, "--log", log},
          QStringList{"--install-update", "--pid", "12x", "--source", "/a", "--target", target, "--log", log},
          QStringList{"--install-update", "--pid", "5", "--source", "/a", "--log", log, "--result", resultFile}}) {
        EXPECT_EQ(run(words).status, 64);
    }
    EXPECT_FALSE(QFile::exists(log));
    EXPECT_FALSE(QFile::exists(resultFile));
    EXPECT_EQ(InstalledApp::at(target)->build, 100);
}

TEST_F(Helper, WithoutLogAndResultOptionsTheyGoToTheCacheFolder) {
    const QString target = bundle(apps + "/Halvora.app", 100, "1.0.0");
    const QString source = bundle(root.filePath("staged/Halvora.app"), 200, "1.1.0");
    EXPECT_EQ(run({"--install-update", "--pid", QString::number(gone), "--source", source, "--target", target}).status, 0);
    const QString caches = qEnvironmentVariable("XDG_CACHE_HOME") + "/com.kestrune.halvora";
    EXPECT_TRUE(testing::readFile(caches + "/halvora-update.log").contains("helper: installed 1.1.0 (200)"));
    EXPECT_EQ(testing::readFile(caches + "/halvora-update-result.json"), R"j({"ok":true,"installed":"1.1.0 (200)"})j");
}

TEST_F(Helper, LaunchStartsTheHelperFromTheNewBundle) {
    const QString target = bundle(apps + "/Halvora.app", 100, "1.0.0");
    const QString source = bundle(root.filePath("staged/Halvora.app"), 200, "1.1.0");
    UpdateInstaller::Options o = *UpdateInstaller::Options::parse(options(gone, source, target));
    o.credentialsOnStdin = true;

    QFile::remove(source + "/Contents/MacOS/Halvora");
    try {
        UpdateInstaller::launch(o);
        ADD_FAILURE() << "launched without a program";
    } catch (const UpdateError& e) {
        EXPECT_EQ(e, UpdateError(UpdateError::Kind::install, "The update has no installer."));
    }

    ASSERT_TRUE(QFile::copy(HALVORA_EXECUTABLE, source + "/Contents/MacOS/Halvora"));
    const pid_t helper = UpdateInstaller::launch(o);
    ASSERT_GT(helper, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(result(), R"j({"ok":true,"installed":"1.1.0 (200)"})j");
    EXPECT_EQ(InstalledApp::at(target)->build, 200);
}

TEST_F(Helper, NeverWaitsOnNorWritesThroughWhatIsPlantedAtItsLogOrResult) {
    struct Place {
        const char* option;
        QString path;
    };
    for (const Place& place : {Place{"--log", log}, Place{"--result", resultFile}}) {
        for (const testing::Planted& planted : testing::plantedItems()) {
            SCOPED_TRACE(std::string(place.option) + " at " + planted.name);
            QFile::remove(log);
            QFile::remove(resultFile);
            const QString folder = root.filePath(QString("apps-%1").arg(int(planted.kind)));
            const QString target = bundle(folder + "/Halvora.app", 100, "1.0.0");
            const QString source = bundle(folder + "-staged/Halvora.app", 200, "1.1.0");
            const QString victim = root.filePath("victim.json");
            QDir().mkpath(QFileInfo(place.path).absolutePath());
            ASSERT_TRUE(testing::plant(planted, place.path, victim));

            const HelperRun r = run(options(gone, source, target));
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(InstalledApp::at(target)->build, 200);
            EXPECT_TRUE(testing::stillPlanted(planted, place.path, victim));
            // It still reports, through whichever of the two is left to it.
            if (place.path == log) {
                EXPECT_EQ(result(), R"j({"ok":true,"installed":"1.1.0 (200)"})j");
            } else {
                EXPECT_EQ(logLines().value(3), "helper: installed 1.1.0 (200) at " + target);
                EXPECT_EQ(logLines().value(4), "helper: the result couldn't be written to " + resultFile);
            }
            QFile::remove(place.path);
            QDir(place.path).removeRecursively();
        }
    }
}

TEST_F(Helper, ATargetThatIsNotHalvoraIsRefusedBeforeAnythingIsCopiedBesideIt) {
    const QString source = bundle(root.filePath("staged/Halvora.app"), 200, "1.1.0");
    const QString target = apps + "/Notes";
    QDir().mkpath(target);
    testing::writeFile(target + "/todo.txt", "milk");
    // Whatever is made in the target's folder shows up here.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(apps).constData(), IN_CREATE | IN_MOVED_TO), 0);

    const HelperRun r = run(options(gone, source, target));
    char events[4096];
    const ssize_t made = ::read(watch, events, sizeof events);
    ::close(watch);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(result(), R"({"ok":false,"message":"The app to replace ()" + target.toStdString() +
                            R"() isn't Halvora, so it was left unchanged."})");
    EXPECT_LT(made, 0) << "something was made beside the target";
    EXPECT_EQ(entries(apps), Strings{"Notes"});
    EXPECT_EQ(testing::readFile(target + "/todo.txt"), "milk");
}

}  // namespace
}  // namespace halvora::update_helper_test
