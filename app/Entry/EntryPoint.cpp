// SPDX-License-Identifier: GPL-3.0-or-later
#include "Entry/EntryPoint.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DriveSelfTest/DriveSelfTestMode.hpp"
#include "Identity/AppIdentity.hpp"
#include "Metrics/Metrics.hpp"
#include "SelfTest/SelfTest.hpp"
#include "Model/AppPaths.hpp"
#include "Model/DriveList.hpp"
#include "Model/DriveStore.hpp"
#include "Model/Log.hpp"
#include "Model/Platform.hpp"
#include "Model/ReportStore.hpp"
#include "Model/TestCenter.hpp"

namespace halvora::Main {

namespace {

// The command's name in what it prints, as people type it.
constexpr const char* kCommand = "halvora";

void writeText(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

void writeLine(std::FILE* stream, const QString& line) { writeText(stream, line + u'\n'); }

int runHelp(const Choice&) {
    writeText(stdout, usage());
    return 0;
}

int runVersion(const Choice&) {
    writeLine(stdout, versionLine());
    return 0;
}

int runSelfTest(const Choice&) {
    // The checks of the restart rule read the application's test centre: the mode's own, with no run.
    Platform::Services platform = Platform::Services::system();
    ReportStore kept(platform);
    DriveList list(platform, kept);
    DriveStore drives(platform, kept, list);
    TestCenter tests(drives, platform);
    TestCenter::install(&tests);
    const int status = SelfTest::runMode();
    TestCenter::install(nullptr);
    return status == 0 ? 0 : 1;
}

int runMetrics(const Choice& choice) {
    const InstalledApp& app = InstalledApp::current();
    return Metrics::runMode(choice.arguments, {app.version.toStdString(), std::to_string(app.build)});
}

int runDriveSelfTest(const Choice& choice) { return DriveSelfTestMode::runMode(choice.arguments); }

int runPaths(const Choice&) {
    const PathsAnswer answer = paths();
    writeLine(answer.ok ? stdout : stderr, answer.line);
    return answer.ok ? 0 : 1;
}

// One mode of the command line, which is also its row in "--help". A row whose word takes the rest
// of the arguments (the updater's install helper's) wins wherever its word stands; next a row that
// reads every argument itself (the metrics, with options of its own); among the others the order is
// the order of precedence: the first row whose word stands anywhere among the arguments runs.
struct ModeRow {
    Mode mode;
    std::string_view word;
    std::string_view shortWord;  // another word for it, or none
    std::string_view operands;   // what follows the word in the usage
    std::string_view summary;
    bool takesTheRest;
    bool readsItsOptions;
    bool needsNoDisplay;  // named where there is no display to open the window on
    int (*run)(const Choice&);
};

constexpr std::array kModes{
    ModeRow{Mode::help, "--help", "-h", {}, "print this help", false, false, false, runHelp},
    ModeRow{Mode::version, "--version", {}, {}, "print the version and build", false, false, false, runVersion},
    ModeRow{Mode::selfTest, "--self-test", {}, {}, "run the built-in checks; exit 0 when every one passed",
            false, false, true, runSelfTest},
    ModeRow{Mode::paths, "--paths", {}, {}, "print where the data folder is (nothing is made)", false, false, true,
            runPaths},
    ModeRow{Mode::metrics, "--metrics", {}, " [--record [--schedule-self-tests]] [--output FILE]",
            "print every drive's health once as Prometheus metrics; --schedule-self-tests also starts the "
            "drives' own self-tests when due (--wake-for-self-tests wakes sleeping disks for them). "
            "--metrics --forget KEY forgets a drive no longer listed (one taken out for good), so the next run "
            "exports only when it was forgotten and its alerts end",
            false, true, true, runMetrics},
    ModeRow{Mode::driveSelfTest, "--drive-self-test", {}, " DRIVE short|extended|abort [--wake]",
            "start or stop a drive's own self-test; DRIVE is its device (sda, nvme0n1), its key or its name. A "
            "disk that has spun down is refused unless --wake is given",
            false, true, true, runDriveSelfTest},
};

const UpdaterCommand* updaterCommand = nullptr;

int runUpdaterCommand(const Choice& choice) { return updaterCommand->run(choice.arguments); }

// The table's rows, then the updater's install helper where it is plugged in.
std::vector<ModeRow> modes() {
    std::vector<ModeRow> rows(kModes.begin(), kModes.end());
    if (const UpdaterCommand* u = updaterCommand)
        rows.push_back(
            {Mode::installHelper, u->word, {}, u->operands, u->summary, true, false, true, runUpdaterCommand});
    return rows;
}

const ModeRow& rowOf(const std::vector<ModeRow>& rows, Mode mode) {
    return *std::find_if(rows.begin(), rows.end(), [&](const ModeRow& row) { return row.mode == mode; });
}

QString text(std::string_view view) { return QString::fromUtf8(view.data(), qsizetype(view.size())); }

bool asksFor(const ModeRow& row, const QString& word) {
    return word == text(row.word) || (!row.shortWord.empty() && word == text(row.shortWord));
}

// Qt's own options, which Qt takes with one dash or two: those whose value is the next word (or
// follows "="), and those that stand alone.
constexpr std::string_view kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "display", "geometry", "title", "icon", "name", "visual", "style", "stylesheet"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "testability", "nograb", "dograb", "sync",
                                         "qmljsdebugger"};

// The words people type for our modes with one dash, or for a version or help elsewhere: each
// mode's word with a single dash ("-version", "-paths"), "-v", "-V" and "-?".
bool looksLikeOurs(const std::vector<ModeRow>& rows, const QString& name) {
    for (const char* letter : {"v", "V", "?"})
        if (name == QLatin1String(letter)) return true;
    return std::any_of(rows.begin(), rows.end(),
                       [&](const ModeRow& row) { return QStringLiteral("--") + name == text(row.word); });
}

// The words that are read as options: those before the first "--", the program path first.
QStringList optionWords(const QStringList& arguments) {
    const qsizetype end = arguments.indexOf(QStringLiteral("--"), 1);
    return end < 0 ? arguments : arguments.first(end);
}

// The first word that is an option but neither a mode's nor one of Qt's: any word of two dashes, and
// a word of one dash that looks like one of ours. Qt takes its own with one dash or two; other
// words of one dash are left to it.
std::optional<QString> firstWrongOption(const std::vector<ModeRow>& rows, const QStringList& words) {
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString& word = words[i];
        if (word.size() < 2 || !word.startsWith(u'-')) continue;
        if (std::any_of(rows.begin(), rows.end(), [&](const ModeRow& row) { return asksFor(row, word); }) ||
            word == QLatin1String(kAtLogin) || word == QLatin1String(kVerbose))
            continue;
        const bool twoDashes = word.startsWith(QStringLiteral("--"));
        const QString name = word.mid(twoDashes ? 2 : 1).section(u'=', 0, 0);
        const bool joined = word.contains(u'=');
        const auto named = [&](std::string_view option) { return name == text(option); };
        if (std::any_of(std::begin(kQtOptionsWithValue), std::end(kQtOptionsWithValue), named)) {
            if (!joined) ++i;  // its value, whatever it looks like
            continue;
        }
        if (std::any_of(std::begin(kQtFlags), std::end(kQtFlags), named)) continue;
        if (twoDashes || looksLikeOurs(rows, name)) return word;
    }
    return std::nullopt;
}

// The help's width, and the column where the second column of its tables starts.
constexpr qsizetype kHelpWidth = 80;
constexpr qsizetype kSecondColumn = 26;

// `paragraph` in lines of at most kHelpWidth characters, each line after the first `indent` spaces in
// (a word longer than a line stands alone on its line).
QString wrapped(const QString& paragraph, qsizetype firstLineRoom, qsizetype indent) {
    QString out;
    qsizetype room = firstLineRoom;
    qsizetype used = 0;
    for (const QString& word : paragraph.split(u' ', Qt::SkipEmptyParts)) {
        if (used > 0 && used + 1 + word.size() > room) {
            out += u'\n' + QString(indent, u' ');
            room = kHelpWidth - indent;
            used = 0;
        }
        if (used > 0) {
            out += u' ';
            ++used;
        }
        out += word;
        used += word.size();
    }
    return out + u'\n';
}

// Two columns, the second one lined up at kSecondColumn and wrapped within the help's width; a
// first column too wide for its place puts the second on the next line.
QString columns(const std::vector<std::pair<QString, QString>>& rows) {
    QString out;
    for (const auto& [left, right] : rows) {
        QString line = QStringLiteral("  ") + left;
        if (line.size() + 2 > kSecondColumn) {
            out += line + u'\n';
            line.clear();
        }
        out += line.leftJustified(kSecondColumn) + wrapped(right, kHelpWidth - kSecondColumn, kSecondColumn);
    }
    return out;
}

// "a, b and c".
QString listed(const QStringList& items) {
    if (items.size() < 2) return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + items.last();
}

// The folder of the running program, as the dynamic loader takes it for the program's own libraries
// ($ORIGIN): from /proc, else from LD_ORIGIN_PATH, so that a sandbox without /proc opens the window
// too.
std::string programFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
        const std::string program(path, std::size_t(n));
        const auto slash = program.rfind('/');
        return slash == std::string::npos ? "." : program.substr(0, slash);
    }
    const char* origin = std::getenv("LD_ORIGIN_PATH");
    return origin && *origin == '/' ? origin : ".";
}

