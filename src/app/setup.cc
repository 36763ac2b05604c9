// Which keymap the application starts with, and the controller set-up flow.
#include <sys/stat.h>

#include "app/app.h"
#include "base/fs.h"
#include "base/text.h"

namespace pn {

std::string App::keymapPath() const {
  return JoinPath(cfg.DataDir, "keymap.json");
}

std::pair<Keymap, Error> App::initialKeymap(std::vector<Error>* skipped) const {
  Keymap k;
  if (platform->builtinKeymap) k = platform->builtinKeymap();
  Error e;
  if (!cfg.Calibrate) {
    std::vector<Error> bad;
    auto file = LoadKeymap(keymapPath(), &bad);
    if (file) {
      for (auto& [b, binding] : *file) k[b] = binding;
    } else if (!IsNotExist(file.error())) {
      e = file.error();
    }
    if (skipped) skipped->insert(skipped->end(), bad.begin(), bad.end());
  }
  for (auto& [b, binding] : cfg.keymap) k[b] = binding;
  if (k.empty() && cfg.Sim) k = OnionKeymap();
  return {k, e};
}

bool App::needCalibration() const {
  if (cfg.Calibrate) return true;
  if (!platform->setupWithoutKeymap) return false;
  if (!cfg.keymap.empty()) return false;
  struct stat st {};
  return stat(keymapPath().c_str(), &st) != 0;
}

void App::handleRaw(const RawEvent& ev) {
  if (screen == ScreenId::Calibrate && calib) {
    if (calib->Feed(ev, now())) {
      dirty = true;
      afterCalib();
    }
    return;
  }
  for (const ButtonEvent& be : trans.Feed(ev)) handleButton(be.button, be.Down);
}

void App::afterCalib() {
  if (!calib) return;
  if (calib->Aborted()) {
    logf("calibration: no input for {}s, exiting",
         std::chrono::duration_cast<std::chrono::seconds>(Calibrator::kNoInputLimit).count());
    quit = true;
    return;
  }
  if (!calib->Done()) return;
  Keymap learned = calib->Map;
  for (auto& [b, binding] : cfg.keymap) learned[b] = binding;
  if (Error e = learned.Save(keymapPath())) {
    logf("save keymap: {}", e.text());
  } else {
    std::vector<std::string> skipped;
    for (Button b : calib->Skipped) skipped.emplace_back(ButtonName(b));
    logf("keymap saved to {} (skipped: {})", keymapPath(), PlainList(skipped));
  }
  keymap = learned;
  trans = NewTranslator(keymap);
  calib.reset();
  begin();
}

}  // namespace pn
