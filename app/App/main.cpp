// SPDX-License-Identifier: GPL-3.0-or-later
// The program: the entry point picks the mode before anything else exists (EntryPoint.hpp).
#include "App/EntryPoint.hpp"

int main(int argc, char** argv) { return halvora::Main::run(argc, argv); }
