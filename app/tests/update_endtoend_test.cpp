// SPDX-License-Identifier: GPL-3.0-or-later
// An installed copy updating itself from a local update host. First in this process: the updater of
// an old install (1.1.0) checks, downloads, verifies and stages 1.2.0 signed with the test key, and
// at quit hands it to the real install helper, which waits for the "application" (a child process
// standing in for it) to end, swaps the install's places and writes its result; the next launch
// reports it and removes it. Then the same with the real application: an install of the executable
// and its desktop module built with the tests' key, started headless, quit with SIGTERM. A host
// that answers badly leaves no staged folder and one log line.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "UpdaterModes/SelfTestUpdates.hpp"
#include "Model/Platform.hpp"
#include "Model/Prefs.hpp"
#include "Update/UpdateArchive.hpp"
#include "Update/UpdateCrypto.hpp"
#include "Update/UpdateFiles.hpp"
#include "Update/Updater.hpp"
#include "app_tests/planted_support.hpp"
#include "app_tests/stores_support.hpp"
#include "app_tests/update_fixtures.hpp"
#include "app_tests/update_test_host.hpp"
#include "test_helpers/paths.hpp"

extern char** environ;

namespace halvora::update_endtoend_test {
namespace {

using testing::ScopedEnv;
using testing::TestHost;
using testing::waitUntil;

const std::string kManifestPath = "/mac-apps/halvora/latest.json";
const std::string kArchivePath = "/mac-apps/halvora/1.2.0/halvora-1.2.0.zip";
constexpr std::int64_t kOldBuild = 202610010000;
constexpr std::int64_t kNewBuild = 202611011200;

// The tests' signing key, fixed when the test is built (HALVORA_TEST_RELEASE_SEED); its public
// half is HALVORA_TEST_RELEASE_KEY, the key of the tests' copy of the application.
const UpdateCrypto::SigningKey& testKey() {
    static const UpdateCrypto::SigningKey key =
        UpdateCrypto::SigningKey::fromSeed(*UpdateCrypto::decodeBase64(QStringLiteral(HALVORA_TEST_RELEASE_SEED)));
    return key;
}

// The log of an install with the updater's "installing" line first: the helper, started just
// before the updater writes it, may write its own first line sooner.
QStringList installOrder(QStringList lines) {
    if (lines.size() > 2 && lines[1].startsWith("helper: waiting") && lines[2].startsWith("installing "))
        lines.swapItemsAt(1, 2);
    return lines;
}

// The build the fake release's library names, so what is installed can be told apart.
std::int64_t buildOf(const QString& prefix) { return testing::readFile(prefix + "/lib/halvora/libhalvora_gui.so").toLongLong(); }

// The release manifest of the tree says the minimum system the release information says here.
void forThisSystem(const QString& tree) {
    const QString file = tree + "/" + InstallTree::kManifest;
    auto info = *ReleaseInfo::read(file);
    info.minimumSystemVersion = QStringLiteral("2.0");  // the C library's version here
    testing::writeFile(file, QByteArray::fromStdString(info.encode()));
}

// The engine's library in a tree's lib/halvora, where its program finds it, as in every install.
bool withEngine(const QString& tree) {
    const QString name = QFileInfo(QString::fromUtf8(zelvar::testing::engine_library())).fileName();
    return QFile::copy(QString::fromUtf8(zelvar::testing::engine_library()), tree + "/lib/halvora/" + name);
}

// A release whose program is the install helper's driver, so the staged copy can install itself.
QString releaseTree(const QString& folder, std::int64_t build, const QString& version) {
    const QString tree = SelfTest::fakeRelease(folder, build, version, QString::fromLatin1(kAppIdentifier));
    forThisSystem(tree);
    const QString program = InstallTree::program(tree);
    QFile::remove(program);
    QFile::copy(QString::fromUtf8(zelvar::testing::helper_driver()), program);
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    withEngine(tree);
    return tree;
}

// The names in each of the prefix's holders.
std::vector<std::string> placesIn(const QString& prefix) {
    std::vector<std::string> out;
    for (const char* holder : {"bin", "lib", "libexec", "share"})
        for (const std::string& name : testing::entries(prefix + '/' + holder)) out.push_back(std::string(holder) + '/' + name);
    return out;
}

const std::vector<std::string> kPlaces{"bin/halvora", "lib/halvora", "libexec/halvora", "share/halvora"};

QStringList swapped() {
    return {"helper: swapped lib/halvora in place", "helper: swapped libexec/halvora in place",
            "helper: swapped share/halvora in place", "helper: swapped bin/halvora in place"};
}

class UpdateEndToEnd : public ::testing::Test {
protected:
    UpdateEndToEnd() {
        release = testing::signRelease(zipOf(releaseTree(dir.filePath("release"), kNewBuild, "1.2.0")), testKey());
        release.manifest.minimumSystemVersion = QStringLiteral("2.0");  // the C library's version here
        release.manifest.notes = {QStringLiteral("Faster checks")};
        host.answer(kManifestPath, {200, QByteArray::fromStdString(release.manifest.encode()), std::nullopt});
        host.answer(kArchivePath, {200, release.archive, release.archive.size()});
        // As cmake --install leaves it: no release manifest.
        installed = releaseTree(dir.filePath("prefix"), kOldBuild, "1.1.0");
        QFile::remove(installed + "/" + InstallTree::kManifest);
    }
    ~UpdateEndToEnd() override {
        if (updater) waitUntil([this] { return !busy(); });
        updater.reset();
    }

