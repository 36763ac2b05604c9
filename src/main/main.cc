#include <malloc.h>

#include <iostream>

#include "main/cli.h"

int main(int argc, char** argv) {
  // A fixed threshold: blocks from 256 KiB on (a catalog's bytes, its kept file, a frame) are
  // mapped on their own and go back to the system when freed. glibc would otherwise raise the
  // threshold to the largest block freed, and the next catalog's bytes would stay in the heap
  // after use (3.7 MB more at a start from the kept 5000-game catalog).
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
  std::vector<std::string> args(argv + 1, argv + argc);
  return pn::run(args, std::cout, std::cerr);
}
