// SPDX-License-Identifier: GPL-3.0-or-later
// What the centres and the notifier use of the drives they work on: the engine, the connected
// drives and their names, the newest reports, the records kept between launches and the test
// records, and a check of one drive. The drive store gives it; the centres are handed this, not
// the store, so neither knows the other, and what goes from the store to a centre (a drive that
// leaves, the engine opened) the composition root wires (AppState). Main thread only.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Bridge/DriveBridge.hpp"
#include "Model/Records.hpp"

namespace halvora {

class DriveAccess {
public:
    virtual const std::shared_ptr<DriveEngine>& engine() const = 0;
    virtual const std::vector<Drive>& drives() const = 0;
    // The connected drive with the key; none for none.
    virtual std::optional<Drive> drive(const std::optional<std::string>& key) const = 0;
    // The drive's name as the person reads it, connected or not.
    virtual QString name(const std::string& key) const = 0;
    virtual const std::map<std::string, HealthReport>& reports() const = 0;
    virtual const DriveRecords& records() const = 0;
    // Edits one record in place; observers hear of it even when no record has the key.
    virtual void editRecord(const std::string& key, const std::function<void(DriveRecord&)>& edit) = 0;
    // Writes the records as they are held; how the save went is said with the other files'.
    virtual void saveRecords() = 0;
    virtual const TestRecords& tests() const = 0;
    // Keeps a finished test's record with the drive's others, in the file read afresh (so tests
    // another copy of the application recorded stay); a failed save is said with the others.
    virtual void addTest(const std::string& key, TestRecord record) = 0;
    // A drive's tests were recorded: its shown verdict follows their findings.
    virtual void testsChanged(const std::string& key) = 0;
    // Reads the drive's health again now, waking it if `wake`, without asking anyone to
    // authenticate; a drive not connected or already being read is left alone.
    virtual void checkAgain(const std::string& key, bool wake) = 0;

protected:
    ~DriveAccess() = default;
};

}  // namespace halvora
