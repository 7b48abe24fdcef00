// The referee for quarnell-cli's start-up: a C++ hello world built and
// linked the same way, whose cost is the C and C++ runtimes' start-up alone.
#include <iostream>

int main() {
  std::cout << "hello, world\n";
  return 0;
}
