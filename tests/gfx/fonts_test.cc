#include <gtest/gtest.h>

#include "gfx/canvas.h"
#include "glyphs.h"
#include "testutil.h"

namespace pn {
namespace {

std::shared_ptr<Fonts> TheFonts() {
  static auto f = LoadFonts();
  EXPECT_TRUE(f) << f.error().text();
  return *f;
}

TEST(Fonts, MeasureAndTextAgree) {
  auto fonts = TheFonts();
  Image img(300, 60);
  Canvas c(&img, fonts.get());
  EXPECT_EQ(c.Text(5, 30, "", StyleBold, 24, {255, 255, 255, 255}), 0);
  EXPECT_TRUE(c.Texts.empty());
  for (Style s : {StyleRegular, StyleBold, StyleMono}) {
    int w = c.Text(5, 30, "Wave AV", s, 16, {255, 255, 255, 255});
    EXPECT_EQ(w, c.Measure(s, 16, "Wave AV"));
    EXPECT_EQ(w, (fonts->GetFace(s, 16).Advance("Wave AV") + 63) >> 6);
    EXPECT_GT(w, 30);
  }
  EXPECT_EQ(c.Texts, (std::vector<std::string>{"Wave AV", "Wave AV", "Wave AV"}));
  // Full hinting: advances are whole pixels.
  EXPECT_EQ(fonts->GetFace(StyleRegular, 17).Advance("PlayNook") % 64, 0);
  EXPECT_EQ(c.Measure(StyleMono, 15, "iiii"), c.Measure(StyleMono, 15, "WWWW"));
  bool inked = false;
  for (size_t i = 3; i < img.Pix.size(); i += 4) inked |= img.Pix[i] != 0;
  EXPECT_TRUE(inked);
}

// Glyphs are looked up once and then found by their character: drawing every character of a
// text, in any order before, changes nothing of how the text looks.
TEST(Fonts, DrawingDoesNotDependOnWhatWasDrawnBefore) {
  std::string ascii, reversed;
  for (char ch = 0x20; ch < 0x7F; ++ch) ascii += ch;
  ascii += "\xc3\xa9\xe2\x80\x94\xff";  // and beyond ASCII, a stray byte last
  reversed.assign(ascii.rbegin(), ascii.rend());
  auto draw = [](Face& face, const std::string& text) {
    Image img(1400, 40);
    face.Draw(img, 64, 30, text, {255, 255, 255, 255});
    return img.Pix;
  };
  for (Style s : {StyleRegular, StyleBold, StyleMono}) {
    auto fresh = LoadFonts();
    ASSERT_TRUE(fresh);
    auto once = draw((*fresh)->GetFace(s, 15), ascii);
    auto again = LoadFonts();
    ASSERT_TRUE(again);
    Face& face = (*again)->GetFace(s, 15);
    draw(face, reversed);
    for (char ch : ascii) draw(face, std::string(1, ch));
    EXPECT_EQ(draw(face, ascii), once) << static_cast<int>(s);
    EXPECT_EQ(draw(face, ascii), once) << static_cast<int>(s);
  }
}

// Glyphs rendered ahead draw exactly as the hinted ones; a blob that does not read is left aside
// and the size is hinted as before.
TEST(Fonts, PrerenderedGlyphsDrawAsHinted) {
  const Fonts::Size sizes[] = {{StyleRegular, 16}, {StyleBold, 15.5}, {StyleMono, 14}};
  auto hinted = LoadFonts();
  ASSERT_TRUE(hinted);
  auto blob = (*hinted)->Prerender(sizes, U"\u00B7\u2193");
  ASSERT_TRUE(blob) << blob.error().text();
  auto ahead = LoadFonts({}, *blob);
  ASSERT_TRUE(ahead);
  EXPECT_TRUE((*ahead)->Notes().empty());
  for (const Fonts::Size& sz : sizes) {
    EXPECT_TRUE((*ahead)->Prerendered(sz.style, sz.size));
    EXPECT_EQ(pn::testing::GlyphsDiffer(**hinted, **ahead, sz.style, sz.size, U"\u00B7\u2193"), "")
        << sz.size;
  }
  EXPECT_FALSE((*ahead)->Prerendered(StyleRegular, 15.5));

  auto damaged = [&](auto change) {
    std::vector<uint8_t> b = *blob;
    change(b);
    return b;
  };
  // Each read where it was damaged: regular 16's first chunk, mono 14's last; and at 15 where the
  // blob says that 16's first glyphs are of 15.
  struct {
    const char* what;
    std::vector<uint8_t> blob;
    bool readable;
    Style style;
    double size;
    bool asHinted;
  } cases[] = {
      {"cut short", damaged([](auto& b) { b.resize(b.size() / 2); }), false, StyleRegular, 16,
       true},
      {"another file", damaged([](auto& b) { b[0] = 'P'; }), false, StyleRegular, 16, true},
      {"more chunks than bytes", damaged([](auto& b) { b[7] = 0x10; }), false, StyleRegular, 16,
       true},
      {"a raw length of 4 GB", damaged([](auto& b) { b[8 + 8] = 0xFF; }), false, StyleRegular, 16,
       true},
      {"a byte of a stream changed", damaged([](auto& b) { b[b.size() - 40] ^= 0x5A; }), true,
       StyleMono, 14, true},
      {"a raw length one more", damaged([](auto& b) { b[8 + 5] += 1; }), true, StyleRegular, 16,
       true},
      // Shows that a face takes what the blob holds.
      {"16's glyphs said to be 15's", damaged([](auto& b) { b[9] = 0xC0, b[10] = 0x03; }), true,
       StyleRegular, 15, false},
  };
  for (auto& c : cases) {
    auto f = LoadFonts({}, c.blob);
    ASSERT_TRUE(f) << c.what;
    EXPECT_EQ((*f)->Notes().empty(), c.readable) << c.what;
    EXPECT_EQ(pn::testing::GlyphsDiffer(**hinted, **f, c.style, c.size, U"\u00B7\u2193") == "",
              c.asHinted)
        << c.what;
  }
}

TEST(Fonts, CapHeight) {
  auto fonts = TheFonts();
  Image img(1, 1);
  Canvas c(&img, fonts.get());
  EXPECT_EQ(c.CapHeight(StyleBold, 24), 17);
  EXPECT_EQ(c.CapHeight(StyleBold, 52), 38);  // 1480/2048 x 52 = 37.6
  EXPECT_EQ(&fonts->GetFace(StyleBold, 14), &fonts->GetFace(StyleBold, 14.0));
}

TEST(Fonts, CentredAndRightAligned) {
  auto fonts = TheFonts();
  Image img(200, 40);
  Canvas c(&img, fonts.get());
  int w = c.Measure(StyleRegular, 18, "Middle");
  c.TextCenter(100, 30, "Middle", StyleRegular, 18, {255, 255, 255, 255});
  c.TextRight(200, 30, "R", StyleRegular, 18, {255, 255, 255, 255});
  EXPECT_EQ(c.Texts.size(), 2u);
  int left = 200;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 150; ++x) {
      if (img.Get(x, y).A) left = std::min(left, x);
    }
  }
  EXPECT_NEAR(left, 100 - w / 2, 2);
}

