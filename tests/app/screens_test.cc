#include <gtest/gtest.h>

#include <sstream>

#include "app/render.h"
#include "apptest.h"

namespace pn {
namespace {

using pn::testing::AppFixture;
using pn::testing::MakeCatalog;
using pn::testing::TestStore;

Game Sample() {
  Game g;
  g.Slug = "s";
  g.Title = "Sample";
  g.Author = "Ann";
  g.Release.Version = "v2.0";
  g.Release.Size = 2 * 1048576;
  g.Release.SHA256 = "0123456789abcdef";
  g.PublishedAt = *ParseRFC3339("2026-03-04T10:00:00+02:00");
  return g;
}

TEST(Details, MetaLine) {
  Game g = Sample();
  EXPECT_EQ(metaLine(g), "v2.0 \xc2\xb7 2.0 MB \xc2\xb7 sha 01234567 \xc2\xb7 released 2026-03-04");
  g.Release.SHA256 = "0123456";
  g.License = "MIT";
  g.AITools = "a helper";
  g.Release.CreatedAt = *ParseRFC3339("2026-05-06T23:30:00-05:00");
  EXPECT_EQ(
      metaLine(g),
      "v2.0 \xc2\xb7 2.0 MB \xc2\xb7 MIT \xc2\xb7 released 2026-05-06 \xc2\xb7 made with a helper");
  g.Release.CreatedAt = Time{};
  g.PublishedAt = Time{};
  EXPECT_EQ(metaLine(g).find("released"), std::string::npos);
}

TEST(Details, UpdateNoticeAndScrolling) {
  TestStore store;
  AppFixture f;
  Game old = Sample();
  old.Release.Version = "v1.0";
  f.Installed(old);
  Game g = Sample();
  g.Release.Changelog = "Faster.";
  // Same version, another file: a rebuilt release, not the same version offered again.
  Game rebuilt = Sample();
  rebuilt.Slug = "r";
  rebuilt.Release.SHA256 = "ffff";
  f.Installed(rebuilt);
  Game store_r = Sample();
  store_r.Slug = "r";
  // Meta line, blank line and three description lines: five lines, nothing to scroll; six
  // scroll by one.
  Game five = Sample(), six = Sample();
  five.Slug = "p";
  five.Description = "one\ntwo\nthree";
  six.Slug = "q";
  six.Description = "one\ntwo\nthree\nfour";
  App& a = f.Browse(store, MakeCatalog({g, store_r, five, six}));

  f.Open("s");
  FrameCache fc;
  auto lines = descLines(a.fonts(), fc, g, ReadInstallInfo(a.inst(), g));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0].text, "Update available: you have v1.0, the store has v2.0.");
  EXPECT_EQ(lines[0].style, LineStyle::Notice);
  EXPECT_EQ(lines[1].text, "What's new in v2.0");
  EXPECT_EQ(lines[2].text, "Faster.");
  EXPECT_EQ(lines[3].text, "");
  EXPECT_EQ(lines[4].style, LineStyle::Meta);
  EXPECT_TRUE(f.Drew("UPDATE"));
  f.Press("b");

  f.Open("r");
  EXPECT_EQ(descLines(a.fonts(), fc, store_r, ReadInstallInfo(a.inst(), store_r))[0].text,
            "Rebuilt: the store has a new file for v2.0.");
  EXPECT_TRUE(f.Drew("Get the rebuilt file"));
  EXPECT_FALSE(f.Drew("Update to v2.0"));
  f.Press("b");

  f.Open("p");
  EXPECT_FALSE(f.Drew("\xe2\x86\x91\xe2\x86\x93 Scroll"));
  f.Press("down");
  EXPECT_EQ(a.details().descTop, 0);
  f.Press("b");
  f.Open("q");
  EXPECT_TRUE(f.Drew("\xe2\x86\x91\xe2\x86\x93 Scroll"));
  f.Press("down");
  f.Press("down");
  EXPECT_EQ(a.details().descTop, 1);
}

// The download screen of g, started from its details against a store that holds its ROM back;
// the test tells the progress.
struct Downloading {
  TestStore store;
  AppFixture f;
  App& Start(const Game& g) {
    store.Hold();
    App& a = f.Browse(store, MakeCatalog({g}));
    f.Open(g.Slug);
    f.Press("a");
    EXPECT_EQ(a.Screen(), "download");
    return a;
  }
  ~Downloading() {
    f.Press("b");
    store.Release();
    f.Drain();
  }
};

