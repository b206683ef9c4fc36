// SPDX-License-Identifier: GPL-3.0-or-later
#include "Shell/HalvoraApp.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QSessionManager>
#include <QScreen>
#include <QSet>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Shell/HelpView.hpp"
#include "Shell/Settings.hpp"
#include "Shell/ShellParts.hpp"
#include "Automation/Automation.hpp"
#include "Model/AppPaths.hpp"
#include "Model/AppState.hpp"
#include "Model/AutomationSwitch.hpp"
#include "Model/WindowOpener.hpp"
#include "Model/Platform.hpp"
#include "Model/TestCenter.hpp"
#include "Views/CancelQuestion.hpp"
#include "Views/DesignSystem.hpp"
#include "Views/FocusRing.hpp"
#include "Views/GuiWindowHost.hpp"
#include "Views/MainWindow.hpp"
#include "Views/ReturnKey.hpp"
#include "Views/ScrollBars.hpp"
#include "os/locked_file.hpp"

namespace halvora {

// ---------------------------------------------------------------------------------------------
// Quitting

namespace QuitRules {

QString question(const TestRun& run, bool paused) {
    return CancelRules::underWay(run, paused) + QStringLiteral(" Quit anyway?");
}
QString quitButton() { return QStringLiteral("Quit and Stop"); }
QString stillWatching() {
    return QStringLiteral("Halvora keeps watching your drives. Open it from the applications menu.");
}

bool quitAfterLastWindow(bool showInMenuBar, bool keepRunningInMenuBar, bool testUnfinished) {
    if (showInMenuBar && keepRunningInMenuBar) return false;
    return !testUnfinished;
}

bool askBeforeQuitting(bool testUnfinished, bool automation, bool restarting) {
    return testUnfinished && !automation && !restarting;
}

}  // namespace QuitRules

void waitForTestsToStop(QObject* context, const TestCenter& tests, Timers& timers, int rounds,
                        std::function<void()> done) {
    using Round = std::function<void(int)>;
    auto first = std::make_shared<Round>();
    const std::weak_ptr<Round> self = first;
    QPointer<QObject> guard(context);
    *first = [guard, self, &tests, &timers, rounds, done = std::move(done)](int round) {
        for (; round < rounds; ++round) {
            const auto& run = tests.run();
            if (run && !run->finished) {
                // The pending timer holds the next round; nothing else does.
                timers.after(std::chrono::milliseconds(QuitRules::kStopRoundMs), guard,
                             [next = self.lock(), round] { (*next)(round + 1); });
                return;
            }
        }
        done();
    };
    (*first)(0);
}

int removeOwnTestFiles(const std::optional<TestRun>& run) {
    // Where the engine puts a test's file: the tested volume, else a temporary folder.
    QStringList folders{QDir::tempPath(), QStringLiteral("/var/tmp"), QStringLiteral("/tmp")};
    if (run)
        for (const PlannedTest& test : run->tests)
            // A simulated test of a made-up volume wrote nothing, and its path isn't this computer's.
            if (test.volume.mount_point && !run->simulated.count(test.id()))
                folders << QString::fromStdString(*test.volume.mount_point);
    const QString ours = QStringLiteral("-%1-").arg(::getpid());
    QSet<QString> seen;
    int removed = 0;
    for (const QString& folder : folders) {
        const QString canonical = QDir(folder).canonicalPath();
        if (canonical.isEmpty() || seen.contains(canonical)) continue;
        seen.insert(canonical);
        const QDir dir(canonical);
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (!name.startsWith(QStringLiteral(".zelvar-")) || !name.endsWith(QStringLiteral(".tmp")) ||
                !name.contains(ours))
                continue;
            if (QFile::remove(dir.filePath(name))) ++removed;
        }
    }
    return removed;
}

// ---------------------------------------------------------------------------------------------
// The application

