// SPDX-License-Identifier: GPL-3.0-or-later
// The drives as the window lists them: one row for each connected drive and each drive seen
// before, in the sidebar's order (this computer's own drives as the engine lists them, then the
// connected ones newest first, then those seen before, last seen first). The connected drives are
// set by the checker; the rest it reads from the report store, and a row tells its observers
// through the model's own signals when it comes, goes, moves or shows something new. Also what a
// drive's row shows (its name, state, level and sentence). Lives on the main thread.
#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Bridge/DriveBridge.hpp"
#include "Model/Platform.hpp"
#include "Model/Records.hpp"
#include "Model/ReportStore.hpp"
#include "Model/VerdictRules.hpp"

namespace halvora {

// Whether the engine reads the drive's health (SMART or NVMe), rather than only its tests'.
bool readsHealth(const Drive& drive);

class DriveList : public QAbstractListModel {
    Q_OBJECT
public:
    // The connected drives, as the engine listed them.
    Q_PROPERTY(std::vector<Drive> drives READ drives WRITE setDrives NOTIFY drivesChanged)

    enum class Section { thisComputer, connected, seenBefore };
    enum Role {
        KeyRole = Qt::UserRole + 1,  // QString
        NameRole,                    // QString, also the display role
        SectionRole,                 // int of Section
        ConnectedRole,               // bool
        LevelRole,                   // int of VerdictLevel
        StateRole,                   // QString, the state's title
    };

    DriveList(Platform::Services& services, const ReportStore& kept, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    const std::string& key(int row) const { return rows_.at(std::size_t(row)).key; }
    Section section(int row) const { return rows_.at(std::size_t(row)).section; }

    const ReportStore& kept() const { return kept_; }

    // Has `receiver` run `slot` whenever a row comes, goes, moves or shows something new.
    template <typename Receiver, typename Slot>
    void followRows(const Receiver* receiver, Slot slot, Qt::ConnectionType type = Qt::AutoConnection) const {
        for (auto signal : {&DriveList::rowsInserted, &DriveList::rowsRemoved})
            connect(this, signal, receiver, slot, type);
        connect(this, &DriveList::rowsMoved, receiver, slot, type);
        connect(this, &DriveList::modelReset, receiver, slot, type);
        connect(this, &DriveList::dataChanged, receiver, slot, type);
    }

    // The connected drives. Assigning an equal list tells no one.
    const std::vector<Drive>& drives() const { return drives_; }
    void setDrives(std::vector<Drive> drives);
    // The drives the engine lists now; one not seen in this run yet counts as there from the start.
    void listed(std::vector<Drive> drives);
    // A drive listed afresh or changed; `appeared` for one that has just come.
    void upsert(const Drive& drive, std::optional<QDateTime> appeared = std::nullopt);
    // The key of the connected drive with the kernel name `id`, which is no longer listed.
    std::optional<std::string> removeId(const std::string& id);

    // The connected drive with the key; none for none.
    std::optional<Drive> drive(const std::optional<std::string>& key) const;
    // The drive's name as the person reads it, connected or not.
    QString name(const std::string& key) const;
    std::vector<Drive> internalDrives() const;
    std::vector<Drive> connectedDrives() const;
    std::vector<DriveRecord> seenBefore() const;
    // Every row's key, in order.
    std::vector<std::string> orderedKeys() const;

    DriveState state(const std::string& key) const;
    VerdictLevel level(const std::string& key) const;
    QString sentence(const std::string& key) const;
    // The engine verdict of a report, raised to Replace soon by a test finding.
    VerdictLevel raisedLevel(const std::string& key, const HealthReport& report) const;
    bool needsAttention() const;
    QString statusLine() const;

signals:
    void drivesChanged();

private:
    // What a row is made of: it has changed when any of it has.
    struct Row {
        std::string key;
        Section section = Section::thisComputer;
        std::optional<Drive> drive;
        std::optional<DriveRecord> record;
        std::optional<HealthReport> report;
        std::optional<QString> failure;
        bool asleep = false;
        bool checking = false;
        std::vector<TestRecord> tests;
        bool operator==(const Row&) const = default;
    };
    Row rowOf(const std::string& key, Section section) const;
    // Brings the rows to what the drives and the store hold now, row by row.
    void sync();

    Platform::Services& services_;
    const ReportStore& kept_;
    std::vector<Drive> drives_;
    std::map<std::string, QDateTime> appeared_;
    std::vector<Row> rows_;
};

}  // namespace halvora
