// Keeping the device awake while downloads run, the way the firmware's profile says applications
// ask it: a file that exists (onion: /tmp/stay_awake), or a variable that reads 1 (muOS:
// /run/muos/system/idle_inhibit). Every probe is guarded: without the folder or the variable,
// nothing happens. The launch scripts undo both after the executable returns, whatever ended it.
#pragma once

#include <optional>
#include <string>

#include "app/platform.h"
#include "base/fs.h"
#include "base/log.h"

namespace pn {

class StayAwake {
 public:
  // root is where the firmware's /tmp and /run are ("" for none: the class then does nothing).
  StayAwake(const PlatformProfile& p, std::string root, Logger* log)
      : way_(p.awake), root_(std::move(root)), log_(log) {
    if (!root_.empty()) file_ = JoinPath(root_, std::string(p.awakeFile));
  }
  ~StayAwake() { Set(false); }
  StayAwake(const StayAwake&) = delete;
  StayAwake& operator=(const StayAwake&) = delete;

  // busy: downloads run or wait. Acts only when that changes.
  void Set(bool busy);
  bool Held() const { return held_; }

 private:
  AwakeWay way_;
  std::string root_, file_;
  Logger* log_;
  bool held_ = false;
  bool created_ = false;                 // the marker file is ours to remove
  std::optional<std::string> previous_;  // the variable's value before
};

}  // namespace pn
