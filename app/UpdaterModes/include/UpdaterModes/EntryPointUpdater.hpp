// SPDX-License-Identifier: GPL-3.0-or-later
// The updater's part of the program without a window: its install helper's mode on the command
// line, and its sections of the self-test. The program of a copy that updates itself plugs it in
// first thing; a package's program, which apt updates, is built without it (and without the
// updater), so it holds none of the updater's words.
#pragma once

namespace halvora::Main {

// Plugs the install helper into the entry point (setUpdaterCommand) and the updater's sections into
// the self-test (SelfTest::updaterSections). Once is enough; again does nothing more.
void plugInTheUpdater();

}  // namespace halvora::Main
