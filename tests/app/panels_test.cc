#include <gtest/gtest.h>

#include <map>
#include <set>

#include "apptest.h"
#include "base/hash.h"
#include "signatures.h"
#include "update/selfupdate.h"

namespace pn {
namespace {

using pn::testing::AppFixture;
using pn::testing::MakeCatalog;
using pn::testing::TestStore;

bool Inside(Rect in, Rect out) {
  return in.x0 >= out.x0 && in.y0 >= out.y0 && in.x1 <= out.x1 && in.y1 <= out.y1;
}
bool Overlap(Rect a, Rect b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}
std::string Show(Rect r) {
  return "[" + std::to_string(r.x0) + "," + std::to_string(r.y0) + " " + std::to_string(r.x1) +
         "," + std::to_string(r.y1) + "]";
}

// What is wrong with the last frame's places: a text past the panel's margin, cut by its clip,
// spilling out of the card it starts in, or on another text. A text or card that a later fill
// covers was drawn over (a dialog's dimmed screen) and is left out.
std::vector<std::string> Faults(const App& a) {
  const Layout& L = a.layout();
  const std::vector<Drawn>& d = a.frame().boxes;
  auto hidden = [&](size_t i) {
    for (size_t j = i + 1; j < d.size(); ++j)
      if (d[j].kind == Drawn::kFill && Inside(d[i].box, d[j].box)) return true;
    return false;
  };
  std::vector<size_t> texts;
  for (size_t i = 0; i < d.size(); ++i)
    if (d[i].kind == Drawn::kText && !hidden(i)) texts.push_back(i);
  std::vector<std::string> out;
  // The header and the footer are bars across the panel: the edge the list and the header keep
  // to is at its sides.
  Rect panel{L.kRowX0, 0, L.kPanelW - L.kRowX0, L.kPanelH};
  for (size_t i : texts) {
    const Drawn& t = d[i];
    std::string what = "\"" + t.text + "\" " + Show(t.box);
    if (!Inside(t.box, panel)) out.push_back(what + " past the margin " + Show(panel));
    if (!Inside(t.box, t.clip)) out.push_back(what + " cut by " + Show(t.clip));
    // The last card drawn before it that holds where it starts: the one it is drawn on.
    const Drawn* card = nullptr;
    for (size_t j = 0; j < i; ++j) {
      const Drawn& c = d[j];
      if (c.kind != Drawn::kCard || hidden(j)) continue;
      if (t.box.x0 < c.box.x0 || t.box.x0 >= c.box.x1 || t.box.y1 <= c.box.y0 ||
          t.box.y1 > c.box.y1)
        continue;
      card = &c;
    }
    if (card && !Inside(t.box, card->box)) out.push_back(what + " spills from " + Show(card->box));
  }
  for (size_t i = 0; i < texts.size(); ++i)
    for (size_t j = i + 1; j < texts.size(); ++j)
      if (Overlap(d[texts[i]].box, d[texts[j]].box))
        out.push_back("\"" + d[texts[i]].text + "\" " + Show(d[texts[i]].box) + " on \"" +
                      d[texts[j]].text + "\" " + Show(d[texts[j]].box));
  return out;
}

// The game each content case shows, among others that fill the list.
struct Content {
  const char* name;
  Game game;
};

Game Base() {
  Game g;
  g.Slug = "s";
  g.Title = "Sample";
  g.Author = "Ann";
  g.Tagline = "A short line.";
  g.Description = "A game.";
  g.Release.Version = "v2.0";
  g.Release.Size = 2 * 1048576;
  g.Release.SHA256 = "0123456789abcdef";
  g.PublishedAt = *ParseRFC3339("2026-03-04T10:00:00+02:00");
  return g;
}

std::vector<Content> Contents() {
  std::vector<Content> cs;
  Game g = Base();
  g.Title = "The Very Long Title of a Game That Goes On and On Across Three Whole Lines of Text";
  g.Author = "An Author With A Remarkably Long Name Indeed";
  g.Release.Version = "2.0.0-beta.1+build.20261014.abcdef";
  cs.push_back({"long titles", g});
  g = Base();
  g.Tagline = "A mystery on the last train out of the city, and the one after it too, and more.";
  std::string desc;
  for (int i = 0; i < 12; ++i)
    desc += "A paragraph that goes on about the game's story, its music and its maps. ";
  g.Description = desc + "\n\nThe end.";
  cs.push_back({"long descriptions", g});
  g = Base();
  g.Title = "ドラゴンの冒険：失われた王国の伝説と七つの星の物語";
  g.Author = "星之旅人";
  g.Tagline = "这是一个很长的中文描述。玩家将在银河中旅行，寻找传说中的秘密花园";
  g.Description =
      "これは長い日本語の説明文です。主人公は小さな村から旅に出て、失われた王国の秘密を探します。"
      "途中で多くの仲間と出会い、ドラゴンと戦い、最後には星の神殿にたどり着きます。";
  cs.push_back({"CJK", g});
  g = Base();
  g.Genre = "Adventure and Puzzle and Role Playing";
  g.VibeCoded = true;
  g.CloneOf = "Another Famous Game From Long Ago";
  g.AITools = "Several Tools";
  g.License = "GPL-3.0-or-later";
  cs.push_back({"many tags", g});
  return cs;
}

struct Panel {
  int w, h;
};
constexpr Panel kPanels[] = {{640, 480},  {720, 480}, {720, 720},  {1024, 768},
                             {1280, 720}, {480, 320}, {1920, 1080}};

// PlayNook's update screen, offering a new build with a long list of what changed: f's
// application is made against store.
void OfferUpdate(AppFixture& f, TestStore& store) {
  pn::testing::TestKey key;
  std::string exe = "#!/bin/sh\necho 0.2.0\n";
  std::string news;
  for (int i = 0; i < 20; ++i) news += "Faster lists, sharper covers and many other changes. ";
  std::string index = AppIndexText(
      {{TargetFolder(BuildTarget()),
        AppRelease{"0.2.0", news, {{"playnook", int64_t(exe.size()), Sha256Hex(exe)}}}}});
  store.SetCatalog(MakeCatalog(3));
  store.SetFile(kAppIndexPath, index);
  store.SetFile(std::string(kAppIndexPath) + ".minisig",
                *SignData(key.Secret(), index, TrustedComment(1000, "app.json")));
  f.cfg.Server = store.url();
  f.cfg.AppDir = f.dir / "app";
  f.cfg.Executable = "playnook";
  f.cfg.AppKeys = {key.Line()};
  std::filesystem::create_directories(f.cfg.AppDir);
  pn::testing::WriteText(f.cfg.AppDir + "/playnook", "old");
  App& a = f.Make();
  a.Start();
  f.Drain();
  f.Press("select");
}

// Every screen at every panel size, with each kind of content that pushes at its boxes.
TEST(Layout, NothingOverlapsOrSpillsAtAnySize) {
  for (Panel p : kPanels) {
    for (const Content& c : Contents()) {
      std::string at = std::to_string(p.w) + "x" + std::to_string(p.h) + " " + c.name + " ";
      auto check = [&](App& a, const std::string& screen) {
        a.ForceFrame();
        EXPECT_EQ(a.Screen(), screen) << at;
        for (const std::string& fault : Faults(a)) ADD_FAILURE() << at << screen << ": " << fault;
      };
      {
        TestStore store;  // outlives the application's connections to it
        AppFixture f;
        f.cfg.FontFallbacks = {PN_FALLBACK_FONT};
        f.panelW = p.w, f.panelH = p.h;
        check(f.Make(), "loading");
        f.cfg.Calibrate = true;
        f.Make().Start();
        check(*f.app, "calibrate");
        f.cfg.Calibrate = false;
        f.cfg.Server = "http://127.0.0.1:1";
        App& e = f.Make();
        e.Start();
        f.Drain();
        check(e, "error");
        {
          TestStore updates;
          AppFixture u;
          u.panelW = p.w, u.panelH = p.h;
          OfferUpdate(u, updates);
          check(*u.app, "update");
        }

        Catalog cat = MakeCatalog(14);
        for (Game& g : cat.Games) g.Title = std::string(c.game.Title) + " " + std::string(g.Title);
        cat.Games.insert(cat.Games.begin(), pn::testing::WithRom(c.game, "ROM"));
        store.SetRom(c.game.Slug, "ROM");
        f.Installed(cat.Games[2]);
        App& a = f.Browse(store, cat);
        check(a, "catalog");
        f.Press("b");
        check(a, "confirm");
        f.Press("b");
        f.Press("y");
        check(a, "search");
        f.Press("b");
        f.Open(cat.Games[2].Slug);
        check(a, "details");
        f.Press("y");
        check(a, "confirm");
        f.Press("b");
        f.Press("b");
        store.Hold();
        f.Open(c.game.Slug);
        check(a, "details");
        f.Press("a");
        a.Handle(msgProgress{DownloadPhase::Downloading, 1048576, 11 * 1048576, 1048576});
        check(a, "download");
        store.Release();
        f.Drain();
        check(a, "done");
      }
    }
  }
}

// At 1280x720 the type is drawn at 1.5 times its 640x480 size, not scaled afterwards, and the
// list shows more rows.
TEST(Layout, A1280x720PanelDrawsLargerTypeAndMoreRows) {
  struct Drew {
    std::map<std::string, Rect> boxes;  // each text's first box
    std::set<std::string> rows;         // the games' titles drawn
  };
  auto drew = [](int w, int h) {
    TestStore store;
    AppFixture f;
    f.panelW = w, f.panelH = h;
    App& a = f.Browse(store, MakeCatalog(30));
    a.ForceFrame();
    Drew d;
    for (const Drawn& b : a.frame().boxes) {
      if (b.kind != Drawn::kText) continue;
      d.boxes.emplace(b.text, b.box);
      for (const Game& g : a.catalog().cat->Games)
        if (b.text == std::string(g.Title)) d.rows.insert(b.text);
    }
    return d;
  };
  Drew small = drew(640, 480), large = drew(1280, 720);
  EXPECT_EQ(Layout::For(1280, 720).typeScale, 1.5);
  // The footer's hints, the tab labels and a row's title: each in another style and size.
  for (const char* t : {"Install", "All", "Game A"}) {
    ASSERT_TRUE(small.boxes.count(t) && large.boxes.count(t)) << t;
    Rect s = small.boxes[t], l = large.boxes[t];
    EXPECT_NEAR(l.H(), 1.5 * s.H(), 1) << t;
    EXPECT_NEAR(l.W(), 1.5 * s.W(), 0.06 * l.W() + 1) << t;
  }
  EXPECT_EQ(small.rows.size(), 5u);
  EXPECT_GT(large.rows.size(), small.rows.size());
  EXPECT_EQ(int(large.rows.size()), Layout::For(1280, 720).kRowsPerPage);
}

// A square panel shows fewer, larger rows than a 4:3 one of the same type, and its page of rows
// fills the list, with no band left under the last.
TEST(Layout, ASquarePanelShowsFewerLargerRowsThatFillTheList) {
  Layout square = Layout::For(720, 720), wide = Layout::For(720, 540);
  ASSERT_EQ(square.typeScale, wide.typeScale);
  EXPECT_GT(square.kRowH, wide.kRowH * 5 / 4);
  EXPECT_GT(square.cat.kThumb, wide.cat.kThumb);
  int pageEnd =
      square.kRowTop + square.kRowsPerPage * square.kRowPitch - (square.kRowPitch - square.kRowH);
  EXPECT_LE(pageEnd, square.kContentBottom);
  EXPECT_GT(pageEnd + square.kRowsPerPage, square.kContentBottom);
}

}  // namespace
}  // namespace pn
