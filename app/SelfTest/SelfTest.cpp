// SPDX-License-Identifier: GPL-3.0-or-later
// The self-test's runner, and its checks of the engine's interface, the demo fixture, the history
// file and a read test.
#include "SelfTest/SelfTest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Bridge/DriveBridge.hpp"
#include "Identity/AppIdentity.hpp"
#include "Model/VerdictRules.hpp"
#include "ViewRules/DetailRules.hpp"
#include "zelvar_ffi.h"

namespace halvora::SelfTest {

namespace {

namespace fs = std::filesystem;

// The locale and time zone the checks' expected texts are written in, for the length of one run;
// the caller's come back afterwards.
class EnglishUtc {
public:
    // QLocale() gives the default locale in force at this moment, so it has to be stored before
    // setDefault replaces it below.
    EnglishUtc() : locale_(QLocale()) {
        // The text is copied into a string because the setenv below may invalidate the pointer
        // getenv returned. With TZ unset, `tz_` stays empty.
        if (const char* tz = std::getenv("TZ")) tz_ = tz;
        // Code that builds a plain QLocale() from here on gets US English. The C library needs the
        // tzset below as well, since changing TZ alone need not alter a zone it has already read.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    ~EnglishUtc() {
        QLocale::setDefault(locale_);
        // An unset TZ and one set to an empty text are different settings, which is why `tz_` is
        // an optional: the first is unset again here, the second is put back as empty.
        if (tz_)
            ::setenv("TZ", tz_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would restore the caller's settings a second time, at whatever moment it happened to
    // end.
    EnglishUtc(const EnglishUtc&) = delete;
    EnglishUtc& operator=(const EnglishUtc&) = delete;

private:
    QLocale locale_;
    std::optional<std::string> tz_;
};

// Whatever the caller's umask, what the run makes is the user's alone and writable by them (a
// umask such as 0277 would make each folder a section makes unwritable); the caller's comes back
// afterwards.
class PrivateFiles {
public:
    // umask returns the mask it replaces, so one call both sets and saves. With 0077 a file asked
    // for as 0666 becomes 0600 and a folder asked for as 0777 becomes 0700.
    PrivateFiles() : previous_(::umask(0077)) {}
    ~PrivateFiles() { ::umask(previous_); }
    PrivateFiles(const PrivateFiles&) = delete;
    PrivateFiles& operator=(const PrivateFiles&) = delete;

private:
    mode_t previous_;
};

QString quoted(const QString& path) { return u'\u201C' + path + u'\u201D'; }

}  // namespace

// Gives back either the path with an empty problem, or an empty path with the problem in words.
// Nothing is thrown for a failed mkdir: the run goes on, and the sections that need the folder
// report the problem themselves.
RunFolder makeRunFolder(const QString& path) {
    const QString parent = QFileInfo(path).path();
    QDir().mkpath(parent);  // a failure shows as the folder's own below
    const QByteArray native = QFile::encodeName(path);
    // mkdir, unlike mkpath, refuses a name that is already taken, even by a symbolic link. Success
    // therefore means this call made the folder, which `run` relies on when it deletes the whole
    // tree at the end.
    if (::mkdir(native.constData(), 0700) != 0) {
        // Copied at once, because building the message can make calls that change errno.
        const int error = errno;
        if (error == EEXIST)
            return {{}, QStringLiteral("The temporary folder %1 already exists").arg(quoted(path))};
        return {{},
                QStringLiteral("The temporary folder %1 couldn\u2019t be made: %2")
                    .arg(quoted(path), QString::fromLocal8Bit(std::strerror(error)))};
    }
    // mkdir honours the umask; the folder is private to this user whatever the umask says.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The mode is set through the descriptor, and O_NOFOLLOW refuses a symbolic link as the last
    // part of the path, so the change can't land on a link's target. A folder that can't be opened
    // keeps the mode mkdir gave it and is still returned.
    if (fd >= 0) {
        (void)::fchmod(fd, 0700);
        ::close(fd);
    }
    return {path, {}};
}

// The list is made on the first call, so code that adds to it while the program's static objects
// are being set up doesn't depend on their order. The reference lets callers append to the one
// list.
std::vector<Section>& updaterSections() {
    static std::vector<Section> sections;
    return sections;
}

// The order here is the order `run` follows. The small lambdas give the checks that need no folder
// the same signature as those that do.
std::vector<Section> standardSections() {
    std::vector<Section> sections{
        {QStringLiteral("fixtures"), [](Checks& c, const RunFolder&) { fixtures(c); }},
        {QStringLiteral("verdicts"), [](Checks& c, const RunFolder&) { verdicts(c); }},
        {QStringLiteral("words"), [](Checks& c, const RunFolder&) { words(c); }},
        {QStringLiteral("history"), history},
        {QStringLiteral("jobs"), jobs},
        {QStringLiteral("charts"), [](Checks& c, const RunFolder&) { charts(c); }},
    };
    // The updater's sections are copied as they are now, between "charts" and "storage". One
    // registered after this call is missing from the list returned.
    sections.insert(sections.end(), updaterSections().begin(), updaterSections().end());
    sections.push_back({QStringLiteral("storage"), storage});
    return sections;
}

// The locale and the umask are set before the folder is made and come back after it is removed, as
// locals are destroyed in reverse order at the return. A folder that couldn't be made doesn't stop
// the run. The result is true when no check failed.
bool run(Checks& checks, const std::vector<Section>& sections, const QString& temporaryDirectory) {
    const EnglishUtc englishUtc;
    const PrivateFiles privateFiles;
    // An empty argument means the system's temporary directory. The process number keeps runs in
    // different processes apart: process 4242 under /tmp uses /tmp/halvora-selftest-4242.
    const QString tmp = temporaryDirectory.isEmpty() ? QDir::tempPath() : temporaryDirectory;
    const RunFolder folder =
        makeRunFolder(QDir::cleanPath(tmp) + QStringLiteral("/halvora-selftest-") + QString::number(::getpid()));

    interfaceChecks(checks);
    for (const Section& section : sections) {
        if (!section.run) continue;
        // Sections handle their own errors; one that escapes still must not end the run.
        checks.guard(section.name, [&] { section.run(checks, folder); });
    }
    checks.summary();

    // A folder that already existed leaves `folder` not ok and so is not touched. The error code
    // overload keeps a failed deletion from throwing, and the result below counts checks alone.
    if (folder.ok()) {
        std::error_code ec;
        fs::remove_all(folder.path.toStdString(), ec);
    }
    return checks.failed() == 0;
}

// The result as a process exit status: 0 when all checks passed, 1 otherwise.
int runMode(const std::vector<Section>& sections) {
    Checks checks;
    return run(checks, sections) ? 0 : 1;
}

void interfaceChecks(Checks& c) {
    c.check(QStringLiteral("ABI version is 2"), zv_abi_version() == 2);
    c.check(QStringLiteral("engine version is the application's"), [] {
        const char* version = zv_version();
        // A null version fails the check before any text is made from it.
        return version && QString::fromUtf8(version) == InstalledApp::current().version;
    });
}

// ---------------------------------------------------------------------------------------------
// The demo fixture

namespace {

// The drive events a watch reported, as "+id", "~id" and "-id"; appended on the engine's thread.
struct Seen {
    // Guards `events`, which the engine's thread appends to while the section reads it through
    // `copy`.
    std::mutex lock;
    std::vector<std::string> events;

