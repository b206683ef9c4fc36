// SPDX-License-Identifier: GPL-3.0-or-later
// The self-test's runner and the set-up failures of its sections, in process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QLocale>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <stdexcept>

#include "SelfTest/SelfTest.hpp"
#include "Bridge/EngineCall.hpp"
#include "Model/Wording.hpp"

namespace halvora::SelfTest::selftest_runner_test {
namespace {

namespace fs = std::filesystem;

// A fresh folder, removed with the test.
class TempDir {
public:
    fs::path path() const { return dir_.path().toStdString(); }
    QString qpath() const { return dir_.path(); }

private:
    // Deletes the folder and its contents when destroyed, so paths taken from it are good only
    // while this object lives.
    QTemporaryDir dir_;
};

// The lines a run writes.
struct Output {
    QStringList lines;
    // The callback keeps a pointer to this Output, so a copied or moved one would still write to
    // the lines of the first. It is declared after lines, which therefore exist for as long as it
    // does.
    Checks checks{[this](const QString& line) { lines << line; }};
};

// A caller's own locale and time zone for the length of a test; C and the previous zone after.
class CallerLocale {
public:
    CallerLocale(const QLocale& locale, const char* tz) {
        // The text is copied at once because the setenv below may invalidate the pointer that
        // getenv returned.
        if (const char* previous = std::getenv("TZ")) previous_ = previous;
        QLocale::setDefault(locale);
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~CallerLocale() {
        QLocale::setDefault(QLocale::c());
        if (previous_)
            ::setenv("TZ", previous_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would put the locale and zone back a second time, possibly in the middle of the test.
    CallerLocale(const CallerLocale&) = delete;
    CallerLocale& operator=(const CallerLocale&) = delete;

private:
    // Holds nothing when TZ was unset, so that the destructor removes the variable instead of
    // leaving it empty, which is a different setting.
    std::optional<std::string> previous_;
};

// One run mixes checks that pass, fail and throw, a section with no function and one that throws
// out of its body. A failure makes the result false but must not stop the checks or sections after
// it.
TEST(SelfTestRunner, ReportsEachFailureInOrderAndRunsEverySection) {
    TempDir tmp;
    bool lastRan = false;
    // The "slot" section has an empty function: it must be skipped without being called and adds
    // nothing to either count.
    const std::vector<Section> sections = {
        {"first",
         [](Checks& c, const RunFolder&) {
             c.check("holds", true);
             c.check("does not hold", false);
             // A check that throws counts as failed, and its line carries the name alone, without
             // the exception's text.
             c.check("throws", []() -> bool { throw std::runtime_error("not to be printed"); });
             // A failing guard does add the error's words in brackets after its name, and the
             // section carries on with the next check.
             c.guard("set-up words", [] { throw EngineError(zelvar::error::Error::not_found("The drive is gone.")); });
             c.check("after a set-up failure", true);
         }},
        {"slot", {}},
        {"escapes", [](Checks&, const RunFolder&) { throw std::runtime_error("escaped"); }},
        {"last", [&](Checks& c, const RunFolder&) { lastRan = true, c.check("last", true); }},
    };
    Output out;
    EXPECT_FALSE(run(out.checks, sections, tmp.qpath()));
    EXPECT_TRUE(lastRan);
    // Passed: the two interface checks, "holds", "after a set-up failure" and "last".
    EXPECT_EQ(out.lines, (QStringList{"FAILED: does not hold", "FAILED: throws",
                                      "FAILED: set-up words (The drive is gone.)", "FAILED: escapes (escaped)",
                                      "Self-test: 5 passed, 4 failed"}));
}

TEST(SelfTestRunner, FolderIsFreshAndPrivateAndGoesAfterTheSummary) {
    // The masks cover both extremes: 0000 would leave new folders open to everyone, and 0277 would
    // take the owner's write permission, turning 0777 into 0500. The run has to end up at 0700
    // under each of them.
    for (const mode_t mask : {0000, 0022, 0277}) {
        SCOPED_TRACE(mask);
        TempDir tmp;
        // Set only after tmp exists, since a mask of 0277 would make that folder unwritable too.
        const mode_t previous = ::umask(mask);
        fs::path seen;
        bool thereAtSummary = false;
        const std::vector<Section> sections = {{"writes", [&](Checks& c, const RunFolder& folder) {
                                                    seen = folder.file("files/x");
                                                    fs::create_directories(seen.parent_path());
                                                    std::ofstream(seen) << "x";
                                                    struct stat st {};
                                                    // An empty name gives the run folder itself. Masking
                                                    // with 07777 also compares the set-id and sticky
                                                    // bits, so the mode must be exactly 0700.
                                                    c.check("private", ::lstat(folder.file("").c_str(), &st) == 0 &&
                                                                           (st.st_mode & 07777) == 0700);
                                                    // What a section makes is private and writable too.
                                                    c.check("its folders", ::lstat(seen.parent_path().c_str(), &st) == 0 &&
                                                                               (st.st_mode & 07777) == 0700);
                                                }}};
        // Looks for the section's file at the moment the summary line is written. Together with
        // the empty tmp checked afterwards, this shows that the folder is removed after the
        // summary and not before.
        Checks checks([&](const QString& line) {
            if (line.startsWith("Self-test: ")) thereAtSummary = fs::exists(seen);
        });
        EXPECT_TRUE(run(checks, sections, tmp.qpath()));
        // The mask can only be read by setting it, so this one call puts the test's own mask back
        // and also shows that run restored the one it found.
        EXPECT_EQ(::umask(previous), mask);
        EXPECT_EQ(checks.failed(), 0);
        EXPECT_TRUE(thereAtSummary);
        // Two levels up from files/x is the run folder, whose name ends in the process id.
        EXPECT_EQ(seen.parent_path().parent_path().filename().string(), "halvora-selftest-" + std::to_string(::getpid()));
        EXPECT_TRUE(fs::is_empty(tmp.path()));
    }
}

TEST(SelfTestRunner, FolderMakesMissingParents) {
    TempDir tmp;
    const RunFolder folder = makeRunFolder(tmp.qpath() + "/a/b/halvora-selftest-1");
    EXPECT_TRUE(folder.ok());
    EXPECT_TRUE(fs::is_directory(tmp.path() / "a/b/halvora-selftest-1"));
}

// Each case puts something at the folder's path first. The maker must refuse it, name it in the
// problem, leave it as it was and follow no link into victim.
TEST(SelfTestRunner, FolderRefusesWhatIsAlreadyThere) {
    // Each function gets the path to occupy and the victim folder. A temporary ofstream is enough
    // to create a file, as it closes at the end of the expression.
    const std::vector<std::pair<const char*, std::function<void(const fs::path&, const fs::path&)>>> cases = {
        {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at), std::ofstream(at / "f"); }},
        {"a file", [](const fs::path& at, const fs::path&) { std::ofstream(at) << "x"; }},
        {"a link to a folder", [](const fs::path& at, const fs::path& victim) { fs::create_directory_symlink(victim, at); }},
        {"a dangling link", [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim / "none", at); }},
    };
    for (const auto& [what, plant] : cases) {
        SCOPED_TRACE(what);
        TempDir tmp;
        const fs::path at = tmp.path() / "halvora-selftest-1";
        fs::create_directory(tmp.path() / "victim");
        plant(at, tmp.path() / "victim");
        // symlink_status looks at the link itself, so a link that was replaced by a folder would
        // show as a change of type, and a dangling one still counts as present.
        const auto before = fs::symlink_status(at).type();

        const RunFolder folder = makeRunFolder(QString::fromStdString(at.string()));
        EXPECT_FALSE(folder.ok());
        EXPECT_EQ(folder.problem, QString::fromUtf8("The temporary folder \u201C%1\u201D already exists").arg(at.c_str()));
        EXPECT_EQ(fs::symlink_status(at).type(), before);
        EXPECT_TRUE(fs::is_empty(tmp.path() / "victim"));
    }
}

TEST(SelfTestRunner, EnglishAndUtcForTheRunOnly) {
    TempDir tmp;
    const QLocale caller(QLocale::German, QLocale::Germany);
    // POSIX zone strings count westward, so "XYZ-3" is three hours ahead of UTC, the 3 * 3600
    // expected at the end. German would write the size with a decimal comma, so "1.5 GB" shows
    // that the run switched to English.
    const CallerLocale callerLocale(caller, "XYZ-3");

    QString during;
    // Starts at a value other than the expected 0, so a section that never ran can't pass for UTC.
    int offsetDuring = -1;
    const std::vector<Section> sections = {{"locale", [&](Checks&, const RunFolder&) {
                                                during = byteString(1'500'000'000);
                                                offsetDuring = QDateTime::fromSecsSinceEpoch(0).offsetFromUtc();
                                            }}};
    Output out;
    run(out.checks, sections, tmp.qpath());
    EXPECT_EQ(during, "1.5 GB");
    EXPECT_EQ(offsetDuring, 0);
    // A default-constructed QLocale is the current default, so this shows that run gave the
    // caller's locale back.
    EXPECT_EQ(QLocale(), caller);
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(0).offsetFromUtc(), 3 * 3600);
}

// The rule sections hold whatever the caller's locale and time zone: their expected texts are
// English, and a day boundary far from UTC must not move a date.
TEST(SelfTestSections, RulesHoldUnderAnyCallerLocale) {
    TempDir tmp;
    // "XYZ+11" is eleven hours behind UTC, so midnight UTC falls at 13:00 on the day before, and a
    // date worked out in local time would be one day off.
    const CallerLocale callerLocale(QLocale(QLocale::German, QLocale::Germany), "XYZ+11");

    // Wraps a section that needs no folder into a list of one that run accepts.
    const auto only = [](void (*section)(Checks&)) {
        return std::vector<Section>{{"rules", [section](Checks& c, const RunFolder&) { section(c); }}};
    };
    struct Case {
        const char* name;
        void (*section)(Checks&);
        int passed;
    };
    // The numbers are each section's own checks, so verdicts should total 13 with the two
    // interface checks. Adding or removing a check in a section means changing its number here.
    for (const Case& test : {Case{"verdicts", verdicts, 11}, Case{"words", words, 13}, Case{"charts", charts, 9}}) {
        SCOPED_TRACE(test.name);
        Output out;
        EXPECT_TRUE(run(out.checks, only(test.section), tmp.qpath()));
        // The two interface checks come first in every run.
        EXPECT_EQ(out.checks.passed(), 2 + test.passed);
        EXPECT_EQ(out.lines, QStringList{QStringLiteral("Self-test: %1 passed, 0 failed").arg(2 + test.passed)});
    }
}

// Sections that cannot set up print one line of their own; checks that need nothing of the set-up
// still count.
TEST(SelfTestSections, SetUpFailures) {
    // The sections are called directly here, not through run, so the test sets English itself.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // A folder with no path and a problem; its "why" is what the expected lines show in brackets.
    const RunFolder none{{}, "why"};
    struct Case {
        const char* what;
        std::function<void(Checks&, const fs::path&)> section;
        int passed;
        // Compared as a prefix, so the cases whose reason comes from the system stop at the
        // opening bracket.
        QString line;  // the first line; the others, if any, are the summary's business
    };
    // Wraps an existing folder with no problem set, so that the failure comes from what the case
    // has put inside it.
    const auto in = [](const fs::path& dir) { return RunFolder{QString::fromStdString(dir.string()), {}}; };
    const std::vector<Case> cases = {
        {"history without a folder", [&](Checks& c, const fs::path&) { history(c, none); }, 0,
         "FAILED: history file (why)"},
        {"jobs without a folder", [&](Checks& c, const fs::path&) { jobs(c, none); }, 2, "FAILED: jobs (why)"},
        {"storage without a folder", [&](Checks& c, const fs::path&) { storage(c, none); }, 21,
         "FAILED: storage temp home (why)"},
        {"a history file that can't be written",
         [&](Checks& c, const fs::path& dir) {
             // A folder under the file's name blocks the write even for root, which mere
             // permissions would not.
             fs::create_directory(dir / "history.json");
             history(c, in(dir));
         },
         0, "FAILED: history file ("},
        {"a home that can't be made",
         [&](Checks& c, const fs::path& dir) {
             // A plain file where the home folder belongs keeps it from being created.
             std::ofstream(dir / "home") << "x";
             storage(c, in(dir));
         },
         21, "FAILED: storage temp home ("},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TempDir tmp;
        Output out;
        // Without run there are no interface checks and no summary line, so the counts and the
        // single line are the section's own.
        test.section(out.checks, tmp.path());
        EXPECT_EQ(out.checks.passed(), test.passed);
        EXPECT_EQ(out.checks.failed(), 1);
        // Stops the test here if the count is wrong, because lines[0] on an empty list would be
        // out of range.
        ASSERT_EQ(out.lines.size(), 1);
        EXPECT_TRUE(out.lines[0].startsWith(test.line)) << out.lines[0].toStdString();
    }
}

}  // namespace
}  // namespace halvora::SelfTest::selftest_runner_test