// Text drawn alone: its pixels and the width drawing reports, which measuring must agree with.
struct Drawn {
  Image img{420, 40};
  int w = 0;
  bool inked() const {
    for (size_t i = 3; i < img.Pix.size(); i += 4)
      if (img.Pix[i]) return true;
    return false;
  }
};
Drawn Draw(Fonts& f, std::string_view text) {
  Drawn d;
  Canvas c(&d.img, &f);
  d.w = c.Text(4, 30, text, StyleRegular, 20, {255, 255, 255, 255});
  EXPECT_EQ(d.w, c.Measure(StyleRegular, 20, text)) << text;
  return d;
}

// A title in decomposed form draws as its composed form; a mark with no composed form is drawn
// over its base by a face that has it, takes no room of its own and is never a box (neither the
// embedded faces nor the fallback have U+0302: it is left out; the fallback has U+0323 and
// U+0301).
TEST(Fonts, CombiningMarksJoinTheirBase) {
  auto plain = *LoadFonts(), withFace = *LoadFonts(std::vector<std::string>{PN_FALLBACK_FONT});
  const std::string composed = "Cr\xc3\xaape", decomposed = "Cre\xcc\x82pe";  // Crêpe
  for (Fonts* f : {plain.get(), withFace.get()}) {
    Drawn a = Draw(*f, composed), b = Draw(*f, decomposed);
    EXPECT_EQ(a.w, b.w);
    EXPECT_EQ(a.img.Pix, b.img.Pix);
    EXPECT_EQ(f->GetFace(StyleRegular, 20).Missing(decomposed), 0);
    // q with a circumflex, a dot below or an acute: none has a composed form.
    for (const std::string mark : {"\xcc\x82", "\xcc\xa3", "\xcc\x81"}) {
      SCOPED_TRACE(mark);
      const std::string qMark = "q" + mark;
      EXPECT_EQ(f->GetFace(StyleRegular, 20).Missing(qMark), 0);
      Drawn q = Draw(*f, "q"), withMark = Draw(*f, qMark);
      EXPECT_EQ(withMark.w, q.w);
      EXPECT_EQ(withMark.img.Pix != q.img.Pix, f == withFace.get() && mark != "\xcc\x82")
          << "drawn only where a face has it";
      // Whatever the mark adds lies over the q, not after it.
      for (int y = 0; y < withMark.img.H; ++y) {
        for (int x = 4 + q.w + 1; x < withMark.img.W; ++x)
          ASSERT_EQ(withMark.img.Get(x, y).A, 0) << x;
      }
    }
  }
}

