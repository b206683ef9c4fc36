// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdaterModes/EntryPointUpdater.hpp"
#include "Entry/EntryPoint.hpp"
#include "UpdaterModes/SelfTestUpdates.hpp"
#include "SelfTest/SelfTest.hpp"
#include "Update/UpdateInstaller.hpp"
#include "Update/Updater.hpp"

namespace halvora::Main {

namespace {

// Hooks the updater into the program's entry point: plugInTheUpdater registers the install
// helper's command and fills the self-test's list of updater sections.
int runInstallHelper(const QStringList& arguments) { return UpdateInstaller::runHelper(arguments); }

// Has static storage, so the pointer given to setUpdaterCommand stays valid for the whole process.
constexpr UpdaterCommand kInstallHelper{
    "--install-update",
    " OPTIONS",
    "the updater's install helper: puts a staged update in place",
    "the update is in place",
    "the update",
    64,
    "the install helper's options are missing or wrong",
    runInstallHelper,
};

}  // namespace

void plugInTheUpdater() {
    // When the call hands back this same command, the section list is left untouched.
    if (setUpdaterCommand(&kInstallHelper) == &kInstallHelper) return;
    // Assignment replaces whatever the list held; the lambdas drop the run folder, which these
    // checks don't take.
    SelfTest::updaterSections() = {
        {QStringLiteral("manifestRules"),
         [](SelfTest::Checks& c, const SelfTest::RunFolder&) { SelfTest::manifestRules(c); }},
        {QStringLiteral("verification"),
         [](SelfTest::Checks& c, const SelfTest::RunFolder&) { SelfTest::verification(c); }},
        {QStringLiteral("install"),
         [](SelfTest::Checks& c, const SelfTest::RunFolder&) {
             // Passed as a callable, so the restart blocker is worked out when called, not at
             // registration.
             SelfTest::install(c, [] { return Updater::restartBlocker(false); });
         }},
    };
}

}  // namespace halvora::Main