    // The test's own preference store, which every updater it makes is handed.
    std::unique_ptr<Prefs::Store> prefs() const { return Prefs::storeAt(dir.filePath(QStringLiteral("prefs.json"))); }

    QByteArray zipOf(const QString& tree) {
        const QString zip = dir.filePath("release.zip");
        UpdateArchive::zip(tree, zip, false);
        return testing::readFile(zip);
    }

    bool busy() const {
        return updater->phase().is(UpdatePhase::Kind::checking) || updater->phase().is(UpdatePhase::Kind::downloading);
    }

    // The updater of the copy at `installed`, running as `running`, with the real network and helper.
    Updater& launch(const InstalledApp& running = oldCopy()) {
        Updater::Setup s = Updater::Setup::standard();
        s.preferences = [this] { return prefs(); };
        s.running = running;
        s.prefix = installed;
        s.installed = true;
        s.locate = [this] { return InstallLocation::of(installed); };
        s.releaseKey = QStringLiteral(HALVORA_TEST_RELEASE_KEY);
        s.packaged = false;  // whatever this build is, the copy these tests make updates itself
        s.pid = application.pid();
        s.log = log();
        s.launch = [this](const UpdateInstaller::Options& o) { return helper = UpdateInstaller::launch(o); };
        s.terminate = [] {};
        updater.reset();
        updater = std::make_unique<Updater>(s, services);
        return *updater;
    }

    static InstalledApp oldCopy() {
        return {QString::fromLatin1(kAppIdentifier), QStringLiteral("1.1.0"), kOldBuild, runningSystemVersion()};
    }
    QString log() const { return dir.filePath("state/updates.log"); }
    QStringList logLines() const {
        QStringList out;
        for (const QString& line : QString::fromUtf8(testing::readFile(log())).split(u'\n', Qt::SkipEmptyParts))
            out << line.section(u' ', 1);
        return out;
    }

