// SPDX-License-Identifier: GPL-3.0-or-later
// The stores' observed fields as properties: each has a change signal, a change tells its
// observers exactly once, and an equal value tells no one (save the fields whose every
// assignment is a change).
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app_tests/stores_support.hpp"

namespace halvora::model_observed_test {
namespace {

using Emissions = std::map<std::string, int>;

// What each change signal of `object` emitted while `action` ran, by signal name; silent ones left out.
Emissions emissions(QObject& object, const std::function<void()>& action) {
    // Starting at `propertyOffset` leaves out what the class inherits, such as QObject's own
    // `objectName`, so only the store's own fields are watched.
    const QMetaObject* meta = object.metaObject();
    std::map<std::string, std::unique_ptr<QSignalSpy>> spies;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaMethod signal = meta->property(i).notifySignal();
        const std::string name = signal.name().toStdString();
        // Properties may share one change signal. It gets a single spy under its name, so one
        // emission counts once however many properties it serves. A property without a change
        // signal yields an invalid method and is passed over.
        if (signal.isValid() && !spies.count(name)) spies[name] = std::make_unique<QSignalSpy>(&object, signal);
    }
    // The spies are connected before the action runs and destroyed when this function returns.
    // Only what is emitted during the call itself counts; a signal that follows on a later turn of
    // the event loop is not seen.
    action();
    Emissions counts;
    // Silent signals are left out, so an empty map means that nothing was told, and comparing with
    // an expected map also catches signals nobody expected.
    for (const auto& [name, spy] : spies)
        if (spy->count() != 0) counts[name] = static_cast<int>(spy->count());
    return counts;
}

// Makes a failure readable, for example "recordsChanged×1 sheetOpenChanged×1 ", since the map
// itself prints poorly.
std::string describe(const Emissions& counts) {
    std::string text;
    for (const auto& [name, n] : counts) text += name + "×" + std::to_string(n) + " ";
    return text.empty() ? "nothing" : text;
}

class ObservedTest : public testing::StoresTest {
protected:
    Toasts toasts{timers};

    // Both the signal check below and its exemption for events go by these pointers. A store that
    // isn't in this list isn't held to the rule that each signal belongs to a property.
    std::vector<QObject*> stores() {
        return {&drives, &state.kept, &state.list, &state.schedule, &tests, &storage, &toasts};
    }
};

TEST_F(ObservedTest, EverySignalOfAStoreIsTheChangeSignalOfAPropertyOrOneOfItsEvents) {
    // What happened rather than what holds: the drive store's events.
    const std::set<std::string> events{"starting", "engineOpened", "listed",     "roundEnded",
                                       "left",     "forgotten",    "ejectEnded", "forgetRefused"};
    for (QObject* store : stores()) {
        const QMetaObject* meta = store->metaObject();
        std::map<int, std::string> notifiers;
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty p = meta->property(i);
            EXPECT_TRUE(p.hasNotifySignal()) << meta->className() << "::" << p.name() << " has no change signal";
            // Keyed by the signal's index in the whole class hierarchy, the same numbering the
            // method loop below uses. Properties sharing a signal overwrite each other's name,
            // which does no harm, as only the presence of the index matters.
            notifiers[p.notifySignalIndex()] = p.name();
        }
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod m = meta->method(i);
            if (m.methodType() != QMetaMethod::Signal) continue;
            // The exemption holds for the drive store alone: a signal of the same name in another
            // store would still need a property.
            if (store == &drives && events.count(m.name().toStdString())) continue;
            EXPECT_TRUE(notifiers.count(i))
                << meta->className() << "::" << m.name().toStdString() << " belongs to no property";
        }
    }
}

