// SPDX-License-Identifier: GPL-3.0-or-later
// The drive list as a list model: as drives arrive, leave, come back, are renamed, read or
// forgotten, its rows change through the model's own row signals, one row at a time, and never
// through a change of every row.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <functional>
#include <string>
#include <vector>

#include "Model/DriveList.hpp"
#include "Model/Platform.hpp"
#include "Model/ReportStore.hpp"

namespace halvora::model_drivelist_test {
namespace {

// Builds drives and records by hand, puts them into a DriveList over a ReportStore, and compares
// the signals, keys and texts that come out. Connected drives reach the list through listed(),
// upsert() and removeId(), while records, reports and tests reach it through the store, so changes
// are made from both sides. The starting rows must be in place before a RowLog is connected, or
// the signals of the setup would be counted with those of the case. The other tests read single
// rows, and the level a drive gets from its tests alone.
Drive drive(const std::string& key, bool internal) {
    Drive d;
    d.id = "disk-" + key;
    d.key = key;
    d.model = "Model " + key;
    d.internal = internal;
    d.interface_label = internal ? "Built-in SSD" : "USB";
    d.health_support.kind = HealthSupport::Kind::Nvme;
    return d;
}

// The day is one of March 2026, the month in which firstSeen is the 1st. Fixed UTC times keep the
// records the same on a machine in any time zone.
DriveRecord record(const std::string& key, bool internal, int lastSeenDay) {
    DriveRecord r;
    r.key = key;
    r.autoName = "Auto " + key;
    r.isInternal = internal;
    r.firstSeen = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    r.lastSeen = QDateTime(QDate(2026, 3, lastSeenDay), QTime(9, 0), Qt::UTC);
    return r;
}

// What the model said, in order: "insert 1", "remove 2", "move 2>1" (a row moved before row 1),
// "change 1-1" (rows whose data changed), "reset".
class RowLog {
public:
    // The list is the context object of these connections, so they last as long as the list does,
    // not the log. The log must therefore still exist whenever the list sends a signal.
    explicit RowLog(const DriveList& list) {
        QObject::connect(&list, &DriveList::rowsInserted, &list, [this](const QModelIndex&, int first, int) {
            said.push_back("insert " + std::to_string(first));
        });
        QObject::connect(&list, &DriveList::rowsRemoved, &list, [this](const QModelIndex&, int first, int) {
            said.push_back("remove " + std::to_string(first));
        });
        QObject::connect(&list, &DriveList::rowsMoved, &list,
                         [this](const QModelIndex&, int from, int, const QModelIndex&, int to) {
                             // Qt gives the target as the row before which the moved one goes,
                             // counted before the move. Going up from 2 to 1 reads "2>1", but
                             // going down by one place from 0 would read "0>2".
                             said.push_back("move " + std::to_string(from) + ">" + std::to_string(to));
                         });
        QObject::connect(&list, &DriveList::dataChanged, &list,
                         [this](const QModelIndex& top, const QModelIndex& bottom) {
                             // Both ends are kept, so a change told for the whole list of three
                             // rows would read "change 0-2" and fail a case that expects one row.
                             said.push_back("change " + std::to_string(top.row()) + "-" + std::to_string(bottom.row()));
                         });
        // None of the cases expects this word, so a reset in place of single row changes fails
        // them, even if the keys come out right.
        QObject::connect(&list, &DriveList::modelReset, &list, [this] { said.push_back("reset"); });
    }
    std::vector<std::string> said;
};

// Reads the keys row by row through data(), as a view would, so they can be compared with what
// orderedKeys() says.
std::vector<std::string> keys(const DriveList& list) {
    std::vector<std::string> out;
    for (int row = 0; row < list.rowCount(); ++row)
        out.push_back(list.data(list.index(row), DriveList::KeyRole).toString().toStdString());
    return out;
}

// Connected drives come before those seen before. When G comes back, its move is told first and
// its change second, so the change carries the new row: "move 2>1", then "change 1-1".
TEST(DriveList, RowsFollowTheDrivesOneRowAtATime) {
    const QDateTime arrived(QDate(2026, 3, 20), QTime(9, 0), Qt::UTC);
    struct Case {
        const char* name;
        std::function<void(ReportStore&, DriveList&)> act;
        std::vector<std::string> said;
        std::vector<std::string> keys;
    };
    // Before each: "I" internal and "E" external connected, "G" seen before.
    const std::vector<Case> cases{
        {"a new drive arrives",
         [&](ReportStore&, DriveList& l) { l.upsert(drive("N", false), arrived); },
         {"insert 1"},
         {"I", "N", "E", "G"}},
        {"a drive seen before comes back",
         [&](ReportStore&, DriveList& l) { l.upsert(drive("G", false), arrived); },
         {"move 2>1", "change 1-1"},
         {"I", "G", "E"}},
        // It stays in its place, now the first seen before.
        {"a connected drive leaves",
         [](ReportStore&, DriveList& l) { l.removeId("disk-E"); },
         {"change 1-1"},
         {"I", "E", "G"}},
        {"a drive is renamed",
         [](ReportStore& k, DriveList&) { k.editRecord("E", [](DriveRecord& r) { r.customName = "Backup"; }); },
         {"change 1-1"},
         {"I", "E", "G"}},
        {"a drive is read",
         [](ReportStore& k, DriveList&) { k.setReport("I", HealthReport{}); },
         {"change 0-0"},
         {"I", "E", "G"}},
        {"a drive seen before is forgotten",
         [](ReportStore& k, DriveList&) {
             // This is a copy, so the erase alone changes nothing in the store. The list hears of
             // it when setRecords() gives back the whole map.
             auto records = k.records();
             records.erase("G");
             k.setRecords(records);
         },
         {"remove 2"},
         {"I", "E"}},
        {"the list read again, the same",
         [](ReportStore&, DriveList& l) {
             l.listed({drive("I", true), drive("E", false)});
         },
         {},
         {"I", "E", "G"}},
    };
    // Each case gets its own store and list, so the rows one case leaves behind can't alter the
    // next.
    for (const auto& c : cases) {
        Platform::Services services = Platform::Services::system();
        ReportStore kept(services);
        DriveList list(services, kept);
        // Qt's tester follows the model's signals and checks that rows, indexes and counts agree.
        // Fatal ends the run at the first break. It is attached before the first drives are
        // listed, so the setup is checked too.
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
        list.listed({drive("I", true), drive("E", false)});
        // G has a record but was not among the listed drives, which is what makes it a drive seen
        // before.
        kept.setRecords({{"I", record("I", true, 10)}, {"E", record("E", false, 10)}, {"G", record("G", false, 3)}});
        ASSERT_EQ(keys(list), (std::vector<std::string>{"I", "E", "G"})) << c.name;

        // From here on signals count: the inserts that built the three rows came earlier and stay
        // out of the log.
        RowLog log(list);
        c.act(kept, list);
        EXPECT_EQ(log.said, c.said) << c.name;
        EXPECT_EQ(keys(list), c.keys) << c.name;
        // The rows a view sees and the order the list works out must agree after each change, or a
        // row would show another drive's data.
        EXPECT_EQ(keys(list), list.orderedKeys()) << c.name;
    }
}

TEST(DriveList, ARowReadsAsTheWindowShowsIt) {
    Platform::Services services = Platform::Services::system();
    ReportStore kept(services);
    DriveList list(services, kept);
    list.listed({drive("E", false)});
    kept.setRecords({{"E", record("E", false, 10)}, {"G", record("G", false, 3)}});
    kept.editRecord("E", [](DriveRecord& r) { r.customName = "Backup"; });

    const QModelIndex e = list.index(0);
    const QModelIndex g = list.index(1);
    // E has both names, and the custom one wins over "Auto E". G has no custom name and shows its
    // automatic one.
    EXPECT_EQ(list.data(e, Qt::DisplayRole).toString(), "Backup");
    EXPECT_EQ(list.data(e, DriveList::NameRole).toString(), list.name("E"));
    EXPECT_EQ(list.data(g, DriveList::NameRole).toString(), "Auto G");
    // Roles hand the section and the level over as plain integers, so the enum is converted before
    // comparing.
    EXPECT_EQ(list.data(e, DriveList::SectionRole).toInt(), int(DriveList::Section::connected));
    EXPECT_EQ(list.data(g, DriveList::SectionRole).toInt(), int(DriveList::Section::seenBefore));
    EXPECT_TRUE(list.data(e, DriveList::ConnectedRole).toBool());
    EXPECT_FALSE(list.data(g, DriveList::ConnectedRole).toBool());
    EXPECT_EQ(list.data(e, DriveList::StateRole).toString(), list.state("E").title());
    EXPECT_EQ(list.data(g, DriveList::LevelRole).toInt(), int(list.level("G")));
}

// A drive that reports no health is never read: its tests' finding alone raises it, and the words
// are the verdict rules', as for a reading.
TEST(DriveList, ADriveWithoutHealthIsRaisedByItsTestsAlone) {
    Platform::Services services = Platform::Services::system();
    ReportStore kept(services);
    DriveList list(services, kept);
    Drive stick = drive("S", false);
    stick.interface = Interface::Usb;
    // Replaces the Nvme kind that drive() sets, which would make this a drive with health to read.
    stick.health_support.kind = HealthSupport::Kind::None;
    list.listed({stick});
    // With no tests kept, the level is noData, and not a good one, since nothing is known of the
    // drive.
    EXPECT_EQ(list.level("S"), VerdictLevel::noData);
    EXPECT_EQ(list.sentence("S"), VerdictRules::noHealthSentence(stick, std::nullopt));

    TestRecord read;
    read.id = QUuid::createUuid();
    read.kind = TestKind::readFiles;
    read.state = JobState::Completed;
    ReadFilesResult found;
    // One unreadable file is enough to take the level from noData to replaceSoon.
    found.unreadable_count = 1;
    read.result = found;
    // Tests are kept under the drive's key. No report is set anywhere in this test, so the new
    // level can come from this record alone.
    kept.setTests({{"S", {read}}});
    EXPECT_EQ(list.level("S"), VerdictLevel::replaceSoon);
    EXPECT_EQ(list.sentence("S"),
              "The read test found 1 file that can\u2019t be read. Back it up now and plan a replacement.");
}

}  // namespace
}  // namespace halvora::model_drivelist_test
