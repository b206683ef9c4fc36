// SPDX-License-Identifier: GPL-3.0-or-later
// --forget: a drive taken out for good forgotten at once in what the exporter remembers, its history
// with it, every file changed or none.
#pragma once

#include <string>
#include <vector>

#include "Bridge/DriveRecords.hpp"

namespace halvora::Metrics {

// Forgets each drive of `keys` in what the data folder remembers, under the lock a recording run
// holds, so the next run exports nothing of it but when it was forgotten. A key of a drive listed
// now is refused, and nothing changes; so does a file that refuses its change, those changed before
// it put back. A key it doesn't remember (its memory was lost, and Prometheus holds the drive's
// alerts from its own) is forgotten all the same, and said so. The exit status.

int forgetDrives(const std::vector<std::string>& keys, const std::vector<Drive>& listed);

}  // namespace halvora::Metrics
