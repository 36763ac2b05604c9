// Logical buttons, raw input events, bindings and the keymap file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace pn {

// The logical buttons; their names appear only in the keymap file, settings and scripts.
enum class Button : uint8_t {
  Up,
  Down,
  Left,
  Right,
  A,
  B,
  X,
  Y,
  L1,
  R1,
  L2,
  R2,
  Start,
  Select,
  Menu
};

// Every button, in the order translated events are reported.
inline constexpr std::array<Button, 15> AllButtons = {
    Button::Up, Button::Down, Button::Left,  Button::Right,  Button::A,
    Button::B,  Button::X,    Button::Y,     Button::L1,     Button::R1,
    Button::L2, Button::R2,   Button::Start, Button::Select, Button::Menu};

// "up", "a", "select", ...: the name in keymap files and scripts.
std::string_view ButtonName(Button b);
// A name in any letter case.
std::optional<Button> ParseButton(std::string_view text);

constexpr uint16_t kEvKey = 1;
constexpr uint16_t kEvAbs = 3;

struct RawEvent {
  uint16_t Type = 0;
  uint16_t Code = 0;
  int32_t Value = 0;
  int32_t AbsMin = 0;
  int32_t AbsMax = 0;
};

struct ButtonEvent {
  Button button;
  bool Down = false;
};

struct Activity {
  bool down = false;
  bool applies = false;
};

struct Binding {
  std::string Type = "key";  // "key" or "abs"
  uint16_t Code = 0;
  int Sign = 0;
  int32_t Min = 0;
  int32_t Max = 0;

  std::string String() const;
  bool Same(const Binding& o) const;
  Activity active(const RawEvent& ev) const;
  bool operator==(const Binding&) const = default;
};

int sign(int v);
int32_t absThreshold(int32_t min, int32_t max);
int absDirection(int32_t value, int32_t min, int32_t max);

// Button name -> binding, as in the file; names that are not buttons may be present.
class Keymap : public std::map<std::string, Binding> {
 public:
  // The binding of b, if any.
  const Binding* Find(Button b) const;
  void Set(Button b, const Binding& binding) { (*this)[std::string(ButtonName(b))] = binding; }
  // Writes the file sorted, indented by two blanks, via path + ".tmp".
  Error Save(const std::string& path) const;
  std::string Encode() const;
};

Keymap OnionKeymap();
// Reads keymap.json; read errors come back unchanged. With skipped, a bad binding is left out
// and reported there instead of failing the whole keymap.
Result<Keymap> LoadKeymap(const std::string& path, std::vector<Error>* skipped = nullptr);
// Decodes a JSON object of bindings (also used for the configuration file); skipped as above.
Result<Keymap> KeymapFromJson(const Json& j, std::vector<Error>* skipped = nullptr);
// The buttons needed to move and to leave (up, down, a, b) that k does not bind usably.
std::vector<Button> MissingNavigation(const Keymap& k);
Result<Binding> BindingFromJson(const Json& j);

}  // namespace pn
