// SPDX-License-Identifier: GPL-3.0-or-later
// The exporter and the window decide a drive's level by one rule: the same readings and drive tests,
// through the window's store on the demo and through the metrics mode's recording runs on the same
// data folder, give the same level.
#include <gtest/gtest.h>

#include <QFile>
#include <sstream>

#include "Metrics/Metrics.hpp"
#include "Model/Records.hpp"
#include "app_tests/own_drives.hpp"
#include "app_tests/stores_support.hpp"

namespace halvora::metrics_window_test {
namespace {

using testing::readTest;
using testing::waitUntil;

const std::string kMac = "APPLE SSD AP1024R|0ba0000000000001";  // Good, with health data
const std::string kT7 = "PSSD T7|S5SXNS0R000000";              // on USB, without health data

// The drive's level in the metrics at `file`, as halvora_drive_level gives it and as the alert rules
// read it (halvora_drive_last_seen_info's level): "none" where the first has no series.
std::pair<std::string, std::string> exportedLevel(const QString& file, const std::string& key) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {"no file", "no file"};
    std::istringstream text(f.readAll().toStdString());
    std::string level = "none", word = "none";
    const std::string series = "halvora_drive_level{drive=\"" + key + "\"} ";
    const std::string info = "halvora_drive_last_seen_info{drive=\"" + key + "\",";
    for (std::string line; std::getline(text, line);) {
        if (line.starts_with(series)) level = line.substr(series.size());
        if (line.starts_with(info)) {
            const std::size_t at = line.find("level=\"") + 7;
            word = line.substr(at, line.find('"', at) - at);
        }
    }
    return {level, word};
}

// The same pair as the exporter writes it for `level`.
std::pair<std::string, std::string> asExported(VerdictLevel level) {
    const std::string number = level == VerdictLevel::good    ? "0"
                               : level == VerdictLevel::watch ? "1"
                               : level == VerdictLevel::noData ? "none"
                                                               : "2";
    return {number, Metrics::levelWord(level)};
}

class MetricsWindowTest : public testing::StoresTest {};

// Each reading of the window's store (a check) is matched by a recording run of the exporter; a drive
// test's finding and a clean test after it are recorded as the window records them. After each run
// the exporter exports the level the window gave that reading (its raw level: the window settles a
// better one over two readings, where the alert rules hold a level in time), and once the readings
// have settled, the level the window shows.
TEST_F(MetricsWindowTest, EachRunExportsTheLevelTheWindowGivesTheSameReading) {
    enum class Step { run, finding, clean };
    using enum Step;
    const struct {
        const char* what;
        std::string key;
        std::vector<Step> steps;
    } cases[] = {
        {"without health data, a finding after a recording run, then a clean test", kT7,
         {run, finding, run, run, clean, run}},
        {"without health data, a finding before any run, then a clean test", kT7, {finding, run, clean, run}},
        {"with health data, a finding after a recording run, then a clean test", kMac,
         {run, finding, run, clean, run, run}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::DataDir folder;
        testing::OwnDrives own(services);
        own.checker.start();
        ASSERT_TRUE(waitUntil([&] { return !own.checker.checkingAll() && own.kept.checking().empty(); }));
        const QString output = folder.file("halvora.prom");
        std::vector<TestRecord> tests;
        std::pair<std::string, std::string> exported;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            if (c.steps[i] != run) {
                tests.push_back(readTest(now.addSecs(std::int64_t(i)), c.steps[i] == finding ? 3 : 0));
                ASSERT_TRUE(RecordStore::saveTests({{c.key, tests}}));
                own.checker.testsChanged(c.key);
                continue;
            }
            own.checker.checkNow(c.key);
            ASSERT_TRUE(waitUntil([&] { return own.kept.checking().empty(); }));
            ASSERT_EQ(Metrics::runMode({"halvora", "--metrics", "--record", "--output", output}, {}), 0);
            exported = exportedLevel(output, c.key);
            const std::optional<VerdictLevel> raw = own.checker.records().at(c.key).lastRawLevel;
            ASSERT_TRUE(raw);
            EXPECT_EQ(exported, asExported(*raw));
        }
        EXPECT_EQ(exported, asExported(own.list.level(c.key)));
    }
}

}  // namespace
}  // namespace halvora::metrics_window_test
