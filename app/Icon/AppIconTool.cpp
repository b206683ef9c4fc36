// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the drawn icon as PNG files for the bundle and the icon theme:
//   halvora_icons FOLDER NAME
// lays FOLDER/<n>x<n>/apps/NAME.png for every size. Runs at build time, without a display.
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "Icon/AppIcon.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER NAME\n", argv[0]);
        return 64;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    if (halvora::IconArt::writeFiles(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]))) return 0;
    std::fprintf(stderr, "%s: the icon files couldn't be written into %s\n", argv[0], argv[1]);
    return 1;
}
