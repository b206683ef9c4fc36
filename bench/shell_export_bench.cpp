// SPDX-License-Identifier: GPL-3.0-or-later
// Exporting a drive's report with eight kept tests: the text twin and a PDF of two Letter pages,
// both written into the export folder. The aim is under 150 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <memory>

#include "Tray/ReportExport.hpp"
#include "ViewRules/ReportRules.hpp"
#include "bench/drive_pages_bench.hpp"

using namespace halvora;

namespace {

struct Fixture {
    Fixture() {
        auto tests = stores.store.tests();
        for (int i = 0; i < 8; ++i) {
            TestRecord t;
            t.kind = TestKind::fsCheck;
            t.state = JobState::Completed;
            // Long volume names wrap the test lines, so the page runs onto a second one.
            t.volume = "Projects and archives of the studio, volume " + std::to_string(i + 1) +
                       ", kept for the clients' long-running work and their backups";
            t.date = QDateTime::currentDateTimeUtc().addDays(i - 8);
            FsCheckResult check;
            check.ok = true;
            check.outcome = CheckOutcome::NoErrors;
            t.result = check;
            tests[key].push_back(t);
        }
        stores.store.kept().setTests(tests);
        ReportPage page(key, stores.store, stores.services.now(), Temperature::current(stores.services.prefs));
        pages = ReportRules::pageCount(page.pageHeight());
    }
    bench::DemoStores stores;
    std::string key = stores.key("disk0");
    int pages = 0;
};

std::unique_ptr<Fixture> shared;

void ExportReport(benchmark::State& state) {
    if (!shared) shared = std::make_unique<Fixture>();
    if (shared->pages != 2) state.SkipWithError("the report is not two pages long");
    for (auto _ : state) {
        ReportExport::exportReport(shared->stores.store, shared->stores.state.toasts, shared->key,
                                   shared->stores.services.now(), Temperature::current(shared->stores.services.prefs));
        QCoreApplication::sendPostedEvents();
    }
    const QDir out(qEnvironmentVariable("HALVORA_EXPORT_DIR"));
    if (out.entryList({"*.pdf"}).size() != 1 || out.entryList({"*.txt"}).size() != 1)
        state.SkipWithError("the report and its twin were not written");
}
BENCHMARK(ExportReport)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv, [] { shared.reset(); });
}