TEST_F(ObservedTest, AWrittenPropertyTellsItsObserversOnce) {
    Drive drive;
    drive.key = "K";
    DriveRecord record;
    record.key = "K";
    TestRun finishedRun;
    finishedRun.driveKey = "K";
    finishedRun.finished = true;  // the fixture waits for unfinished runs
    ToastItem toast;
    toast.id = QStringLiteral("t");

    struct Case {
        QObject* store;
        const char* property;
        QVariant value;
        bool equalTells;  // an equal value is a change too
    };
    // Each value must differ from what the store holds when its row is reached, or the first write
    // would be no change and emit nothing. That is why `firstRunCard` is written as the opposite
    // of its current value. The rows marked true are `engine`, `run` and `lastResult`, where
    // assigning an equal value counts as a change too.
    const std::vector<Case> cases{
        {&drives, "engine", QVariant::fromValue(std::make_shared<DriveEngine>("demo")), true},
        {&drives, "engineProblem", QVariant::fromValue(std::optional<QString>(QStringLiteral("no engine"))), false},
        {&state.list, "drives", QVariant::fromValue(std::vector<Drive>{drive}), false},
        {&state.kept, "reports", QVariant::fromValue(ReportStore::ReportMap{{"K", HealthReport{}}}), false},
        {&state.kept, "checking", QVariant::fromValue(ReportStore::KeySet{"K"}), false},
        {&state.kept, "failures", QVariant::fromValue(ReportStore::FailureMap{{"K", QStringLiteral("gone")}}), false},
        {&state.kept, "asleep", QVariant::fromValue(ReportStore::KeySet{"K"}), false},
        {&state.kept, "records", QVariant::fromValue(DriveRecords{{"K", record}}), false},
        {&state.kept, "tests", QVariant::fromValue(TestRecords{{"K", {TestRecord{}}}}), false},
        {&drives, "checkingAll", QVariant(true), false},
        {&state.kept, "historyRevision", QVariant::fromValue(std::int64_t{3}), false},
        {&drives, "firstRunCard", QVariant(!drives.firstRunCard()), false},
        {&state.schedule, "nextCheck", QVariant::fromValue(std::optional<QDateTime>(now.addSecs(600))), false},
        {&tests, "run", QVariant::fromValue(std::optional<TestRun>(finishedRun)), true},
        {&tests, "paused", QVariant(true), false},
        {&tests, "sheetOpen", QVariant(true), false},
        {&storage, "report", QVariant::fromValue(std::optional<StorageReport>(StorageReport{})), false},
        {&storage, "scanning", QVariant(true), false},
        {&storage, "filesSeen", QVariant::fromValue(std::int64_t{42}), false},
        {&storage, "problem", QVariant::fromValue(std::optional<QString>(QStringLiteral("denied"))), false},
        {&storage, "expanded", QVariant::fromValue(StorageCenter::IdSet{StorageCategoryId::from_word(std::string("caches"))}),
         false},
        {&storage, "chosen",
         QVariant::fromValue(StorageCenter::ChosenMap{{StorageCategoryId::from_word(std::string("caches")), {"a"}}}), false},
        {&storage, "confirming", QVariant::fromValue(std::optional<StorageRules::Plan>(StorageRules::Plan{})), false},
        {&storage, "cleaning", QVariant(true), false},
        {&storage, "cleanError", QVariant::fromValue(std::optional<QString>(QStringLiteral("busy"))), false},
        {&storage, "lastResult", QVariant::fromValue(std::optional<CleanOutcome>(CleanOutcome{})), true},
        {&storage, "copied", QVariant::fromValue(std::optional<QString>(QStringLiteral("/tmp"))), false},
        {&storage, "showAll", QVariant::fromValue(StorageCenter::IdSet{StorageCategoryId::from_word(std::string("caches"))}), false},
        {&storage, "scrollTarget", QVariant::fromValue(std::optional<QString>(QStringLiteral("top"))), false},
        {&toasts, "items", QVariant::fromValue(std::vector<ToastItem>{toast}), false},
    };
    for (const auto& c : cases) {
        const QMetaObject* meta = c.store->metaObject();
        const QMetaProperty p = meta->property(meta->indexOfProperty(c.property));
        ASSERT_TRUE(p.isValid()) << c.property;
        // The types must match exactly before writing, as QVariant could otherwise convert the
        // value on its way in, and the test would no longer write what the row says.
        ASSERT_EQ(p.metaType(), c.value.metaType()) << c.property;
        const Emissions once{{p.notifySignal().name().toStdString(), 1}};

        const Emissions first = emissions(*c.store, [&] { EXPECT_TRUE(p.write(c.store, c.value)) << c.property; });
        // The whole map is compared, so a write that also sets off another change signal of the
        // same store fails, not only one that emits its own signal twice or not at all.
        EXPECT_EQ(first, once) << c.property << ": " << describe(first);
        EXPECT_EQ(p.read(c.store), c.value) << c.property << " reads back another value";

        // The property already holds this value after the first write, so this is the equal
        // assignment: silence is expected unless the row says otherwise.
        const Emissions again = emissions(*c.store, [&] { p.write(c.store, c.value); });
        EXPECT_EQ(again, c.equalTells ? once : Emissions{}) << c.property << " written equal: " << describe(again);
    }
    drives.kept().setChecking({});  // nothing is really being checked
    drives.setCheckingAll(false);
    storage.setScanning(false);
    storage.setCleaning(false);
}

