// SPDX-License-Identifier: GPL-3.0-or-later
// Reports read from recorded data (the built-in demo, the desktop fixture, a
// test's own): completed with the texts and rules of their categories. The
// demo is a recorded Mac, so its categories read as they did there: the Mac's
// rows are its data, kept here and nowhere else.
#pragma once

#include <string>
#include <string_view>

#include "storage/catalog.hpp"
#include "storage/storage.hpp"

namespace zelvar::storage::recorded {

// The row with this id as the recorded Mac read it, or nullptr.
const catalog::Row* mac_row(const CategoryId& id);
// Whether a recorded report is of a Mac: an item of it lies in a place only a Mac has.
bool of_a_mac(const StorageReport& report);
// Where a recorded item moved to the Trash is shown.
std::string trashed_path(std::string_view title);

}  // namespace zelvar::storage::recorded