    QTemporaryDir dir;
    ScopedEnv home{"HOME", dir.filePath("home").toUtf8()};
    ScopedEnv cache{"HALVORA_CACHE_DIR", dir.filePath("cache").toUtf8()};
    TestHost host;
    ScopedEnv base{"HALVORA_BASE_URL", host.base().toString().toUtf8()};
    ScopedEnv delay{"HALVORA_UPDATE_DELAY", QByteArray("0")};
    ScopedEnv automation{"HALVORA_AUTOMATION", std::nullopt};
    ScopedEnv data{"HALVORA_DATA_DIR", std::nullopt};
    testing::SignedRelease release;
    QString installed;
    testing::Sleeper application;
    pid_t helper = -1;
    Platform::Services services = Platform::Services::system();
    std::unique_ptr<Updater> updater;
};

TEST_F(UpdateEndToEnd, AnOldCopyUpdatesItselfAtQuitAndReportsItAtTheNextLaunch) {
    const QString staged = Updater::stagedFolder();
    // Launch: the first check comes at once (HALVORA_UPDATE_DELAY=0), finds 1.2.0 and stages it.
    Updater& u = launch();
    u.start();
    ASSERT_TRUE(waitUntil([&] { return u.phase().is(UpdatePhase::Kind::ready); })) << u.phase().message.toStdString();
    EXPECT_EQ(u.phase(), UpdatePhase::ready(release.manifest));
    EXPECT_EQ(testing::entries(staged), (std::vector<std::string>{"app", "manifest.json"}));
    EXPECT_EQ(testing::entries(staged + "/app"),
              (std::vector<std::string>{"bin", "halvora-release.json", "lib", "libexec", "share"}));
    EXPECT_EQ(testing::permissions(staged), 0700u);
    for (const std::string& agent : host.userAgents())
        EXPECT_EQ(QString::fromStdString(agent), UpdateConfig::userAgent());

    // An orderly quit: the helper starts, and installs once the application has ended.
    const pid_t pid = application.pid();
    u.applicationWillTerminate();
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(prefs()->contains(QStringLiteral("updates.pendingInstall")));
    application.end();
    int status = -1;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_EQ(buildOf(installed), kNewBuild);
    EXPECT_EQ(installOrder(logLines()),
              QStringList({"staged 1.2.0 (202611011200)", "installing 1.2.0 (202611011200) over 1.1.0 (202610010000)",
                           QString("helper: waiting for Halvora (%1) to quit").arg(pid)}) +
                  swapped() + QStringList{"helper: installed 1.2.0 (202611011200) in " + installed});
    EXPECT_EQ(placesIn(installed), kPlaces);
    ASSERT_TRUE(QFileInfo::exists(Updater::resultFile()));
    const auto result = UpdateInstaller::Result::decode(testing::readFile(Updater::resultFile()).toStdString());
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok);

