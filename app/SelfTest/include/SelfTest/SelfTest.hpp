// SPDX-License-Identifier: GPL-3.0-or-later
// The self-test mode: a fixed list of named checks of the engine on its built-in demo, the
// history file, a read test, the application's rules and the storage analyser. It prints one line
// for each check that fails ("FAILED: " and the check's name), one for each section that cannot
// set up ("FAILED: " and its words, then the reason in parentheses) and the summary
// "Self-test: N passed, M failed" last, and nothing else. A failure never stops the run.
//
// It runs synchronously on the calling thread, needs no QCoreApplication and touches no windowing
// system. For its own run it uses an English locale and UTC, so its texts don't depend on the
// user's settings, and a temporary folder "halvora-selftest-<pid>" that it makes fresh (mode 0700)
// in the temporary directory and removes, with everything in it, after the summary. An existing
// folder of that name is never reused, followed or removed: the sections that need the folder
// report it as their set-up failure.
//
// Sections report through `Checks`, which any code can be handed: it needs only this header.
#pragma once

#include <QString>
#include <concepts>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace halvora::SelfTest {

// The description of the error being handled, for a set-up line: an exception's own text (an
// engine error's message), else a fixed word.
inline QString description(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

// The two counters of a run and the one way a section records a result. Not thread-safe: only the
// thread that runs the self-test touches it; callbacks arriving on other threads hand their data
// over and never call it.
class Checks {
public:
    using Writer = std::function<void(const QString& line)>;

    // Writes the line and a line feed to standard output at once.
    static void toStandardOutput(const QString& line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
        std::fflush(stdout);
    }

    explicit Checks(Writer out = toStandardOutput) : out_(std::move(out)) {}

    // One check: counts a pass silently, or a failure with the line "FAILED: <name>".
    void check(const QString& name, bool ok) {
        if (ok) {
            ++passed_;
        } else {
            ++failed_;
            out_(QStringLiteral("FAILED: ") + name);
        }
    }

    // One check whose condition is evaluated here; a condition that throws fails the check, and
    // the error's text is not printed.
    template <class Condition>
        requires std::invocable<Condition&>
    void check(const QString& name, Condition&& condition) {
        bool ok = false;
        try {
            ok = static_cast<bool>(condition());
        } catch (...) {
            ok = false;
        }
        check(name, ok);
    }

    // A section, or a check that reports why, that failed: "FAILED: <words> (<description>)",
    // counted as one failure.
    void fail(const QString& words, const QString& description) {
        ++failed_;
        out_(QStringLiteral("FAILED: ") + words + QStringLiteral(" (") + description + u')');
    }

    // Runs set-up steps (and the checks between them); when a step throws, the rest is skipped
    // and the error becomes one `fail(words, …)` line. Answers whether the steps ran to the end.
    template <class Steps>
        requires std::invocable<Steps&>
    bool guard(const QString& words, Steps&& steps) {
        try {
            steps();
            return true;
        } catch (...) {
            fail(words, description(std::current_exception()));
            return false;
        }
    }

    // `check(name, ok)` as a plain function, for sections written against a bare sink. The
    // function refers to this object and must not outlive it.
    std::function<void(const QString& name, bool ok)> sink() {
        return [this](const QString& name, bool ok) { check(name, ok); };
    }

    // The last line of a run.
    void summary() {
        out_(QStringLiteral("Self-test: %1 passed, %2 failed").arg(passed_).arg(failed_));
    }

    int passed() const { return passed_; }
    int failed() const { return failed_; }

private:
    Writer out_;
    int passed_ = 0;
    int failed_ = 0;
};

// The run's temporary folder: its path when it was made fresh for this run, else why it wasn't.
struct RunFolder {
    QString path;
    QString problem;

    bool ok() const { return !path.isEmpty(); }
    // The path of an entry below the folder.
    std::string file(const QString& relative) const { return (path + u'/' + relative).toStdString(); }
};

// Makes the folder at `path`, which must not exist yet: missing parents are created, the folder
// itself only as new, a private folder of this user (0700). Anything already there — a folder, a
// file, a link — is left alone and reported.
RunFolder makeRunFolder(const QString& path);

// One section: a function of the counters and the run's folder. An empty function is a section
// whose checks are not built into this library; it runs nothing and counts nothing.
struct Section {
    QString name;
    std::function<void(Checks&, const RunFolder&)> run;
};

// The updater's sections (manifestRules, verification, install: UpdaterModes/SelfTestUpdates.hpp), which only a
// program with the updater runs: its part plugs them in (UpdaterModes/EntryPointUpdater.hpp). Empty until then.
std::vector<Section>& updaterSections();

// The sections of the self-test in the order they run:
//   fixtures, verdicts, words, history, jobs, charts, the updater's (where plugged in), storage.
std::vector<Section> standardSections();

// Runs the two checks of the engine's C interface, then the sections in order, prints the summary,
// removes the run's folder and answers whether no check failed. The folder is made in
// `temporaryDirectory`, the user's temporary directory when empty.
bool run(Checks& checks, const std::vector<Section>& sections, const QString& temporaryDirectory = {});

// The "--self-test" mode: the standard sections, lines on standard output. Answers the process's
// exit status: 0 when every check held, else 1.
int runMode(const std::vector<Section>& sections = standardSections());

// The sections built here, each callable on its own.
void interfaceChecks(Checks& checks);
void fixtures(Checks& checks);
void verdicts(Checks& checks);
void words(Checks& checks);
void charts(Checks& checks);
void history(Checks& checks, const RunFolder& folder);
void jobs(Checks& checks, const RunFolder& folder);
void storage(Checks& checks, const RunFolder& folder);

}  // namespace halvora::SelfTest
