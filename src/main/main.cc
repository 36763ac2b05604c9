#include <iostream>

#include "main/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return pn::run(args, std::cout, std::cerr);
}
