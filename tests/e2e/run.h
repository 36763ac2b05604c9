// Runs a built executable and collects what it printed.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_paths.h"
#include "testserver.h"
#include "testutil.h"

namespace pn::testing {

struct RunResult {
  int status;
  std::string out, err;
};

// A program of the machine running the tests (never under the target's emulator).
inline RunResult RunHost(const std::string& bin, const std::vector<std::string>& args) {
  TempDir d;
  std::string cmd = bin;
  for (auto& a : args) {
    std::string q = "'";
    for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    cmd += " " + q + "'";
  }
  cmd += " </dev/null >" + (d / "out") + " 2>" + (d / "err");
  int rc = std::system(cmd.c_str());
  return {WEXITSTATUS(rc), ReadText(d / "out"), ReadText(d / "err")};
}

// A built executable, under the target's emulator when the tests run on another machine.
inline RunResult RunTool(const std::string& bin, const std::vector<std::string>& args) {
  return RunHost(Command(bin), args);
}

// The built executable in the simulator, on a card under card: its data, ROM, box-art and shots
// folders there (the ROM and box-art folders left to the firmware with firmwareFolders).
struct SimArgs {
  std::string card;
  std::string server;  // "" for none
  std::string script;
  std::vector<std::string> flags = {};  // more of its flags
  bool firmwareFolders = false;

  std::vector<std::string> Args() const {
    std::vector<std::string> a = {"--sim"};
    if (!server.empty()) a.insert(a.end(), {"--server", server});
    a.insert(a.end(), {"--data", card + "/data", "--shots", card + "/shots"});
    if (!firmwareFolders) a.insert(a.end(), {"--roms", card + "/roms", "--boxart", card + "/art"});
    a.insert(a.end(), flags.begin(), flags.end());
    a.insert(a.end(), {"--script", script});
    return a;
  }
};

inline RunResult RunSim(const SimArgs& s) {
  return RunTool(kPlaynookBin, s.Args());
}

// playnook-store serving a freshly built demo store; extra: more of serve's options.
class DemoStore {
 public:
  explicit DemoStore(const std::string& dir, const std::vector<std::string>& extra = {})
      : server_(Build(dir), dir, 0, "/dev/null", extra) {}
  const std::string& url() const { return server_.url(); }

 private:
  static std::string Build(const std::string& dir) {
    std::string cmd = Command(pn::testing::kStoreBin) + " demo " + dir + " >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return pn::testing::kStoreBin;
  }
  StoreProcess server_;
};

// A new signing key from playnook-store keygen in file; its public key line.
inline std::string Keygen(const std::string& file) {
  auto r = RunTool(kStoreBin, {"keygen", file});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

// Starts a built executable with env added to its environment; it runs on while the caller
// watches it (signals sent to the pid reach the executable, or the emulator running it).
inline pid_t Spawn(const std::string& bin, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env,
                   const std::string& log) {
  std::vector<std::string> all;
  if (*PN_EMULATOR) all.push_back(PN_EMULATOR);
  all.push_back(bin);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (!freopen(log.c_str(), "w", stdout) || !freopen(log.c_str(), "a", stderr)) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for a condition that a running process brings about; false after the limit.
inline bool Within(std::chrono::seconds limit, const std::function<bool()>& ok) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    if (ok()) return true;
  }
  return ok();
}

// The exit status of a spawned process, 128 + the signal that ended it.
inline int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace pn::testing
