// The referee for quarnell-cli's start-up: a C++ hello world built with the
// same flags, whose cost is the dynamic loader's and the C++ runtime's alone.
#include <iostream>

int main() {
  std::cout << "hello, world\n";
  return 0;
}
