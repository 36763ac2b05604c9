// Keeping the device awake while downloads run, the way each firmware lets applications ask it:
// onion does not sleep while /tmp/stay_awake exists; muOS while its system/idle_inhibit variable
// under /run/muos/system/ is 1. Every probe is guarded: without the folder or the variable,
// nothing happens. The launch scripts undo both after the executable returns, whatever ended it.
#pragma once

#include <optional>
#include <string>

#include "base/fs.h"
#include "base/log.h"

namespace pn {

class StayAwake {
 public:
  // root is where the firmware's /tmp and /run are ("" for none: the class then does nothing).
  StayAwake(std::string platform, std::string root, Logger* log)
      : platform_(std::move(platform)), root_(std::move(root)), log_(log) {}
  ~StayAwake() { Set(false); }
  StayAwake(const StayAwake&) = delete;
  StayAwake& operator=(const StayAwake&) = delete;

  // busy: downloads run or wait. Acts only when that changes.
  void Set(bool busy);
  bool Held() const { return held_; }
  std::string OnionFile() const { return JoinPath(root_, "tmp/stay_awake"); }
  std::string MuosVariable() const { return JoinPath(root_, "run/muos/system/idle_inhibit"); }

 private:
  std::string platform_, root_;
  Logger* log_;
  bool held_ = false;
  bool created_ = false;                 // the onion file is ours to remove
  std::optional<std::string> previous_;  // the muOS variable's value before
};

}  // namespace pn
