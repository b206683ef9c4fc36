// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/AppState.hpp"

#include "Model/DriveToasts.hpp"
#include "Model/FileIO.hpp"

namespace halvora {

// Each install hands back what stood in its place before; replaced_ keeps both for the destructor
// to put back.
AppState::AppState(Platform::Services& services)
    : services(services), replaced_{TestCenter::install(&tests), WindowOpener::install(&opener)} {
    // The checker and the centres don't know each other: what goes between them goes here.
    QObject::connect(&drives, &DriveStore::starting, &storage,
                     [] { FileIO::removeLeftovers({StorageCenter::cacheFile()}); });
    QObject::connect(&drives, &DriveStore::engineOpened, &tests, [this] { tests.cleanLeftovers(); });
    // Only a test on the drive that left is cancelled; one on another drive goes on.
    QObject::connect(&drives, &DriveStore::left, &tests, [this](const std::string& key) {
        if (tests.isTesting(key)) tests.cancel();
    });
    QObject::connect(&tests, &TestCenter::runChanged, &schedule, [this] {
        const auto& run = tests.run();
        // A run may still be held once finished, so its presence alone isn't enough: while this is
        // true, the schedule starts no drive's own self-test.
        schedule.setDriveTestRunning(run && !run->finished);
    });
    QObject::connect(&kept, &ReportStore::reportsChanged, &driveSelfTests, &DriveSelfTestCenter::readingsChanged);
    showDriveToasts(drives, toasts);
}

AppState::~AppState() {
    WindowOpener::install(replaced_.opener);
    TestCenter::install(replaced_.tests);
}

}  // namespace halvora
