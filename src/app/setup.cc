// Which keymap the application starts with, and the controller set-up flow.
#include <sys/stat.h>

#include "app/app.h"
#include "base/fs.h"
#include "base/text.h"

namespace pn {

std::string App::keymapPath() const {
  return JoinPath(cfg_.DataDir, "keymap.json");
}

// Layers the bindings button by button, the later layer winning: the platform's own, the saved
// file, then cfg_.keymap. A missing file is no error; another load failure is returned beside the
// keymap made from the other layers.
std::pair<Keymap, Error> App::initialKeymap(std::vector<Error>* skipped) const {
  Keymap k;
  if (platform_->builtinKeymap) k = platform_->builtinKeymap();
  Error e;
  if (!cfg_.Calibrate) {
    std::vector<Error> bad;
    auto file = LoadKeymap(keymapPath(), &bad);
    if (file) {
      for (auto& [b, binding] : *file) k[b] = binding;
    } else if (!IsNotExist(file.error())) {
      e = file.error();
    }
    if (skipped) skipped->insert(skipped->end(), bad.begin(), bad.end());
  }
  for (auto& [b, binding] : cfg_.keymap) k[b] = binding;
  // The stand-by for the simulator applies only when no layer gave a binding.
  if (k.empty() && cfg_.Sim) k = OnionKeymap();
  return {k, e};
}

bool App::needCalibration() const {
  if (cfg_.Calibrate) return true;
  if (!platform_->setupWithoutKeymap) return false;
  if (!cfg_.keymap.empty()) return false;
  struct stat st {};
  // Any failure of stat counts as having no keymap, not just a missing file.
  return stat(keymapPath().c_str(), &st) != 0;
}

void App::handleRaw(const RawEvent& ev) {
  if (nav_.screen() == ScreenId::Calibrate && calib_) {
    if (calib_->Feed(ev, now_())) {
      dirty_ = true;
      afterCalib();
    }
    return;
  }
  for (const ButtonEvent& be : trans_.Feed(ev)) handleButton(be.button, be.Down);
}

void App::afterCalib() {
  if (!calib_) return;
  if (calib_->Aborted()) {
    logf("calibration: no input for {}s, exiting",
         std::chrono::duration_cast<std::chrono::seconds>(Calibrator::kNoInputLimit).count());
    quit_ = true;
    return;
  }
  if (!calib_->Done()) return;
  Keymap learned = calib_->Map;
  // Configured bindings override the learned ones and are saved with them.
  for (auto& [b, binding] : cfg_.keymap) learned[b] = binding;
  if (Error e = learned.Save(keymapPath())) {
    // The learned keymap is still used for this run when saving fails.
    logf("save keymap: {}", e.text());
  } else {
    std::vector<std::string> skipped;
    for (Button b : calib_->Skipped) skipped.emplace_back(ButtonName(b));
    logf("keymap saved to {} (skipped: {})", keymapPath(), PlainList(skipped));
  }
  keymap_ = learned;
  trans_ = NewTranslator(keymap_);
  // Dropped only after its map was copied; begin then runs with the new translator in place.
  calib_.reset();
  begin();
}

}  // namespace pn