// Called by the desktop module when the windowing system fails to start; never returns.
void noDisplayInModule(const char* reason) {
    writeLine(stderr, noDisplayLine(QString::fromLocal8Bit(reason ? reason : "")));
    std::_Exit(1);
}

int desktop(int argc, char** argv) {
    // In the install's layout the module lies in lib/halvora.
    const std::string module = programFolder() + "/../lib/halvora/" + kDesktopModule;
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        writeLine(stderr, QStringLiteral("Halvora couldn’t open its window: ") + QString::fromLocal8Bit(::dlerror()));
        return 1;
    }
    using Entry = int (*)(int, char**, NoDisplay);
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kDesktopEntry));
    if (!entry) {
        writeLine(stderr, QStringLiteral("Halvora couldn’t open its window: ") + QString::fromStdString(module) +
                              QStringLiteral(" has no entry."));
        return 1;
    }
    // The module stays loaded until the process ends.
    return entry(argc, argv, noDisplayInModule);
}

}  // namespace

bool askedVerbose(const QStringList& arguments) {
    return optionWords(arguments).indexOf(QLatin1String(kVerbose), 1) > 0;
}

const UpdaterCommand* setUpdaterCommand(const UpdaterCommand* command) {
    return std::exchange(updaterCommand, command);
}