namespace SceneRules {

QPoint centredOver(const QRect& over, const QSize& size, const QRect& screen) {
    auto place = [](int from, int room, int length, int screenFrom, int screenLength) {
        const int centred = from + (room - length) / 2;
        return std::max(std::min(centred, screenFrom + screenLength - length), screenFrom);
    };
    return {place(over.x(), over.width(), size.width(), screen.x(), screen.width()),
            place(over.y(), over.height(), size.height(), screen.y(), screen.height())};
}

}  // namespace SceneRules

namespace {

constexpr int kHelpWidth = 820;
constexpr int kHelpHeight = 600;
constexpr int kAboutWidth = 360;

void bringForward(QWidget* window) {
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

// A quit signal writes one byte into the pipe; the main thread reads it and asks to quit.
int signalPipe[2] = {-1, -1};

void onQuitSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// Reports the main window's first paint on standard output and quits: how the launch benchmark
// and the process tests see that the desktop application came up, with HALVORA_LAUNCH_PROBE set.
class FirstPaintProbe : public QObject {
public:
    FirstPaintProbe(HalvoraApp* app, QWidget* window) : QObject(window), app_(app) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            watched->removeEventFilter(this);
            QPointer<HalvoraApp> app(app_);
            QTimer::singleShot(0, app, [app] {
                std::fputs("first paint\n", stdout);
                std::fflush(stdout);
                app->requestQuit();
            });
        }
        return false;
    }

private:
    HalvoraApp* app_;
    bool seen_ = false;
};

// The running copy's answer to a later launch.
constexpr const char* kBusName = "com.kestrune.halvora";
constexpr const char* kBusPath = "/com/kestrune/halvora";
constexpr const char* kBusInterface = "com.kestrune.halvora.Application";
constexpr const char* kReopen = "Reopen";

class ReopenService : public QDBusVirtualObject {
public:
    ReopenService(std::function<void()> reopen, QObject* parent) : QDBusVirtualObject(parent), reopen_(std::move(reopen)) {}

    QString introspect(const QString&) const override {
        return QStringLiteral("<interface name=\"%1\"><method name=\"%2\"/></interface>")
            .arg(QLatin1String(kBusInterface), QLatin1String(kReopen));
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String(kBusInterface) || message.member() != QLatin1String(kReopen))
            return false;
        connection.send(message.createReply());
        reopen_();
        return true;
    }

private:
    std::function<void()> reopen_;
};

// The data folder's short name in the lock's name and on the bus: the first 16 hex digits of the
// SHA-256 of its path, the real path where the folder exists, so two spellings of one folder meet.
QString dataFolderKey(const QString& folder) {
    const QString real = QFileInfo(folder).canonicalFilePath();
    const QString path = real.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : real;
    return QString::fromLatin1(
        QCryptographicHash::hash(QFile::encodeName(path), QCryptographicHash::Sha256).toHex().left(16));
}

// The running copy's name on the session bus: one per data folder.
QString busName(const QString& key) { return QLatin1String(kBusName) + QStringLiteral(".folder_") + key; }

}  // namespace

