// playnook-cardcheck: the host side of scripts/powercut.sh.
//   playnook-cardcheck stores DEMO OUT    the workload's two stores, from the demo store
//   playnook-cardcheck gamelist FILE      the gamelist.xml the card starts with
//   playnook-cardcheck where CARD LOG     where a cut fell, from the card as the cut left it
//   playnook-cardcheck check CARD STORES LOG CUT
//                                         the card after the next start (CUT: as the cut left
//                                         it): each fault on a line, status 1 when there is any
#include <cstdio>
#include <string>

#include "cardcheck.h"

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "stores" && argc == 4) return pn::cardcheck::WriteStores(argv[2], argv[3]);
  if (what == "gamelist" && argc == 3) return pn::cardcheck::WriteGamelist(argv[2]);
  if (what == "where" && argc == 4) {
    printf("%s\n", pn::cardcheck::WhereCut(argv[2], argv[3]).c_str());
    return 0;
  }
  if (what == "check" && argc == 6) {
    std::vector<std::string> notes;
    auto faults = pn::cardcheck::CheckCard(argv[2], argv[3], argv[4], argv[5], &notes);
    for (const auto& n : notes) printf("note: %s\n", n.c_str());
    for (const auto& f : faults) printf("FAULT: %s\n", f.c_str());
    return faults.empty() ? 0 : 1;
  }
  fprintf(stderr,
          "usage: playnook-cardcheck stores DEMO OUT | gamelist FILE | where CARD LOG | check CARD "
          "STORES LOG CUT\n");
  return 2;
}
