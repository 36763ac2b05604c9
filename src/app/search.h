// The search of the catalog screen: the text typed on an on-screen keyboard and the games of a
// tab whose titles contain it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/style.h"
#include "app/tabs.h"
#include "catalog/catalog.h"
#include "input/buttons.h"

namespace pn {

// The keyboard: six keys a row, letters then digits, and a last row of three keys twice as wide.
namespace keys {
inline constexpr int kCols = 6;
inline constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr int kSpace = 36, kDelete = 37, kDone = 38, kCount = 39;
inline constexpr int kRows = 7;

struct Place {
  int row = 0, col = 0, span = 1;  // span: columns the key covers
};
Place PlaceOf(int key);
// The key's face: its character, "space", "delete" or "done".
std::string Label(int key);
// Where a d-pad press (or L1/R1, three keys back or on) moves the cursor; the same key at an edge.
int Move(int key, Button b);
// The key that types c (letters in either case), if any.
std::optional<int> KeyFor(char c);
// The presses that move the cursor from key to the key that types c, then A; none when no key
// types c.
std::optional<std::vector<Button>> PressesFor(int key, char c);
}  // namespace keys

class SearchView {
 public:
  bool open = false;  // until B leaves it, also while a result's details are shown
  Tab tab = TabAll;   // the tab searched
  std::string text;
  std::string shown;       // whose results are shown: text, or while a job narrows, an earlier text
  int key = 0;             // the keyboard's cursor
  bool onResults = false;  // the d-pad moves in the results, not on the keyboard
  int sel = 0, scroll = 0;
  int page = kStyle.rowsPerPage;  // the rows the panel shows

  void Open(Tab t);
  // The results: the tab's list narrowed to the titles that contain the text.
  Listing Typed() const { return {TabListing(tab).filter, TabListing(tab).order, text}; }
  Listing ShownListing() const { return {TabListing(tab).filter, TabListing(tab).order, shown}; }
  // Keeps the selection within n results and on the page.
  void Clamp(int n);
};

}  // namespace pn
