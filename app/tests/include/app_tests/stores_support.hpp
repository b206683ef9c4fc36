// SPDX-License-Identifier: GPL-3.0-or-later
// Fakes of the platform services and a fresh set of stores for the tests of the stores: each test
// runs against the engine's demo in a data folder of its own, with a clock and timers it moves
// by hand and recorders for notifications, announcements, the dock and the file manager.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <source_location>
#include <vector>

#include "Model/AppState.hpp"
#include "Model/Records.hpp"
#include "Model/Background.hpp"
#include "Model/DriveSelfTests.hpp"
#include "Model/DriveStore.hpp"
#include "Model/DriveToasts.hpp"
#include "Model/Platform.hpp"
#include "Model/Prefs.hpp"
#include "Model/StorageCenter.hpp"
#include "Model/TestCenter.hpp"
#include "Model/Toasts.hpp"
#include "app_tests/test_json.hpp"
#include "app_tests/model_support.hpp"
#include "app_tests/waits.hpp"
#ifdef HALVORA_TESTS_WITH_WIDGETS
#include "Views/MainWindow.hpp"
#endif

namespace halvora::testing {

class RecordingNotifications : public NotificationService {
public:
    void add(const UserNotification& note) override { posted.push_back(note); }
    QString authorization() override { return QStringLiteral("authorized"); }
    std::vector<UserNotification> posted;
};

class RecordingAnnouncements : public AnnouncementService {
public:
    void announce(const QString& text) override { spoken.push_back(text); }
    std::vector<QString> spoken;
};

class RecordingActivity : public ActivityService {
public:
    std::shared_ptr<void> begin(const QString& reason) override {
        reasons.push_back(reason);
        ++held;
        return std::shared_ptr<void>(nullptr, [this](void*) { --held; });
    }
    std::vector<QString> reasons;
    int held = 0;
};

class RecordingDock : public DockService {
public:
    void setProgress(std::optional<double> fraction) override { values.push_back(fraction); }
    std::vector<std::optional<double>> values;
};

class RecordingPasteboard : public PasteboardService {
public:
    void setText(const QString& text) override { texts.push_back(text); }
    std::vector<QString> texts;
};

class RecordingWorkspace : public WorkspaceService {
public:
    void selectFile(const QString& path) override { log.push_back("select " + path); }
    void openFolder(const QString& path) override { log.push_back("open " + path); }
    void openDiskTool() override { log.push_back("disk tool"); }
    bool hasDiskTool() override { return true; }
    bool applicationActive() override { return active; }
    void onWake(std::function<void()> action) override { wake.push_back(std::move(action)); }
    std::vector<QString> log;
    std::vector<std::function<void()>> wake;
    bool active = false;
};

// Timers that fire only when the test moves time on.
class ManualTimers : public Timers {
public:
    void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> action) override {
        pending.push_back({elapsed + delay, QPointer<QObject>(context), std::move(action)});
    }
    // Moves time on and fires every timer that falls due, in order.
    void advance(std::chrono::milliseconds by) {
        elapsed += by;
        for (;;) {
            auto due = pending.end();
            for (auto it = pending.begin(); it != pending.end(); ++it)
                if (it->at <= elapsed && (due == pending.end() || it->at < due->at)) due = it;
            if (due == pending.end()) return;
            auto timer = std::move(*due);
            pending.erase(due);
            if (timer.context) timer.action();
        }
    }
    struct Timer {
        std::chrono::milliseconds at;
        QPointer<QObject> context;
        std::function<void()> action;
    };
    // The timers whose context still exists.
    std::size_t live() const {
        return std::count_if(pending.begin(), pending.end(), [](const Timer& t) { return !t.context.isNull(); });
    }
    std::chrono::milliseconds elapsed{0};
    std::vector<Timer> pending;
};

// True while background work runs or waits its turn in either lane.
inline bool backgroundBusy() {
    return backgroundPool(Lane::call).activeThreadCount() > 0 || backgroundPool(Lane::wait).activeThreadCount() > 0;
}

