// SPDX-License-Identifier: GPL-3.0-or-later
// The platform services the stores reach: user notifications, spoken announcements, keeping the
// computer awake during a test, the Dock's progress bar, the pasteboard, the file manager, wake
// from sleep, the clock and timers, and running command-line tools. Each sits behind a small
// interface. The composition root makes one set with the system's clock, timers and tool runner,
// fills in the desktop's implementations at start and hands the set by reference to every
// long-lived object that uses it; tests make a set of their own with a fake clock and recording
// fakes. A desktop service that is missing makes its feature quietly unavailable; the clock, the
// timers and the tool runner have no stand-in.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Model/Prefs.hpp"
#include "Model/Toasts.hpp"

namespace halvora {

// One user notification, delivered at once.
struct UserNotification {
    QString identifier;
    QString title;
    QString body;
    std::string driveKey;  // the user info's "drive" entry
    bool timeSensitive = false;

    bool operator==(const UserNotification&) const = default;
};

class NotificationService {
public:
    virtual ~NotificationService() = default;
    // Hands a notification to the desktop; failures are not reported.
    virtual void add(const UserNotification& note) = 0;
    // "authorized", "denied" or "undetermined".
    virtual QString authorization() = 0;
    // Called on the main thread when the user clicks a notification, with its drive key if any.
    std::function<void(std::optional<std::string>)> clicked;
};

class AnnouncementService {
public:
    virtual ~AnnouncementService() = default;
    // Speaks the text through the accessibility service.
    virtual void announce(const QString& text) = 0;
};

class ActivityService {
public:
    virtual ~ActivityService() = default;
    // Begins a user-initiated activity that keeps the computer from sleeping; dropping the token
    // ends it.
    virtual std::shared_ptr<void> begin(const QString& reason) = 0;
};

class DockService {
public:
    virtual ~DockService() = default;
    // Shows the progress bar at a fraction from 0 to 1, or removes it.
    virtual void setProgress(std::optional<double> fraction) = 0;
};

class PasteboardService {
public:
    virtual ~PasteboardService() = default;
    virtual void setText(const QString& text) = 0;
};

class WorkspaceService {
public:
    virtual ~WorkspaceService() = default;
    // Opens a file-manager window with the path selected.
    virtual void selectFile(const QString& path) = 0;
    // Opens a folder in the file manager.
    virtual void openFolder(const QString& path) = 0;
    // Opens the desktop's disk tool; a workspace without one does nothing.
    virtual void openDiskTool() {}
    // Whether the desktop has a disk tool to open: without one, nothing offers to open it.
    virtual bool hasDiskTool() { return false; }
    // Whether a window of the application holds the person's focus: closed to the tray, minimised,
    // on another workspace or behind another program, the application is in the background.
    virtual bool applicationActive() = 0;
    // Calls `action` on the main thread every time the computer wakes from sleep.
    virtual void onWake(std::function<void()> action) = 0;
    // Calls `action` on the main thread when the computer is about to power off or restart. A
    // workspace that can't tell never calls it.
    virtual void onPowerOff(std::function<void()> action) { (void)action; }
};

// What a command-line tool printed (standard output and error interleaved) and its exit status.
struct ShellResult {
    std::int32_t status = 0;
    QString output;
};

namespace Platform {

// Kept by the one who makes it for as long as anything it was handed to lives; those hold it by
// reference, so the desktop's services filled in after they were made reach them too. Filled in and
// read on the main thread, but for `shell`, which is called on background threads.
struct Services {
    using Clock = std::function<QDateTime()>;
    using Runner = std::function<ShellResult(const QString&, const QStringList&)>;

    // Made without a clock, timers or a tool runner, the process stops, naming what is missing:
    // nothing falls back to the system's behind a test's back.
    Services(Clock clock, std::shared_ptr<Timers> delays, Runner runner);
    // The running system's: its clock, timers on the clock that counts through sleep, and
    // `Shell::run`; no desktop service yet.
    static Services system();
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    std::shared_ptr<NotificationService> notifications;
    std::shared_ptr<AnnouncementService> announcements;
    std::shared_ptr<ActivityService> activity;
    std::shared_ptr<DockService> dock;
    std::shared_ptr<PasteboardService> pasteboard;
    std::shared_ptr<WorkspaceService> workspace;
    // The current time.
    Clock now;
    // Delays on a clock that keeps counting while the computer sleeps.
    std::shared_ptr<Timers> timers;
    // Runs a tool (`Shell::run` in the application).
    Runner shell;
    // The user's preferences, one for the set so that every reader and writer sees the same
    // changes.
    Preferences prefs;

    // Speaks the text when an announcement service is installed.
    void announce(const QString& text) const;
};

// A fixture named in the environment, by the bridge's rule (fixtureText in Bridge/DriveBridge.hpp).
QString fixtureText(const QString& value);
// What is wrong with HALVORA_FIXTURE when the engine can't open the fixture it gives, as one
// line for standard error naming the file (or the variable's own text), why, and the values
// it takes; none when it is unset or the engine opens it.
std::optional<QString> fixtureProblem();

}  // namespace Platform

namespace Shell {

// Runs the tool at `path` with the arguments, without a shell, inheriting the environment; one
// pipe collects standard output and error. Blocks until the tool exits, so callers run it on a
// background thread. A tool that cannot start gives status -1 and the reason as its output.
ShellResult run(const QString& path, const QStringList& arguments);

}  // namespace Shell

}  // namespace halvora