TEST(Fonts, FallbackFacesAndBoxes) {
  pn::testing::TempDir dir;
  std::string garbage = dir / "garbage.ttf", cut = dir / "cut.ttf";
  pn::testing::WriteText(garbage, std::string(4096, 'x'));
  std::string font = pn::testing::ReadText(PN_FALLBACK_FONT);
  ASSERT_GT(font.size(), 100000u);
  pn::testing::WriteText(cut, font.substr(0, font.size() / 2));
  std::vector<std::string> none, face = {PN_FALLBACK_FONT}, missing = {dir / "none.ttf"},
                                 damaged = {garbage};
  auto plain = *LoadFonts(none), withFace = *LoadFonts(face), without = *LoadFonts(missing),
       bad = *LoadFonts(damaged);
  EXPECT_TRUE(plain->Notes().empty());
  EXPECT_EQ(without->Notes(),
            (std::vector<std::string>{"font: no fallback face at " + missing[0]}));
  ASSERT_EQ(bad->Notes().size(), 1u);
  EXPECT_NE(bad->Notes()[0].find("does not load"), std::string::npos) << bad->Notes()[0];
  ASSERT_EQ(withFace->Notes().size(), 1u);
  EXPECT_EQ(withFace->Notes()[0].rfind("font: fallback face " + face[0], 0), 0u);

  // What the embedded faces cover draws as without a fallback, pixel for pixel.
  for (const char* latin : {"Pok\xc3\xa9mon \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1",
                            "\xd0\x96\xd1\x83\xd0\xba \xe2\x80\xa6 \xc2\xb7 \xe2\x86\x91 \x01"}) {
    Drawn a = Draw(*plain, latin), b = Draw(*withFace, latin);
    EXPECT_EQ(a.w, b.w) << latin;
    EXPECT_EQ(a.img.Pix, b.img.Pix) << latin;
  }
  // Three ideographs: a box each (13 px at 20 px) without the face, an em each with it.
  const char* cjk = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";
  for (auto* f : {plain.get(), without.get(), bad.get()}) {
    Drawn d = Draw(*f, cjk);
    EXPECT_EQ(d.w, 3 * 13);
    EXPECT_TRUE(d.inked());
  }
  Drawn d = Draw(*withFace, cjk);
  EXPECT_GE(d.w, 3 * 18);
  EXPECT_TRUE(d.inked());
  EXPECT_NE(d.img.Pix, Draw(*plain, cjk).img.Pix);
  // Hangul too; a script no face has (Linear B) draws boxes.
  EXPECT_GE(Draw(*withFace, "\xed\x95\x9c\xea\xb8\x80").w, 2 * 18);
  EXPECT_EQ(plain->GetFace(StyleBold, 20).Missing(cjk), 3);
  EXPECT_EQ(withFace->GetFace(StyleBold, 20).Missing(cjk), 0);
  Drawn linearB = Draw(*withFace, "\xf0\x90\x80\x80");
  EXPECT_EQ(linearB.w, 13);
  EXPECT_TRUE(linearB.inked());

  // Half a font file: it parses or not, but nothing draws as nothing and nothing crashes.
  std::vector<std::string> halves = {cut};
  auto half = *LoadFonts(halves);
  for (const char* t : {cjk, "\xed\x95\x9c\xea\xb8\x80", "\xe4\xb8\xad\xe6\x96\x87"}) {
    Drawn h = Draw(*half, t);
    EXPECT_TRUE(h.inked()) << t;
    EXPECT_GT(h.w, 0) << t;
  }
}

}  // namespace
}  // namespace pn
