// Stands in for the application's "--self-test" mode until the executable exists.
#include "App/SelfTest.hpp"

int main() { return halvora::SelfTest::runMode(); }
