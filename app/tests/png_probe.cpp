// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a picture for the script tests: "png_probe FILE" prints its width and height,
// "png_probe FILE X Y" the red, green, blue and alpha of that pixel. Exit 1 when it doesn't read.
#include <QImage>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) return 2;
    const QImage image(QString::fromLocal8Bit(argv[1]));
    if (image.isNull()) return 1;
    if (argc == 2) {
        std::printf("%d %d\n", image.width(), image.height());
        return 0;
    }
    const QColor c = image.pixelColor(std::atoi(argv[2]), std::atoi(argv[3]));
    std::printf("%d %d %d %d\n", c.red(), c.green(), c.blue(), c.alpha());
    return 0;
}
