// SPDX-License-Identifier: GPL-3.0-or-later
// The entry point's choice of mode, its texts, the path query's answer, the display rule and the
// bundle identity.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "UpdaterModes/EntryPointUpdater.hpp"
#include "Entry/EntryPoint.hpp"
#include "Shell/HalvoraApp.hpp"
#include "Model/AppPaths.hpp"
#include "app_tests/shell_support.hpp"
#include "app_tests/stores_support.hpp"

namespace halvora::shell_entry_test {
namespace {

using Main::Mode;
using testing::ScopedEnv;

// A program without the updater (a package's), for the length of a scope.
struct WithoutTheUpdater {
    const Main::UpdaterCommand* previous = Main::setUpdaterCommand(nullptr);
    ~WithoutTheUpdater() { Main::setUpdaterCommand(previous); }
};

TEST(Entry, ChoosesTheModeFromWholeExactArguments) {
    Main::plugInTheUpdater();
    struct Case {
        QStringList arguments;
        Mode mode;
        QStringList passed;
    };
    const QString program = QStringLiteral("/opt/Halvora.app/Contents/MacOS/Halvora");
    const Case cases[] = {
        {{program}, Mode::application, {}},
        {{program, "--paths"}, Mode::paths, {}},
        {{program, "--self-test"}, Mode::selfTest, {}},
        {{program, "--help"}, Mode::help, {}},
        {{program, "-h"}, Mode::help, {}},
        {{program, "--version"}, Mode::version, {}},
        {{program, "--install-update", "--pid", "12"}, Mode::installHelper, {"--install-update", "--pid", "12"}},
        // The helper wins wherever it stands; what comes before it is neither passed on nor acted on.
        {{program, "--paths", "--install-update", "--pid", "7"},
         Mode::installHelper,
         {"--install-update", "--pid", "7"}},
        {{program, "--bogus", "--install-update"}, Mode::installHelper, {"--install-update"}},
        {{program, "--install-update", "--self-test", "--paths"},
         Mode::installHelper,
         {"--install-update", "--self-test", "--paths"}},
        // A second "--install-update" is an ordinary argument of the first.
        {{program, "--install-update", "--x", "--install-update"},
         Mode::installHelper,
         {"--install-update", "--x", "--install-update"}},
        {{"--install-update", "a"}, Mode::installHelper, {"--install-update", "a"}},
        // The metrics mode reads its own options (every argument) and refuses the other modes' words;
        // only the install helper goes before it.
        {{program, "--record", "--metrics", "--output", "x.prom"},
         Mode::metrics,
         {program, "--record", "--metrics", "--output", "x.prom"}},
        {{program, "--self-test", "--metrics"}, Mode::metrics, {program, "--self-test", "--metrics"}},
        {{program, "--metrics", "--install-update"}, Mode::installHelper, {"--install-update"}},
        {{program, "--Metrics", "--metrics=1"}, Mode::wrongOption, {"--Metrics"}},
        // A drive's own self-test reads its own arguments too; it is another mode than --self-test.
        {{program, "--drive-self-test", "sda", "short"},
         Mode::driveSelfTest,
         {program, "--drive-self-test", "sda", "short"}},
        {{program, "--self-test", "--drive-self-test", "--wake"},
         Mode::driveSelfTest,
         {program, "--self-test", "--drive-self-test", "--wake"}},
        {{program, "--drive-self-test", "sda", "--", "short"},
         Mode::driveSelfTest,
         {program, "--drive-self-test", "sda"}},
        // The usage and the version come before the other modes; the self-test beats the path query.
        {{program, "--paths", "--help"}, Mode::help, {}},
        {{program, "--self-test", "-h", "--version"}, Mode::help, {}},
        {{program, "--paths", "--version"}, Mode::version, {}},
        {{program, "--self-test", "--paths"}, Mode::selfTest, {}},
        {{program, "--paths", "--self-test"}, Mode::selfTest, {}},
        {{program, "--paths", "--paths"}, Mode::paths, {}},
        {{program, "unknown", "--paths"}, Mode::paths, {}},
        // A word of two dashes that is no mode's nor Qt's is wrong, in any mode but the helper's.
        {{program, "--bogus"}, Mode::wrongOption, {"--bogus"}},
        {{program, "--PATHS"}, Mode::wrongOption, {"--PATHS"}},
        {{program, "--Self-Test"}, Mode::wrongOption, {"--Self-Test"}},
        {{program, "--paths=1"}, Mode::wrongOption, {"--paths=1"}},
        {{program, "--self-test", "--install-update=/tmp"}, Mode::wrongOption, {"--install-update=/tmp"}},
        {{program, "--help", "--bogus"}, Mode::wrongOption, {"--bogus"}},
        // Qt's own options, with one dash or two, and their values, go to Qt.
        {{program, "--at-login"}, Mode::application, {}},
        {{program, "--at-login", "--paths"}, Mode::paths, {}},
        {{program, "--platform", "--offscreen"}, Mode::application, {}},
        {{program, "-platform", "offscreen", "--style", "Fusion"}, Mode::application, {}},
        {{program, "--style=Fusion", "--reverse", "--qmljsdebugger=port:1"}, Mode::application, {}},
        {{program, "--style=Fusion", "--offscreen"}, Mode::wrongOption, {"--offscreen"}},
        {{program, "--display", ":1", "--paths"}, Mode::paths, {}},
        // One dash on one of our words, or on a version's usual letters, is wrong too, even before
        // the helper's word; Qt's own (and their values) and other words of one dash go to Qt.
        {{program, "-paths"}, Mode::wrongOption, {"-paths"}},
        {{program, "-self-test"}, Mode::wrongOption, {"-self-test"}},
        {{program, "-install-update"}, Mode::wrongOption, {"-install-update"}},
        {{program, "-help"}, Mode::wrongOption, {"-help"}},
        {{program, "-version"}, Mode::wrongOption, {"-version"}},
        {{program, "-help=all"}, Mode::wrongOption, {"-help=all"}},
        {{program, "-v"}, Mode::wrongOption, {"-v"}},
        {{program, "-V"}, Mode::wrongOption, {"-V"}},
        {{program, "-?"}, Mode::wrongOption, {"-?"}},
        {{program, "--paths", "-version"}, Mode::wrongOption, {"-version"}},
        {{program, "-style", "-version"}, Mode::application, {}},
        {{program, "-reverse", "-x", "-"}, Mode::application, {}},
        {{program, " --paths"}, Mode::application, {}},
        // "--" ends the options: nothing after it is a mode, a wrong option or the helper's.
        {{program, "--paths", "--"}, Mode::paths, {}},
        {{program, "--", "--paths"}, Mode::application, {}},
        {{program, "--", "--bogus", "-v"}, Mode::application, {}},
        {{program, "--", "--install-update", "--pid", "1"}, Mode::application, {}},
        {{program, "--metrics", "--", "--record"}, Mode::metrics, {program, "--metrics"}},
        {{program, "--install-update", "--pid", "1", "--", "x"},
         Mode::installHelper,
         {"--install-update", "--pid", "1"}},
        // --verbose goes with every mode and is no mode's argument; the install helper's words are its own.
        {{program, "--verbose"}, Mode::application, {}},
        {{program, "--verbose", "--paths"}, Mode::paths, {}},
        {{program, "--metrics", "--verbose", "--record"}, Mode::metrics, {program, "--metrics", "--record"}},
        {{program, "--drive-self-test", "sda", "short", "--verbose"},
         Mode::driveSelfTest,
         {program, "--drive-self-test", "sda", "short"}},
        {{program, "--verbose", "--install-update", "--verbose"},
         Mode::installHelper,
         {"--install-update", "--verbose"}},
        {{program, "-verbose"}, Mode::application, {}},
        {{program, "--verbose=1"}, Mode::wrongOption, {"--verbose=1"}},
        {{}, Mode::application, {}},
    };
    for (const Case& c : cases) {
        const Main::Choice choice = Main::choose(c.arguments);
        EXPECT_EQ(choice.mode, c.mode) << c.arguments.join(' ');
        EXPECT_EQ(choice.arguments, c.passed) << c.arguments.join(' ');
    }
}

// A program without the updater knows no install helper: its word is a wrong option like any other.
TEST(Entry, WithoutTheUpdaterItsHelpersWordIsNoMode) {
    Main::plugInTheUpdater();
    const WithoutTheUpdater none;
    const QString program = QStringLiteral("halvora");
    const struct {
        QStringList arguments;
        Mode mode;
    } cases[] = {
        {{program, "--install-update", "--pid", "12"}, Mode::wrongOption},
        {{program, "--paths", "--install-update"}, Mode::wrongOption},
        {{program, "--metrics", "--install-update"}, Mode::metrics},
        {{program, "-install-update"}, Mode::application},
        {{program, "--", "--install-update"}, Mode::application},
    };
    for (const auto& c : cases) EXPECT_EQ(Main::choose(c.arguments).mode, c.mode) << c.arguments.join(' ');
}

TEST(Entry, ALoginStartIsToldByItsOption) {
    EXPECT_TRUE(Main::startedAtLogin({"halvora", "--at-login"}));
    EXPECT_TRUE(Main::startedAtLogin({"halvora", "-style", "Fusion", "--at-login"}));
    EXPECT_FALSE(Main::startedAtLogin({"halvora"}));
    EXPECT_FALSE(Main::startedAtLogin({"--at-login"})) << "the program's own path is no option";
    EXPECT_FALSE(Main::startedAtLogin({"halvora", "--", "--at-login"}));
    EXPECT_TRUE(Main::usage().contains("\n  --at-login "));
}

TEST(Entry, VerboseIsAskedForBeforeTheEndOfTheOptions) {
    EXPECT_TRUE(Main::askedVerbose({"halvora", "--verbose"}));
    EXPECT_TRUE(Main::askedVerbose({"halvora", "--metrics", "--verbose"}));
    EXPECT_FALSE(Main::askedVerbose({"halvora"}));
    EXPECT_FALSE(Main::askedVerbose({"--verbose"})) << "the program's own path is no option";
    EXPECT_FALSE(Main::askedVerbose({"halvora", "--", "--verbose"}));
    const QString usage = Main::usage();
    EXPECT_TRUE(usage.contains("\nOptions of every mode:\n  --verbose ")) << usage.toStdString();
    EXPECT_TRUE(usage.contains("\n  QT_LOGGING_RULES ")) << usage.toStdString();
}

TEST(Entry, UsageListsEveryModeVariableAndStatus) {
    Main::plugInTheUpdater();
    const QString usage = Main::usage();
    EXPECT_TRUE(usage.startsWith("Usage: halvora [MODE]\n")) << usage.toStdString();
    for (const char* word : {"--paths", "--self-test", "--install-update OPTIONS", "-h, --help", "--version",
                             "HALVORA_FIXTURE", "HALVORA_DATA_DIR", "HALVORA_CACHE_DIR", "HALVORA_EXPORT_DIR",
                             "HALVORA_AUTOMATION", "\n  0 ", "\n  1 ", "\n  2 ", "\n  64 "})
        EXPECT_TRUE(usage.contains(QLatin1String(word))) << word;
    EXPECT_TRUE(usage.contains(QLatin1String("--drive-self-test DRIVE short|extended|abort [--wake]")));
    // (Read across the lines the column wraps.)
    EXPECT_TRUE(usage.simplified().contains(QLatin1String("done: the window was closed, the checks passed, the "
                                                          "update is in place, the drive took the self-test command")))
        << usage.toStdString();
    // A program without the updater (a package's, which apt updates) says nothing of updates.
    {
        const WithoutTheUpdater none;
        const QString packaged = Main::usage();
        EXPECT_FALSE(packaged.contains(QLatin1String("updat"), Qt::CaseInsensitive)) << packaged.toStdString();
        EXPECT_FALSE(packaged.contains(QLatin1String("\n  64 ")));
        EXPECT_TRUE(packaged.contains(QLatin1String("--drive-self-test")));
        EXPECT_TRUE(packaged.simplified().contains(QLatin1String("done: the window was closed, the checks passed, "
                                                                 "the drive took the self-test command")))
            << packaged.toStdString();
        EXPECT_EQ(Main::noDisplayLine("why"),
                  "halvora: no display to open the window on (why); --self-test, --paths, --metrics and "
                  "--drive-self-test need none");
    }
    // The summaries line up in one column, and no line runs past a terminal's 80 columns.
    for (const QString& line : usage.split(u'\n')) EXPECT_LE(line.size(), 80) << line.toStdString();
    const QStringList lines = usage.split(u'\n');
    const auto startOf = [&](const QString& summary) {
        for (const QString& line : lines)
            if (line.contains(summary)) return line.indexOf(summary);
        return qsizetype(-1);
    };
    EXPECT_GT(startOf("print this help"), 0);
    EXPECT_EQ(startOf("print this help"), startOf("print the version and build"));
    EXPECT_EQ(startOf("print this help"), startOf("print every drive's health"));
    EXPECT_EQ(startOf("print this help"), startOf("\"demo\" (a recorded Mac)"));

    EXPECT_EQ(Main::wrongOptionText("--bogus"),
              "halvora: unknown option '--bogus'\nTry 'halvora --help' for the modes and options.");
    EXPECT_EQ(Main::noDisplayLine("why"),
              "halvora: no display to open the window on (why); --self-test, --paths, --metrics, --drive-self-test and "
              "--install-update need none");
}

// The data folder is the account's, in its home from the account database, whatever HOME says;
// only an account the database gives no home goes by HOME, and without either none can be told.
TEST(Entry, PathsNamesTheDataFolderWithoutMakingIt) {
    QTemporaryDir root, accounts;
    const QString home = root.filePath("home");
    const QString withHome = accounts.filePath("with"), without = accounts.filePath("without");
    testing::writeAll(withHome, "me:x:" + QByteArray::number(::geteuid()) + ":0::" + home.toUtf8() + ":/bin/sh\n");
    testing::writeAll(without, "other:x:" + QByteArray::number(::geteuid() + 1) + ":0::/home/other:/bin/sh\n");
    struct Case {
        const char* what;
        bool account;  // the database gives the account `home`
        std::optional<QByteArray> data, xdg, home;
        bool ok;
        QString line;
    };
    const QString missing = "halvora: can't tell where the data folder is: the account has no home folder and HOME is not "
                            "set (nor XDG_DATA_HOME or HALVORA_DATA_DIR)";
    const Case cases[] = {
        {"given", true, root.filePath("given/data").toUtf8(), std::nullopt, home.toUtf8(), true,
         "data: " + root.filePath("given/data")},
        {"xdg", true, std::nullopt, (home + "/xdg").toUtf8(), std::nullopt, true, "data: " + home + "/xdg/Halvora"},
        {"home", true, std::nullopt, std::nullopt, home.toUtf8(), true, "data: " + home + "/.local/share/Halvora"},
        {"HOME elsewhere", true, std::nullopt, std::nullopt, root.filePath("elsewhere").toUtf8(), true,
         "data: " + home + "/.local/share/Halvora"},
        {"no HOME", true, std::nullopt, std::nullopt, std::nullopt, true, "data: " + home + "/.local/share/Halvora"},
        {"no account home", false, std::nullopt, std::nullopt, root.filePath("elsewhere").toUtf8(), true,
         "data: " + root.filePath("elsewhere/.local/share/Halvora")},
        {"given without home", false, root.filePath("given/data").toUtf8(), std::nullopt, std::nullopt, true,
         "data: " + root.filePath("given/data")},
        {"no home", false, std::nullopt, std::nullopt, std::nullopt, false, missing},
        {"empty home, relative xdg", false, std::nullopt, QByteArray("xdg"), QByteArray(), false, missing},
    };
    for (const Case& c : cases) {
        const auto before = AppPaths::setAccountSources({QFile::encodeName(c.account ? withHome : without).toStdString()});
        ScopedEnv data("HALVORA_DATA_DIR", c.data);
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv h("HOME", c.home);
        const Main::PathsAnswer answer = Main::paths();
        AppPaths::setAccountSources(before);
        EXPECT_EQ(answer.ok, c.ok) << c.what;
        EXPECT_EQ(answer.line, c.line) << c.what;
    }
    EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
}

TEST(Entry, DisplayIsAnyOfTheWaysToReachOne) {
    struct Case {
        std::optional<QByteArray> display, wayland, platform;
        QStringList arguments;
        bool has;
    };
    const QString program = QStringLiteral("halvora");
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, {program}, false},
        {QByteArray(), QByteArray(), QByteArray(), {program}, false},
        {QByteArray(":0"), std::nullopt, std::nullopt, {program}, true},
        {std::nullopt, QByteArray("wayland-0"), std::nullopt, {program}, true},
        {std::nullopt, std::nullopt, QByteArray("offscreen"), {program}, true},
        {std::nullopt, std::nullopt, std::nullopt, {program, "-platform", "offscreen"}, true},
        {std::nullopt, std::nullopt, std::nullopt, {program, "--platform", "vnc"}, true},
        {std::nullopt, std::nullopt, std::nullopt, {program, "offscreen"}, false},
    };
    for (const Case& c : cases) {
        ScopedEnv display("DISPLAY", c.display);
        ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        ScopedEnv platform("QT_QPA_PLATFORM", c.platform);
        EXPECT_EQ(Main::hasDisplay(c.arguments), c.has) << c.arguments.join(' ').toStdString();
    }
}

