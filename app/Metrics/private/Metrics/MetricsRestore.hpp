// SPDX-License-Identifier: GPL-3.0-or-later
// What the metrics mode lost of what it keeps, taken back from its own last text (its --output): a
// regular file of this account's, every value checked, never followed through a link.
#pragma once

#include <QString>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Metrics/MetricsKept.hpp"

namespace halvora::Metrics {

// Takes back what the run found lost from the exporter's last text at `output`: a folder that held
// none of what it keeps where that text shows it kept it was wiped (or Halvora purged and installed
// again), said, and noted as lost; a file damaged or gone gives back what it held, whichever others
// went with it. A file of times gone while others are there is lost where those metrics show it held
// times, or, without them, where the stamp went with it. Nothing for a folder made on another machine,
// whose memory isn't this one's.

void takeBack(DataFolder& data, const std::optional<QString>& output, bool record, const std::vector<Drive>& listed,
              const std::map<std::string, double>& forgotten, double now, int retentionDays, Problems& problems);

}  // namespace halvora::Metrics