TEST(Download, DetailLine) {
  Downloading d;
  Game old = Sample();
  old.Release.Version = "v1.0";
  d.f.Installed(old);
  Game g = Sample();
  g.Release.Size = 11 * 1048576;
  App& a = d.Start(g);
  auto progress = [&](DownloadPhase p, int64_t done, int64_t total, double speed) {
    a.Handle(msgProgress{p, done, total, speed});
  };
  progress(DownloadPhase::Downloading, 1048576, 11 * 1048576, 1048576);
  EXPECT_TRUE(d.f.Drew("1.0 MB of 11.0 MB  \xc2\xb7  1.0 MB/s  \xc2\xb7  10s left"));
  EXPECT_TRUE(d.f.Shown("UPDATING"));
  EXPECT_TRUE(d.f.Shown("9%"));
  progress(DownloadPhase::Installing, 1048576, 11 * 1048576, 1048576);
  EXPECT_TRUE(d.f.Drew("1.0 MB of 11.0 MB"));
  progress(DownloadPhase::Downloading, 1048576, 11 * 1048576, 100);  // hours left: no time part
  EXPECT_TRUE(d.f.Drew("1.0 MB of 11.0 MB  \xc2\xb7  100 B/s"));
  progress(DownloadPhase::Downloading, 5 * 1048576, 0, 0);
  EXPECT_TRUE(d.f.Drew("0%"));
  EXPECT_TRUE(d.f.Shown("5.0 MB of 0.0 MB"));
}

TEST(Download, LongTitleEndsWithEllipsis) {
  Downloading d;
  Game g = Sample();
  g.Title = "The Very Long Title of a Game That Goes On and On Across Three Whole Lines of Text";
  App& a = d.Start(g);
  a.ForceFrame();
  // The verb, then two title lines, the second cut with an ellipsis, then the author line.
  const auto& texts = a.frame().texts;
  auto verb = std::find(texts.begin(), texts.end(), "INSTALLING");
  ASSERT_LT(verb + 3, texts.end());
  EXPECT_TRUE(g.Title.starts_with(verb[1]));
  EXPECT_EQ(verb[2].substr(verb[2].size() - 3), "\xe2\x80\xa6");
  EXPECT_EQ(verb[3].rfind("by Ann", 0), 0u);
}

// Renders the current screen and returns the frame.
Image Shot(App& a) {
  return a.ForceFrame();
}

bool SameRegion(const Image& x, const Image& y, Rect r) {
  for (int j = r.y0; j < r.y1; ++j)
    for (int i = r.x0; i < r.x1; ++i)
      if (!(x.Get(i, j) == y.Get(i, j))) return false;
  return true;
}

// Chips that do not fit above what follows them give way to a "+N" chip.
TEST(Layout, ChipsKeepClearOfTheButtonAndTheSizeLine) {
  TestStore store;
  AppFixture f;
  // Each catalog holds one of two forms of the same game: shown by a new start on one card.
  auto shown = [&](const Game& g, bool details) {
    f.Browse(store, MakeCatalog({g}));
    if (details) f.Open(g.Slug);
    return Shot(*f.app);
  };
  Game g = Sample();
  g.Tagline = "A mystery on the last train out of the city, and the one after it too.";
  g.Genre = "Adventure and Puzzle";
  g.VibeCoded = true;
  g.CloneOf = "Another Famous Game";
  Game plain = g;
  plain.Genre.clear();
  plain.VibeCoded = false;
  plain.CloneOf.clear();
  f.Installed(g);

  Image without = shown(plain, true);
  Image with = shown(g, true);
  EXPECT_TRUE(SameRegion(with, without, {392, 210, 624, 222})) << "a chip line above the button";
  EXPECT_TRUE(f.Shown("+2") || f.Shown("+1"));

  g.Title = "A Title Long Enough for Two Lines";
  plain.Title = g.Title;
  g.Release.Version = "2.0.0-beta.1+build.20261014.abcdef";
  Image paneWithout = shown(plain, false);
  Image paneWith = shown(g, false);
  // The size line keeps its place and pixels (bar the version cut short), and nothing passes
  // the pane's inner edge.
  EXPECT_TRUE(SameRegion(paneWith, paneWithout, {398, 384, 470, 406}));
  EXPECT_TRUE(SameRegion(paneWith, paneWithout, {619, 64, 640, 436}));
}

