// SPDX-License-Identifier: GPL-3.0-or-later
// Shared set-up of the drive-page and export benchmarks: the stores on the engine's demo in a
// private data and config folder, and a history file of many samples written straight into it.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QThread>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "Model/AppState.hpp"
#include "Model/DriveStore.hpp"
#include "Model/Prefs.hpp"
#include "bench/offscreen_main.hpp"

namespace halvora::bench {

// A private home for the benchmark's files and preferences, and the stores started on the demo.
struct DemoStores {
    DemoStores() {
        const QByteArray root = home.path().toUtf8();
        setenv("HALVORA_DATA_DIR", (root + "/data").constData(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
        setenv("HALVORA_EXPORT_DIR", (root + "/export").constData(), 1);
        setenv("HALVORA_FIXTURE", "demo", 1);
        setenv("TZ", "UTC", 1);
        QDir(home.path()).mkpath(QStringLiteral("export"));
        services.prefs.set(Prefs::kTemperatureUnit, "celsius");
        store.start();
        while (store.checkingAll() || !store.kept().checking().empty()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
    }

    std::string key(const char* id) const {
        for (const Drive& d : store.drives())
            if (d.id == id) return d.key;
        return {};
    }

    // Replaces the history file with `count` samples of one drive, every 5 minutes up to now,
    // with a gap of 8 hours every night and equal runs of values.
    void writeHistory(const std::string& driveKey, int count) const {
        const std::int64_t now = QDateTime::currentSecsSinceEpoch();
        std::string text = R"({"version":1,"drives":{")" + driveKey + R"(":{"model":"Bench","samples":[)";
        std::int64_t t = now - std::int64_t(count) * 300 - (count / 192) * 28'800;
        for (int i = 0; i < count; ++i) {
            t += 300 + (i % 192 == 0 ? 28'800 : 0);
            text += (i ? "," : "") + std::string(R"({"time":)") + std::to_string(t) +
                    R"(,"temperature_celsius":)" + std::to_string(35 + (i / 7) % 12) +
                    R"(,"percentage_used":)" + std::to_string(3 + i / 4000) + R"(,"bytes_written":)" +
                    std::to_string(40'000'000'000'000ULL + std::uint64_t(i) * 2'000'000'000ULL) +
                    R"(,"media_errors":)" + std::to_string(i / 9000) + "}";
        }
        text += "]}}}";
        QFile file(QDir(qEnvironmentVariable("HALVORA_DATA_DIR")).filePath(QStringLiteral("history.json")));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text.data(), qint64(text.size()));
    }

    QTemporaryDir home;
    Platform::Services services = Platform::Services::system();
    // In place of the program's while they last.
    AppState state{services};
    DriveStore& store = state.drives;
};

// Runs the benchmarks offscreen in an English locale; `done` lets go of what they built while the
// application still exists.
inline int run(int argc, char** argv, const std::function<void()>& done) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    halvora::testing::ApplicationObjects objects;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    done();
    return 0;
}

}  // namespace halvora::bench
