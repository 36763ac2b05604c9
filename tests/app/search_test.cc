#include <gtest/gtest.h>

#include <sstream>

#include "app/app.h"
#include "app/search.h"
#include "app/views.h"
#include "apptest.h"
#include "testutil.h"

namespace pn {
namespace {

// Every character the keyboard has is reached from every key, by presses that stay on it.
TEST(Keyboard, PressesReachEveryKey) {
  std::string all = std::string(keys::kChars) + " ";
  for (int from = 0; from < keys::kCount; ++from) {
    for (char ch : all) {
      auto presses = keys::PressesFor(from, ch);
      ASSERT_TRUE(presses) << from << " " << ch;
      ASSERT_EQ(presses->back(), Button::A);
      EXPECT_LE(presses->size(), 13u);
      int k = from;
      for (size_t i = 0; i + 1 < presses->size(); ++i) k = keys::Move(k, (*presses)[i]);
      EXPECT_EQ(keys::Label(k), ch == ' ' ? "space" : std::string(1, ch)) << from;
    }
  }
  EXPECT_EQ(keys::KeyFor('Q'), keys::KeyFor('q'));
  for (char ch : {'-', '\0', '\xc3'}) EXPECT_FALSE(keys::PressesFor(0, ch)) << int(ch);
  // The edges hold; the wide keys of the last row sit under two columns each.
  EXPECT_EQ(keys::Move(0, Button::Up), 0);
  EXPECT_EQ(keys::Move(5, Button::Right), 5);
  EXPECT_EQ(keys::Move(keys::kDone, Button::Right), keys::kDone);
  EXPECT_EQ(keys::Move(35, Button::Down), keys::kDone);
  EXPECT_EQ(keys::Move(keys::kDelete, Button::Up), 32);
  EXPECT_EQ(keys::Move(1, Button::L1), 0);
  EXPECT_EQ(keys::Move(keys::kDelete, Button::R1), keys::kDone);
}

// A shelf of 5000 games: title i is a word from a list of eight (some with accents or in
// capitals), then a number, so what a query finds can be counted without the search.
struct Shelf {
  static constexpr const char* kWords[] = {"Pok\xc3\xa9mon Trail",
                                           "\xc3\x89"
                                           "CLAIR RUN",
                                           "Star Courier",
                                           "Night Train",
                                           "Moss Knight",
                                           "Crêpe Quest",
                                           "Orbit Golf",
                                           "Brick Breaker"};
  Catalog cat;
  std::vector<uint32_t> all, featured;
  Shelf() {
    for (int i = 0; i < 5000; ++i) {
      Game g;
      g.Slug = "g" + std::to_string(i);
      g.Title = std::string(kWords[i % 8]) + " " + std::to_string(i);
      g.Featured = i % 10 == 0;
      cat.Games.push_back(g);
      all.push_back(static_cast<uint32_t>(i));
      if (g.Featured) featured.push_back(static_cast<uint32_t>(i));
    }
  }
  // Games of list whose word is one of words and whose number contains digits (or begins with
  // them).
  int Count(const std::vector<uint32_t>& list, std::initializer_list<int> words,
            const std::string& digits = "", bool begins = false) const {
    int n = 0;
    for (uint32_t i : list) {
      bool word = false;
      for (int w : words) word |= static_cast<int>(i % 8) == w;
      size_t at = std::to_string(i).find(digits);
      if (word && at != std::string::npos && (!begins || at == 0)) ++n;
    }
    return n;
  }
};

TEST(Search, NarrowsAsOneTypes) {
  Shelf s;
  std::initializer_list<int> every = {0, 1, 2, 3, 4, 5, 6, 7};
  struct {
    const char* text;
    int want;
  } cases[] = {
      {"", s.Count(s.all, every)},
      {"pok", s.Count(s.all, {0})},                  // é in the title
      {"POKEMON", s.Count(s.all, {0})},              // case
      {"ecl", s.Count(s.all, {1})},                  // É and capitals
      {"crepe q", s.Count(s.all, {5})},              // ê, and a blank
      {"ight", s.Count(s.all, {3, 4})},              // Night, Knight
      {"t 12", s.Count(s.all, {4, 5}, "12", true)},  // Knight or Quest, then 12…
      {"123", s.Count(s.all, every, "123")},
      {"zzz", 0},
  };
  auto none = [](const Game&) { return NotInstalled; };
  // Whether r keeps to whole's order.
  auto inOrder = [](const std::vector<uint32_t>& r, const std::vector<uint32_t>& whole) {
    size_t at = 0;
    for (uint32_t i : r) {
      while (at < whole.size() && whole[at] != i) ++at;
      if (at++ == whole.size()) return false;
    }
    return true;
  };
  CatalogView v;
  v.Set(s.cat);
  SearchView sv;
  sv.Open(TabAll);
  for (const auto& c : cases) {
    sv.text = c.text;
    const auto& r = v.List(sv.Typed(), 0, none);
    EXPECT_EQ(static_cast<int>(r.size()), c.want) << c.text;
    EXPECT_TRUE(inOrder(r, v.Shown(TabListing(TabAll)))) << "the list's order";
    EXPECT_EQ(v.Shown(TabListing(TabAll)).size(), 5000u);
  }
  // Only the tab's games.
  sv.Open(TabFeatured);
  sv.text = "ight";
  EXPECT_EQ(static_cast<int>(v.List(sv.Typed(), 0, none).size()), s.Count(s.featured, {3, 4}));
  EXPECT_EQ(v.Shown(TabListing(TabFeatured)).size(), 500u);
  // A new catalog is searched anew.
  sv.Open(TabAll);
  sv.text = "ight";
  s.cat.Games[3].Title = "Day Train";
  v.cat->Games[3].Title = "Day Train";
  EXPECT_EQ(static_cast<int>(v.List(sv.Typed(), 0, none).size()), s.Count(s.all, {3, 4}));
  v.Set(s.cat);
  EXPECT_EQ(static_cast<int>(v.List(sv.Typed(), 0, none).size()), s.Count(s.all, {3, 4}) - 1);
}

// Types c on the search's keyboard, as presses.
void TypeKey(pn::testing::AppFixture& f, char c) {
  auto presses = keys::PressesFor(f.app->search().key, c);
  ASSERT_TRUE(presses) << c;
  for (Button b : *presses) {
    f.app->Handle(ButtonEvent{b, true});
    f.app->Handle(ButtonEvent{b, false});
  }
  f.app->ForceFrame();
}

// The games of the tab list whose titles contain text, as the search finds them.
std::vector<uint32_t> Truth(const App& a, Tab tab, const std::string& text) {
  return Narrowed(a.catalog().Shown(TabListing(tab)), SearchKeys(a.catalog().cat->Games), text);
}

// The lists come made with the catalog: at its arrival, the tabs' first visits, the search's
// opening and a keystroke over the whole list, the loop thread makes no key, sorts nothing and
// looks at no game but the one installed.
TEST(Search, TheLoopThreadDoesNoWorkInProportionToTheCatalog) {
  Shelf s;
  s.cat.Games[7].Release.Filename = "g7.gba";
  s.cat.Games[7].Release.Version = "1";
  pn::testing::TestStore store;
  pn::testing::AppFixture f;
  f.Installed(s.cat.Games[7]);
  ListWork before = ThisThreadsListWork();
  App& a = f.Browse(store, s.cat);
  a.ForceFrame();
  for (const char* p : {"r1", "r1", "r1", "r1", "y"}) {  // Featured, New, Installed, All
    f.Press(p);
    a.ForceFrame();
  }
  TypeKey(f, 'n');
  f.Drain();
  a.ForceFrame();
  ListWork after = ThisThreadsListWork();
  EXPECT_EQ(after.keys - before.keys, 0u);
  EXPECT_EQ(after.sorted - before.sorted, 1u);  // the Installed tab's one game
  EXPECT_EQ(after.looked - before.looked, 2u);  // it, for the Installed tab and the updates
  EXPECT_EQ(a.catalog().Shown(TabListing(TabInstalled)), (std::vector<uint32_t>{7}));
  ASSERT_EQ(a.search().text, "n");
  EXPECT_EQ(a.catalog().Shown(a.search().Typed()), Truth(a, TabAll, "n"));
  EXPECT_GT(a.catalog().Shown(TabListing(TabAll)).size(), CatalogView::kNarrowedHere);
}

// A search over a long list is narrowed in a job while the screen goes on: the result for a
// text typed on since is dropped, and the text, when typed again, is searched again.
TEST(Search, AResultForATextTypedOnIsDropped) {
  Shelf s;
  pn::testing::TestStore store;
  pn::testing::AppFixture f;
  App& a = f.Browse(store, s.cat);
  f.Press("y");
  a.ForceFrame();
  auto listing = [&](const std::string& text) {
    return Listing{TabListing(TabAll).filter, TabListing(TabAll).order, text};
  };
  TypeKey(f, 't');
  EXPECT_GT(a.Pending(), 0);
  EXPECT_EQ(a.search().shown, "");  // the whole list stays on screen meanwhile
  TypeKey(f, 'r');                  // before the job for "t" is answered
  f.Drain();
  a.ForceFrame();
  ASSERT_EQ(a.search().text, "tr");
  EXPECT_EQ(a.search().shown, "tr");
  EXPECT_EQ(a.catalog().Shown(listing("t")), std::vector<uint32_t>{});
  EXPECT_EQ(a.catalog().Shown(listing("tr")), Truth(a, TabAll, "tr"));
  EXPECT_FALSE(Truth(a, TabAll, "tr").empty());
  f.Press("x");  // back to "t": searched again
  a.ForceFrame();
  EXPECT_GT(a.Pending(), 0);
  f.Drain();
  a.ForceFrame();
  EXPECT_EQ(a.search().shown, "t");
  EXPECT_EQ(a.catalog().Shown(listing("t")), Truth(a, TabAll, "t"));
}

// However long one types, the text stays within its field.
TEST(Search, TextStopsWhereTheFieldEnds) {
  pn::testing::TestStore store;
  pn::testing::AppFixture f;
  Game g;
  g.Slug = "w";
  g.Title = std::string(40, 'W');
  App& a = f.Browse(store, pn::testing::MakeCatalog({g}));
  f.Press("y");
  ASSERT_EQ(a.screen(), ScreenId::Search);
  auto moves = keys::PressesFor(a.search().key, 'w');
  ASSERT_TRUE(moves);
  moves->pop_back();  // the cursor on "w"; A types it
  for (Button b : *moves) f.Press(std::string(ButtonName(b)));
  for (int i = 0; i < 40; ++i) f.Press("a");
  const std::string& text = a.search().text;
  EXPECT_GT(text.size(), 10u);
  EXPECT_LT(text.size(), 40u);
  EXPECT_EQ(text, std::string(text.size(), 'w'));
  EXPECT_LE(a.fonts()->Measure(StyleBold, 20, text), Layout640().kSearchTextMaxW);
  EXPECT_GT(a.fonts()->Measure(StyleBold, 20, text + "w"), Layout640().kSearchTextMaxW);
  EXPECT_TRUE(f.Drew("1 of 1 games"));
  size_t n = text.size();
  f.Press("x");
  EXPECT_EQ(a.search().text.size(), n - 1);
  f.Press("b");
  EXPECT_EQ(a.screen(), ScreenId::Catalog);
}

}  // namespace
}  // namespace pn