void HalvoraApp::prepare() {
    QApplication::setApplicationName(QStringLiteral("Halvora"));
    QGuiApplication::setDesktopFileName(QStringLiteral("halvora"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    FocusRing::install();
    ScrollBars::install();
    ReturnKey::install();
}

int HalvoraApp::run(HalvoraApp& shell) {
    switch (shell.becomeTheRunningCopy()) {
        case Start::handedOver:
            return 0;  // the running copy shows itself
        case Start::alreadyRunning:
            return 1;
        case Start::run:
            break;
    }
    shell.watchQuitSignals();
    shell.launch();
    if (qEnvironmentVariableIsSet("HALVORA_LAUNCH_PROBE") && shell.mainWindow())
        new FirstPaintProbe(&shell, shell.mainWindow());
    const int status = QApplication::exec();
    if (shell.testStillRunning()) {
        // A test job that would not stop still runs on its own thread; tearing the engine down
        // under it could crash the exit. Everything of ours is written; leave at once.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    return status;
}

HalvoraApp::HalvoraApp(AppState& state, WindowUI& ui, ShellServices& shell, QObject* parent)
    : QObject(parent), state_(state), ui_(ui), shell_(shell), delegate_(state, shell) {
    endRunLoop = [] { QCoreApplication::exit(0); };
    MainWindow::setHost(std::make_shared<GuiWindowHost>());
    state_.opener.open = [this] { openWindow(QStringLiteral("main")); };
    state_.opener.openHelp = [this] { openWindow(QStringLiteral("help")); };
    state_.opener.openSettings = [this] { openWindow(QStringLiteral("settings")); };
    delegate_.replyToTerminate = [this](bool quit) { answer(quit); };
    // The script's "quit" takes the one quit path and stops once the application is leaving.
    Automation::setHost({[this] {
        requestQuit();
        return quitting();
    }});
    delegate_.questionParent = [this]() -> QWidget* { return main_ && main_->isVisible() ? main_.data() : nullptr; };
    connect(qApp, &QGuiApplication::lastWindowClosed, this, &HalvoraApp::lastWindowClosed);
}

HalvoraApp::~HalvoraApp() {
    state_.opener.open = nullptr;
    state_.opener.openHelp = nullptr;
    state_.opener.openSettings = nullptr;
    Automation::setHost({});
    MainWindow::setHost(nullptr);
    delete about_.data();
    delete settings_.data();
    delete help_.data();
    delete main_.data();
    // The quit handler stays: a quit is under way, and a second request (timeout and systemd send
    // one to the process and one to its group) must not kill the teardown halfway. It only writes
    // to the socket, which outlives this object.
}

QMainWindow* HalvoraApp::makeMainWindow() {
    auto* window = new MainWindowView(state_, ui_, [this](const QString& id) { openWindow(id); }, shell_);
    delete commands_;
    commands_ =
        new DriveCommands(window->menuBar(), {[this](const QString& id) { openWindow(id); }, [this] { requestQuit(); }},
                          state_, ui_, shell_, this);
    if (const auto& update = shellParts().updateCommands) update(window->menuBar());
    return window;
}

void HalvoraApp::launch() {
    const bool quietly = startedAtLogin && delegate_.keepsWatching();
    if (!quietly) openWindow(QStringLiteral("main"));
    delegate_.didFinishLaunching();
    if (!quietly || shell_.menuBarItemShown()) return;
    // No tray to start in: a second start is the way to the window, and where there is none the
    // window shows now.
    if (reachableBySecondStart)
        delegate_.sayStillWatching();
    else
        openWindow(QStringLiteral("main"));
}

QWidget* HalvoraApp::sceneWindow(QWidget* window, const QString& id, const QString& title) {
    // Closing the window lets its content go; opening it again makes new content.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(id);
    window->setWindowTitle(title);
    if (commands_) window->addActions(commands_->all());
    // Closed from the keyboard as a desktop's other windows are.
    auto* close = new QAction(window);
    close->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::Key_Escape)});
    close->setShortcutContext(Qt::WindowShortcut);
    connect(close, &QAction::triggered, window, &QWidget::close);
    window->addAction(close);
    // Over the main window when it shows; else where the window manager puts a new window. The
    // new window is not framed yet: it will be as the main window is.
    if (main_ && main_->isVisible()) {
        const QScreen* screen = main_->screen();
        const QRect over = main_->frameGeometry();
        const QRect room = screen ? screen->availableGeometry() : over;
        window->move(SceneRules::centredOver(over, window->size() + (over.size() - main_->size()), room));
    }
    return window;
}

