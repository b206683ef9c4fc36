// The metrics mode's run: its options, reading the drives, and where the text goes.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "App/Metrics.hpp"
#include "Bridge/DriveBridge.hpp"
#include "Model/AppPaths.hpp"
#include "Model/Background.hpp"
#include "Model/Records.hpp"
#include "Model/VerdictRules.hpp"
#include "linux/regular_file.hpp"

namespace halvora::Metrics {

namespace {

const QString kRecordWord = QStringLiteral("--record");
const QString kOutputWord = QStringLiteral("--output");
const QString kOutputPrefix = QStringLiteral("--output=");

void sayOnStandardError(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QString usageError(const QString& what) {
    return QStringLiteral("halvora --metrics: ") + what +
           QStringLiteral(" Usage: halvora --metrics [--record] [--output FILE]");
}

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString cannotWrite(const QString& file, const QString& why) {
    return QStringLiteral("Halvora couldn\u2019t write the metrics to ") + file + QStringLiteral(": ") + why +
           QStringLiteral(".");
}

// What stands at a path in place of a file, in an error's words.
QString notAFile(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
    if (S_ISFIFO(mode)) return QStringLiteral("a pipe");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    return QStringLiteral("something other than a file");
}

// What the run reads of the data folder.
struct DataFolder {
    DriveRecords records;
    TestRecords tests;
    std::optional<std::filesystem::path> history;
};

// A recording run makes the folder; any other reads what is there and makes nothing.
DataFolder readDataFolder(bool record, std::set<QString>& problems) {
    const std::optional<QString> location = AppPaths::dataLocation();
    if (!location) {
        if (record)
            problems.insert(QStringLiteral("Halvora can\u2019t tell where its data folder is (HOME isn\u2019t set), "
                                           "so nothing was recorded."));
        return {};
    }
    const QString folder = record ? AppPaths::data() : *location;
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        if (record)
            problems.insert(QStringLiteral("Halvora couldn\u2019t make its data folder ") + folder +
                            QStringLiteral(", so nothing was recorded."));
        return {};
    }
    return {RecordStore::loadDrives(), RecordStore::loadTests(),
            std::filesystem::path(QDir(folder).filePath(QStringLiteral("history.json")).toStdString())};
}

// One drive's check as the application runs it, with the history for trends (and a sample added
// when recording). When that fails, the drive is read again without the history, so a history
// that can't be read or written never hides the drive's health. Throws when the drive can't be
// read at all.
HealthReport checkDrive(const DriveEngine& engine, const Reading& reading, const DataFolder& data, bool record,
                        std::set<QString>& problems) {
    std::optional<QString> historyProblem;
    if (data.history) {
        try {
            return engine.health(reading.drive.id, data.history, record);
        } catch (...) {
            historyProblem = failureText(std::current_exception());
        }
    }
    HealthReport report = engine.health(reading.drive.id, std::nullopt, false);
    if (historyProblem)
        problems.insert(QStringLiteral("Halvora read ") + reading.name + QStringLiteral(" without its history: ") +
                        *historyProblem);
    return report;
}

std::vector<Reading> readDrives(const DriveEngine& engine, const std::vector<Drive>& listed, bool record,
                                std::set<QString>& problems) {
    const DataFolder data = readDataFolder(record, problems);
    static const std::vector<TestRecord> noTests;
    std::vector<Reading> out;
    std::set<std::string> keys;
    for (const Drive& drive : listed) {
        // One series per drive key: a second drive under a key already read would fail the scrape.
        if (!VerdictRules::lists(drive) || !keys.insert(drive.key).second) continue;
        Reading reading;
        reading.drive = drive;
        const auto known = data.records.find(drive.key);
        reading.name =
            VerdictRules::shownName(drive.key, known == data.records.end() ? nullptr : &known->second, drive);
        const auto tests = data.tests.find(drive.key);
        try {
            reading.report = checkDrive(engine, reading, data, record, problems);
            reading.level =
                VerdictRules::rawLevel(*reading.report, tests == data.tests.end() ? noTests : tests->second);
        } catch (...) {
            reading.failure = failureText(std::current_exception());
        }
        out.push_back(std::move(reading));
    }
    return out;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::variant<Options, QString> options(const QStringList& arguments) {
    Options chosen;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        if (word == QStringView(kWord)) continue;
        if (word == kRecordWord) {
            chosen.record = true;
            continue;
        }
        QString file;
        if (word == kOutputWord) {
            if (i + 1 == arguments.size()) return usageError(QStringLiteral("--output needs a file name."));
            file = arguments[++i];
        } else if (word.startsWith(kOutputPrefix)) {
            file = word.mid(kOutputPrefix.size());
        } else {
            return usageError(QStringLiteral("\u201C") + word +
                              QStringLiteral("\u201D isn\u2019t one of its options."));
        }
        if (file.isEmpty()) return usageError(QStringLiteral("--output needs a file name."));
        if (chosen.output) return usageError(QStringLiteral("--output is given twice."));
        chosen.output = file;
    }
    return chosen;
}

std::optional<QString> publish(const QString& file, std::string_view text) {
    const QByteArray path = QFile::encodeName(file);
    // A link is replaced by the rename; anything else but a file stays as it is.
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return cannotWrite(file, QStringLiteral("it is ") + notAFile(st.st_mode) + QStringLiteral(", not a file"));
    if (const int error = zelvar::platform::write_replacing(path.toStdString(), text, 0644); error != 0)
        return cannotWrite(file, systemText(error));
    return std::nullopt;
}

int runMode(const QStringList& arguments) {
    const auto started = std::chrono::steady_clock::now();
    const auto parsed = options(arguments);
    if (const auto* usage = std::get_if<QString>(&parsed)) {
        sayOnStandardError(*usage);
        return 2;
    }
    const Options& chosen = std::get<Options>(parsed);

    std::shared_ptr<DriveEngine> engine;
    std::vector<Drive> listed;
    try {
        engine = openEngine();
    } catch (...) {
        sayOnStandardError(QStringLiteral("Halvora couldn\u2019t open the drive engine: ") +
                           failureText(std::current_exception()));
        return 1;
    }
    try {
        listed = engine->drives();
    } catch (...) {
        sayOnStandardError(QStringLiteral("Halvora couldn\u2019t list the drives: ") +
                           failureText(std::current_exception()));
        return 1;
    }

    std::set<QString> problems;
    Run run;
    run.drives = readDrives(*engine, listed, chosen.record, problems);
    run.seconds = secondsSince(started);
    run.finishedAt = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (const QString& problem : problems) sayOnStandardError(problem);

    const std::string text = exposition(run);
    if (chosen.output) {
        if (const auto failed = publish(*chosen.output, text)) {
            sayOnStandardError(*failed);
            return 1;
        }
        return 0;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        sayOnStandardError(cannotWrite(QStringLiteral("standard output"), systemText(errno)));
        return 1;
    }
    return 0;
}

}  // namespace halvora::Metrics
