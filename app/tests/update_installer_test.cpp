// SPDX-License-Identifier: GPL-3.0-or-later
// Putting a new version in place: the swap, the move to the canonical name, refusals that leave
// the installed copy as it was, the old copy's readable name, the helper's command line, its
// result file and the update log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "App/SelfTest+Updates.hpp"
#include "Model/AppPaths.hpp"
#include "Update/UpdateInstaller.hpp"
#include "update_fixtures.hpp"

namespace halvora::update_installer_test {
namespace {

using testing::entries;
using Strings = std::vector<std::string>;

std::optional<std::int64_t> buildAt(const QString& app) {
    const auto id = InstalledApp::at(app);
    return id ? std::optional(id->build) : std::nullopt;
}

class Installing : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString apps = root.filePath("Applications");
    QString staged = SelfTest::fakeApp(root.filePath("staged"), 200, "1.1.0", "com.kestrune.halvora");
    QStringList disposed;
    QStringList logged;

    QString installed(const char* name, std::int64_t build = 100, const char* version = "1.0.0",
                      const char* identifier = "com.kestrune.halvora") {
        const QString made = SelfTest::fakeApp(root.filePath("made"), build, version, identifier);
        const QString at = apps + '/' + name;
        QDir().mkpath(apps);
        QFile::rename(made, at);
        return at;
    }
    std::variant<QString, QString> install(const QString& source, const QString& target,
                                           std::optional<QString> destination = std::nullopt) {
        try {
            return std::variant<QString, QString>(std::in_place_index<0>, UpdateInstaller::install(
                source, target, destination,
                [&](const QString& old) {
                    disposed << old;
                    QDir(old).removeRecursively();
                },
                true, [&](const QString& line) { logged << line; }));
        } catch (const std::exception& e) {
            return std::variant<QString, QString>(std::in_place_index<1>, describe(e));
        }
    }
};

TEST_F(Installing, SwapsInPlaceAndHandsOverTheOldCopy) {
    const QString target = installed("Halvora.app");
    const auto result = install(staged, target);
    ASSERT_EQ(result.index(), 0u) << std::get<1>(result).toStdString();
    EXPECT_EQ(std::get<0>(result), target);
    EXPECT_EQ(buildAt(target), 200);
    EXPECT_EQ(logged, QStringList{"swapped Halvora.app in place"});
    ASSERT_EQ(disposed.size(), 1);
    EXPECT_EQ(disposed[0], apps + "/.Halvora-incoming-" + QString::number(::getpid()) + ".app");
    EXPECT_EQ(entries(apps), Strings{"Halvora.app"});
    EXPECT_EQ(buildAt(staged), 200);  // the source stays
}

TEST_F(Installing, ARenamedCopyIsReplacedByTheCanonicalName) {
    const QString target = installed("My Halvora.app");
    EXPECT_EQ(UpdateInstaller::destination(target), apps + "/Halvora.app");
    const auto result = install(staged, target, UpdateInstaller::destination(target));
    ASSERT_EQ(result.index(), 0u) << std::get<1>(result).toStdString();
    EXPECT_EQ(std::get<0>(result), apps + "/Halvora.app");
    EXPECT_EQ(logged, QStringList{"installed as Halvora.app"});
    EXPECT_EQ(disposed, QStringList{target});
    EXPECT_EQ(entries(apps), Strings{"Halvora.app"});
    EXPECT_EQ(buildAt(apps + "/Halvora.app"), 200);
}

TEST_F(Installing, ARenamedCopyBesideTheCanonicalNameIsReplacedWhereItStands) {
    const QString target = installed("Old.app");
    installed("Halvora.app", 50);
    EXPECT_EQ(UpdateInstaller::destination(target), target);
    ASSERT_EQ(install(staged, target, UpdateInstaller::destination(target)).index(), 0u);
    EXPECT_EQ(buildAt(target), 200);
    EXPECT_EQ(buildAt(apps + "/Halvora.app"), 50);
}

TEST_F(Installing, RefusalsLeaveTheInstalledCopyAndNoWorkingCopy) {
    const QString target = installed("Halvora.app");
    const QString stranger = SelfTest::fakeApp(root.filePath("stranger"), 300, "9.0.0", "local.tolvena");
    const auto refused = [&](const QString& source, const QString& at, std::optional<QString> destination = std::nullopt) {
        const auto result = install(source, at, destination);
        return result.index() == 1 ? std::get<1>(result) : QStringLiteral("(installed)");
    };
    EXPECT_EQ(refused(stranger, target), "The update isn't Halvora.");
    EXPECT_EQ(refused(root.filePath("nothing.app"), target), "The update isn't Halvora.");
    QFile::link(staged, root.filePath("staged-link.app"));
    EXPECT_EQ(refused(root.filePath("staged-link.app"), target), "The update isn't Halvora.");

    // Whatever is at the target when the swap comes must be Halvora.
    const QString other = installed("Other.app", 100, "1.0.0", "org.example.other");
    EXPECT_EQ(refused(staged, other), "The app to replace (" + other + ") isn't Halvora, so it was left unchanged.");
    const QString linkTarget = apps + "/Linked.app";
    QFile::link(target, linkTarget);
    EXPECT_EQ(refused(staged, linkTarget),
              "The app to replace (" + linkTarget + ") isn't Halvora, so it was left unchanged.");

    // Moving onto a name that is taken.
    EXPECT_EQ(refused(staged, apps + "/Gone.app", target),
              "The new version couldn't be put in place (File exists). The previous version is unchanged.");

    // The copy can't be made.
    const QString noFolder = root.filePath("missing/Halvora.app");
    const QString copyFailed = refused(staged, noFolder);
    EXPECT_TRUE(copyFailed.startsWith("The new version couldn't be copied to " + root.filePath("missing") + ": ")) << copyFailed.toStdString();

    EXPECT_EQ(buildAt(target), 100);
    EXPECT_EQ(buildAt(other), 100);
    EXPECT_TRUE(disposed.isEmpty());
    EXPECT_EQ(entries(apps), (Strings{"Halvora.app", "Linked.app", "Other.app"}));
}

TEST_F(Installing, TheOldCopyGetsAReadableName) {
    const QString target = installed("My Halvora.app");
    const QString old = installed(".My Halvora-incoming-1.app", 100, "1.0.0");
    EXPECT_EQ(UpdateInstaller::visibleName(old, target), apps + "/My Halvora 1.0.0.app");
    const QString again = installed(".My Halvora-incoming-2.app", 100, "1.0.0");
    EXPECT_EQ(UpdateInstaller::visibleName(again, target), again);  // that name is taken
    const QString unreadable = apps + "/.x.app";
    QDir().mkpath(unreadable);
    EXPECT_EQ(UpdateInstaller::visibleName(unreadable, target), apps + "/My Halvora previous.app");
    const QString sneaky = installed(".sneaky.app", 100, "1.0.0-a/../../escape");
    EXPECT_EQ(UpdateInstaller::visibleName(sneaky, apps + "/Halvora.app"), apps + "/Halvora previous.app");
}

TEST_F(Installing, LeftoversOfAnInterruptedInstallGoToTheTrash) {
    const QString app = installed("My Halvora.app");
    for (const char* name : {".My Halvora-incoming-12.app", ".Halvora-previous-9.app", ".Other-incoming-1.app", "Halvora-incoming-3.app"})
        QDir().mkpath(apps + '/' + name);
    UpdateInstaller::removeLeftovers(app);
    EXPECT_EQ(entries(apps), (Strings{".Other-incoming-1.app", "Halvora-incoming-3.app", "My Halvora.app"}));
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files";
    EXPECT_TRUE(QFileInfo::exists(trash + "/.My Halvora-incoming-12.app"));
    EXPECT_TRUE(QFileInfo::exists(trash + "/.Halvora-previous-9.app"));
}

TEST(UpdateInstaller, SystemErrorsInWords) {
    const QString appManagement =
        "Linux didn't let Halvora replace itself in /opt/apps: its permissions don't let your user write there. "
        "Install the new version as the user who installed this one, or download it from " +
        UpdateConfig::hostName() + ".";
    EXPECT_EQ(UpdateInstaller::posixErrorText(EACCES, "/opt/apps"), appManagement);
    EXPECT_EQ(UpdateInstaller::posixErrorText(EPERM, "/opt/apps"), appManagement);
    EXPECT_EQ(UpdateInstaller::posixErrorText(EXDEV, "/opt/apps"),
              "The new version couldn't be put in place (Invalid cross-device link). The previous version is unchanged.");
}

TEST(UpdateInstallerOptions, ParsingTheCommandLine) {
    using O = UpdateInstaller::Options;
    const QString cwd = QDir::currentPath();
    const auto parse = [](QStringList words) { return O::parse(words); };
    EXPECT_FALSE(parse({"--install-update", "--source", "/a", "--target", "/b"}));
    for (const char* pid : {"0", "-4", "abc", " 5", "2147483648", ""})
        EXPECT_FALSE(parse({"--pid", pid, "--source", "/a", "--target", "/b"})) << pid;
    EXPECT_FALSE(parse({"--pid", "5", "--source", "/a"}));
    EXPECT_FALSE(parse({"--pid", "5", "--source", "", "--target", "/b"}));
    EXPECT_FALSE(parse({"--pid", "5", "--source", "/a", "--target"}));

    const auto o = parse({"--install-update", "--pid", "+7", "--source", "/a/./x/../b", "--target", "rel/H.app",
                          "--trash", "/t1", "--unknown", "--trash", "/t2", "--pid", "9", "--relaunch", "--trash"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->pid, 9);
    EXPECT_EQ(o->source, "/a/b");
    EXPECT_EQ(o->target, cwd + "/rel/H.app");
    EXPECT_EQ(o->trash, (QStringList{"/t1", "/t2"}));
    EXPECT_FALSE(o->eject);
    EXPECT_TRUE(o->relaunch);
    EXPECT_FALSE(o->credentialsOnStdin);
    EXPECT_EQ(o->log, AppPaths::caches() + "/halvora-update.log");
    EXPECT_EQ(o->result, AppPaths::caches() + "/halvora-update-result.json");
    EXPECT_EQ(O::parse(o->arguments()), o);
    EXPECT_EQ(o->arguments(), (QStringList{"--install-update", "--pid", "9", "--source", "/a/b", "--target",
                                           cwd + "/rel/H.app", "--trash", "/t1", "--trash", "/t2", "--relaunch", "--log",
                                           o->log, "--result", o->result}));
}

TEST(UpdateInstallerResult, TheResultFile) {
    using R = UpdateInstaller::Result;
    EXPECT_EQ(R({true, std::nullopt, "1.1.0 (200)"}).json(), R"j({"ok":true,"installed":"1.1.0 (200)"})j");
    EXPECT_EQ(R({false, "No.", std::nullopt}).json(), R"({"ok":false,"message":"No."})");
    EXPECT_EQ(R::decode(R"({"installed":"x","ok":true,"more":1})"), R({true, std::nullopt, "x"}));
    EXPECT_EQ(R::decode(R"({"ok":false,"message":3})"), R({false, std::nullopt, std::nullopt}));
    EXPECT_FALSE(R::decode(R"({"ok":"true"})"));
    EXPECT_FALSE(R::decode(R"({"message":"x"})"));
    EXPECT_FALSE(R::decode("ok"));
}

TEST(UpdateLog, AppendsOneStampedLinePerCall) {
    QTemporaryDir root;
    const QString log = root.filePath("Logs/Halvora/updates.log");
    UpdateInstaller::appendLog("first", log);
    UpdateInstaller::appendLog("forged\nline\r\u2028end", log);
    const QStringList lines = QString::fromUtf8(testing::readFile(log)).split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[2], "");
    const QRegularExpression stamped("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ (.*)$");
    EXPECT_EQ(stamped.match(lines[0]).captured(1), "first");
    EXPECT_EQ(stamped.match(lines[1]).captured(1), "forged line  end");
    EXPECT_EQ(testing::permissions(log), 0600u);
}

TEST(UpdateLog, ControlCharactersFromOutsideAreWrittenEscaped) {
    const struct {
        QString line;
        const char* logged;
    } cases[] = {
        {QString::fromUtf8("\x1b[31mred\x07", 9), "\\x1B[31mred\\x07"},
        {QString::fromUtf8("nul\0end", 7), "nul\\x00end"},
        {QString::fromUtf8("del\x7f c1\xc2\x9b tab\tkept"), "del\\x7F c1\\x9B tab\tkept"},
        {QString::fromUtf8("broken\nline"), "broken line"},
        {QString::fromUtf8("Halvora 1.2.0 \xe2\x80\x9cok\xe2\x80\x9d"), "Halvora 1.2.0 \xe2\x80\x9cok\xe2\x80\x9d"},
        // Invisible format characters: a right-to-left override, a zero-width space, a soft hyphen,
        // a tag character beyond the first plane.
        {QString::fromUtf8("Halvora \xe2\x80\xae"
                           "3.2.1\xe2\x80\x8b is\xc2\xadready\xf3\xa0\x80\x81"),
         "Halvora \\u202E3.2.1\\u200B is\\u00ADready\\U000E0001"},
    };
    for (const auto& c : cases) EXPECT_EQ(UpdateInstaller::logText(c.line), QString::fromUtf8(c.logged)) << c.logged;
}

TEST(UpdateLog, NeverWritesThroughALink) {
    QTemporaryDir root;
    const QString victim = root.filePath("victim");
    testing::writeFile(victim, "keep");
    QFile::link(victim, root.filePath("updates.log"));
    UpdateInstaller::appendLog("line", root.filePath("updates.log"));
    EXPECT_EQ(testing::readFile(victim), "keep");
}

}  // namespace
}  // namespace halvora::update_installer_test