    void add(const DriveEvent& event) {
        std::string text;
        // An added or changed event is read through its `drive`, a removed one through its own
        // `id`. The text is put together before the lock is taken, so the lock covers just the
        // append.
        switch (event.type) {
            case DriveEvent::Type::Added:
                text = '+' + event.drive.id;
                break;
            case DriveEvent::Type::Changed:
                text = '~' + event.drive.id;
                break;
            case DriveEvent::Type::Removed:
                text = '-' + event.id;
                break;
        }
        std::lock_guard guard(lock);
        events.push_back(std::move(text));
    }

    // Returns a copy, so a check can work through a list that stays the same while more events
    // arrive.
    std::vector<std::string> copy() {
        std::lock_guard guard(lock);
        return events;
    }
};

// What each demo drive's report must come to, in ascending order of the ids.
struct ExpectedLevel {
    const char* id;
    VerdictLevel level;
};
// The ids ascend as text, not as numbers, which puts "disk13" before "disk4". The loop in
// `fixtures` asks for each report by id, so the order decides just the order of the checks.
constexpr ExpectedLevel kDemoLevels[] = {
    {"disk0", VerdictLevel::good},  {"disk13", VerdictLevel::replaceSoon}, {"disk4", VerdictLevel::watch},
    {"disk6", VerdictLevel::noData}, {"disk7", VerdictLevel::watch},       {"disk8", VerdictLevel::watch},
    {"disk9", VerdictLevel::replaceSoon},
};

// The pointer leads into `drives` and holds as long as that vector lives unchanged. Null means
// nothing matched; with several matches the first one wins.
const Drive* findDrive(const std::vector<Drive>& drives, const std::function<bool(const Drive&)>& match) {
    const auto it = std::find_if(drives.begin(), drives.end(), match);
    return it == drives.end() ? nullptr : &*it;
}

const Drive* driveWithId(const std::vector<Drive>& drives, const std::string& id) {
    return findDrive(drives, [&](const Drive& d) { return d.id == id; });
}

QString levelTitle(VerdictLevel level) { return DriveState{DriveState::Verdict{level}}.title(); }

// Fixes what the expected texts depend on: no drive tests, so no finding changes the sentence, and
// Celsius. A null `drive` stands for one that isn't connected.
QString sentence(const HealthReport& report, VerdictLevel level, const Drive* drive = nullptr) {
    return VerdictRules::sentence(report, level, {}, TemperatureUnit::celsius,
                                  drive ? std::optional<Drive>(*drive) : std::nullopt);
}

}  // namespace

void fixtures(Checks& c) {
    // Shared with the watch's callback, which holds its own reference, so the list lives as long
    // as either of them needs it.
    const auto seen = std::make_shared<Seen>();
    // The watch stops before the engine goes, however the section ends.
    std::optional<DriveEngine> demo;
    // Declared after `demo` because locals are destroyed in reverse order. Both stand outside the
    // guarded block, so this order also holds when the block ends early by an exception.
    std::shared_ptr<DriveWatch> watch;
    c.guard(QStringLiteral("fixture engine"), [&] {
        const DriveEngine& engine = demo.emplace("demo");
        const std::vector<Drive> drives = engine.drives();
        c.check(QStringLiteral("demo has 8 drives, one virtual"),
                drives.size() == 8 && std::count_if(drives.begin(), drives.end(), [](const Drive& d) {
                                          return d.is_virtual;
                                      }) == 1);

        // Null when no such drive is found. The checks below test the pointer first, so a missing
        // drive fails them instead of being dereferenced.
        const Drive* internal =
            findDrive(drives, [](const Drive& d) { return d.internal && d.interface == Interface::AppleFabric; });
        const Drive* usb = driveWithId(drives, "disk6");
        c.check(QStringLiteral("internal SSD decodes"),
                internal && internal->model == "APPLE SSD AP1024R" && internal->health_support.kind == HealthSupport::Kind::Nvme);
        c.check(QStringLiteral("internal SSD is named after its system volume"),
                [&] { return internal && VerdictRules::autoName(*internal) == QStringLiteral("Macintosh HD"); });
        c.check(QStringLiteral("USB drive has no health data and says why"), [&] {
            return usb && usb->health_support.kind != HealthSupport::Kind::Nvme && usb->health_support.kind != HealthSupport::Kind::Ata &&
                   usb->health_support.reason.value_or("").find("USB") != std::string::npos;
        });
        c.check(QStringLiteral("vendor joins the model"),
                [&] { return usb && VerdictRules::autoName(*usb) == QStringLiteral("Samsung PSSD T7"); });
        c.check(QStringLiteral("USB drive keeps its volume"), [&] {
            if (!usb) return false;
            const auto volumes = VerdictRules::userVolumes(*usb);
            return !volumes.empty() && volumes.front().name == "T7";
        });
        c.check(QStringLiteral("bus glyphs"), [&] {
            const Drive* thunderbolt = driveWithId(drives, "disk4");
            const Drive* stick = driveWithId(drives, "disk7");
            return usb && VerdictRules::busGlyph(*usb) == QStringLiteral("externaldrive") && thunderbolt &&
                   VerdictRules::busGlyph(*thunderbolt) == QStringLiteral("externaldrive.connected.to.line.below") &&
                   stick && VerdictRules::busGlyph(*stick) == QStringLiteral("mediastick") && internal &&
                   VerdictRules::busGlyph(*internal) == QStringLiteral("internaldrive");
        });

        for (const ExpectedLevel& expected : kDemoLevels) {
            const HealthReport report = engine.health(expected.id, std::nullopt, false);
            // With no drive tests passed, nothing raises the level, and the table is compared with
            // the report's own verdict.
            const VerdictLevel level = VerdictRules::raisedLevel(report, {});
            c.check(QStringLiteral("demo %1 is %2").arg(QLatin1String(expected.id), levelTitle(expected.level)),
                    level == expected.level);
        }

        const HealthReport disk0 = engine.health("disk0", std::nullopt, false);
        c.check(QStringLiteral("good sentence"), [&] {
            return sentence(disk0, VerdictLevel::good) ==
                   QStringLiteral("No errors reported. 5 % of its rated life used. 31 \u00B0C now.");
        });
        c.check(QStringLiteral("NVMe details rows"), [&] {
            if (!disk0.nvme) return false;
            const auto rows = DetailRules::nvme(*disk0.nvme, TemperatureUnit::celsius);
            return rows.size() == 19 && rows.front().meaning == QString::fromUtf16(DetailRules::kNothingFlagged);
        });
        c.check(QStringLiteral("power-on hours"), disk0.values.power_on_hours == 2510u);

        const HealthReport disk4 = engine.health("disk4", std::nullopt, false);
        c.check(QStringLiteral("watch sentence"), [&] {
            return sentence(disk4, VerdictLevel::watch) ==
                   QStringLiteral("It has used 92 % of its rated life. Keep a current backup.");
        });

        const HealthReport disk9 = engine.health("disk9", std::nullopt, false);
        c.check(QStringLiteral("replace sentence ends with the advice"), [&] {
            return sentence(disk9, VerdictLevel::replaceSoon)
                .endsWith(QStringLiteral("Back it up now and plan a replacement."));
        });
        c.check(QStringLiteral("ATA attributes decode"), [&] {
            if (!disk9.ata) return false;
            const auto& attributes = disk9.ata->attributes;
            // Looked up by its id, since a position in the attribute list says nothing about which
            // attribute it is.
            const auto five =
                std::find_if(attributes.begin(), attributes.end(), [](const AtaAttribute& a) { return a.id == 5; });
            return five != attributes.end() && five->failing_now;
        });

        const HealthReport disk6 = engine.health("disk6", std::nullopt, false);
        c.check(QStringLiteral("no-data sentence"), [&] {
            // The drive is passed here because the sentence names USB only for a connected drive
            // on USB. The other sentence checks leave it out.
            return sentence(disk6, VerdictLevel::noData, usb)
                .startsWith(QStringLiteral("This drive doesn\u2019t report health over USB."));
        });

        c.check(QStringLiteral("space of the internal SSD"), [&] {
            if (!internal) return false;
            const auto space = VerdictRules::space(*internal);
            return space && space->total == 994662584320 && space->used >= 1;
        });

        // The watch has to start before the two commands: the drives present then come first as
        // "+" events, and the unplug and plug follow as changes.
        watch = engine.watch([seen](DriveEvent event) { seen->add(event); });
        engine.fixtureCommand(R"({"cmd":"unplug","id":"disk6"})");
        engine.fixtureCommand(R"({"cmd":"plug","drive":{"id":"disk12","model":"Ultra","interface":"usb"}})");

        c.check(QStringLiteral("watch reports present drives, then changes"), [&] {
            const auto events = seen->copy();
            // Held to the list's length so a short list isn't read past its end. In the full case
            // there are 8 present drives and 2 changes: entries 0 to 7 must start with "+", and
            // entries 8 and 9 are "-disk6" and "+disk12".
            const std::size_t present = std::min<std::size_t>(events.size(), 8);
            const bool allAdded = std::all_of(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(present),
                                              [](const std::string& e) { return e.starts_with('+'); });
            // The size is tested before the subtraction, which would wrap around with fewer than
            // two events. The list is read without waiting, so both changes must have been
            // reported by the time the commands return.
            return allAdded && events.size() >= 2 && events[events.size() - 2] == "-disk6" &&
                   events.back() == "+disk12";
        });
        c.check(QStringLiteral("snapshot of a fixture"), [&] { return engine.snapshot() == "[]"; });
        c.check(QStringLiteral("unknown drive is an error"), [&] {
            try {
                engine.health("disk99", std::nullopt, false);
            } catch (...) {
                // An exception of whatever type counts as the expected error; a report given back
                // without one fails the check.
                return true;
            }
            return false;
        });
    });
}

// ---------------------------------------------------------------------------------------------
// The history file

namespace {

constexpr const char* kHistoryKey = "M|1";

// Twenty daily samples: bytes written grow by 50 GB a day, wear goes from 10 to 11 %.
Sample historySample(int i) {
    Sample s;
    // One sample a day, 86,400 seconds apart. The LL suffix keeps the product in 64 bits.
    s.time = 1790000000 + 86400LL * i;
    // Runs 30, 31, 32 and starts over. Sample 0 gets 30, the value the check in `history` expects.
    s.values.temperature_celsius = 30 + i % 3;
    s.values.percentage_used = i < 10 ? 10 : 11;
    // The counter goes from 0 to 950 GB at sample 19. Over the 19 days between first and last that
    // is 50 GB a day, just above the 49 GB the trends check asks for.
    s.values.bytes_written = 50'000'000'000ULL * static_cast<std::uint64_t>(i);
    s.values.media_errors = 0;
    return s;
}

}  // namespace

void history(Checks& c, const RunFolder& folder) {
    if (!folder.ok()) {
        c.fail(QStringLiteral("history file"), folder.problem);
        return;
    }
    const fs::path file = folder.file(QStringLiteral("history.json"));
    // False when something in the block threw, and then the later checks are skipped, as they
    // build on the recorded and forgotten samples.
    const bool recorded = c.guard(QStringLiteral("history file"), [&] {
        for (int i = 0; i < 20; ++i) HistoryFile::record(file, kHistoryKey, "M", historySample(i));
        const auto samples = HistoryFile::samples(file, kHistoryKey);
        c.check(QStringLiteral("history keeps samples"),
                samples.size() == 20 && samples[0].values.temperature_celsius == 30);
        const auto trends = HistoryFile::trends(file, kHistoryKey);
        c.check(QStringLiteral("history trends"), trends && trends->bytes_written_per_day &&
                                                      *trends->bytes_written_per_day > 49'000'000'000.0 &&
                                                      trends->life.kind == Life::Kind::Estimate);
        // Comes last in the block: the checks above need the samples, and the one for forgetting
        // expects them gone.
        HistoryFile::forget(file, kHistoryKey);
    });
    if (!recorded) return;

    // These two report their own error, one by one.
    const QString forgotten = QStringLiteral("forget deletes samples");
    c.guard(forgotten, [&] { c.check(forgotten, HistoryFile::samples(file, kHistoryKey).empty()); });
    const QString none = QStringLiteral("trends without samples");
    // No sample was recorded under this key, so the trends must come back empty rather than as
    // zeros.
    c.guard(none, [&] { c.check(none, !HistoryFile::trends(file, "nothing")); });
}

// ---------------------------------------------------------------------------------------------
// A read test

void jobs(Checks& c, const RunFolder& folder) {
    // Without the folder the two file jobs are replaced by one failure, while the refused request
    // and the volume check below still run.
    if (!folder.ok()) {
        c.fail(QStringLiteral("jobs"), folder.problem);
    } else {
        const fs::path files = folder.file(QStringLiteral("files"));
        std::error_code ec;
        fs::create_directories(files, ec);
        // The stream is a temporary that closes at the end of the statement, so the bytes are
        // written out before the engine reads the file. The same holds for the next line.
        std::ofstream(files / "a.bin", std::ios::binary) << std::string(300'000, '\x07');
        std::ofstream(files / "b.txt", std::ios::binary) << "hello";

        c.guard(QStringLiteral("jobs"), [&] {
            // Atomic and shared because the callback may run on another thread and keeps its own
            // reference to the counter.
            const auto snapshots = std::make_shared<std::atomic<int>>(0);
            const EngineJob read(zelvar::json::Object{{"type", "read_files"}, {"path", files.string()}},
                                 [snapshots](JobSnapshot) { snapshots->fetch_add(1); });
            const JobSnapshot done = read.wait();
            // The findings are tested for presence before they are read. The count of 2 stands for
            // a.bin and b.txt.
            c.check(QStringLiteral("read test through the engine"),
                    done.state == JobState::Completed && findings<ReadFilesResult>(done.result) &&
                        findings<ReadFilesResult>(done.result)->files_read == 2 &&
                        findings<ReadFilesResult>(done.result)->unreadable_count == 0);
            c.check(QStringLiteral("read test reported progress"), snapshots->load() >= 1);

            // A path that doesn't exist is accepted when the job is made and shows up as the
            // Failed state after `wait`. An unknown type, checked further down, is refused by an
            // exception from the constructor.
            const EngineJob missing(
                zelvar::json::Object{{"type", "read_files"}, {"path", (files / "missing").string()}},
                                    [](JobSnapshot) {});
            const JobSnapshot failed = missing.wait();
            c.check(QStringLiteral("missing folder fails with words"),
                    failed.state == JobState::Failed && jobError(failed) &&
                        jobError(failed)->errorKind() == zelvar::error::Kind::NotFound);
        });
    }

    c.check(QStringLiteral("bad request is refused"), [] {
        try {
            const EngineJob job(zelvar::json::Object{{"type", "nope"}}, [](JobSnapshot) {});
        } catch (...) {
            return true;
        }
        return false;
    });
    // Without a folder of its own the run asks about the temporary directory that would hold it.
    const QString volumeOf = folder.ok() ? folder.path : QDir::tempPath();
    c.check(QStringLiteral("volume info"), [&] { return Engine::volumeInfo(volumeOf.toStdString()).total > 0; });
}

}  // namespace halvora::SelfTest
