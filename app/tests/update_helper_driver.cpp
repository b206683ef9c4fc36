// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the install helper the way the application's entry point does: every argument from
// "--install-update" on goes to it, and its status ends the process. The tests set
// HALVORA_TEST_HELPER_WAIT_MS to shorten the wait for a process that never quits.
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdlib>

#include "Update/UpdateInstaller.hpp"

int main(int argc, char** argv) {
    QStringList words;
    bool found = false;
    for (int i = 0; i < argc; ++i) {
        found = found || QString::fromLocal8Bit(argv[i]) == QStringLiteral("--install-update");
        if (found) words << QString::fromLocal8Bit(argv[i]);
    }
    if (!found) return 2;
    if (const char* wait = std::getenv("HALVORA_TEST_HELPER_WAIT_MS"))
        std::exit(halvora::UpdateInstaller::runHelper(words, std::chrono::milliseconds(std::atoll(wait))));
    std::exit(halvora::UpdateInstaller::runHelper(words));
}