// Titles and descriptions in Japanese, Chinese, Korean, Greek and accented Latin: every
// character has a glyph, and nothing passes the edges of the boxes a Latin game keeps to.
TEST(Layout, EveryScriptStaysInItsBoxes) {
  TestStore store;
  AppFixture f;
  f.cfg.FontFallbacks = {PN_FALLBACK_FONT};
  struct {
    const char *title, *text;
  } games[] = {
      {"ドラゴンの冒険：失われた王国の伝説と七つの星の物語",
       "これは長い日本語の説明文です。主人公は小さな村から旅に出て、失われた王国の秘密を探します。"
       "途中で多くの仲間と出会い、ドラゴンと戦い、最後には星の神殿にたどり着きます。"},
      {"星之旅人：银河尽头的秘密花园与古老文明的最后传说",
       "这是一个很长的中文描述。玩家将在银河中旅行，寻找传说中的秘密花园，并解开古老文明留下的谜题"
       "。"
       "每一个星球都有不同的居民、音乐和挑战。"},
      {"달빛 정원의 작은 마법사와 잃어버린 씨앗의 전설",
       "달빛 아래 정원에서 작은 마법사가 잃어버린 씨앗을 찾아 모험을 떠납니다. 귀여운 그래픽과 "
       "편안한 음악이 특징이며, 모든 나이의 플레이어가 즐길 수 있습니다."},
      {"Οδύσσεια στο Διάστημα: η Μεγάλη Περιπέτεια του Αστροναύτη",
       "Ένα διαστημικό ταξίδι γεμάτο περιπέτεια και μυστήριο, με πλανήτες, αστεροειδείς και "
       "φιλικούς εξωγήινους που βοηθούν τον ήρωα."},
      {"Pokémon Émeraude Crêpe Édition Spéciale Très Élaborée",
       "Une aventure épique où l'on découvre des créatures étranges, des forêts enchantées, des "
       "châteaux oubliés et des rivières gelées."},
  };
  auto missing = [&] {
    int n = 0;
    for (const std::string& t : f.app->frame().texts) {
      for (Style st : {StyleRegular, StyleBold}) n += f.app->fonts()->GetFace(st, 16).Missing(t);
    }
    return n;
  };
  for (const auto& c : games) {
    Game g = Sample();
    g.Title = c.title;
    g.Tagline = std::string(c.text).substr(0, 60);
    g.Description = c.text;
    Game plain = Sample();
    plain.Title = "S";
    plain.Description = "D";

    // Both under one slug, each in a catalog of its own.
    Image without = Shot(f.Browse(store, MakeCatalog({plain})));
    Image with = Shot(f.Browse(store, MakeCatalog({g})));
    EXPECT_EQ(missing(), 0) << c.title;
    // Below the row, between the list and the pane, right of the pane's inside edge, the header
    // and the footer.
    for (Rect r : {Rect{12, 136, 374, 150}, Rect{374, 56, 386, 440}, Rect{619, 64, 640, 436},
                   Rect{0, 0, 640, 56}, Rect{0, 437, 640, 480}})
      EXPECT_TRUE(SameRegion(with, without, r)) << c.title << " " << r.x0 << "," << r.y0;

    f.Browse(store, MakeCatalog({plain}));
    f.Open(plain.Slug);
    without = Shot(*f.app);
    f.Browse(store, MakeCatalog({g}));
    f.Open(g.Slug);
    with = Shot(*f.app);
    EXPECT_EQ(missing(), 0) << c.title;
    // Between the screenshot and the column right of it, the right margin, the header and what
    // lies below the description.
    for (Rect r : {Rect{377, 60, 391, 305}, Rect{625, 56, 640, 440}, Rect{0, 0, 640, 56},
                   Rect{0, 437, 640, 442}})
      EXPECT_TRUE(SameRegion(with, without, r)) << c.title << " details " << r.x0 << "," << r.y0;
  }
}

TEST(Catalog, CounterToastAndEmptyFeatured) {
  TestStore store;
  AppFixture f;
  Game old = Sample();
  old.Release.Version = "v1.0";
  f.Installed(old);
  Game g = pn::testing::WithRom(Sample(), "NEW ROM");
  store.SetRom(g.Slug, "NEW ROM");
  f.Browse(store, MakeCatalog({g}));
  EXPECT_TRUE(f.Drew("1/1"));
  EXPECT_TRUE(f.Shown("by Ann \xc2\xb7 v2.0"));
  EXPECT_TRUE(f.Shown("\xe2\x86\x93 0 downloads"));
  // A toast that comes while the catalog shows takes the counter's place.
  f.Press("start");
  f.Press("a");
  f.Drain();
  EXPECT_TRUE(f.Drew("1 updated"));
  EXPECT_FALSE(f.Shown("1/1"));
  f.Press("r1");
  ASSERT_EQ(f.app->catalog().tab, TabFeatured);
  EXPECT_TRUE(f.Drew("No featured games right now"));
}

// Nothing may spill past the screen's margins or out of a picture slot.
TEST(Layout, LongHostAndLoadingThumbnailsStayInPlace) {
  AppFixture f("http://" + std::string(120, 'h') + ".example:8080");
  App& a = f.Make();
  ASSERT_EQ(a.Screen(), "loading");  // the first screen, before the start asks the store
  a.ForceFrame();
  ASSERT_TRUE(a.frame().bg);
  auto untouched = [&](Rect r) {
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x)
        if (!(a.frame().canvas.Get(x, y) == a.frame().bg->Get(x, y))) return false;
    return true;
  };
  EXPECT_TRUE(untouched({0, 320, 16, 350}));
  EXPECT_TRUE(untouched({624, 320, 640, 350}));
  const std::string& host = a.frame().texts[a.frame().texts.size() - 2];
  EXPECT_EQ(host.substr(host.size() - 3), "\xe2\x80\xa6");

  TestStore store;
  Game g = Sample();
  g.CoverThumbURL = "/thumb.png";  // its fetch has not come back
  App& b = f.Browse(store, MakeCatalog({g}));
  b.ForceFrame();
  EXPECT_FALSE(f.Shown("Loading\xe2\x80\xa6"));
  auto untouchedB = [&](Rect r) {
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x)
        if (!(b.frame().canvas.Get(x, y) == b.frame().bg->Get(x, y))) return false;
    return true;
  };
  EXPECT_TRUE(untouchedB({0, 64, 12, 136}));  // left of the row
}

}  // namespace
}  // namespace pn
