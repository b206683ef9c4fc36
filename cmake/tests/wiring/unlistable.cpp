// SPDX-License-Identifier: GPL-3.0-or-later
// Stands for a test program that breaks before it can list its tests.
int main() { return 3; }