    // The next launch, as 1.2.0: the report of the install, the result file gone, nothing staged
    // any more.
    Updater& next =
        launch({QString::fromLatin1(kAppIdentifier), QStringLiteral("1.2.0"), kNewBuild, runningSystemVersion()});
    next.start();
    EXPECT_EQ(next.report(), (InstallReport{true, "1.2.0", {"Faster checks"}, std::nullopt}));
    EXPECT_FALSE(QFileInfo::exists(Updater::resultFile()));
    EXPECT_FALSE(prefs()->contains(QStringLiteral("updates.pendingInstall")));
    EXPECT_FALSE(QFileInfo::exists(staged));
    EXPECT_EQ(next.phase(), UpdatePhase::idle());
}

// Answers of a host that answers badly, each with the one log line it must leave.
struct BadAnswer {
    const char* name;
    std::string path;
    TestHost::Answer answer;
    QString line;
};

std::vector<BadAnswer> badAnswers(const testing::SignedRelease& release) {
    const QString name = UpdateConfig::hostName();
    const qint64 size = release.archive.size();
    QByteArray flipped = release.archive;
    flipped[size / 2] = char(~flipped[size / 2]);
    const QByteArray html = "<!doctype html><html><body>Not here</body></html>";
    const QString sizeText = QStringLiteral("The download has %1 bytes instead of %2, so it is not installed.");
    return {
        {"manifest 404", kManifestPath, {404, "missing", 7}, "check failed: " + name + " has no Halvora release yet."},
        {"manifest 500",
         kManifestPath,
         {500, "", 0},
         "check failed: " + name + " answered 500 when asked for the latest release."},
        {"manifest HTML",
         kManifestPath,
         {200, html, html.size()},
         "check failed: The release information on " + name + " can't be read."},
        {"archive 404",
         kArchivePath,
         {404, "missing", 7},
         "download failed: " + name + " answered 404 for the download of Halvora 1.2.0. It will be tried again later."},
        {"archive 500",
         kArchivePath,
         {500, "", 0},
         "download failed: " + name + " answered 500 for the download of Halvora 1.2.0. It will be tried again later."},
        {"archive HTML",
         kArchivePath,
         {200, html, html.size()},
         "download failed: " + sizeText.arg(html.size()).arg(size)},
        {"short zip",
         kArchivePath,
         {200, release.archive.left(size - 100), size - 100},
         "download failed: " + sizeText.arg(size - 100).arg(size)},
        {"flipped byte",
         kArchivePath,
         {200, flipped, size},
         "download failed: The download's checksum doesn't match the release information: it was changed or "
         "damaged on the way, so it is not installed."},
    };
}

TEST_F(UpdateEndToEnd, AHostThatAnswersBadlyLeavesNothingStaged) {
    const qint64 size = release.archive.size();
    for (const BadAnswer& c : badAnswers(release)) {
        SCOPED_TRACE(c.name);
        host.answer(kManifestPath, {200, QByteArray::fromStdString(release.manifest.encode()), std::nullopt});
        host.answer(kArchivePath, {200, release.archive, size});
        host.answer(c.path, c.answer);
        QFile::remove(log());
        Updater& u = launch();
        u.start();
        ASSERT_TRUE(waitUntil([&] { return u.phase().is(UpdatePhase::Kind::failed); }));
        EXPECT_FALSE(QFileInfo::exists(Updater::stagedFolder()));
        EXPECT_EQ(logLines(), QStringList{c.line});
        EXPECT_EQ("check failed: " + u.phase().message == c.line || "download failed: " + u.phase().message == c.line,
                  true);
        // The quit after a failure starts no helper.
        u.applicationWillTerminate();
        EXPECT_EQ(helper, -1);
    }
}

TEST_F(UpdateEndToEnd, ACopyWithoutAKeyOrOutsideTheInstallsLayoutNeverChecks) {
    for (int run = 0; run < 2; ++run) {
        Updater::Setup s = Updater::Setup::standard();
        s.preferences = [this] { return prefs(); };
        s.running = oldCopy();
        s.prefix = run == 0 ? installed : dir.filePath("build");
        s.installed = run == 0;
        s.releaseKey = run == 0 ? QString() : UpdateCrypto::encodeBase64(testKey().publicKey());
        s.log = log();
        updater = std::make_unique<Updater>(s, services);
        updater->start();
        bool done = false;
        updater->check(false, [&] { done = true; });
        EXPECT_TRUE(done);
    }
    // Give a first check every chance to come.
    QThread::msleep(300);
    QCoreApplication::processEvents();
    EXPECT_TRUE(host.userAgents().empty());
    EXPECT_FALSE(QFileInfo::exists(log()));
}

// ---- The real application ----

// An install of the application's executable and its desktop module built with the tests' key.
// The tests' copy takes its identity from the release manifest in its share/halvora.
QString applicationRelease(const QString& folder, std::int64_t build, const QString& version) {
    const QString tree = SelfTest::fakeRelease(folder, build, version, QString::fromLatin1(kAppIdentifier));
    forThisSystem(tree);
    const QString program = InstallTree::program(tree), module = tree + "/lib/halvora/libhalvora_gui.so";
    const QString identity = tree + "/share/halvora/" + InstallTree::kManifest;
    QFile::remove(program);
    QFile::remove(module);
    const auto executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    if (!QFile::copy(QString::fromUtf8(zelvar::testing::halvora_executable()), program) ||
        !QFile::copy(QString::fromUtf8(zelvar::testing::testkey_module()), module) || !withEngine(tree) ||
        !QFile::setPermissions(program, executable) || !QFile::setPermissions(module, executable) ||
        !QFile::copy(tree + "/" + InstallTree::kManifest, identity))
        return {};
    return tree;
}

// The build the tests' copy at the prefix runs as.
std::int64_t identityAt(const QString& prefix) {
    const auto info = ReleaseInfo::read(prefix + "/share/halvora/" + InstallTree::kManifest);
    return info ? info->build : 0;
}

// The application headless in a home of its own (no session bus, so it stands alone), on the
// demo drives, with the local host as its update host.
class UpdateApplication : public ::testing::Test {
protected:
    UpdateApplication() {
        release =
            testing::signRelease(zipOf(applicationRelease(dir.filePath("release"), kNewBuild, "1.2.0")), testKey());
        release.manifest.minimumSystemVersion = QStringLiteral("2.0");
        release.manifest.notes = {QStringLiteral("Faster checks")};
        installed = applicationRelease(dir.filePath("prefix"), kOldBuild, "1.1.0");
        QFile::remove(installed + "/" + InstallTree::kManifest);
    }
    ~UpdateApplication() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(10000);
        }
    }

    QByteArray zipOf(const QString& tree) {
        const QString zip = dir.filePath("release.zip");
        UpdateArchive::zip(tree, zip, false);
        return testing::readFile(zip);
    }

    void serveRelease() {
        host.answer(kManifestPath, {200, QByteArray::fromStdString(release.manifest.encode()), std::nullopt});
        host.answer(kArchivePath, {200, release.archive, release.archive.size()});
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    QString log() const { return path("state/Halvora/updates.log"); }
    QString staged() const { return path("cache/Updates/staged"); }
    QString resultFile() const { return path("cache/Updates/install-result.json"); }
    QStringList logLines() const {
        QStringList out;
        for (const QString& line : QString::fromUtf8(testing::readFile(log())).split(u'\n', Qt::SkipEmptyParts))
            out << line.section(u' ', 1);
        return out;
    }
    // Whether the preferences hold the record of an install to report.
    bool pendingInstall() const {
        QDirIterator files(path("config"), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext())
            if (testing::readFile(files.next()).contains("updates.pendingInstall")) return true;
        return false;
    }

    void launch(const QString& prefix, const QString& delay, bool probe = false) {
        QProcessEnvironment env;
        for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (qEnvironmentVariableIsSet(name)) env.insert(name, qEnvironmentVariable(name));
        const QStringList folders{"home", "data", "config", "cache", "state"};
        for (const QString& folder : folders) QDir().mkpath(path(folder));
        env.insert("HOME", path("home"));
        env.insert("XDG_DATA_HOME", path("data"));
        // The data folder is named too: XDG_DATA_HOME here is no folder of the account's own where
        // the tests run as root, whose own lie only inside /root.
        env.insert("HALVORA_DATA_DIR", path("data/Halvora"));
        env.insert("XDG_CONFIG_HOME", path("config"));
        env.insert("XDG_CACHE_HOME", path("cache"));
        env.insert("XDG_STATE_HOME", path("state"));
        env.insert("HALVORA_CACHE_DIR", path("cache"));
        env.insert("HALVORA_FIXTURE", "demo");
        env.insert("HALVORA_BASE_URL", host.base().toString());
        env.insert("HALVORA_UPDATE_DELAY", delay);
        if (probe) env.insert("HALVORA_LAUNCH_PROBE", "1");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("LANG", "C.UTF-8");
        env.insert("TZ", "UTC");
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(InstallTree::program(prefix), {});
        ASSERT_TRUE(app.waitForStarted(10000));
    }
    // Waits up to `seconds` for the condition, while the application runs.
    bool within(int seconds, const std::function<bool()>& done) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > seconds * 1000) return false;
            app.waitForFinished(50);
        }
        return true;
    }
    // Quits the application the orderly way and returns its exit code.
    int quit() {
        ::kill(pid_t(app.processId()), SIGTERM);
        if (!app.waitForFinished(30000)) return -1;
        return app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
    }

    QTemporaryDir dir;
    TestHost host;
    testing::SignedRelease release;
    QString installed;
    QProcess app;
};

