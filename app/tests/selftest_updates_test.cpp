// SPDX-License-Identifier: GPL-3.0-or-later
// The update sections of the self-test hold on this machine, check by check.
#include <gtest/gtest.h>

#include <QStringList>

#include "UpdaterModes/SelfTestUpdates.hpp"
#include "Model/DriveStore.hpp"
#include "Model/TestCenter.hpp"
#include "app_tests/own_drives.hpp"

namespace halvora::SelfTest::selftest_updates_test {
namespace {

// The lines a section writes: one for each check that failed.
struct Recorder {
    QStringList failed;
    // Holds a pointer to this Recorder, so it must not be copied or moved while checks are
    // running.
    Checks checks{[this](const QString& line) { failed << line; }};
};

// Comparing the number passed as well as the failures catches a section that silently skips
// checks. A section that gains or loses one needs its number here changed.
TEST(SelfTestUpdates, EverySectionPasses) {
    const struct {
        const char* section;
        void (*run)(Checks&);
        int checks;
    } sections[] = {
        {"manifest rules", [](Checks& c) { manifestRules(c); }, 18},
        {"verification", [](Checks& c) { verification(c); }, 12},
        {"install", [](Checks& c) { install(c); }, 6},
    };
    // As the self-test mode has it: a test centre with no run.
    Platform::Services platform = Platform::Services::system();
    // The services go to the first member, kept, and the list and checker are then built on that
    // store.
    testing::OwnDrives drivesSet{platform};
    DriveStore& drives = drivesSet.checker;
    TestCenter center{drives, platform};
    // Registers a pointer to a local object, so it has to be cleared before center goes out of
    // scope. The EXPECT checks don't return early, so the clearing call at the end is reached.
    TestCenter::install(&center);
    for (const auto& s : sections) {
        Recorder r;
        s.run(r.checks);
        EXPECT_EQ(r.failed.join(u", ").toStdString(), "") << s.section;
        EXPECT_EQ(r.checks.passed(), s.checks) << s.section;
    }
    TestCenter::install(nullptr);
}

// With a run set for "disk", the install section's restart check depends on the blocker passed in:
// an empty function fails it, and one that returns a reason passes it.
TEST(SelfTestUpdates, AnUnfinishedDriveTestHoldsOnlyWhenTheRestartRuleSeesIt) {
    Platform::Services platform = Platform::Services::system();
    testing::OwnDrives drivesSet{platform};
    DriveStore& drives = drivesSet.checker;
    TestCenter center{drives, platform};
    TestCenter::install(&center);
    TestRun run;
    run.driveKey = "disk";
    center.setRun(run);
    // Runs the section with a fresh Recorder each time, so the two results don't mix.
    const auto restartCheck = [](const std::function<std::optional<QString>()>& blocker) {
        Recorder r;
        install(r.checks, blocker);
        return r.failed;
    };
    EXPECT_EQ(restartCheck({}), QStringList{QStringLiteral("FAILED: restart waits for drive tests")});
    EXPECT_TRUE(restartCheck([] { return QStringLiteral("A drive test is running."); }).isEmpty());
    TestCenter::install(nullptr);
}

}  // namespace
}  // namespace halvora::SelfTest::selftest_updates_test
