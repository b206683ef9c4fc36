// SPDX-License-Identifier: GPL-3.0-or-later
// The program: the entry point picks the mode before anything else exists (EntryPoint.hpp). A
// program that updates itself has the updater's install helper among its modes; a package's,
// which apt updates, is built without it.
#include "Entry/EntryPoint.hpp"
#if HALVORA_UPDATER
#include "UpdaterModes/EntryPointUpdater.hpp"
#endif

int main(int argc, char** argv) {
#if HALVORA_UPDATER
    halvora::Main::plugInTheUpdater();
#endif
    return halvora::Main::run(argc, argv);
}
