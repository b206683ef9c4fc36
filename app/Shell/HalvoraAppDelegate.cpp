// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include "Desktop/AppInstall.hpp"
#include "Icon/AppIcon.hpp"
#include "Automation/Automation.hpp"
#include "Desktop/DesktopLoginItem.hpp"
#include "Desktop/DesktopServices.hpp"
#include "Shell/HalvoraApp.hpp"
#include "Shell/ShellParts.hpp"
#include "Model/AppState.hpp"
#include "Model/AutomationSwitch.hpp"
#include "Model/DriveSelfTests.hpp"
#include "Model/DriveStore.hpp"
#include "Model/WindowOpener.hpp"
#include "Model/Platform.hpp"
#include "Model/Prefs.hpp"
#include "Model/TestCenter.hpp"
#include "Views/CancelQuestion.hpp"
#include "Views/DesignComponents.hpp"
#include "ViewRules/DesignRules.hpp"

namespace halvora {

namespace {

// The icon outside the install's layout is drawn at 1024 pixels and shown at 512 points.
constexpr int kDrawnIconPixels = 1024;
constexpr qreal kDrawnIconRatio = 2;
// The icon files' name in the icon theme.
constexpr const char* kIconName = "halvora";

void call(const std::function<void()>& part) {
    if (part) part();
}

QIcon drawnIcon() {
    QImage art = IconArt::image(kDrawnIconPixels);
    art.setDevicePixelRatio(kDrawnIconRatio);
    return QIcon(QPixmap::fromImage(art));
}

QIcon installedIcon() {
    QIcon icon = IconArt::fromFiles(AppInstall::current()->iconFolder(), QLatin1String(kIconName));
    if (icon.isNull()) icon = QIcon::fromTheme(QLatin1String(kIconName));
    return icon;
}

}  // namespace

AppDelegate::AppDelegate(AppState& state, ShellServices& shell, QObject* parent)
    : QObject(parent), installServices(&Desktop::installServices), state_(state), shell_(shell) {}

bool AppDelegate::testUnfinished() const {
    const auto& run = state_.tests.run();
    return run && !run->finished;
}

void AppDelegate::didFinishLaunching() {
    // Windows here are never gathered into tabs, so there is nothing to turn off first.
    if (!AppInstall::inLayout()) {
        QApplication::setWindowIcon(drawnIcon());
    } else {
        const QIcon icon = installedIcon();
        QApplication::setWindowIcon(icon.isNull() ? drawnIcon() : icon);
    }

    if (AppInstall::inLayout()) LoginItem::moveFromOldLayout(AppInstall::current()->program());
    if (installServices) installServices(state_.services);
    // An autostart entry an older copy wrote starts this program at login, as a login start.
    LoginItem::refresh();
    // Notifications belong to an installed copy (or the build's, in the same layout), never to an
    // automated run.
    if (!AppInstall::inLayout() || Automation::isActive()) state_.services.notifications.reset();

    // The self-test centre follows the drives' own self-tests from the first readings on, a window
    // open or not.
    state_.drives.start();
    shell_.updateTrayItem();
    call(shellParts().startUpdater);
    call(shellParts().startAutomation);
}

void AppDelegate::willTerminate() { call(shellParts().updaterWillTerminate); }

bool AppDelegate::shouldTerminateAfterLastWindowClosed() const {
    return QuitRules::quitAfterLastWindow(state_.prefs.boolValue(Prefs::kShowInMenuBar, false), keepsWatching(),
                                          testUnfinished());
}

bool AppDelegate::keepsWatching() const {
    return state_.prefs.boolValue(Prefs::kShowInMenuBar, false) && state_.prefs.boolValue(Prefs::kKeepRunningInMenuBar, false);
}

bool AppDelegate::handleReopen(bool hasVisibleWindows) {
    if (!hasVisibleWindows) MainWindow::open();
    return true;
}

void AppDelegate::sayStillWatching() {
    if (Automation::isActive()) Automation::print(QStringLiteral("notification ") + Automation::quoted(QuitRules::stillWatching()));
    if (const auto& notifications = state_.services.notifications)
        notifications->add({QStringLiteral("still-watching"), QStringLiteral("Halvora"), QuitRules::stillWatching(), {}, false});
}

AppDelegate::Reply AppDelegate::shouldTerminate() {
    const auto& restarting = shellParts().updaterIsRestarting;
    if (!QuitRules::askBeforeQuitting(testUnfinished(), Automation::isActive(), restarting && restarting()))
        return Reply::terminateNow;
    // The question waits for this answer to be given first.
    questionEnded_ = false;
    QTimer::singleShot(0, this, [this, run = *state_.tests.run()] { ask(run); });
    return Reply::terminateLater;
}

void AppDelegate::endQuestion() {
    questionEnded_ = true;
    if (question_) question_->reject();
}

void AppDelegate::ask(const TestRun& run) {
    QMessageBox box(questionParent ? questionParent() : nullptr);
    question_ = &box;
    box.setObjectName(QStringLiteral("quitQuestion"));
    box.setWindowTitle(QStringLiteral("Halvora"));
    box.setIconPixmap(QApplication::windowIcon().pixmap(64));
    box.setTextFormat(Qt::PlainText);
    box.setText(DesignRules::unitsKept(QuitRules::question(run, state_.tests.paused())));
    box.setInformativeText(CancelRules::informativeText(run));
    QPushButton* keep = box.addButton(CancelRules::keepButton(), QMessageBox::RejectRole);
    QPushButton* quit = box.addButton(QuitRules::quitButton(), QMessageBox::DestructiveRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    Sheets::holdWindowKeys(&box);
    Sheets::returnFocus(&box);
    // The session may end before the question is even shown.
    if (!questionEnded_) box.exec();
    if (box.clickedButton() != quit && !questionEnded_) {
        if (replyToTerminate) replyToTerminate(false);
        return;
    }
    state_.tests.cancel();
    waitForTestsToStop(this, state_.tests, *state_.services.timers, QuitRules::kStopRounds, [this] {
        if (replyToTerminate) replyToTerminate(true);
    });
}

}  // namespace halvora
