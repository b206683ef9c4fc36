// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the metrics text of one drive per argument pair "MODEL NAME", each given in hexadecimal
// so that any bytes at all (not UTF-8, control characters) can be handed in; the drives' keys are
// "drive-1", "drive-2", … For metrics_check.py, which reads the text back with a real parser.
//
// With "--reports FILE" instead: one readable drive per member of the JSON list in FILE, each the
// members of an engine health report laid over an empty one (its key from "drive_key").
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Metrics/Metrics.hpp"
#include "app_tests/test_json.hpp"

namespace {

std::string fromHex(const char* hex) {
    std::string out;
    for (const char* p = hex; p[0] && p[1]; p += 2) out.push_back(char(std::stoi(std::string(p, 2), nullptr, 16)));
    return out;
}

void addReports(halvora::Metrics::Run& run, const char* file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    namespace TestJSON = halvora::TestJSON;
    const TestJSON::Value reports = TestJSON::parse(text.str());
    for (const auto& members : reports.as_array()) {
        TestJSON::Value report = TestJSON::of(halvora::HealthReport{});
        TestJSON::setMembers(report, members);
        halvora::Metrics::Reading r;
        r.report = halvora::EngineJSON::decode<halvora::HealthReport>(TestJSON::text(report));
        r.drive.key = r.report->drive_key;
        r.name = QString::fromStdString(r.drive.key);
        run.drives.push_back(std::move(r));
    }
}

}  // namespace

int main(int argc, char** argv) {
    halvora::Metrics::Run run;
    if (argc == 3 && std::string(argv[1]) == "--reports") {
        addReports(run, argv[2]);
    } else {
        for (int i = 1; i + 1 < argc; i += 2) {
            halvora::Metrics::Reading r;
            r.drive.key = "drive-" + std::to_string(run.drives.size() + 1);
            r.drive.model = fromHex(argv[i]);
            r.drive.serial = fromHex(argv[i]);
            r.name = QString::fromStdString(fromHex(argv[i + 1]));
            r.failure = QString::fromStdString(fromHex(argv[i + 1]));
            run.drives.push_back(std::move(r));
        }
    }
    const std::string text = halvora::Metrics::exposition(run);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