TEST(AppInstallTest, TheLayoutIsTheProgramInBinWithItsLibrariesBeside) {
    QTemporaryDir root;
    const QString r = root.path();
    for (const char* folder : {"usr/bin", "usr/lib/halvora", "bare/bin", "other/libexec", "other/lib/halvora"})
        QDir().mkpath(r + "/" + folder);
    const struct {
        QString program;
        std::optional<QString> prefix;
    } cases[] = {
        {r + "/usr/bin/halvora", r + "/usr"},
        {r + "/bare/bin/halvora", std::nullopt},       // no lib/halvora beside bin
        {r + "/other/libexec/halvora", std::nullopt},  // not in a bin folder
    };
    for (const auto& c : cases) {
        const auto install = AppInstall::at(c.program);
        ASSERT_EQ(install.has_value(), c.prefix.has_value()) << c.program.toStdString();
        if (install) {
            EXPECT_EQ(install->prefix, *c.prefix);
            EXPECT_EQ(install->program(), *c.prefix + "/bin/halvora");
            EXPECT_EQ(install->iconFolder(), *c.prefix + "/share/icons/hicolor");
        }
    }
    {
        testing::OwnInstall own(r + "/own");
        EXPECT_TRUE(AppInstall::inLayout());
        EXPECT_EQ(AppInstall::current()->prefix, r + "/own");
    }
    // The test program itself runs outside the layout.
    EXPECT_FALSE(AppInstall::inLayout());
}

}  // namespace
}  // namespace halvora::shell_entry_test