void HalvoraApp::openWindow(const QString& id) {
    if (id == QStringLiteral("main")) {
        if (!main_) main_ = makeMainWindow();
        bringForward(main_);
    } else if (id == QStringLiteral("help")) {
        if (!help_) {
            auto* window = new QWidget;
            window->resize(kHelpWidth, kHelpHeight);
            sceneWindow(window, id, QStringLiteral("Halvora Help"));
            auto* layout = new QVBoxLayout(window);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(new HelpView);
            help_ = window;
        }
        bringForward(help_);
    } else if (id == QStringLiteral("settings")) {
        if (!settings_)
            settings_ = sceneWindow(new SettingsView(state_, ui_, shell_), id, QStringLiteral("Halvora Settings"));
        bringForward(settings_);
    } else if (id == QStringLiteral("about")) {
        if (!about_) {
            auto* view = new AboutView;
            view->adjustSize();
            view->setFixedSize(view->sizeHint().expandedTo({kAboutWidth, 0}));
            about_ = sceneWindow(view, id, QStringLiteral("About Halvora"));
        }
        bringForward(about_);
    }
}

HalvoraApp::Start HalvoraApp::becomeTheRunningCopy() {
    // One copy per data folder, whatever the copies' session buses: the lock in the runtime folder
    // says whether one runs, and the session bus, where there is one, brings its window forward.
    // The name is claimed before the lock is taken, so a later copy that finds the lock held finds
    // the name too wherever the holder has this bus, however slowly the holder is starting: it
    // never waits on a clock for the name to come. The system lets both go however this copy ends.
    const QString folder = AppPaths::data();
    const QString key = dataFolderKey(folder);
    QDBusConnection bus = QDBusConnection::sessionBus();
    const bool hasBus = bus.isConnected() && bus.interface();
    ReopenService* service = nullptr;
    if (hasBus) {
        // The answer is in place before the name, so no later copy finds the name without it.
        // Started again, from the launcher or the command line: the main window comes forward,
        // even where another of its windows shows.
        service = new ReopenService([this] { openWindow(QStringLiteral("main")); }, this);
        bus.registerVirtualObject(QLatin1String(kBusPath), service);
        const auto claimed =
            bus.interface()->registerService(busName(key), QDBusConnectionInterface::DontQueueService,
                                             QDBusConnectionInterface::DontAllowReplacement);
        if (!claimed.isValid() || claimed.value() != QDBusConnectionInterface::ServiceRegistered) {
            bus.unregisterObject(QLatin1String(kBusPath));
            delete service;
            return handOver(folder, key);
        }
    }
    const auto letNameGo = [&] {
        if (!service) return;
        bus.interface()->unregisterService(busName(key));
        bus.unregisterObject(QLatin1String(kBusPath));
        delete service;
    };
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) {
        // "com.kestrune.halvora-<16 hex digits>.lock" is the lock of the ".running" file of the
        // same name.
        const QString running = runtime + u'/' + QLatin1String(kBusName) + u'-' + key + QStringLiteral(".running");
        auto lock = std::make_unique<zelvar::platform::os::FileLock>(QFile::encodeName(running).toStdString(),
                                                                     zelvar::platform::os::FileLock::Wait::no);
        if (lock->error() == EWOULDBLOCK) {
            // A copy without this bus holds the folder.
            letNameGo();
            return handOver(folder, key);
        }
        // Where the runtime folder or the lock can't be had, the bus alone tells.
        if (lock->error() == 0) runningLock_ = std::move(lock);
    }
    reachableBySecondStart = service != nullptr;
    return Start::run;
}

