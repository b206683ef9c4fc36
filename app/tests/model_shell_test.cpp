// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "Model/AutomationSwitch.hpp"
#include "Model/Levels.hpp"
#include "Model/WindowOpener.hpp"
#include "app_tests/model_support.hpp"

namespace halvora::model_shell_test {
namespace {

using testing::ScopedEnv;

// Checks how the main window is opened or brought forward, how automation is switched on, and how
// level and cause words convert, using a fake window host. The host appends what it is asked to do
// to one log, so a test compares both the steps and their order. The fixture installs this host
// and an open action that writes to the same log. It removes both afterwards, since they are held
// in shared state that outlives a single test.
class RecordingHost : public WindowHost {
public:
    void activateApplication() override { log.push_back("activate"); }
    std::vector<QString> windowIdentifiers() override { return windows; }
    // at() throws for an index outside the list, so a wrong index fails the test instead of
    // logging a made-up window.
    void bringToFront(std::size_t index) override { log.push_back("front " + windows.at(index)); }

    std::vector<QString> windows;
    std::vector<QString> log;
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainWindow::setHost(host);
        WindowOpener::shared().open = [this] { host->log.push_back("open"); };
    }
    void TearDown() override {
        MainWindow::setHost(nullptr);
        // The action captures the fixture, so it must be cleared before the fixture is destroyed.
        WindowOpener::shared().open = nullptr;
    }
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
};

TEST_F(MainWindowTest, FrontsTheFirstWindowWhoseIdentifierBeginsWithMain) {
    // The match is by prefix and in list order: index 2 wins although index 3 is exactly "main",
    // and the empty identifier is passed over.
    host->windows = {"help", "", "main-AppWindow-1", "main"};
    MainWindow::open();
    EXPECT_EQ(host->log, (std::vector<QString>{"activate", "front main-AppWindow-1"}));
}

TEST_F(MainWindowTest, ReopensThroughTheInstalledActionWhenClosed) {
    host->windows = {"help", "settings"};
    MainWindow::open();
    EXPECT_EQ(host->log, (std::vector<QString>{"activate", "open"}));
}

TEST_F(MainWindowTest, DoesNothingMoreWithoutAnAction) {
    // Undoes what SetUp installed. The window list is empty as well, so activation is the one step
    // left.
    WindowOpener::shared().open = nullptr;
    MainWindow::open();
    EXPECT_EQ(host->log, (std::vector<QString>{"activate"}));
}

TEST(Automation, PresenceOfTheVariableIsTheSwitch) {
    {
        ScopedEnv off("HALVORA_AUTOMATION", std::nullopt);
        EXPECT_FALSE(Automation::isActive());
    }
    {
        // A variable set to nothing still counts as on; the value isn't consulted.
        ScopedEnv empty("HALVORA_AUTOMATION", QByteArray(""));
        EXPECT_TRUE(Automation::isActive());
    }
    ScopedEnv script("HALVORA_AUTOMATION", QByteArray("/tmp/script.txt"));
    EXPECT_TRUE(Automation::isActive());
}

TEST(Levels, RanksAndRawValues) {
    EXPECT_TRUE(lower(VerdictLevel::noData, VerdictLevel::good));
    EXPECT_TRUE(lower(VerdictLevel::good, VerdictLevel::watch));
    EXPECT_TRUE(lower(VerdictLevel::watch, VerdictLevel::replaceSoon));
    // The comparison is strict, so a level isn't lower than itself.
    EXPECT_FALSE(lower(VerdictLevel::watch, VerdictLevel::watch));
    for (const auto level : allVerdictLevels) EXPECT_EQ(verdictLevel(rawValue(level)), level);
    EXPECT_EQ(rawValue(VerdictLevel::replaceSoon), "replaceSoon");
    // Parsing wants the exact raw value: neither snake case nor another capital is accepted.
    EXPECT_EQ(verdictLevel("replace_soon"), std::nullopt);
    EXPECT_EQ(verdictLevel("Good"), std::nullopt);
}

TEST(Levels, EngineVerdictWords) {
    using zelvar::verdict::Verdict;
    // Unknown becomes noData, which ranks below good, so an undecided verdict doesn't read as a
    // warning.
    const std::pair<Verdict, VerdictLevel> cases[] = {{Verdict::Good, VerdictLevel::good},
                                                      {Verdict::Watch, VerdictLevel::watch},
                                                      {Verdict::ReplaceSoon, VerdictLevel::replaceSoon},
                                                      {Verdict::Unknown, VerdictLevel::noData}};
    for (const auto& [verdict, level] : cases)
        EXPECT_EQ(verdictLevelFromEngine(verdict), level) << zelvar::verdict::name(verdict);
}

TEST(Levels, NotificationCauses) {
    for (const auto cause : allNotificationCauses) EXPECT_EQ(notificationCause(rawValue(cause)), cause);
    EXPECT_EQ(notificationCause("newErrors"), NotificationCause::newErrors);
    EXPECT_EQ(notificationCause("newerrors"), std::nullopt);
    EXPECT_EQ(notificationCause(""), std::nullopt);
}

}  // namespace
}  // namespace halvora::model_shell_test