// Runs the event loop until `idle` holds, no background work is left and the outcomes it posted
// have been taken without starting more; a failure says which wait it was.
inline ::testing::AssertionResult waitUntilSettled(const std::function<bool()>& idle,
                                                   std::source_location where = std::source_location::current()) {
    const auto quiet = [&] { return idle() && !backgroundBusy(); };
    for (int round = 0; round < 100; ++round) {
        if (auto settled = waitUntil(quiet, where); !settled) return settled;
        if (quiet()) return ::testing::AssertionSuccess();  // still so once waitUntil has taken the last posted events
    }
    return ::testing::AssertionFailure() << "the wait at " << where.file_name() << ":" << where.line()
                                         << " saw work start anew 100 times";
}

// A finished read test of a volume "Data" that couldn't read `unreadable` files (none: it found
// nothing wrong).
inline TestRecord readTest(const QDateTime& date, std::uint64_t unreadable = 0) {
    TestRecord read;
    read.id = QUuid::createUuid();
    read.kind = TestKind::readFiles;
    read.volume = "Data";
    read.date = date;
    read.state = JobState::Completed;
    ReadFilesResult found;
    found.unreadable_count = unreadable;
    read.result = found;
    return read;
}

// A fixture command giving a demo NVMe drive a clean log with this much wear.
inline TestJSON::Object setHealth(const std::string& id, int percentageUsed) {
    const TestJSON::Object nvme{{"percentage_used", percentageUsed},
                    {"temperature_celsius", 40},
                    {"available_spare", 100},
                    {"available_spare_threshold", 10}};
    return {{"cmd", "set_health"}, {"id", id}, {"health", TestJSON::Object{{"nvme", nvme}}}};
}

// Fresh stores and fakes for one test, on the demo engine unless the test says otherwise.
class StoresTest : public ::testing::Test {
protected:
    StoresTest() {
        services.notifications = notifications;
        services.announcements = announcements;
        services.activity = activity;
        services.dock = dock;
        services.pasteboard = pasteboard;
        services.workspace = workspace;
        state.toasts.setItems({});
        prefs.store()->clear();
    }
    ~StoresTest() override {
        // Work the test set going ends before the stores and the data folder go: a pass of checks
        // still to begin its first check, background calls, and what their outcomes start. Left
        // running, it writes into a removed folder and runs on into the end of the process.
        const auto settled = waitUntilSettled([this] {
            return !drives.checkingAll() && drives.kept().checking().empty() &&
                   !(tests.run() && !tests.run()->finished) && !storage.scanning() && !storage.cleaning();
        });
        EXPECT_TRUE(settled) << "background work outlived the test";
        prefs.store()->clear();
    }

    // Starts the store on the demo and waits for the first pass of checks to end.
    void startDemo() {
        drives.start();
        ASSERT_TRUE(waitUntil([this] { return !drives.checkingAll(); }));
    }

    void notifyAll() {
        for (auto cause : allNotificationCauses) prefs.setNotify(cause, true);
    }

    DataDir data;
    ScopedEnv fixture{"HALVORA_FIXTURE", QByteArray("demo")};
    ScopedEnv storageFixture{"HALVORA_STORAGE", std::nullopt};
    ScopedEnv automation{"HALVORA_AUTOMATION", std::nullopt};
    // Near the real time, since the demo stamps its reports with the real clock.
    QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    std::shared_ptr<RecordingNotifications> notifications = std::make_shared<RecordingNotifications>();
    std::shared_ptr<RecordingAnnouncements> announcements = std::make_shared<RecordingAnnouncements>();
    std::shared_ptr<RecordingActivity> activity = std::make_shared<RecordingActivity>();
    std::shared_ptr<RecordingDock> dock = std::make_shared<RecordingDock>();
    std::shared_ptr<RecordingPasteboard> pasteboard = std::make_shared<RecordingPasteboard>();
    std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    // The test's clock and timers, the system's tool runner, and the recording fakes above.
    Platform::Services services{[this] { return now; }, timers, &Shell::run};
    Preferences& prefs = services.prefs;
    // A set of the application's long-lived objects of this test's own, in place of the program's
    // while it lasts.
    AppState state{services};
    DriveStore& drives = state.drives;
    TestCenter& tests = state.tests;
    DriveSelfTestCenter& selfTests = state.driveSelfTests;
    StorageCenter& storage = state.storage;
#ifdef HALVORA_TESTS_WITH_WIDGETS
    // The main window's state over these stores.
    WindowUI ui{drives, tests};
#endif
};

}  // namespace halvora::testing
