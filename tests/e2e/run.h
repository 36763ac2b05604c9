// Runs a built executable and collects what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testutil.h"

namespace pn::testing {

struct RunResult {
  int status;
  std::string out, err;
};

inline RunResult RunTool(const std::string& bin, const std::vector<std::string>& args) {
  TempDir d;
  std::string cmd = Command(bin);
  for (auto& a : args) {
    std::string q = "'";
    for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    cmd += " " + q + "'";
  }
  cmd += " >" + (d / "out") + " 2>" + (d / "err");
  int rc = std::system(cmd.c_str());
  return {WEXITSTATUS(rc), ReadText(d / "out"), ReadText(d / "err")};
}

}  // namespace pn::testing