TEST_F(UpdateApplication, AnOldCopyUpdatesItselfAtQuitAndReportsItAtTheNextLaunch) {
    ASSERT_FALSE(installed.isEmpty());
    serveRelease();
    launch(installed, "0");
    ASSERT_TRUE(within(60, [&] { return logLines().contains("staged 1.2.0 (202611011200)"); }))
        << app.readAll().toStdString();
    EXPECT_EQ(testing::entries(staged()), (std::vector<std::string>{"app", "manifest.json"}));
    EXPECT_EQ(testing::entries(staged() + "/app"),
              (std::vector<std::string>{"bin", "halvora-release.json", "lib", "libexec", "share"}));
    EXPECT_EQ(testing::permissions(staged()), 0700u);

    // An orderly quit hands the staged copy to the helper, which installs once the application
    // has ended.
    const qint64 pid = app.processId();
    EXPECT_EQ(quit(), 0) << app.readAll().toStdString();
    EXPECT_TRUE(pendingInstall());
    const QString done = "helper: installed 1.2.0 (202611011200) in " + installed;
    ASSERT_TRUE(within(60, [&] { return logLines().contains(done) && QFileInfo::exists(resultFile()); }))
        << logLines().join('\n').toStdString();
    EXPECT_EQ(installOrder(logLines()),
              QStringList({"staged 1.2.0 (202611011200)",
                           "installing 1.2.0 (202611011200) over 1.1.0 (202610010000)",
                           QString("helper: waiting for Halvora (%1) to quit").arg(pid)}) +
                  swapped() + QStringList{done});
    EXPECT_EQ(identityAt(installed), kNewBuild);
    EXPECT_EQ(placesIn(installed), kPlaces);
    EXPECT_EQ(testing::readFile(InstallTree::program(installed)), testing::readFile(zelvar::testing::halvora_executable()));
    const auto result = UpdateInstaller::Result::decode(testing::readFile(resultFile()).toStdString());
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok);

    // The next launch, now 1.2.0, reports the install once: the record and the result file are
    // gone, and nothing is staged any more.
    launch(installed, "3600", true);
    ASSERT_TRUE(app.waitForFinished(60000));
    EXPECT_EQ(app.exitCode(), 0) << app.readAll().toStdString();
    EXPECT_FALSE(pendingInstall());
    EXPECT_FALSE(QFileInfo::exists(resultFile()));
    EXPECT_FALSE(QFileInfo::exists(staged()));
    EXPECT_EQ(logLines().size(), 8);
}

