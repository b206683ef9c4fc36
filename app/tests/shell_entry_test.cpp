// The entry point's choice of mode, the path query's line and the bundle identity.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "App/EntryPoint.hpp"
#include "App/HalvoraApp.hpp"
#include "shell_support.hpp"
#include "stores_support.hpp"

namespace halvora::shell_entry_test {
namespace {

using Main::Mode;
using testing::ScopedEnv;

TEST(Entry, ChoosesTheModeFromWholeExactArguments) {
    struct Case {
        QStringList arguments;
        Mode mode;
        QStringList helper;
    };
    const QString program = QStringLiteral("/opt/Halvora.app/Contents/MacOS/Halvora");
    const Case cases[] = {
        {{program}, Mode::application, {}},
        {{program, "--paths"}, Mode::paths, {}},
        {{program, "--self-test"}, Mode::selfTest, {}},
        {{program, "--install-update", "--pid", "12"}, Mode::installHelper, {"--install-update", "--pid", "12"}},
        // The helper wins wherever it stands; what comes before it is neither passed on nor acted on.
        {{program, "--paths", "--install-update", "--pid", "7"}, Mode::installHelper, {"--install-update", "--pid", "7"}},
        {{program, "--install-update", "--self-test", "--paths"},
         Mode::installHelper,
         {"--install-update", "--self-test", "--paths"}},
        // A second "--install-update" is an ordinary argument of the first.
        {{program, "--install-update", "--x", "--install-update"},
         Mode::installHelper,
         {"--install-update", "--x", "--install-update"}},
        {{"--install-update", "a"}, Mode::installHelper, {"--install-update", "a"}},
        // The metrics mode reads its own options and refuses the other modes' words; only the install
        // helper goes before it.
        {{program, "--record", "--metrics", "--output", "x.prom"}, Mode::metrics, {}},
        {{program, "--self-test", "--metrics"}, Mode::metrics, {}},
        {{program, "--metrics", "--install-update"}, Mode::installHelper, {"--install-update"}},
        {{program, "--Metrics", "--metrics=1"}, Mode::application, {}},
        // The self-test beats the path query in either order.
        {{program, "--self-test", "--paths"}, Mode::selfTest, {}},
        {{program, "--paths", "--self-test"}, Mode::selfTest, {}},
        {{program, "--paths", "--paths"}, Mode::paths, {}},
        {{program, "unknown", "--paths"}, Mode::paths, {}},
        // Letter case, a value, a single dash or a blank match nothing.
        {{program, "--PATHS"}, Mode::application, {}},
        {{program, "--Self-Test"}, Mode::application, {}},
        {{program, "--paths=1"}, Mode::application, {}},
        {{program, "--self-test=yes"}, Mode::application, {}},
        {{program, "--install-update=/tmp"}, Mode::application, {}},
        {{program, "-paths"}, Mode::application, {}},
        {{program, "-self-test"}, Mode::application, {}},
        {{program, "-install-update"}, Mode::application, {}},
        {{program, " --paths"}, Mode::application, {}},
        {{}, Mode::application, {}},
    };
    for (const Case& c : cases) {
        const Main::Choice choice = Main::choose(c.arguments);
        EXPECT_EQ(choice.mode, c.mode) << c.arguments.join(' ');
        EXPECT_EQ(choice.helperArguments, c.helper) << c.arguments.join(' ');
    }
}

TEST(Entry, PathsLineNamesTheDataFolderAndMakesIt) {
    QTemporaryDir root;
    {
        const QString folder = root.filePath("given/data");
        ScopedEnv data("HALVORA_DATA_DIR", folder.toUtf8());
        EXPECT_EQ(Main::pathsLine(), "data: " + folder);
        EXPECT_TRUE(QFileInfo(folder).isDir());
    }
    ScopedEnv data("HALVORA_DATA_DIR", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", root.filePath("xdg").toUtf8());
    EXPECT_EQ(Main::pathsLine(), "data: " + root.filePath("xdg/Halvora"));
    EXPECT_TRUE(QFileInfo(root.filePath("xdg/Halvora")).isDir());
}

TEST(AppBundleTest, IdentityComesFromTheInfoPlist) {
    QTemporaryDir root;
    {
        testing::NoBundle none;
        EXPECT_FALSE(AppBundle::hasIdentifier());
        EXPECT_FALSE(AppBundle::isApplication());
    }
    {
        testing::OwnBundle own(root.filePath("a"));
        EXPECT_TRUE(AppBundle::hasIdentifier());
        EXPECT_TRUE(AppBundle::isApplication());
    }
    {
        testing::OwnBundle nameless(root.filePath("b"), QString());
        EXPECT_FALSE(AppBundle::hasIdentifier());
        EXPECT_FALSE(AppBundle::isApplication());
    }
    // A bundle folder not named ".app" has an identity but is no application for the login item.
    const QString made = SelfTest::fakeApp(root.filePath("c"), 1, "1.0.0", "com.kestrune.halvora");
    ASSERT_TRUE(QDir().rename(made, root.filePath("c/Halvora")));
    AppBundle::replaceForTesting(Bundle::at(root.filePath("c/Halvora")));
    EXPECT_TRUE(AppBundle::hasIdentifier());
    EXPECT_FALSE(AppBundle::isApplication());
    AppBundle::replaceForTesting(std::nullopt);
    // The test program itself runs outside any bundle.
    EXPECT_FALSE(AppBundle::hasIdentifier());
}

}  // namespace
}  // namespace halvora::shell_entry_test