TEST_F(ObservedTest, AnEditInPlaceTellsEachChangedFieldOnce) {
    DriveRecord kept;
    kept.key = "K";
    kept.firstSeen = kept.lastSeen = now;  // a record the file can hold
    DriveRecord other = kept;
    other.key = "L";
    TestRecord test;
    test.date = now;
    TestRun finishedRun;
    finishedRun.finished = true;
    ToastItem toast;
    toast.id = QStringLiteral("t");

    struct Case {
        const char* name;
        QObject* store;
        // `prepare` runs before the spies exist, because setting the scene emits change signals of
        // its own that must not be counted with those of `edit`.
        std::function<void()> prepare;
        std::function<void()> edit;
        Emissions expected;
    };
    const std::vector<Case> cases{
        {"edit a record",
         &state.kept,
         [&] {
             // Notifications are on in a new record, so switching them off is a real change.
             drives.kept().setRecords({{"K", kept}});
         },
         [&] { drives.editRecord("K", [](DriveRecord& r) { r.notifications = false; }); },
         {{"recordsChanged", 1}}},
        {"edit a record that is not there",
         &state.kept,
         [&] { drives.kept().setRecords({}); },
         [&] { drives.editRecord("K", [](DriveRecord& r) { r.notifications = false; }); },
         {{"recordsChanged", 1}}},
        {"rename",
         &state.kept,
         [&] {
             // K has to be put back, as the row before emptied the records; the rows share one set
             // of stores and run in this order.
             drives.kept().setRecords({{"K", kept}});
         },
         [&] { drives.rename("K", QStringLiteral(" Work ")); },
         {{"recordsChanged", 1}}},
        {"wake a sleeping drive",
         &state.kept,
         [&] { drives.kept().setAsleep({"K"}); },
         [&] { drives.check("K", true); },
         {{"asleepChanged", 1}}},
        {"forget a drive",
         &state.kept,
         [&] {
             // K has a record, a test and a report, so forgetting it changes three maps and raises
             // the history revision: four signals, each emitted once by the one call. L's record
             // stays behind, so the records don't simply become empty.
             drives.kept().setRecords({{"K", kept}, {"L", other}});
             drives.kept().setTests({{"K", {test}}});
             drives.kept().setReports({{"K", HealthReport{}}});
         },
         [&] { drives.forget("K"); },
         {{"recordsChanged", 1}, {"testRecordsChanged", 1}, {"reportsChanged", 1}, {"historyRevisionChanged", 1}}},
        {"open a category",
         &storage,
         [] {},
         [&] { storage.toggle(StorageCategoryId::from_word(std::string("caches"))); },
         {{"expandedChanged", 1}}},
        {"choose an item",
         &storage,
         [] {},
         [&] { storage.setChosen(StorageCategoryId::from_word(std::string("caches")), "a", true); },
         {{"chosenChanged", 1}}},
        {"copy a path", &storage, [] {}, [&] { storage.copy(QStringLiteral("/tmp")); }, {{"copiedChanged", 1}}},
        {"dismiss finished results",
         &tests,
         [&] {
             // Both must be set first: closing a sheet that is already closed is an equal value
             // and would emit nothing, leaving `sheetOpenChanged` out of the counts.
             tests.setRun(finishedRun);
             tests.setSheetOpen(true);
         },
         [&] { tests.dismissResults(); },
         {{"runChanged", 1}, {"sheetOpenChanged", 1}}},
        {"show a toast", &toasts, [] {}, [&] { toasts.show(toast); }, {{"itemsChanged", 1}}},
        {"start the launch's first scan",
         &storage,
         [] {},
         [&] { storage.scan(); },
         {{"scanningChanged", 1}, {"scannedThisLaunchChanged", 1}}},
    };
    for (const auto& c : cases) {
        c.prepare();
        const Emissions seen = emissions(*c.store, c.edit);
        EXPECT_EQ(seen, c.expected) << c.name << ": " << describe(seen);
    }
}

}  // namespace
}  // namespace halvora::model_observed_test