TEST_F(UpdateApplication, AHostThatAnswersBadlyLeavesNothingStaged) {
    ASSERT_FALSE(installed.isEmpty());
    for (const BadAnswer& c : badAnswers(release)) {
        SCOPED_TRACE(c.name);
        serveRelease();
        host.answer(c.path, c.answer);
        QFile::remove(log());
        launch(installed, "0");
        ASSERT_TRUE(within(60, [&] { return !logLines().isEmpty(); })) << app.readAll().toStdString();
        EXPECT_EQ(quit(), 0) << app.readAll().toStdString();
        EXPECT_EQ(logLines(), QStringList{c.line});
        EXPECT_FALSE(QFileInfo::exists(staged()));
        EXPECT_FALSE(pendingInstall());
    }
}

// The updates log as the application writes it: a pipe, folder or link planted there neither holds
// the application nor is written through, and control characters from a manifest come out
// escaped. Each run waits until the refused check has stored its time, which comes just before
// its log line, so the quit is asked for after the line was tried.
TEST_F(UpdateApplication, WhatIsPlantedAtTheUpdateLogNeitherHoldsItNorIsWrittenThrough) {
    ASSERT_FALSE(installed.isEmpty());
    const QString hostile = QString::fromUtf8("Tolvena\x1b[2J\x07\0!", 14);
    UpdateManifest other = release.manifest;
    other.app = hostile;
    other.notes = {hostile};
    host.answer(kManifestPath, {200, QByteArray::fromStdString(other.encode()), std::nullopt});
    const auto checked = [&] {
        QDirIterator files(path("config"), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext())
            if (testing::readFile(files.next()).contains("updates.lastCheck")) return true;
        return false;
    };
    const auto run = [&] {
        QDir(path("config")).removeRecursively();
        launch(installed, "0");
        EXPECT_TRUE(within(60, checked)) << app.readAll().toStdString();
        EXPECT_EQ(quit(), 0);
    };

    for (const testing::Planted& planted : testing::plantedItems()) {
        SCOPED_TRACE(planted.name);
        QDir().mkpath(path("state/Halvora"));
        const QString victim = path("victim.json");
        ASSERT_TRUE(testing::plant(planted, log(), victim));
        run();
        EXPECT_TRUE(testing::stillPlanted(planted, log(), victim));
        QFile::remove(log());
        QDir(log()).removeRecursively();
    }

    run();
    const QByteArray written = testing::readFile(log());
    EXPECT_EQ(logLines(), QStringList{"check failed: The release information on " + UpdateConfig::hostName() +
                                      QString::fromUtf8(" is for \u201cTolvena\\x1B[2J\\x07\\x00!\u201d, not Halvora.")});
    for (const char c : written) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

}  // namespace
}  // namespace halvora::update_endtoend_test