Choice choose(const QStringList& arguments) {
    const std::vector<ModeRow> rows = modes();
    QStringList words = optionWords(arguments);
    for (const ModeRow& row : rows) {
        if (!row.takesTheRest) continue;
        const auto at =
            std::find_if(words.begin(), words.end(), [&](const QString& word) { return asksFor(row, word); });
        if (at != words.end()) return {row.mode, QStringList(at, words.end())};
    }
    // Every mode's option is no mode's argument.
    for (qsizetype i = words.size() - 1; i >= 1; --i)
        if (words[i] == QLatin1String(kVerbose)) words.removeAt(i);
    for (const ModeRow& row : rows)
        if (row.readsItsOptions &&
            std::any_of(words.begin(), words.end(), [&](const QString& word) { return asksFor(row, word); }))
            return {row.mode, words};
    if (const auto wrong = firstWrongOption(rows, words)) return {Mode::wrongOption, {*wrong}};
    for (const ModeRow& row : rows)
        if (std::any_of(words.begin(), words.end(), [&](const QString& word) { return asksFor(row, word); }))
            return {row.mode, {}};
    return {Mode::application, {}};
}

QString usage() {
    std::vector<std::pair<QString, QString>> modeLines;
    for (const ModeRow& row : modes()) {
        const QString words = row.shortWord.empty() ? text(row.word) : text(row.shortWord) + ", " + text(row.word);
        modeLines.emplace_back(words + text(row.operands), text(row.summary));
    }
    const std::vector<std::pair<QString, QString>> environment{
        {"HALVORA_FIXTURE",
         "\"demo\" (a recorded Mac), \"desktop\" (a Linux desktop), or a fixture file: its drives in place of "
         "this machine's"},
        {"HALVORA_DATA_DIR",
         "the data folder, with the settings (else $XDG_DATA_HOME/Halvora, and on a fixture its folder Demo/NAME "
         "there)"},
        {"HALVORA_CACHE_DIR", "the caches folder (else $XDG_CACHE_HOME/com.kestrune.halvora)"},
        {"HALVORA_EXPORT_DIR", "where exported reports go, without asking"},
        {"HALVORA_AUTOMATION", "a script the window runs (UI automation)"},
        {"QT_LOGGING_RULES",
         "which logging categories speak, e.g. \"halvora.engine.debug=true\": halvora.engine (the engine: health "
         "reads, the root helpers), halvora.store (the drive list and checks), halvora.watch (drive events), "
         "halvora.tests (the drive tests); their debug messages are off without it or --verbose"},
    };
    const UpdaterCommand* updater = updaterCommand;
    QStringList done{QStringLiteral("the window was closed"), QStringLiteral("the checks passed")};
    QStringList failed{QStringLiteral("a check")};
    if (updater) {
        done << QString::fromUtf8(updater->done);
        failed << QString::fromUtf8(updater->failed);
    }
    done << QStringLiteral("the drive took the self-test command");
    failed << QStringLiteral("the data folder") << QStringLiteral("the fixture") << QStringLiteral("no display")
           << QStringLiteral("a copy already running")
           << QStringLiteral("a self-test refused (the sentence says why)");
    std::vector<std::pair<QString, QString>> statuses{
        {"0", QStringLiteral("done: ") + done.join(QStringLiteral(", "))},
        {"1", QStringLiteral("failed: ") + failed.join(QStringLiteral(", "))},
        {"2", "a wrong option or argument"},
    };
    if (updater) statuses.emplace_back(QString::number(updater->status), QString::fromUtf8(updater->statusMeaning));
    return QStringLiteral("Usage: %1 [MODE]\n").arg(QLatin1String(kCommand)) +
           wrapped(QStringLiteral("Halvora watches the health of this machine's drives. Without a mode it opens its "
                                  "window."),
                   kHelpWidth, 0) +
           QStringLiteral("\nModes:\n") + columns(modeLines) + QStringLiteral("\nOptions of every mode:\n") +
           columns({{QLatin1String(kVerbose),
                     QStringLiteral("say on standard error what Halvora does and why: the debug messages of its "
                                    "logging categories (see QT_LOGGING_RULES)")}}) +
           QStringLiteral("\nOptions of the window:\n") +
           columns({{QLatin1String(kAtLogin), QStringLiteral("started at login: with \u201cKeep running in the system "
                                                             "tray\u201d on, it starts without its window")}}) +
           u'\n' +
           wrapped(QStringLiteral("Qt's own options (-platform NAME, -style NAME, -display NAME, ...) go to Qt. "
                                  "A word after '--' is never read as an option."),
                   kHelpWidth, 0) +
           QStringLiteral("\nExit status:\n") + columns(statuses) + QStringLiteral("\nEnvironment:\n") +
           columns(environment);
}

