// What the screens share: sizes and counts in words, and the footer.
#include <gtest/gtest.h>

#include "app/render.h"
#include "apptest.h"

namespace pn {
namespace {

// Pins down the text helpers and the footer by their output. Sizes and counts are compared as
// strings. The footer is drawn on a 640x480 canvas and judged by its pixels and by the strings the
// canvas records in Texts, whose last entry is the status drawn last.
TEST(Render, HumanSizeAndCount) {
  struct {
    int64_t n;
    // Below 1 MB the size is cut, not rounded: 1048575 is one byte short of 1024 KB and gives 1023
    // KB. Zero and negative sizes count as unknown.
    const char* size;
  } sizes[] = {{0, "? MB"},    {-1, "? MB"},         {1, "1 B"},          {1023, "1023 B"},
               {1024, "1 KB"}, {1048575, "1023 KB"}, {1048576, "1.0 MB"}, {1572864, "1.5 MB"}};
  for (auto& c : sizes) EXPECT_EQ(humanSize(c.n), c.size) << c.n;
  struct {
    int64_t n;
    // One decimal is rounded, so 9999 gives 10.0k, but from 10000 the thousands are whole and cut:
    // 999999 stays 999k.
    const char* count;
  } counts[] = {{999, "999"},     {1000, "1.0k"},    {9999, "10.0k"},   {10000, "10k"},
                {999999, "999k"}, {1000000, "1.0M"}, {1260000, "1.3M"}, {-5, "-5"}};
  for (auto& c : counts) EXPECT_EQ(humanCount(c.n), c.count) << c.n;
}

// Each frame lays the background from its rows' colours and the rings' box: the same bytes as
// drawing it whole, over a frame that held something else.
TEST(Render, TheKeptBackgroundIsTheWholeOne) {
  Image full(640, 480);
  DrawWholeBackground(full);
  Backdrop kept = Backdrop::Of(full, RingsBox());
  Image frame(full.W, full.H);
  for (size_t i = 0; i < frame.Pix.size(); ++i) frame.Pix[i] = static_cast<uint8_t>(i * 7);
  kept.DrawOn(frame);
  EXPECT_TRUE(frame.Pix == full.Pix);
  kept.DrawOn(frame);  // a second frame, its row of one colour kept from the first
  EXPECT_TRUE(frame.Pix == full.Pix);
  // The first frame draws it whole over whatever the canvas held.
  for (size_t i = 0; i < frame.Pix.size(); ++i) frame.Pix[i] = static_cast<uint8_t>(i * 13);
  DrawWholeBackground(frame);
  EXPECT_TRUE(frame.Pix == full.Pix);
  EXPECT_TRUE(kept.Get(30, 30) == full.Get(30, 30));
  EXPECT_TRUE(kept.Get(600, 400) == full.Get(600, 400));
}

TEST(Render, FooterStatusColours) {
  pn::testing::AppFixture f;
  App& a = f.Make();
  Image canvas(640, 480);
  Canvas c(&canvas, a.fonts());
  InstallFlow idle;
  auto statusColour = [&](ToastKind kind, const std::string& toast, const std::string& other) {
    auto [status, col, brief] = footerStatus(Toast{kind, toast, ""}, idle, other);
    drawFooter(Layout640(), c, {}, status, col, brief);
    // The status is right-aligned at 624; find its brightest pixel's colour.
    Color best{};
    for (int y = 450; y < 470; ++y) {
      for (int x = 560; x < 624; ++x) {
        Color p = canvas.Get(x, y);
        if (p.R + p.G + p.B > best.R + best.G + best.B) best = p;
      }
    }
    return best;
  };
  EXPECT_EQ(statusColour(ToastKind::Success, "Deleted X", "3/4"), pal::success);
  EXPECT_EQ(statusColour(ToastKind::Failure, "Delete failed: x", "3/4"), pal::danger);
  EXPECT_EQ(statusColour(ToastKind::Failure, "", "failed 3/4"), pal::inkMuted);
  EXPECT_EQ(statusColour(ToastKind::Neutral, "Download cancelled", "3/4"), pal::inkMuted);
  drawFooter(Layout640(), c, {}, std::string(200, 'w'));
  EXPECT_EQ(c.Texts.back().substr(c.Texts.back().size() - 3), "\xe2\x80\xa6");

  // With four hints a long toast keeps clear of the last one: what the hints alone draw stays.
  std::vector<hint> four = {{"A", "Details", true},
                            {"Y", "Delete"},
                            {"\xe2\x86\x90\xe2\x86\x92", "Shots"},
                            {"B", "Back"}};
  Image hintsOnly(640, 480);
  c.Img = &hintsOnly;
  drawFooter(Layout640(), c, four, "");
  c.Img = &canvas;
  std::string toast =
      "Delete failed: remove /mnt/SDCARD/Roms/GBA/Lantern Maze.gba: read-only file system";
  drawFooter(Layout640(), c, four, toast, pal::danger);
  EXPECT_NE(c.Texts.back(), toast);
  EXPECT_EQ(c.Texts.back().substr(c.Texts.back().size() - 3), "\xe2\x80\xa6");
  int lastHintEnd = 0;
  for (int x = 0; x < 640; ++x) {
    for (int y = 445; y < 478; ++y) {
      if (!(hintsOnly.Get(x, y) == hintsOnly.Get(0, 479))) lastHintEnd = x;
    }
  }
  for (int x = 0; x <= lastHintEnd + 16; ++x) {
    for (int y = 445; y < 478; ++y) {
      ASSERT_EQ(canvas.Get(x, y), hintsOnly.Get(x, y))
          << "the toast reaches " << x << "," << y << ", the hints end at " << lastHintEnd;
    }
  }
}

// Optional hints give way to the status from the last, those marked lastOut after the others;
// the hints drawn keep their order.
TEST(Render, FooterHintsGiveWayInTheirOrder) {
  pn::testing::AppFixture f;
  App& a = f.Make();
  Image canvas(640, 480);
  Canvas c(&canvas, a.fonts());
  const std::vector<hint> hints = {{"A", "Details", true},
                                   {"X", "Update"},
                                   {"B", "Exit"},
                                   {"Y", "Search", false, true},
                                   {"L1/R1", "Tabs", false, true},
                                   {"START", "All", false, true, true},
                                   {"SELECT", "Why", false, true}};
  struct {
    std::string status;
    const char* labels;  // those drawn, in order
  } cases[] = {
      {"", "Details Update Exit Search Tabs All Why"},
      {"1/12", "Details Update Exit Search All"},
      {"Installing Night Train", "Details Update Exit All"},
      {std::string(60, 'w'), "Details Update Exit"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.status);
    c.Texts.clear();
    drawFooter(Layout640(), c, hints, k.status);
    std::string drawn;
    for (const std::string& t : c.Texts) {
      for (const hint& h : hints) {
        if (t == h.label) drawn += (drawn.empty() ? "" : " ") + t;
      }
    }
    EXPECT_EQ(drawn, k.labels);
  }
}

// A toast too wide for the footer shows its brief form: the cause, not the start of a path.
TEST(Render, FooterStatusGivesWayToItsBriefForm) {
  pn::testing::AppFixture f;
  App& a = f.Make();
  Image canvas(640, 480);
  Canvas c(&canvas, a.fonts());
  std::string full =
      "Delete failed: remove /mnt/SDCARD/Roms/GBA/A Rather Long Game Name.gba: "
      "read-only file system";
  std::string brief = "Delete failed: remove A Rather Long Game Name.gba: read-only file system";
  auto draw = [&](const std::string& status, const std::string& alt) {
    drawFooter(Layout640(), c, {{"A", "Details", true}}, status, pal::danger, alt);
    return canvas;
  };
  Image withBrief = draw(full, brief);
  EXPECT_TRUE(withBrief.Pix == draw(brief, "").Pix);
  EXPECT_FALSE(withBrief.Pix == draw(full, "").Pix);
  EXPECT_TRUE(draw("Deleted", "x").Pix == draw("Deleted", "").Pix);  // fits: as it is
}

}  // namespace
}  // namespace pn
