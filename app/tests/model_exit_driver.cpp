// SPDX-License-Identifier: GPL-3.0-or-later
// Ends its process while background work is still under way. The work must end, and print its
// line, before the process's static objects go; cut short, it prints nothing.
#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <cstdio>

#include "Model/Background.hpp"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QObject receiver;
    halvora::inBackground<int>(
        &receiver,
        [] {
            QThread::msleep(300);
            std::fputs("work under way ended\n", stdout);
            std::fflush(stdout);
            return 0;
        },
        [](halvora::Outcome<int>) {});
    return 0;
}
