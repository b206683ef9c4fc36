// SPDX-License-Identifier: GPL-3.0-or-later
// A program that no longer has the suite its build names to run with temporary folders of its own.
#include <gtest/gtest.h>

TEST(Renamed, Passes) {}