QString versionLine() { return QStringLiteral("Halvora ") + InstalledApp::current().label(); }

QString wrongOptionText(const QString& option) {
    return QStringLiteral("%1: unknown option '%2'\nTry '%1 --help' for the modes and options.")
        .arg(QLatin1String(kCommand), option);
}

PathsAnswer paths() {
    if (const auto folder = AppPaths::dataLocation()) return {true, QStringLiteral("data: ") + *folder};
    return {false, QStringLiteral("%1: can't tell where the data folder is: the account has no home folder and HOME "
                                  "is not set (nor XDG_DATA_HOME or HALVORA_DATA_DIR)")
                       .arg(QLatin1String(kCommand))};
}

bool hasDisplay(const QStringList& arguments) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name)) return true;
    return arguments.contains(QStringLiteral("-platform")) || arguments.contains(QStringLiteral("--platform"));
}

QString noDisplayLine(const QString& reason) {
    QStringList words;
    for (const ModeRow& row : modes())
        if (row.needsNoDisplay) words << text(row.word);
    return QStringLiteral("%1: no display to open the window on (%2); %3 need none")
        .arg(QLatin1String(kCommand), reason, listed(words));
}

int run(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (askedVerbose(arguments)) Log::beVerbose();
    Log::forwardEngine();
    const Choice choice = choose(arguments);
    switch (choice.mode) {
        case Mode::application: {
            // Qt reads its options wherever they stand: it gets only the words before "--".
            const QStringList words = optionWords(arguments);
            if (!hasDisplay(words)) {
                writeLine(stderr, noDisplayLine(QStringLiteral("DISPLAY and WAYLAND_DISPLAY are not set")));
                return 1;
            }
            // A fixture the engine can't open is said here, not in the window.
            if (const auto problem = Platform::fixtureProblem()) {
                writeLine(stderr, *problem);
                return 1;
            }
            std::vector<char*> qtWords(argv, argv + words.size());
            qtWords.push_back(nullptr);
            return desktop(int(words.size()), qtWords.data());
        }
        case Mode::wrongOption:
            writeLine(stderr, wrongOptionText(choice.arguments.value(0)));
            std::exit(2);
        default:
            std::exit(rowOf(modes(), choice.mode).run(choice));
    }
}

}  // namespace halvora::Main
