// Records from an event device, through the translator the loop uses.
#include <linux/input.h>

#include <cstdint>
#include <string_view>

#include "input/buttons.h"
#include "input/evdev.h"
#include "input/translate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Up and down are rebound to an absolute axis, so that such events get translated as well as the
  // built-in keymap's.
  static const pn::Keymap keymap = [] {
    pn::Keymap k = pn::OnionKeymap();
    k["down"] = pn::Binding{"abs", 1, 1, 0, 255};
    k["up"] = pn::Binding{"abs", 1, -1, 0, 255};
    return k;
  }();
  // New for each input, so no held button carries over and a crash can be repeated.
  pn::Translator t = pn::NewTranslator(keymap);
  for (const pn::RawEvent& ev : pn::ParseEvents(
           std::string_view(reinterpret_cast<const char*>(data), size), sizeof(input_event))) {
    t.Feed(ev);
  }
  return 0;
}
