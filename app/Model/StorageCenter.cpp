// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/StorageCenter.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "Model/AppPaths.hpp"
#include "Model/AutomationSwitch.hpp"
#include "Model/Background.hpp"
#include "Model/FileIO.hpp"
#include "Model/Platform.hpp"
#include "Model/Toasts.hpp"
#include "Model/Wording.hpp"

namespace halvora {

namespace {

// The analyser's options from the environment: a storage fixture named by HALVORA_STORAGE (its
// file's text when it names a readable UTF-8 file), the real analyser for "real", else the built-in
// report that goes with the drives' fixture: the Linux desktop's with the desktop, else the demo's.
zelvar::json::Value optionsFromEnvironment() {
    using zelvar::json::Object;
    // HALVORA_STORAGE is looked at first and each of its branches returns, so it decides when both
    // variables are set: "real" beside HALVORA_FIXTURE=desktop gives the empty options, not the
    // desktop report.
    if (qEnvironmentVariableIsSet("HALVORA_STORAGE")) {
        const QString value = qEnvironmentVariable("HALVORA_STORAGE");
        if (value == QStringLiteral("real")) return Object{};
        return Object{{"fixture", Platform::fixtureText(value).toStdString()}};
    }
    if (qEnvironmentVariableIsSet("HALVORA_FIXTURE")) {
        // Spaces around the value don't matter, so " desktop " still means the desktop. Other
        // values, an empty one included, give the demo, because the variable only has to be set.
        const bool desktop = qEnvironmentVariable("HALVORA_FIXTURE").trimmed() == QStringLiteral("desktop");
        return Object{{"fixture", desktop ? "desktop" : "demo"}};
    }
    return Object{};
}

}  // namespace

StorageCenter::StorageCenter(Toasts& toasts, Platform::Services& services, QObject* parent)
    : QObject(parent), toasts_(toasts), services_(services) {}

QString StorageCenter::cacheFile() { return AppPaths::dataFile(QStringLiteral("storage.json")); }

// The signal goes out only when assignChanged returns true. The setters below share this pattern,
// while code that edits expanded_ or chosen_ in place has to emit for itself.
void StorageCenter::setReport(std::optional<StorageReport> value) {
    if (assignChanged(report_, std::move(value))) emit reportChanged();
}
void StorageCenter::setScanning(bool value) {
    if (assignChanged(scanning_, std::move(value))) emit scanningChanged();
}
void StorageCenter::setFilesSeen(std::int64_t value) {
    if (assignChanged(filesSeen_, std::move(value))) emit filesSeenChanged();
}
void StorageCenter::setProblem(std::optional<QString> value) {
    if (assignChanged(problem_, std::move(value))) emit problemChanged();
}
void StorageCenter::setExpanded(IdSet value) {
    if (assignChanged(expanded_, std::move(value))) emit expandedChanged();
}
void StorageCenter::setChosen(ChosenMap value) {
    if (assignChanged(chosen_, std::move(value))) emit chosenChanged();
}
void StorageCenter::setConfirming(std::optional<StorageRules::Plan> value) {
    if (assignChanged(confirming_, std::move(value))) emit confirmingChanged();
}
void StorageCenter::setCleaning(bool value) {
    if (assignChanged(cleaning_, std::move(value))) emit cleaningChanged();
}
void StorageCenter::setCleanError(std::optional<QString> value) {
    if (assignChanged(cleanError_, std::move(value))) emit cleanErrorChanged();
}
void StorageCenter::setCopied(std::optional<QString> value) {
    if (assignChanged(copied_, std::move(value))) emit copiedChanged();
}
void StorageCenter::setShowAll(IdSet value) {
    if (assignChanged(showAll_, std::move(value))) emit showAllChanged();
}
void StorageCenter::setScrollTarget(std::optional<QString> value) {
    if (assignChanged(scrollTarget_, std::move(value))) emit scrollTargetChanged();
}

// Emits without comparing, unlike the setters above, so two cleans that end with the same outcome
// are both signalled.
void StorageCenter::setLastResult(std::optional<CleanOutcome> result) {
    lastResult_ = std::move(result);
    emit lastResultChanged();
}

// Scans and cleans share one engine, made at the first call, so the environment isn't read again
// while an engine exists. If making it throws, engine_ stays empty and the next call tries again.
std::shared_ptr<StorageEngine> StorageCenter::makeEngine() {
    if (!engine_) engine_ = std::make_shared<StorageEngine>(optionsFromEnvironment());
    return engine_;
}

// One scan runs at a time. A call during a running scan starts nothing and calls `done` at once,
// so `done` means that this call is over, not that a new report arrived; it also runs after a
// failure.
void StorageCenter::scan(std::function<void()> done) {
    if (scanning_) {
        if (done) done();
        return;
    }
    setScanning(true);
    // Set at the start, before the outcome is known, so a scan that fails counts too and pageShown
    // doesn't start another by itself.
    if (assignChanged(scannedThisLaunch_, true)) emit scannedThisLaunchChanged();
    // The last scan's count and problem go now, but report_ stays, so the earlier figures remain
    // until new ones replace them.
    setFilesSeen(0);
    setProblem(std::nullopt);

    std::shared_ptr<StorageEngine> engine;
    try {
        // Making the engine can throw before any work is queued. scanning_ has to be cleared on
        // this path, or every later scan would be turned away by the check at the top.
        engine = makeEngine();
    } catch (...) {
        setScanning(false);
        setProblem(failureText(std::current_exception()));
        if (done) done();
        return;
    }
    QPointer<StorageCenter> self(this);
    // The work holds its own share of the engine, so the engine lasts as long as the scan does.
    // Progress reaches this object through onMain instead of being written from inside the work.
    std::function<StorageReport()> work = [engine, self] {
        return engine->scan([self](StorageProgress progress) {
            onMain(self, [self, files = progress.files] { self->setFilesSeen(files); });
        });
    };
    inBackground<StorageReport>(
        this, std::move(work),
        [self, done = std::move(done)](Outcome<StorageReport> outcome) {
            // The result is stored before `done` runs, so `done` finds the new report or problem
            // in place. The error is handed over in either case; finishScan reads it only when
            // there is no value.
            self->finishScan(std::move(outcome.value), outcome.error);
            if (done) done();
        },
        Lane::wait);
}

// Ends a scan: a failure sets the problem and leaves the old report and choices alone. A success
// replaces the report, trims the choices to it, caches it and may announce it, in that order.
void StorageCenter::finishScan(std::optional<StorageReport> scanned, const std::exception_ptr& error) {
    setScanning(false);
    if (!scanned) {
        setProblem(failureText(error));
        return;
    }
    setReport(scanned);
    // Choices outlive a scan only for items the new report still lists in the same category. With
    // a, b and c chosen and a, c and d measured, a and c stay chosen; d isn't added.
    if (!chosen_.empty()) {
        for (auto& [category, items] : chosen_) {
            const auto measured = categoryIn(*scanned, category);
            StorageRules::Chosen kept;
            if (measured)
                for (const auto& item : measured->items)
                    if (items.count(item.id)) kept.insert(item.id);
            // A category that is no longer measured ends with an empty set but keeps its key, so
            // the map isn't restructured while the loop walks it.
            items = std::move(kept);
        }
        emit chosenChanged();
    }
    // A fixture's report isn't cached, or loadCached could later show its figures as this
    // machine's own.
    if (!scanned->fixture) {
        try {
            FileIO::writeAtomically(cacheFile(), storageCacheText(*scanned));
        } catch (...) {
            // A report that cannot be written is simply not cached.
        }
    }
    if (!pageSelected_ && !Automation::isActive())
        services_.announce(QStringLiteral("System Data measured: ") + byteString(scanned->found_total));
}

// Fills in a report only where there is none, so it can't replace a scanned one. A missing file,
// text that doesn't decode or another format leaves report_ empty until a scan succeeds.
void StorageCenter::loadCached() {
    if (report_) return;
    if (qEnvironmentVariableIsSet("HALVORA_FIXTURE")) return;
    const auto text = FileIO::read(cacheFile());
    if (!text) return;
    try {
        StorageReport cached = FileJSON::decode<StorageReport>(*text, FileJSON::kEngine<StorageReport>);
        // A report an older Halvora wrote lacks what its categories carry now: it is measured again.
        if (cached.format != zelvar::storage::kReportFormat) return;
        // scannedThisLaunch_ isn't touched here, so pageShown shows the cached figures and still
        // goes on to measure.
        setReport(std::move(cached));
    } catch (...) {
    }
}

void StorageCenter::pageShown() {
    loadCached();
    if (scannedThisLaunch_) return;
    QPointer<StorageCenter> self(this);
    onMain(self, [self] { self->scan(); });
}

// Unticking in a category without an entry creates an empty one. That is harmless to the readers
// here: isChosen and requestClean treat an empty set and a missing entry alike.
void StorageCenter::setChosen(const StorageCategoryId& category, const std::string& item, bool on) {
    auto& items = chosen_[category];
    if (on)
        items.insert(item);
    else
        items.erase(item);
    emit chosenChanged();
}

bool StorageCenter::isChosen(const StorageCategoryId& category, const std::string& item) const {
    const auto it = chosen_.find(category);
    return it != chosen_.end() && it->second.count(item);
}

// erase returns 0 when the id wasn't expanded, and just then it is inserted.
void StorageCenter::toggle(const StorageCategoryId& id) {
    if (!expanded_.erase(id)) expanded_.insert(id);
    emit expandedChanged();
}

// Only prepares a clean: the plan goes into confirming_ and nothing is removed until performClean.
// Without a report, the category or anything to remove, it returns and leaves confirming_ as it
// was.
void StorageCenter::requestClean(const StorageCategoryId& categoryId) {
    if (!report_) return;
    const auto category = categoryIn(*report_, categoryId);
    if (!category) return;
    const auto it = chosen_.find(categoryId);
    const auto plan = StorageRules::plan(*category, it == chosen_.end() ? StorageRules::Chosen{} : it->second);
    if (!plan) return;
    setCleanError(std::nullopt);
    setConfirming(plan);
}

// Carries out the plan in confirming_. A failure leaves that plan in place, so it can be tried
// again; a success clears it and measures again.
void StorageCenter::performClean(std::function<void()> done) {
    // Holds `done` by reference, so it serves just the early exits, before `done` is moved into
    // the callback below.
    const auto finish = [&] {
        if (done) done();
    };
    if (!confirming_ || cleaning_) return finish();
    // A copy, because confirming_ can change while the clean runs and is reset in the callback,
    // which still needs the plan for its wording and its category.
    const StorageRules::Plan plan = *confirming_;
    setCleaning(true);
    setCleanError(std::nullopt);
    // Ids are listed only for a category cleaned item by item. For the others the list stays empty
    // and the engine gets the category alone.
    std::vector<std::string> items;
    if (plan.category.clean && plan.category.clean->per_item)
        for (const auto& item : plan.items) items.push_back(item.id);

    std::shared_ptr<StorageEngine> engine;
    try {
        engine = makeEngine();
    } catch (...) {
        setCleaning(false);
        setCleanError(failureText(std::current_exception()));
        return finish();
    }
    std::function<StorageCleanResult()> work = [engine, id = plan.category.id, items] {
        return engine->clean(id, items);
    };
    QPointer<StorageCenter> self(this);
    inBackground<StorageCleanResult>(
        this, std::move(work),
        [self, plan, done = std::move(done)](Outcome<StorageCleanResult> outcome) {
            self->setCleaning(false);
            if (!outcome.value) {
                self->setCleanError(failureText(outcome.error));
                if (done) done();
                return;
            }
            const StorageCleanResult& result = *outcome.value;
            const QString title = QString::fromStdString(plan.category.title);
            // Where the category also held what the clean leaves, the line names only what went.
            const QString line =
                StorageRules::resultLine(result, StorageRules::cleanedWhat(plan.category).value_or(title));
            self->setConfirming(std::nullopt);
            // The whole choice of this category is dropped, including items that failed to go, so
            // trying those again takes a new choice.
            self->chosen_[plan.category.id].clear();
            emit self->chosenChanged();
            self->setLastResult(CleanOutcome{title, line, result.failures});
            self->setScrollTarget(QStringLiteral("top"));

            ToastItem toast;
            // The id comes from the category, so two cleans of one category give toasts with the
            // same id.
            toast.id = QStringLiteral("clean-") + QString::fromStdString(std::string(plan.category.id.word()));
            toast.title = line;
            if (result.failures.empty()) {
                toast.symbol = QStringLiteral("checkmark.circle");
                toast.tone = ToastItem::Tone::success;
            } else {
                toast.symbol = QStringLiteral("exclamationmark.triangle");
                toast.detail =
                    QString::fromStdString(result.failures.front().item + ": " + result.failures.front().message);
                toast.tone = ToastItem::Tone::failure;
            }
            self->toasts_.show(toast);
            self->services_.announce(line);
            // `done` is passed on, so after a successful clean it runs when the new scan ends, or
            // at once if a scan is already running.
            self->scan(std::move(done));
        },
        Lane::wait);
}

void StorageCenter::copy(const QString& text) {
    if (const auto& pasteboard = services_.pasteboard) pasteboard->setText(text);
    setCopied(text);
    QPointer<StorageCenter> self(this);
    services_.timers->after(kCopiedLifetime, this, [self, text] {
        // Clears the mark only if it is still for this text: when B is copied after A, the timer
        // for A finds B and leaves it.
        if (self && self->copied_ == text) self->setCopied(std::nullopt);
    });
}

// An existing path is selected in its folder. For one that is gone the folder it was in is opened:
// /data/old/x.iso leads to /data/old.
void StorageCenter::reveal(const QString& path) {
    const auto& workspace = services_.workspace;
    if (!workspace) return;
    const QFileInfo info(path);
    if (info.exists())
        workspace->selectFile(info.absoluteFilePath());
    else
        workspace->openFolder(info.absolutePath());
}

}  // namespace halvora

#include "Model/moc_StorageCenter.cpp"
