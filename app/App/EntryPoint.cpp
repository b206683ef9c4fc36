#include "App/EntryPoint.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "App/Metrics.hpp"
#include "App/SelfTest.hpp"
#include "Model/AppPaths.hpp"
#include "Update/UpdateInstaller.hpp"

namespace halvora::Main {

namespace {

const QString kInstallUpdate = QStringLiteral("--install-update");
const QString kSelfTest = QStringLiteral("--self-test");
const QString kPaths = QStringLiteral("--paths");

void writeLine(std::FILE* stream, const QByteArray& line) {
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// The folder of the running program.
std::string programFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    const std::string program(path, std::size_t(n));
    const auto slash = program.rfind('/');
    return slash == std::string::npos ? "." : program.substr(0, slash);
}

int desktop(int argc, char** argv) {
    const std::string module = programFolder() + "/../lib/" + kDesktopModule;
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        writeLine(stderr, QByteArray("Halvora couldn’t open its window: ") + ::dlerror());
        return 1;
    }
    using Entry = int (*)(int, char**);
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kDesktopEntry));
    if (!entry) {
        writeLine(stderr, QByteArray("Halvora couldn’t open its window: ") + module.c_str() + " has no entry.");
        return 1;
    }
    // The module stays loaded until the process ends.
    return entry(argc, argv);
}

}  // namespace

Choice choose(const QStringList& arguments) {
    const qsizetype helper = arguments.indexOf(kInstallUpdate);
    if (helper >= 0) return {Mode::installHelper, arguments.mid(helper)};
    if (arguments.contains(QStringView(Metrics::kWord))) return {Mode::metrics, {}};
    if (arguments.contains(kSelfTest)) return {Mode::selfTest, {}};
    if (arguments.contains(kPaths)) return {Mode::paths, {}};
    return {Mode::application, {}};
}

QString pathsLine() { return QStringLiteral("data: ") + AppPaths::data(); }

int run(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const Choice choice = choose(arguments);
    switch (choice.mode) {
        case Mode::installHelper:
            std::exit(UpdateInstaller::runHelper(choice.helperArguments));
        case Mode::metrics:
            std::exit(Metrics::runMode(arguments));
        case Mode::selfTest:
            std::exit(SelfTest::runMode() == 0 ? 0 : 1);
        case Mode::paths:
            writeLine(stdout, pathsLine().toUtf8());
            std::exit(0);
        case Mode::application:
            break;
    }
    return desktop(argc, argv);
}

}  // namespace halvora::Main
