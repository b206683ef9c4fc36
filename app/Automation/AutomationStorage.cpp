// SPDX-License-Identifier: GPL-3.0-or-later
// The storage commands: "storage" with its sub-commands works the System Data page through the
// storage centre, and "print-storage" prints the measurement it holds.
#include <QStringList>
#include <map>

#include "Automation/Automation.hpp"
#include "Model/AppState.hpp"
#include "Model/StorageCenter.hpp"
#include "Model/StorageRules.hpp"
#include "Model/Wording.hpp"
#include "Views/MainWindow.hpp"

namespace halvora::Automation {

namespace {

// Added after every "storage" sub-command, unknown ones included, before the script goes on.
constexpr double kSettle = 0.7;
constexpr double kOpenSettle = 0.4;
constexpr double kScanPoll = 0.1;
// 600 looks at 0.1 s apart give a scan about 60 s before the wait is given up.
constexpr int kScanPolls = 600;

QString number(std::int64_t n) { return QString::number(n); }
// A sub-command: its arguments are the words after the sub-command's word; it calls `done` when
// its own work is over (the settle delay follows).
using Sub = std::function<void(Context context, const QStringList& args, const QString& rest, Done done)>;

void open(Context context, const QStringList&, const QString&, Done done) {
    context.ui.setSelection(std::string(WindowUI::kSystemData));
    // The pause comes before the first look at the scan, so the page has time to appear. The
    // centre is captured by reference and must outlive the timer.
    after(kOpenSettle, [&center = context.state.storage, done = std::move(done)] { waitScan(center, done); });
}

// A category as a script names it and as a line names it: by its id's word.
StorageCategoryId categoryNamed(const QString& word) { return StorageCategoryId::from_word(word.toStdString()); }
QString wordOf(const StorageCategoryId& id) { return QString::fromStdString(std::string(id.word())); }

void scan(Context context, const QStringList&, const QString&, Done done) {
    // The centre gets `done` itself, so the command lasts until the scan reports back.
    context.state.storage.scan(std::move(done));
}

// "all" as the first word replaces the expanded set with every category of the report, or with an
// empty set when there is no report. Other words are added to what is already expanded, and no
// words change nothing.
void expand(Context context, const QStringList& args, const QString&, Done done) {
    StorageCenter& center = context.state.storage;
    if (!args.isEmpty() && args.front() == QLatin1String("all")) {
        StorageCenter::IdSet all;
        if (const auto& report = center.report())
            for (const auto& category : report->categories) all.insert(category.id);
        center.setExpanded(std::move(all));
    } else if (!args.isEmpty()) {
        auto expanded = center.expanded();
        for (const QString& id : args) expanded.insert(categoryNamed(id));
        center.setExpanded(std::move(expanded));
    }
    done();
}

void collapse(Context context, const QStringList& args, const QString&, Done done) {
    StorageCenter& center = context.state.storage;
    // The set starts empty, so "collapse" without words closes every category; with words, only
    // those named are taken out of the present set.
    StorageCenter::IdSet expanded;
    if (!args.isEmpty()) {
        expanded = center.expanded();
        for (const QString& id : args) expanded.erase(categoryNamed(id));
    }
    center.setExpanded(std::move(expanded));
    done();
}

void choose(Context context, const QStringList& args, const QString&, Done done) {
    StorageCenter& center = context.state.storage;
    const auto& report = center.report();
    // The word count and the report are tested before either is used. Too few words, no report and
    // an unknown category all end in the same usage line.
    const auto category = args.size() >= 2 && report ? categoryIn(*report, categoryNamed(args[0])) : std::nullopt;
    if (!category) {
        print(QStringLiteral("storage choose <id> <n>…"));
        done();
        return;
    }
    for (const QString& word : args.mid(1)) {
        const auto n = wholeNumber(word);
        // Scripts count items from 1. In a category of three, "2 9" chooses items[1] and skips the
        // 9; a bad number doesn't stop the ones after it. This check is also what keeps the index
        // below within bounds.
        if (!n || *n < 1 || *n > static_cast<std::int64_t>(category->items.size())) continue;
        center.setChosen(category->id, category->items[static_cast<std::size_t>(*n - 1)].id, true);
    }
    done();
}

// This only asks for a clean; confirm() carries it out and cancel() drops it. If the centre isn't
// confirming anything after the request, there was nothing to clean.
void clean(Context context, const QStringList& args, const QString&, Done done) {
    StorageCenter& center = context.state.storage;
    const QString id = args.value(0);
    center.requestClean(categoryNamed(id));
    if (!center.confirming()) print(QStringLiteral("nothing to clean in ") + id);
    done();
}

void confirm(Context context, const QStringList& args, const QString&, Done done) {
    StorageCenter& center = context.state.storage;
    // A script cleans a demo measurement; real files only when it says so ("storage confirm
    // files"): they are the user's to remove.
    const auto& report = center.report();
    const bool real = args.value(0) == QLatin1String("files");
    // A missing report counts as real, not as a demo. When the script hasn't said "files", the
    // command ends without a line and leaves the request pending, so a later "confirm files" or
    // "cancel" can still settle it.
    if (center.confirming() && !(report && report->fixture) && !real) {
        done();
        return;
    }
    // The outcome is read only once the centre calls back. A result takes precedence over an
    // error, and "no result" is printed when there is neither.
    center.performClean([&after = center, done = std::move(done)] {
        QString outcome = QStringLiteral("no result");
        if (after.lastResult())
            outcome = after.lastResult()->line;
        else if (after.cleanError())
            outcome = *after.cleanError();
        print(QStringLiteral("storage clean ") + outcome);
        done();
    });
}

void cancel(Context context, const QStringList&, const QString&, Done done) {
    context.state.storage.setConfirming(std::nullopt);
    done();
}

void top(Context context, const QStringList& args, const QString&, Done done) {
    // Without a word the scroll target is cleared.
    context.state.storage.setScrollTarget(args.isEmpty() ? std::nullopt : std::optional<QString>(args.front()));
    done();
}

void closeResult(Context context, const QStringList&, const QString&, Done done) {
    context.state.storage.setLastResult(std::nullopt);
    done();
}

// Stands in for any word missing from the table. It prints the whole rest of the line, not just
// the first word, so the script's author sees what was typed.
void unknown(Context, const QStringList&, const QString& rest, Done done) {
    print(QStringLiteral("unknown storage command ") + rest);
    done();
}

// Built on first use and kept afterwards. Words must match exactly, case included; a new
// sub-command needs an entry here to be reached.
const std::map<QString, Sub>& subCommands() {
    static const std::map<QString, Sub> table{
        {QStringLiteral("open"), open},         {QStringLiteral("scan"), scan},
        {QStringLiteral("expand"), expand},     {QStringLiteral("collapse"), collapse},
        {QStringLiteral("choose"), choose},     {QStringLiteral("clean"), clean},
        {QStringLiteral("confirm"), confirm},   {QStringLiteral("cancel"), cancel},
        {QStringLiteral("top"), top},           {QStringLiteral("close-result"), closeResult},
    };
    return table;
}

// One line per item listed: its category, whether a clean may remove it, and its path (last, as it
// may hold spaces), or its title where it has none.
void printItems(const StorageCategory& c) {
    for (const StorageItem& item : c.items)
        print(QStringLiteral("storage item ") + wordOf(c.id) + QStringLiteral(" cleanable=") +
              (item.cleanable ? QStringLiteral("true") : QStringLiteral("false")) +
              (item.path ? QStringLiteral(" path=") + qstr(*item.path) : QStringLiteral(" title=") + qstr(item.title)));
}

// Prints a line of totals, then one per category, each followed by its items when `items` is set.
// Without a report a single line says so.
void printStorage(const StorageCenter& center, bool items) {
    const auto& report = center.report();
    if (!report) {
        print(QStringLiteral("no storage report"));
        return;
    }
    print(QStringLiteral("storage found=") + number(report->found_total) + QStringLiteral(" explained=") +
          number(report->explained) + QStringLiteral(" other=") + number(report->other) + QStringLiteral(" safe=") +
          number(report->safe_total) + QStringLiteral(" fda=") +
          (report->reads_every_folder ? QStringLiteral("true") : QStringLiteral("false")) +
          QStringLiteral(" categories=") + number(static_cast<std::int64_t>(report->categories.size())));
    for (const StorageCategory& c : report->categories) {
        const std::int64_t cleanable = StorageRules::cleanableCount(c);
        // Missing values keep their place in the line: a size not known prints "unknown", a
        // missing safety prints nothing after its equals sign, and a category with no clean prints
        // "-".
        print(QStringLiteral("storage ") + wordOf(c.id) + QStringLiteral(" size=") +
              (c.size_known ? number(c.size) : QStringLiteral("unknown")) + QStringLiteral(" items=") +
              number(c.item_count) + QStringLiteral(" safety=") +
              qstr(std::string(c.safety ? zelvar::storage::safety_name(*c.safety) : std::string_view())) +
              QStringLiteral(" status=") + qstr(std::string(zelvar::storage::status_name(c.status))) +
              QStringLiteral(" clean=") + (c.clean ? qstr(c.clean->title) : QStringLiteral("-")) +
              QStringLiteral(" cleanable=") + number(cleanable) + QStringLiteral(" shown=") + StorageRules::size(c));
        if (items) printItems(c);
    }
    // This line appears only if something wasn't found; its ids are joined with commas and no
    // spaces.
    if (!report->not_found.empty()) {
        QStringList ids;
        for (const StorageNotFound& n : report->not_found) ids << wordOf(n.id);
        print(QStringLiteral("storage not found ") + ids.join(u','));
    }
}

// One look of `waitScan`, after `slept` sleeps; the last look and the return go together.
void lookAtScan(const StorageCenter& center, int slept, Done done) {
    // Not scanning isn't enough: before the first scan has begun there is neither a report nor a
    // problem, and that must not pass for a finished one.
    const bool settled = !center.scanning() && (center.report() || center.problem());
    // Running out of looks calls `done` just as a settled scan does, so the caller has to ask the
    // centre which of the two happened.
    if (settled || slept >= kScanPolls) {
        done();
        return;
    }
    after(kScanPoll, [center = &center, slept, done = std::move(done)] { lookAtScan(*center, slept + 1, done); });
}

}  // namespace

// `handled` gets false only for words that aren't storage commands, which tells the caller to look
// elsewhere. "print-storage" answers at once, "storage" after its own work and the settle delay,
// and an unknown sub-command still counts as handled.
void handleStorage(Context context, const QString& word, const QString& rest, std::function<void(bool)> handled) {
    const QStringList args = words(rest);
    if (word == QLatin1String("print-storage")) {
        printStorage(context.state.storage, args.value(0) == QLatin1String("items"));
        handled(true);
        return;
    }
    if (word != QLatin1String("storage")) {
        handled(false);
        return;
    }
    const auto found = subCommands().find(args.value(0));
    // The empty check covers a bare "storage", which goes to unknown(). The conditional makes a
    // copy of the function, which the const reference keeps alive until this call ends.
    const Sub& sub = found != subCommands().end() && !args.isEmpty() ? found->second : Sub(unknown);
    // The argument list is a temporary, so a sub-command that finishes later must copy whatever
    // words it still needs. Each one has to call its `done` exactly once, or the script would
    // stall or go on twice.
    sub(context, args.mid(1), rest, [handled = std::move(handled)] { after(kSettle, [handled] { handled(true); }); });
}

// The first look happens at once, so `done` may be called before this returns if the scan has
// already settled.
void waitScan(const StorageCenter& center, Done done) { lookAtScan(center, 0, std::move(done)); }

}  // namespace halvora::Automation