HalvoraApp::Start HalvoraApp::handOver(const QString& folder, const QString& key) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const bool hasBus = bus.isConnected() && bus.interface();
    if (hasBus) {
        const QDBusMessage call = QDBusMessage::createMethodCall(busName(key), QLatin1String(kBusPath),
                                                                 QLatin1String(kBusInterface), QLatin1String(kReopen));
        // The running copy's name stands before its lock does: it is there to be asked, and it
        // answers once it is listening, however busy the machine.
        const QDBusMessage reply = bus.call(call, QDBus::Block);
        if (reply.type() == QDBusMessage::ReplyMessage) return Start::handedOver;
    }
    const QString why = hasBus ? QStringLiteral("it doesn't answer on this session bus, so")
                               : QStringLiteral("with no session bus to reach it,");
    std::fputs(QStringLiteral("halvora: Halvora is already running on the data folder %1; %2 this copy can't bring "
                              "its window forward and ends.\n")
                   .arg(folder, why)
                   .toLocal8Bit()
                   .constData(),
               stderr);
    // Started from the launcher no one reads standard error: the person is told in a dialog too.
    // Never offscreen, where no one would see it and nothing would close it.
    if (QGuiApplication::platformName() != QLatin1String("offscreen") && !Automation::isActive()) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Halvora"),
                        QStringLiteral("Halvora is already running, but this copy can\u2019t reach it to bring its "
                                       "window forward."));
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(
            (hasBus ? QStringLiteral("It doesn\u2019t answer on this session bus (D-Bus).")
                    : QStringLiteral("There is no session bus (D-Bus) to reach it on.")) +
            QStringLiteral(" Quit the running copy, or end its process, and start Halvora again. Its data folder: ") +
            folder);
        box.exec();
    }
    return Start::alreadyRunning;
}

void HalvoraApp::requestQuit(QuitFrom from) {
    if (phase_ == Phase::quitting) return;
    if (phase_ == Phase::asking) {
        // The session doesn't wait for an answer: the question gives way to the quit.
        if (from == QuitFrom::session) delegate_.endQuestion();
        return;
    }
    // Logout, shutdown and `systemctl stop` ask no one: the test stops and Halvora quits.
    if (from == QuitFrom::session) {
        quit(false);
        return;
    }
    if (delegate_.shouldTerminate() == AppDelegate::Reply::terminateNow) {
        quit(false);
        return;
    }
    phase_ = Phase::asking;
}

void HalvoraApp::answer(bool quit) {
    if (phase_ != Phase::asking) return;
    phase_ = Phase::running;
    if (quit) this->quit(true);
}

void HalvoraApp::quit(bool alreadyWaited) {
    phase_ = Phase::quitting;
    const auto& run = state_.tests.run();
    if (run && !run->finished && !alreadyWaited) {
        // No one was asked (the session's end, automation, an update restart): the test is stopped all
        // the same, as Cancel stops it.
        state_.tests.cancel();
        waitForTestsToStop(this, state_.tests, *state_.services.timers, QuitRules::kStopRounds, [this] { ended(); });
        return;
    }
    ended();
}

void HalvoraApp::ended() {
    const auto& run = state_.tests.run();
    testStillRunning_ = run && !run->finished;
    // A test that didn't stop in time is kept as stopped where it was: its job ends with the process.
    if (testStillRunning_) state_.tests.abandon();
    // A stopped test removes its own file; one that would not stop leaves it to us.
    removeOwnTestFiles(run);
    delegate_.willTerminate();
    if (endRunLoop) endRunLoop();
}

void HalvoraApp::lastWindowClosed() {
    if (phase_ != Phase::running) return;
    if (delegate_.shouldTerminateAfterLastWindowClosed()) {
        requestQuit();
        return;
    }
    if (shell_.menuBarItemShown()) return;
    // Running on with no window and no tray icon: a second start is the way back. Where there is
    // none, nothing could show the window again.
    const auto& run = state_.tests.run();
    if (!reachableBySecondStart && !(run && !run->finished)) {
        requestQuit();
        return;
    }
    delegate_.sayStillWatching();
}

void HalvoraApp::watchQuitSignals() {
    if (signals_) return;
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    signals_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(signals_, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        requestQuit(QuitFrom::session);
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // The session manager says the session ends, then asks the application to quit: that quit is
    // the session's. (Quitting here already would be too soon: the end may yet be called off.)
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { sessionEnding_ = true; });
    qApp->installEventFilter(this);
}

bool HalvoraApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::Quit) {
        requestQuit(sessionEnding_ ? QuitFrom::session : QuitFrom::person);
        return true;  // the quit path ends the event loop itself when it may
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace halvora

#include "Shell/moc_HalvoraApp.cpp"
