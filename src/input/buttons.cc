/*
 * Ties raw input events to logical buttons through bindings, and reads and writes the keymap that
 * holds them. JSON passes from LoadKeymap through KeymapFromJson to BindingFromJson, which yields
 * a key or axis binding; Keymap::Encode turns the map back into text for Save. Binding::active
 * judges one raw event against one binding, with absDirection reducing an axis value to -1, 0 or
 * 1. Keymap entries are keyed by name, so ButtonName links the enum to the map.
 */
#include "input/buttons.h"

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"

namespace pn {

namespace {
// Indexed by the numeric value of Button, so the order here must match the enum.
constexpr std::array<std::string_view, 15> kButtonNames = {"up", "down", "left",  "right",  "a",
                                                           "b",  "x",    "y",     "l1",     "r1",
                                                           "l2", "r2",   "start", "select", "menu"};
}  // namespace

std::string_view ButtonName(Button b) {
  return kButtonNames[static_cast<size_t>(b)];
}

std::optional<Button> ParseButton(std::string_view text) {
  std::string l = ToLower(text);
  for (auto b : AllButtons) {
    if (ButtonName(b) == l) return b;
  }
  return std::nullopt;
}

const Binding* Keymap::Find(Button b) const {
  auto it = find(std::string(ButtonName(b)));
  return it == end() ? nullptr : &it->second;
}

std::string Binding::String() const {
  if (Type == "abs") return fmt::format("axis {}{}", Code, Sign < 0 ? "-" : "+");
  return fmt::format("key {}", Code);
}

int sign(int v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// For an axis only the direction of Sign counts, so 1 and 5 are the same; Min and Max are ignored.
bool Binding::Same(const Binding& o) const {
  if (Type != o.Type || Code != o.Code) return false;
  return Type != "abs" || sign(Sign) == sign(o.Sign);
}

// A quarter of the range, but at least 1 so that an axis resting at its centre does not count as
// pushed. The subtraction is done in 64 bits because max - min can overflow 32.
int32_t absThreshold(int32_t min, int32_t max) {
  int64_t t = (static_cast<int64_t>(max) - min) / 2 / 2;
  return t <= 0 ? 1 : static_cast<int32_t>(t);
}

// With a range of 0 to 255 the centre is 127 and the threshold 63: 190 and up gives 1, 64 and
// below gives -1, anything between gives 0. With no range (both 0) the sign of the value decides,
// as for a hat reporting -1, 0 or 1.
int absDirection(int32_t value, int32_t min, int32_t max) {
  int64_t centre = 0, threshold = 1;
  if (min != 0 || max != 0) {
    centre = (static_cast<int64_t>(min) + max) / 2;
    threshold = absThreshold(min, max);
  }
  int64_t d = static_cast<int64_t>(value) - centre;
  if (d >= threshold) return 1;
  if (d <= -threshold) return -1;
  return 0;
}

Activity Binding::active(const RawEvent& ev) const {
  if (Type == "key") {
    // Value 2 is the kernel's autorepeat; it does not apply, so a held key causes no further
    // change.
    if (ev.Type != kEvKey || ev.Code != Code || ev.Value == 2) return {};
    return {ev.Value != 0, true};
  }
  if (Type == "abs") {
    if (ev.Type != kEvAbs || ev.Code != Code) return {};
    int32_t lo = ev.AbsMin, hi = ev.AbsMax;
    // An event without a range falls back on the one stored in the binding.
    if (lo == 0 && hi == 0) lo = Min, hi = Max;
    // Applies even when the direction differs, so an axis that returns to the centre or swings
    // across reports this binding as up.
    return {absDirection(ev.Value, lo, hi) == sign(Sign), true};
  }
  return {};
}

Keymap OnionKeymap() {
  static const std::pair<Button, uint16_t> kCodes[] = {
      {Button::Up, 103},    {Button::Down, 108}, {Button::Left, 105}, {Button::Right, 106},
      {Button::A, 57},      {Button::B, 29},     {Button::X, 42},     {Button::Y, 56},
      {Button::L1, 18},     {Button::R1, 20},    {Button::L2, 15},    {Button::R2, 14},
      {Button::Select, 97}, {Button::Start, 28}, {Button::Menu, 1}};
  Keymap k;
  for (auto& [b, code] : kCodes) k.Set(b, Binding{"key", code, 0, 0, 0});
  return k;
}

Result<Binding> BindingFromJson(const Json& j) {
  Binding b;
  if (j.is_number_integer()) {
    // A bare number is a key code, truncated to 16 bits.
    int64_t v = j.is_number_unsigned() ? static_cast<int64_t>(j.get<uint64_t>()) : j.get<int64_t>();
    b.Code = static_cast<uint16_t>(v);
    return b;
  }
  if (!j.is_object()) {
    return Fail(Error(fmt::format("json: cannot unmarshal {} into a binding", JsonKind(j))));
  }
  // The first type error is kept while the loop goes on, and fails the binding afterwards; a null
  // value leaves its field at the default.
  Error first;
  for (auto& [k, v] : j.items()) {
    int64_t n = 0;
    if (KeyIs(k, "type")) {
      if (v.is_string())
        b.Type = v.get<std::string>();
      else if (!v.is_null() && !first)
        first = JsonTypeError(v, "type", "string");
    } else if (KeyIs(k, "code")) {
      if (JsonInt(v, 0, 65535, &n))
        b.Code = static_cast<uint16_t>(n);
      else if (!v.is_null() && !first)
        first = JsonTypeError(v, "code", "uint16");
    } else if (KeyIs(k, "sign")) {
      if (JsonInt(v, INT32_MIN, INT32_MAX, &n))
        b.Sign = static_cast<int>(n);
      else if (!v.is_null() && !first)
        first = JsonTypeError(v, "sign", "int");
    } else if (KeyIs(k, "min")) {
      if (JsonInt(v, INT32_MIN, INT32_MAX, &n))
        b.Min = static_cast<int32_t>(n);
      else if (!v.is_null() && !first)
        first = JsonTypeError(v, "min", "int32");
    } else if (KeyIs(k, "max")) {
      if (JsonInt(v, INT32_MIN, INT32_MAX, &n))
        b.Max = static_cast<int32_t>(n);
      else if (!v.is_null() && !first)
        first = JsonTypeError(v, "max", "int32");
    }
  }
  if (first) return Fail(first);
  if (b.Type.empty()) b.Type = "key";
  return b;
}

Result<Keymap> KeymapFromJson(const Json& j, std::vector<Error>* skipped) {
  if (j.is_null()) return Keymap();
  if (!j.is_object()) {
    return Fail(Error(fmt::format("json: cannot unmarshal {} into a keymap", JsonKind(j))));
  }
  Keymap k;
  for (auto& [name, v] : j.items()) {
    auto b = BindingFromJson(v);
    if (b) {
      k[name] = *b;
    } else if (skipped) {
      skipped->push_back(Error::Wrap("binding " + Quote(name), b.error()));
    } else {
      return Fail(b.error());
    }
  }
  return k;
}

Result<Keymap> LoadKeymap(const std::string& path, std::vector<Error>* skipped) {
  auto text = ReadFile(path);
  if (!text) return Fail(text.error());
  auto j = ParseJson(*text);
  if (!j) return Fail(Error::Wrap(path, j.error()));
  std::vector<Error> bad;
  auto k = KeymapFromJson(*j, skipped ? &bad : nullptr);
  if (!k) return Fail(Error::Wrap(path, k.error()));
  // Reached only when the keymap as a whole decoded, so a failed load adds nothing to skipped.
  for (auto& e : bad) skipped->push_back(Error::Wrap(path, e));
  return k;
}

std::vector<Button> MissingNavigation(const Keymap& k) {
  std::vector<Button> missing;
  for (Button b : {Button::Up, Button::Down, Button::A, Button::B}) {
    const Binding* it = k.Find(b);
    // Key code 0 counts as unbound, while an axis may well have code 0 (ABS_X). Any other type is
    // unusable, as active ignores it.
    bool usable = it && ((it->Type == "key" && it->Code != 0) || it->Type == "abs");
    if (!usable) missing.push_back(b);
  }
  return missing;
}

std::string Keymap::Encode() const {
  if (empty()) return "{}\n";
  std::string out = "{\n";
  bool firstEntry = true;
  for (auto& [name, b] : *this) {
    if (!firstEntry) out += ",\n";
    firstEntry = false;
    out += "  " + JsonQuote(name) + ": {\n";
    out += "    \"type\": " + JsonQuote(b.Type) + ",\n";
    out += fmt::format("    \"code\": {}", b.Code);
    // Zero fields are left out; BindingFromJson starts from zeros, so they read back the same.
    if (b.Sign) out += fmt::format(",\n    \"sign\": {}", b.Sign);
    if (b.Min) out += fmt::format(",\n    \"min\": {}", b.Min);
    if (b.Max) out += fmt::format(",\n    \"max\": {}", b.Max);
    out += "\n  }";
  }
  return out + "\n}\n";
}

Error Keymap::Save(const std::string& path) const {
  return WriteAtomic(path, Encode(), 0644);
}

}  // namespace pn
