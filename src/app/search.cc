#include "app/search.h"

#include "words/words.h"

#include <algorithm>

#include "app/layout.h"
#include "base/text.h"

namespace pn {

namespace keys {

Place PlaceOf(int key) {
  // Wide keys take two columns each: delete, 37, is at row 6, column 2. Key 14 falls through to
  // row 2, column 2.
  if (key >= kSpace) return {kRows - 1, (key - kSpace) * 2, 2};
  return {key / kCols, key % kCols, 1};
}

std::string Label(int key) {
  switch (key) {
    case kSpace:
      return Text(Word::kKeySpace);
    case kDelete:
      return Text(Word::kKeyDelete);
    case kDone:
      return Text(Word::kKeyDone);
    default:
      return std::string(1, kChars[static_cast<size_t>(key)]);
  }
}

namespace {
// The key at a row and column.
int At(int row, int col) {
  // Either column of a wide key leads to it: columns 2 and 3 both give 37. This lets Down and Left
  // land on the last row from any column.
  if (row == kRows - 1) return kSpace + col / 2;
  return row * kCols + col;
}
}  // namespace

int Move(int key, Button b) {
  Place p = PlaceOf(key);
  switch (b) {
    case Button::Up:
      return p.row > 0 ? At(p.row - 1, p.col) : key;
    case Button::Down:
      return p.row < kRows - 1 ? At(p.row + 1, p.col) : key;
    case Button::Left:
      return p.col > 0 ? At(p.row, p.col - 1) : key;
    case Button::Right:
      // Steps by the span, so Right leaves a wide key instead of landing on its second column.
      return p.col + p.span < kCols ? At(p.row, p.col + p.span) : key;
    case Button::L1:
      return std::max(key - 3, 0);
    case Button::R1:
      return std::min(key + 3, kCount - 1);
    default:
      return key;
  }
}

std::optional<int> KeyFor(char c) {
  if (c == ' ') return kSpace;
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  size_t i = kChars.find(c);
  if (c == '\0' || i == std::string_view::npos) return std::nullopt;
  // A character's position in kChars is its key number, so 'Q' is lowered to 'q' and gives 16.
  return static_cast<int>(i);
}

std::optional<std::vector<Button>> PressesFor(int key, char c) {
  auto target = KeyFor(c);
  if (!target) return std::nullopt;
  std::vector<Button> out;
  Place to = PlaceOf(*target);
  // Goes to the right row first, then along it. From 'a' to 'h' the presses are Down, Right and A.
  while (key != *target) {
    Place at = PlaceOf(key);
    Button b = at.row > to.row   ? Button::Up
               : at.row < to.row ? Button::Down
               : at.col > to.col ? Button::Left
                                 : Button::Right;
    out.push_back(b);
    key = Move(key, b);
  }
  out.push_back(Button::A);
  return out;
}

}  // namespace keys

void SearchView::Open(Tab t) {
  open = true;
  tab = t;
  text.clear();
  shown.clear();
  key = 0;
  onResults = false;
  sel = scroll = 0;
}

void SearchView::Clamp(int n) {
  sel = std::clamp(sel, 0, std::max(n - 1, 0));
  if (sel < scroll) scroll = sel;
  if (sel >= scroll + page) scroll = sel - page + 1;
  scroll = std::clamp(scroll, 0, std::max(n - page, 0));
  if (n == 0) onResults = false;
}

}  // namespace pn
