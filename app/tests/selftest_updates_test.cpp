// The update sections of the self-test hold on this machine, check by check.
#include <gtest/gtest.h>

#include <QStringList>

#include "App/SelfTest+Updates.hpp"
#include "Model/TestCenter.hpp"

namespace halvora::SelfTest {
namespace {

struct Recorder : CheckSink {
    QStringList passed, failed;
    void record(const QString& name, bool ok) override { (ok ? passed : failed) << name; }
};

TEST(SelfTestUpdates, EverySectionPasses) {
    const struct {
        const char* section;
        void (*run)(CheckSink&);
        int checks;
    } sections[] = {
        {"manifest rules", [](CheckSink& s) { manifestRules(s); }, 18},
        {"verification", [](CheckSink& s) { verification(s); }, 12},
        {"install", [](CheckSink& s) { install(s); }, 8},
    };
    for (const auto& s : sections) {
        Recorder r;
        s.run(r);
        EXPECT_EQ(r.failed.join(u", ").toStdString(), "") << s.section;
        EXPECT_EQ(r.passed.size() + r.failed.size(), s.checks) << s.section;
    }
}

TEST(SelfTestUpdates, AnUnfinishedDriveTestHoldsOnlyWhenTheRestartRuleSeesIt) {
    TestCenter center;
    TestCenter::install(&center);
    TestRun run;
    run.driveKey = "disk";
    center.setRun(run);
    const auto restartCheck = [](const std::function<std::optional<QString>()>& blocker) {
        Recorder r;
        install(r, blocker);
        return r.failed;
    };
    EXPECT_EQ(restartCheck({}), QStringList{QStringLiteral("restart waits for drive tests")});
    EXPECT_TRUE(restartCheck([] { return QStringLiteral("A drive test is running."); }).isEmpty());
    TestCenter::install(nullptr);
}

}  // namespace
}  // namespace halvora::SelfTest
