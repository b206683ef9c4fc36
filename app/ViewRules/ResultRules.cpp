// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewRules/ResultRules.hpp"

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>

#include "Model/Wording.hpp"
#include "ViewRules/DesignRules.hpp"
#include "ViewRules/TestWords.hpp"
#include "ViewRules/TestsSheetRules.hpp"

namespace halvora::ResultRules {

namespace {

using Type = Item::Type;

QString separator() { return QString::fromUtf16(kFactSeparator); }

// A measured value as the plain whole number the views print (812.9 gives 812).
QString plain(std::optional<double> value) { return QString::number(truncated(value.value_or(0))); }

// "%.1f" of a value held inside the 64-bit range (not a number counting as 0), so no value
// prints as "inf" or "nan".
QString oneDecimal(std::optional<double> value) {
    // Not-a-number must be replaced before the clamp: its comparisons are all false, so std::clamp
    // would hand it back unchanged. An infinity needs no such step and becomes the limit.
    double v = value.value_or(0);
    if (std::isnan(v)) v = 0;
    constexpr double limit = 9.2e18;
    return QString::asprintf("%.1f", std::clamp(v, -limit, limit));
}

// Fields not set here keep the defaults of Item; callers that need more, such as good or open, set
// them on the returned value.
Item item(Type type, QString text = {}, Action action = Action::none) {
    Item i;
    i.type = type;
    i.text = std::move(text);
    i.action = action;
    return i;
}

Item headline(QString text, bool good) {
    Item i = item(Type::headline, std::move(text));
    i.good = good;
    return i;
}

// Items are shown in the order they are pushed: headline, facts, then the warning with its file
// rows, and last the notes on what was not read.
void readFiles(const Input& in, const ReadFilesResult& r, Content& out) {
    // The headline uses the engine's count while the rows below come from the list of files. The
    // two are separate fields, so a list shorter than the count does not lower the number in the
    // headline.
    const auto n = static_cast<std::int64_t>(r.unreadable_count);
    out.items.push_back(n == 0 ? headline(QStringLiteral("Every file readable"), true)
                               : headline(counted(n, QStringLiteral("unreadable file")), false));
    out.items.push_back(item(Type::facts, counted(static_cast<std::int64_t>(r.files_read), QStringLiteral("file")) +
                                              separator() + byteString(static_cast<std::int64_t>(r.bytes_read)) +
                                              QStringLiteral(" in ") + TestWords::duration(r.seconds) + separator() +
                                              withUnit(plain(r.read_mb_s), QStringLiteral("MB/s")) +
                                              QStringLiteral(" average")));
    if (n >= 1) {
        out.items.push_back(item(Type::warning, QStringLiteral("Files with unreadable blocks may be damaged. Back up "
                                                               "what you can and replace the drive.")));
        const auto& files = r.unreadable;
        // Even with showAll the rows stop at kAllFiles, which bounds how many items one result can
        // add.
        const std::size_t shown = std::min(files.size(), in.showAll ? kAllFiles : kFirstFiles);
        for (std::size_t i = 0; i < shown; ++i)
            out.items.push_back(item(Type::fileRow, QString::fromStdString(files[i].path) + QStringLiteral(": ") +
                                                        QString::fromStdString(files[i].error)));
        // The button appears when rows were held back and showAll is still off. A list of exactly
        // kFirstFiles is already complete and gets none.
        if (files.size() > kFirstFiles && !in.showAll)
            out.items.push_back(item(Type::button, QStringLiteral("Show All"), Action::showAll));
    }
    // The compact form drops the two notes below but keeps the warning and the file rows above,
    // since those concern possible damage.
    if (in.compact) return;
    if (const auto protectedItems = static_cast<std::int64_t>(r.no_permission); protectedItems > 0)
        out.items.push_back(item(Type::note, counted(protectedItems, QStringLiteral("item")) +
                                                 (protectedItems == 1
                                                      ? QStringLiteral(" wasn\u2019t read: its permissions don\u2019t "
                                                                       "let your user read it.")
                                                      : QStringLiteral(" weren\u2019t read: their permissions "
                                                                       "don\u2019t let your user read them."))));
    if (const auto cloud = static_cast<std::int64_t>(r.skipped_cloud); cloud > 0)
        out.items.push_back(item(Type::note, counted(cloud, QStringLiteral("iCloud file")) +
                                                 QStringLiteral(" that aren\u2019t downloaded were skipped.")));
}

// Any bad block turns the headline and adds the warning. The note about a full volume is
// independent of that and can follow a good result too.
void freeSpace(const FreeSpaceResult& r, Content& out) {
    const auto n = static_cast<std::int64_t>(r.bad_blocks);
    out.items.push_back(n == 0 ? headline(QStringLiteral("No errors"), true)
                               : headline(counted(n, QStringLiteral("block")) + QStringLiteral(" came back wrong"),
                                          false));
    // The unit is written once, after the second speed, and the write speed comes first: 412.9 and
    // 530.2 read as "412 / 530" with MB/s behind.
    out.items.push_back(item(Type::facts, byteString(static_cast<std::int64_t>(r.bytes_tested)) +
                                              QStringLiteral(" written and read back") + separator() +
                                              plain(r.write_mb_s) + QStringLiteral(" / ") +
                                              withUnit(plain(r.read_mb_s), QStringLiteral("MB/s"))));
    if (n >= 1)
        out.items.push_back(item(Type::warning, QStringLiteral("Don\u2019t trust this drive with data: copy what you "
                                                               "need off it and replace it.")));
    if (r.stopped_when_full)
        out.items.push_back(item(Type::note, QStringLiteral("The volume filled up first; the test used what fit.")));
}

// The headline is good whatever the speeds are, because it says that the test finished; a slow USB
// drive is dealt with by the hint at the end.
void speed(const Input& in, const SpeedResult& r, Content& out) {
    out.items.push_back(headline(QStringLiteral("Speed test finished"), true));
    const auto mbs = [](const QString& n) { return withUnit(n, QStringLiteral("MB/s")); };
    // Sequential speeds are cut to whole numbers, while random ones keep a decimal because they
    // can be small: 0.8 would otherwise read as 0.
    out.grid = SpeedGrid{mbs(grouped(truncated(r.seq_write_mb_s))), mbs(grouped(truncated(r.seq_read_mb_s))),
                         mbs(oneDecimal(r.random_write_mb_s)), mbs(oneDecimal(r.random_read_mb_s)),
                         QStringLiteral("(") + grouped(truncated(r.random_write_iops)) + QStringLiteral(" / ") +
                             withUnit(grouped(truncated(r.random_read_iops)), QStringLiteral("operations per s)"))};
    // This item carries no text. It marks where the grid belongs among the items, and the values
    // themselves are in out.grid.
    out.items.push_back(item(Type::speedGrid));
    // The pointer is null in the compact form, without an earlier test, or when that test's result
    // holds no speed findings. previousSpeed is tested first, so it is never dereferenced while
    // empty.
    if (const auto* before =
            in.compact || !in.previousSpeed ? nullptr : findings<SpeedResult>(in.previousSpeed->result)) {
        out.items.push_back(item(Type::note, QStringLiteral("The last test, ") +
                                                 DateText::dayAndMonth(in.previousSpeed->date) + QStringLiteral(": ") +
                                                 plain(before->seq_write_mb_s) + QStringLiteral(" / ") +
                                                 withUnit(plain(before->seq_read_mb_s), QStringLiteral("MB/s")) +
                                                 QStringLiteral(" sequential")));
    }
    // Not a number is no reading, so it hints like an absent one.
    if (in.usbDrive && !(r.seq_read_mb_s >= 35.0))
        out.items.push_back(item(Type::hint, QStringLiteral("Slower than USB usually allows; try another cable or port.")));
}

void fsCheck(const Input& in, const FsCheckResult& r, Content& out) {
    const CheckOutcome outcome = r.outcome;
    // Holds the opening quotation mark and the name; each headline that uses it must supply the
    // closing mark.
    const QString volume = QStringLiteral("\u201C") + in.volume;
    switch (outcome) {
        case CheckOutcome::NoErrors:
            out.items.push_back(headline(volume + QStringLiteral("\u201D checks out"), true));
            break;
        case CheckOutcome::ErrorsFixed:
            out.items.push_back(headline(volume + QStringLiteral("\u201D had errors; fsck fixed them"), true));
            break;
        case CheckOutcome::ErrorsLeft:
            out.items.push_back(headline(volume + QStringLiteral("\u201D has errors fsck can repair"), false));
            break;
        case CheckOutcome::NotRun:
            // The engine's sentence says it couldn't run and why; nothing is said of the volume.
            out.items.push_back(headline(
                !r.message.empty() ? QString::fromStdString(r.message) : QStringLiteral("The check couldn\u2019t run."),
                false));
            break;
    }
    // The engine's message goes below the headline here, whereas for NotRun it is the headline
    // already and is not repeated. The button needs a disk tool to open.
    if (outcome == CheckOutcome::ErrorsLeft) {
        out.items.push_back(item(Type::message, QString::fromStdString(r.message)));
        if (in.diskTool) out.items.push_back(item(Type::button, QStringLiteral("Open Disks"), Action::openDiskTool));
    }
    // The output of the check is offered for every outcome except in the compact form or when
    // there is none.
    if (!in.compact && !r.output.empty()) {
        QStringList lines;
        for (const auto& line : r.output) lines << QString::fromStdString(line);
        Item details = item(Type::output, lines.join(u'\n'), Action::toggleOutput);
        // The full text is in the item whether it is open or not, so toggling changes this flag
        // and not the text.
        details.open = in.showOutput;
        out.items.push_back(details);
    }
}

// Without an error to quote, a plain sentence stands in, so a failed job still shows something.
// The advice on permissions is added when the error says access was refused.
void failure(const JobSnapshot& snapshot, Content& out) {
    const auto error = jobError(snapshot);
    out.items.push_back(item(
        Type::failure, error ? QString::fromStdString(error->message()) : QStringLiteral("The test didn\u2019t run.")));
    if (error && error->refused()) {
        out.items.push_back(item(Type::note, QStringLiteral("Change its permissions, or choose another volume, then "
                                                            "start again.")));
    }
}

}  // namespace

// Gives at most one record per kind, newest first. The search runs from the back of the list, so
// the last record of a kind wins by position, not by date; the list must therefore be in order of
// time.
std::vector<TestRecord> shownRecords(const std::vector<TestRecord>& records) {
    std::vector<TestRecord> shown;
    for (const TestKind kind : allTestKinds) {
        const auto last =
            std::find_if(records.rbegin(), records.rend(), [&](const TestRecord& r) { return r.kind == kind; });
        if (last != records.rend()) shown.push_back(*last);
    }
    // The sort is stable, so records with the same date keep the order of allTestKinds and do not
    // swap places between calls.
    std::stable_sort(shown.begin(), shown.end(), [](const TestRecord& a, const TestRecord& b) { return a.date > b.date; });
    return shown;
}

TestKind kindOf(const TestRecord& record) { return record.kind; }

// Turns a kept record back into the snapshot of a job, so content() can present an old test by the
// same path as one that has just ended. It cannot be paused, since nothing is running.
JobSnapshot snapshotFrom(const TestRecord& record) {
    JobSnapshot s;
    s.kind = jobKind(record.kind);
    s.state = record.state;
    s.pausable = false;
    // content() reads this for a cancelled test: a stoppedAt of 0.5 becomes "Stopped at" 50 %, and
    // an absent one counts as 0.
    s.progress.fraction = record.stoppedAt;
    s.result = record.result;
    // The record holds just the error's text, so the error is rebuilt around it with a code of 0
    // and no second value.
    if (record.errorMessage) s.error = jobErrorText(EngineError(0, std::nullopt, *record.errorMessage));
    return s;
}

// With 5 tests, notKept of 0 says they are kept, 2 adds that 2 of them last only until Halvora
// quits, and 5 says so of them all. The reason in why is used only when something is not kept.
QString keptStatus(std::int64_t count, std::int64_t notKept, const QString& why) {
    const QString kept = counted(count, QStringLiteral("test")) + QStringLiteral(" kept");
    if (notKept < 1) return kept;
    // The comparison is >= so that a notKept above count still gives the sentence for all tests,
    // never "6 of them" out of 5.
    const QString until = (notKept >= count ? QStringLiteral(" only until Halvora quits")
                                            : QStringLiteral(", ") + wordingLocale().toString(qlonglong(notKept)) +
                                                  QStringLiteral(" of them only until Halvora quits"));
    return kept + until + (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
}

QString sectionTitle(const TestRecord& record) {
    return TestWords::title(kindOf(record)) + separator() + DateText::dateAndTime(record.date);
}

// Finds the completed speed test before the latest one, by position in the list: of A, B and C it
// returns B. Cancelled and failed tests are passed over, and fewer than two completed ones leave
// nothing to compare with.
std::optional<TestRecord> previousSpeed(const std::vector<TestRecord>& records) {
    // Pointers into records avoid copying every test; they stay valid because the list is not
    // changed here, and the result is returned as a copy.
    std::vector<const TestRecord*> completed;
    for (const auto& r : records)
        if (r.kind == TestKind::speed && r.state == JobState::Completed) completed.push_back(&r);
    if (completed.size() < 2) return std::nullopt;
    return *completed[completed.size() - 2];
}

Content content(const Input& in) {
    Content out;
    const auto& s = in.snapshot;
    // A completed job without a result fails this test and falls through to "Waiting" at the end.
    if (s && s->state == JobState::Completed && s->result) {
        // findings gives null when the result is of another type, so these lines pick the builder
        // that fits what the result holds, not what in.kind says.
        if (const auto* r = findings<ReadFilesResult>(s->result)) readFiles(in, *r, out);
        if (const auto* r = findings<FreeSpaceResult>(s->result)) freeSpace(*r, out);
        if (const auto* r = findings<SpeedResult>(s->result)) speed(in, *r, out);
        if (const auto* r = findings<FsCheckResult>(s->result)) fsCheck(in, *r, out);
    } else if (s && s->state == JobState::Cancelled) {
        // Only a test that writes leaves a file to remove.
        out.items.push_back(item(Type::stopped, QStringLiteral("Stopped at ") +
                                                    withUnit(plain(s->progress.fraction.value_or(0) * 100),
                                                             QStringLiteral("%")) +
                                                    (TestWords::writesTestFile(in.kind)
                                                         ? QStringLiteral(". The test file was removed.")
                                                         : QStringLiteral("."))));
    } else if (s && s->state == JobState::Failed) {
        failure(*s, out);
    } else {
        // Reached without a snapshot, and for every state not handled above.
        out.items.push_back(item(Type::waiting, QStringLiteral("Waiting")));
    }
    return out;
}

}  // namespace halvora::ResultRules
