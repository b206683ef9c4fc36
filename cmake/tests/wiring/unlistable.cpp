// Stands for a test program that breaks before it can list its tests.
int main() { return 3; }
