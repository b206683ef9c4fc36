// SPDX-License-Identifier: GPL-3.0-or-later
// The "Software Update" window and the Updates pane, built, laid out and painted offscreen at 2×:
// for an ordinary release, and for a manifest whose host filled its version, every note and a
// failure with a megabyte of one word (the manifest is not signed, so any text may come so).
// Either must be ready well inside one 60 Hz frame (16.7 ms).
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <memory>

#include "Model/Prefs.hpp"
#include "UpdateViews/UpdateViews.hpp"
#include "Views/Snapshot.hpp"
#include "bench/offscreen_main.hpp"

using namespace halvora;

namespace {

const QString& word() {
    static const QString w(1 << 20, u'W');
    return w;
}

UpdateManifest manifest(bool hostile) {
    UpdateManifest m;
    m.app = QStringLiteral("Halvora");
    m.version = hostile ? QStringLiteral("1.2.0-") + word() : QStringLiteral("1.2.0");
    m.build = 202611011200;
    m.publishedAt = QStringLiteral("2026-11-01T12:00:00Z");
    m.critical = true;
    m.notes = hostile ? QStringList(12, word())
                      : QStringList{QStringLiteral("Drive checks take half the time on large disks."),
                                    QStringLiteral("The System Data page explains more of what it finds.")};
    return m;
}

std::unique_ptr<Updater> updater(Platform::Services& services) {
    Updater::Setup s;
    // A store of its own, so the benchmark leaves the user's alone.
    static const QTemporaryDir prefs;
    s.preferences = [] { return Prefs::storeAt(prefs.filePath(QStringLiteral("prefs.json"))); };
    s.running = {QStringLiteral("com.kestrune.halvora"), QStringLiteral("1.1.0"), 202610010000, {2, 36, 0}};
    s.prefix = QStringLiteral("/home/u/.local");
    s.installed = true;
    s.releaseKey = QStringLiteral("QWvHr/RwTrfOR0lIZbGKTUeeuYn0zHYhhBgkN6FDBE0=");
    return std::make_unique<Updater>(s, services);
}

void UpdateWindowShown(benchmark::State& state) {
    Platform::Services platform = Platform::Services::system();
    const auto u = updater(platform);
    u->setPhase(UpdatePhase::available(manifest(state.range(0) != 0)));
    for (auto _ : state) {
        UpdatePanel panel(*u);
        const QImage image = Snapshot::render(&panel, 2);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(UpdateWindowShown)->ArgName("hostile")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void UpdatesPaneShown(benchmark::State& state) {
    Platform::Services platform = Platform::Services::system();
    const auto u = updater(platform);
    const bool hostile = state.range(0) != 0;
    u->setPhase(UpdatePhase::failed(QStringLiteral("The release’s download address (") +
                                    (hostile ? word() : QStringLiteral("//example.net/x.zip")) +
                                    QStringLiteral(") isn’t on kestrune.com.")));
    for (auto _ : state) {
        UpdatesSettings pane(*u);
        pane.setFixedWidth(560);
        const QImage image = Snapshot::render(&pane, 2);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(UpdatesPaneShown)->ArgName("hostile")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runOffscreenBenchmarks(argc, argv); }
