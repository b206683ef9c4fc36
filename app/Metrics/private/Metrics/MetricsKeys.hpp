// SPDX-License-Identifier: GPL-3.0-or-later
// The key each listed drive is exported under: two drives with one model and serial number each
// under a key of its own, and a drive once kept under its kernel name moved to its lasting key.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Metrics/MetricsKept.hpp"

namespace halvora::Metrics {

// The listed drives, each under a key of its own on this machine. Two drives may report one model
// and serial number (cloned drives, an enclosure that reports a fixed serial): each is keyed as
// model::twin_key keys it on what the folder remembers (else, that memory lost, what the history
// keeps), by where each was attached, as the history keeps them: the one remembered under that key
// keeps it, and each other is keyed by it and what tells it apart, "|" between. Said once, when
// such a key is new; `collisions` counts the drives given one while a twin is listed.

std::vector<Drive> uniqueKeys(const std::vector<Drive>& listed, DataFolder& data, bool& historyFailed,
                              std::size_t& collisions, Problems& problems);

// A drive without a serial number was once kept under its model and kernel name: what the data
// folder holds under that key moves to its lasting key, once, where nothing is kept under it yet,
// and the old key is said forgotten.
void takeFormerKeys(DataFolder& data, const std::vector<Drive>& listed, double now,
                    std::map<std::string, double>& forgotten, Problems& problems);

}  // namespace halvora::Metrics
