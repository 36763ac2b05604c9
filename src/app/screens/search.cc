#include "app/app.h"
#include "app/layout.h"
#include "app/render.h"
#include "app/screens/screens.h"
#include "app/type.h"

namespace pn {

namespace {

// The field's text, the keys, and the keys wider than one.
constexpr const Fonts::Size &kFieldType = type::kStrong, &kKeyType = type::kSubtitle,
                            &kWideKeyType = type::kLabel;

void drawField(const App& a, Canvas& c) {
  const Layout& L = a.layout();
  const SearchView& s = a.search();
  Rect r{L.kSearchX0, L.kSearchFieldTop, L.kSearchX1, L.kSearchFieldBottom};
  c.RoundRect(r, L.search.kFieldRadius, pal::surface);
  c.RoundBorder(r, L.search.kFieldRadius, L.search.kFieldBorder,
                s.onResults ? pal::hairline : pal::accent);
  int base = (r.y0 + r.y1) / 2 + c.CapHeight(kFieldType) / 2;
  int w = 0;
  if (s.text.empty()) {
    c.Text(L.kSearchTextX, base, Text(Word::kSearchTitles), type::kField, pal::inkMuted);
  } else {
    w = c.Text(L.kSearchTextX, base, s.text, kFieldType, pal::ink);
  }
  if (!s.onResults) {
    int h = c.CapHeight(kFieldType) + 4;
    c.Fill({L.kSearchTextX + w + 2, base - h + 2, L.kSearchTextX + w + 4, base + 2}, pal::accent);
  }
}

void drawKeys(const App& a, Canvas& c) {
  const Layout& L = a.layout();
  const SearchView& s = a.search();
  for (int k = 0; k < keys::kCount; ++k) {
    keys::Place p = keys::PlaceOf(k);
    int x0 = L.kSearchX0 + 1 + p.col * L.kKeyPitchX, y0 = L.kKeysTop + p.row * L.kKeyPitchY;
    Rect r{x0, y0, x0 + L.kKeyW + (p.span - 1) * L.kKeyPitchX, y0 + L.kKeyH};
    bool at = k == s.key && !s.onResults;
    c.RoundRect(r, L.search.kKeyRadius, at ? pal::accent : pal::raised);
    const Fonts::Size& t = p.span > 1 ? kWideKeyType : kKeyType;
    int base = (r.y0 + r.y1) / 2 + c.CapHeight(t) / 2;
    c.TextCenter((r.x0 + r.x1) / 2, base, keys::Label(k), t, at ? pal::ink : pal::inkDim);
  }
}

// Whether a text fits the search's field.
bool searchFits(const App& a, const std::string& text) {
  const Layout& L = a.layout();
  return a.fonts()->Measure(kFieldType.style, kFieldType.size, text) <= L.kSearchTextMaxW;
}

}  // namespace

void drawSearch(const App& a, FrameCache& fc, Canvas& c) {
  const Layout& L = a.layout();
  drawHeader(L, c);
  const SearchView& s = a.search();
  c.TextRight(L.kSearchX1, L.search.kTitleY, Say(Word::kSearchIn, Text(kTabLabels[s.tab])),
              type::kBodyBold, pal::inkDim);
  drawField(a, c);
  drawKeys(a, c);
  const auto& found = a.catalog().Shown(s.ShownListing());
  int n = static_cast<int>(found.size());
  if (a.catalog().cat && n > 0) {
    const auto& all = a.catalog().cat->Games;
    for (int i = 0; i < L.kRowsPerPage && s.scroll + i < n; ++i) {
      int idx = s.scroll + i;
      int top = L.kRowTop + L.kRowPitch * i;
      drawGameRow(a, fc, c, all[found[static_cast<size_t>(idx)]],
                  {L.kRowX0, top, L.kRowX1, top + L.kRowH}, s.onResults && idx == s.sel);
    }
  } else {
    drawCard(L, c, {L.kRowX0, L.search.kEmptyTop, L.kRowX1, L.search.kEmptyBottom});
    c.TextCenter((L.kRowX0 + L.kRowX1) / 2, L.search.kEmptyTitleY, Text(Word::kNoMatch),
                 type::kStrong, pal::ink);
    c.TextCenter((L.kRowX0 + L.kRowX1) / 2, L.search.kEmptyLineY, Text(Word::kFewerLetters),
                 type::kBody, pal::inkDim);
  }
  std::string count = Say(Word::kGamesOf, n, a.catalog().Shown(TabListing(s.tab)).size());
  auto [status, col, brief] = footerStatus(a, count);
  std::vector<hint> hints;
  if (s.onResults) {
    hints = {{"A", Say(Word::kDetails), true},
             {"B", Say(Word::kBack)},
             {"\xe2\x86\x92", Say(Word::kKeys), false, true}};
  } else {
    hints = {{"A", Say(Word::kType), true},
             {"X", Say(Word::kDelete)},
             {"B", Say(Word::kBack)},
             {"L1/R1", Say(Word::kFaster), false, true}};
  }
  drawFooter(L, c, hints, status, col, brief);
}

void Press::search(const App& a, Actions& act, Button b) {
  const Layout& L = a.layout();
  SearchView& s = act.searchView();
  auto leave = [&] {
    s.open = false;
    act.back();
    act.clampSel();
  };
  if (b == Button::B) return leave();
  int n = static_cast<int>(act.searchResults().size());
  if (s.onResults) {
    switch (b) {
      case Button::A:
        if (s.sel < n)
          act.openDetails(a.catalog().cat->Games[act.searchResults()[static_cast<size_t>(s.sel)]]);
        return;
      case Button::Up:
        --s.sel;
        break;
      case Button::Down:
        ++s.sel;
        break;
      case Button::Left:
        s.sel -= L.kRowsPerPage;
        break;
      case Button::Right:
        s.onResults = false;
        break;
      default:
        break;
    }
    s.Clamp(n);
    return;
  }
  auto type = [&](std::string t) {
    if (!searchFits(a, t)) return;
    s.text = std::move(t);
    s.sel = s.scroll = 0;
  };
  auto erase = [&] {
    if (s.text.empty()) return;
    size_t cut = s.text.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(s.text[cut]) & 0xC0) == 0x80) --cut;
    type(s.text.substr(0, cut));
  };
  switch (b) {
    case Button::A:
      if (s.key == keys::kDone) {
        s.onResults = n > 0;
      } else if (s.key == keys::kDelete) {
        erase();
      } else {
        type(s.text + (s.key == keys::kSpace ? ' ' : keys::kChars[static_cast<size_t>(s.key)]));
      }
      break;
    case Button::X:
      erase();
      break;
    case Button::Left:
      // Past the keyboard's left edge lie the results.
      if (keys::PlaceOf(s.key).col == 0) {
        s.onResults = n > 0;
        break;
      }
      [[fallthrough]];
    default:
      s.key = keys::Move(s.key, b);
      break;
  }
}

}  // namespace pn
