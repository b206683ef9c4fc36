// SPDX-License-Identifier: GPL-3.0-or-later
// The main of the test programs that need nothing set up before their tests.
#include <gtest/gtest.h>

#include "test_main/test_outcome.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return zv::testmain::run();
}
