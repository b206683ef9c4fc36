// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the app-state and view tests headless in a home of their own, which the account database
// they read gives as theirs, so they never touch the user's files or preferences, in an English
// locale and UTC. The view tests build it with HALVORA_TESTS_WITH_WIDGETS for a widget application.
#include <gtest/gtest.h>

#include <QCoreApplication>
#ifdef HALVORA_TESTS_WITH_WIDGETS
#include <QApplication>

#include "Views/ReturnKey.hpp"
#include "Views/ScrollBars.hpp"
#endif
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>

#include "Model/AppPaths.hpp"
#include "Model/AppState.hpp"
#ifdef HALVORA_TESTS_WITH_WIDGETS
#include "app_tests/application_objects.hpp"
#endif
#include "test_main/test_outcome.hpp"

#ifdef HALVORA_TESTS_WITH_WIDGETS
namespace {

QtMessageHandler shownBefore = nullptr;

// A widget call Qt refuses with a warning (a Tab order between two windows) does nothing: the test
// that made it fails, as the user would meet the order the code didn't mean.
void failOnRefusedWidgetCalls(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QWidget::setTabOrder")))
        ADD_FAILURE() << message.toStdString();
    if (shownBefore)
        shownBefore(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace
#endif

namespace {

constexpr const char* kScratchVariable = "HALVORA_TESTS_SCRATCH";

// GoogleTest runs the program again for a death test, and that run ends without its destructors.
bool isDeathTestChild(int argc, char** argv) {
    return std::any_of(argv, argv + argc, [](const char* arg) {
        return std::string_view(arg).starts_with("--gtest_internal_run_death_test");
    });
}

}  // namespace

int main(int argc, char** argv) {
    // The home and the account database lie in one folder of this run's. A death test's run works
    // in the folders of the run that started it, which that run removes: its own would be left.
    std::optional<QTemporaryDir> own;
    QString scratch;
    const char* inherited = std::getenv(kScratchVariable);
    if (isDeathTestChild(argc, argv) && inherited != nullptr) {
        scratch = QFile::decodeName(inherited);
        // So are the temporary folders its test's fixture makes before it dies.
        const QString temporary = scratch + QStringLiteral("/tmp");
        if (!QDir().mkpath(temporary)) return 2;
        setenv("TMPDIR", QFile::encodeName(temporary).constData(), 1);
    } else {
        own.emplace();
        if (!own->isValid()) return 2;
        scratch = own->path();
        setenv(kScratchVariable, QFile::encodeName(scratch).constData(), 1);
    }
    const QDir dir(scratch);
    if (!dir.mkpath(QStringLiteral("home")) || !dir.mkpath(QStringLiteral("accounts"))) return 2;
    const QByteArray root = QFile::encodeName(dir.filePath(QStringLiteral("home")));
    // The person is the account, whose home the account database gives: here, the one made above.
    const QString passwdPath = dir.filePath(QStringLiteral("accounts/passwd"));
    if (own) {
        QFile passwd(passwdPath);
        if (!passwd.open(QIODevice::WriteOnly)) return 2;
        passwd.write("tester:x:" + QByteArray::number(::geteuid()) + ":" + QByteArray::number(::getegid()) +
                     "::" + root + ":/bin/sh\n");
        passwd.close();
    }
    halvora::AppPaths::setAccountSources({QFile::encodeName(passwdPath).toStdString()});
    setenv("HOME", root.constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
    for (const char* name :
         {"HALVORA_DATA_DIR", "HALVORA_CACHE_DIR", "HALVORA_AUTOMATION", "HALVORA_FIXTURE", "HALVORA_STORAGE"})
        unsetenv(name);
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

#ifdef HALVORA_TESTS_WITH_WIDGETS
    QApplication app(argc, argv);
    // As the application's start puts them in place.
    halvora::ScrollBars::install();
    halvora::ReturnKey::install();
    shownBefore = qInstallMessageHandler(failOnRefusedWidgetCalls);
#else
    QCoreApplication app(argc, argv);
#endif
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The objects the application's composition root makes (with widgets, the window's state too),
    // in place for the code that still finds them; a test makes a set of its own to hand in.
#ifdef HALVORA_TESTS_WITH_WIDGETS
    const halvora::testing::ApplicationObjects objects;
#else
    halvora::Platform::Services services = halvora::Platform::Services::system();
    const halvora::AppState state{services};
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return zv::testmain::run();
}
