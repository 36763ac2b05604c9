/*
 * Drives a whole App without a device: input goes in as button, raw key and tick messages, and the
 * results are read back from its screen, toast, error, log text, drawn frame and the files in a
 * temporary folder. Work that takes time runs as jobs that answer through the app's message queue,
 * so a test starts something, drains the queue and then looks. Stores are played by a local HTTP
 * server whose routes are set up before it starts. Configuration and prepared files have to be in
 * place before the App is made. The clock, the free space and the card's steps and faults are
 * replaced through hooks; the card hooks are global, so they are cleared again after use.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "app/app.h"
#include "app/render.h"
#include "base/fs.h"
#include "base/hash.h"
#include "testserver.h"
#include "testutil.h"

namespace pn {
namespace {

using namespace std::chrono_literals;
using pn::testing::TempDir;
using pn::testing::WriteText;

// One app with its own folder, log and configuration. A test may change cfg and write files under
// DataDir after construction, but before Make, which is when App::New gets to see them.
struct Fixture {
  // The order of the members matters: they are destroyed from the last to the first, so the app
  // goes while its logger, the text behind the logger and its folder still exist.
  TempDir dir;
  std::ostringstream logText;
  Logger log{logText};
  Config cfg;
  std::unique_ptr<App> app;

  // An empty server leaves the store unconfigured, which ends the start on the error screen
  // without a job. Data, ROMs and art all lie below the temporary folder, and Sim picks the
  // simulator's behaviour, which matters for the keymap fallback tested below.
  explicit Fixture(std::string server = "", std::string platform = "onion") {
    cfg.Server = server;
    cfg.Platform = platform;
    cfg.DataDir = dir / "data";
    cfg.RomsDir = dir / "roms";
    cfg.BoxartDir = dir / "art";
    cfg.Version = "0.1.0";
    cfg.Sim = true;
  }
  App& Make() {
    auto a = App::New(cfg, &log);
    EXPECT_TRUE(a) << a.error().text();
    app = std::move(*a);
    return *app;
  }
  // Handles queued messages until no job is pending.
  void Drain() {
    // Pending falls as answers are handled, and handling one may start another job, so the count
    // is asked again on each round. Waiting at most 50 ms for a message lets the loop notice both
    // that and the deadline; after ten seconds it gives up silently, and the checks that follow in
    // the test fail instead.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (app->Pending() > 0 && std::chrono::steady_clock::now() < deadline) {
      if (auto m = app->msgs->PopUntil(std::chrono::steady_clock::now() + 50ms)) app->Handle(*m);
    }
  }
  // Goes straight to Handle, not through the queue, so a press takes effect before answers that
  // are already waiting there. The release follows at once; a chord of held buttons has to be sent
  // by hand.
  void Press(const std::string& name) {
    Button b = ParseButton(name).value();
    app->Handle(ButtonEvent{b, true});
    app->Handle(ButtonEvent{b, false});
  }
};

// The number gives the slug and the letter: 1 makes slug "g1", title "Game B" and file "Game
// B.gba". Letters run out after 25. Size and hash stay unset, so tests that depend on them fill
// them in.
Game MakeGame(int i, bool featured = false) {
  Game g;
  g.Slug = "g" + std::to_string(i);
  g.Title = "Game " + std::string(1, static_cast<char>('A' + i));
  g.Featured = featured;
  g.Release.Filename = g.Title + ".gba";
  g.Release.Version = "1";
  return g;
}

Catalog MakeCatalog(int n) {
  Catalog c;
  c.Store = "Test";
  for (int i = 0; i < n; ++i) c.Games.push_back(MakeGame(i));
  return c;
}

// Without a server there is nothing to fetch: no job is pending after Start, and the error is
// there at once.
TEST(App, NoServerShowsNotConfigured) {
  Fixture f;
  App& a = f.Make();
  a.Start();
  EXPECT_EQ(a.Screen(), "error");
  ASSERT_TRUE(a.err);
  EXPECT_EQ(a.err->title, "Not configured");
  EXPECT_EQ(a.err->msg, "no server configured (set \"server\" in playnook.json)");
  EXPECT_EQ(a.err->hints,
            (std::vector<std::string>{"Edit playnook.json next to the app",
                                      "Example: \"server\": \"http://192.168.1.10:8080\""}));
  EXPECT_EQ(a.Pending(), 0);
  // Drawing fills frame.texts with the strings put on the screen, which lets a test look for words
  // instead of pixels.
  a.Frame();
  EXPECT_NE(std::find(a.frame.texts.begin(), a.frame.texts.end(), "Not configured"),
            a.frame.texts.end());
  // On this error A leaves the program, unlike the errors of a store that was asked, where A tries
  // again.
  f.Press("a");
  EXPECT_TRUE(a.Quit());
}

// The store answered, but what came is no catalog: the user is told so, with what its publisher
// can do, not sent to look at the Wi-Fi.
TEST(App, DamagedCatalogHasItsOwnScreen) {
  const std::string good = R"({"store": "Shelf", "games": [{"slug": "a", "title": "A"}]})";
  pn::testing::TestServer s;
  // Shared by reference with the server's handler. It changes only between requests, after Drain
  // has seen the last one answered.
  std::string body;
  s.srv().Get("/api/v1/catalog", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  s.Start();
  Fixture f(s.url());
  App& a = f.Make();
  // Two kinds of damage: a complete document with something after it, and one cut after 30
  // characters, which is just behind the "[{" that opens the first game. The first shows that
  // trailing text is refused too, although a whole catalog stands before it.
  for (const std::string& bad : {good + "GARBAGE <html>", good.substr(0, 30)}) {
    body = bad;
    // Called directly instead of Start, so the second round begins from the error screen the first
    // one left.
    a.loadCatalog();
    f.Drain();
    ASSERT_EQ(a.Screen(), "error") << bad;
    EXPECT_EQ(a.err->title, "The catalog is damaged");
    // A search that may match only at position 0 is a test for the beginning; the parser's own
    // words after it are not fixed here.
    EXPECT_EQ(a.err->msg.rfind("bad catalog JSON: ", 0), 0u) << a.err->msg;
    EXPECT_EQ(a.err->hints, (std::vector<std::string>{
                                "The store answered, but its catalog does not read",
                                "Its publisher can find the fault with playnook-store check"}));
  }
  body = good;
  f.Press("a");  // retry
  f.Drain();
  EXPECT_EQ(a.Screen(), "catalog");
}

TEST(App, CatalogArrivesAndRetryAfterFailure) {
  pn::testing::TestServer s;
  // Read by the handler on each request, so turning it off between two requests makes the same
  // store recover for the retry.
  bool fail = true;
  s.srv().Get("/api/v1/catalog", [&](const httplib::Request&, httplib::Response& res) {
    if (fail)
      res.status = 500;
    else
      res.set_content(R"({"store": "Shelf", "games": [{"slug": "a", "title": "A"}]})",
                      "application/json");
  });
  s.Start();
  Fixture f(s.url());
  App& a = f.Make();
  a.Start();
  // The answer may have arrived already, but it waits in the queue: the screen stays on loading
  // with one job pending until Drain handles the message.
  EXPECT_EQ(a.Screen(), "loading");
  EXPECT_EQ(a.Pending(), 1);
  f.Drain();
  EXPECT_EQ(a.Screen(), "error");
  EXPECT_EQ(a.err->title, "Can't reach the store");
  EXPECT_EQ(a.err->msg, "server said 500 Internal Server Error for /api/v1/catalog");
  fail = false;
  f.Press("a");
  EXPECT_EQ(a.Screen(), "loading");
  EXPECT_EQ(a.Pending(), 1);
  f.Drain();
  EXPECT_EQ(a.Screen(), "catalog");
  EXPECT_NE(f.logText.str().find("catalog: 1 games from \"Shelf\"\n"), std::string::npos);
}

// A progress message can come in when no download exists. It must neither create one nor cause a
// redraw.
TEST(App, ProgressWithoutDownloadIsIgnored) {
  Fixture f;
  App& a = f.Make();
  // Cleared first, so that the check below tells whether this message set it.
  a.dirty = false;
  a.Handle(msgProgress{DownloadPhase::Downloading, 1, 2, 3});
  EXPECT_FALSE(a.dirty);
  EXPECT_FALSE(a.install.dl);
}

// The cases fix the rules of the text: a leading "v" of the version goes ("v1.2" gives "Version
// 1.2"), the description ends at its first line that is empty or only blanks, the tagline stands
// in when there is no description, and a description of blanks alone adds neither text nor an
// empty line.
TEST(GameText, TitleAuthorVersionAndFirstParagraph) {
  struct Case {
    const char* name;
    Game g;
    const char* want;
  } cases[] = {
      {"all parts",
       {.Title = "Moss Knight",
        .Author = "Ana Ruiz",
        .Description = "A knight of moss.\nStill the first.\n  \nThe second paragraph.",
        .Release = {.Version = "v1.2"}},
       "Moss Knight\nby Ana Ruiz\nVersion 1.2\n\nA knight of moss.\nStill the first.\n"},
      {"tagline when no description",
       {.Title = "T", .Tagline = "Short.", .Release = {.Version = "2"}},
       "T\nVersion 2\n\nShort.\n"},
      {"title alone", {.Title = "T", .Description = "\n\n  "}, "T\n"},
  };
  for (auto& c : cases) EXPECT_EQ(GameText(c.g), c.want) << c.name;
}

TEST(Navigation, PagingClampsSelectionAndScroll) {
  Fixture f;
  App& a = f.Make();
  a.SetCatalog(MakeCatalog(12));
  a.screen = ScreenId::Catalog;
  // Pairs of selection and scroll after each page forward.
  std::vector<std::pair<int, int>> seen;
  for (int i = 0; i < 3; ++i) {
    f.Press("right");
    seen.emplace_back(a.catalog.sel[0], a.catalog.scroll[0]);
  }
  // A page is five rows and the selection is kept on the last visible one: 5 scrolls to 5 - 4 = 1,
  // 10 to 6. The third page would reach 15 and is held at the last of the 12 games, 11, with
  // scroll 7.
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{5, 1}, {10, 6}, {11, 7}}));
  f.Press("down");
  EXPECT_EQ(a.catalog.sel[0], 11);  // no wrap at the bottom
  // Three pages back go 11, 6, 1 and then stop at 0 instead of -4.
  f.Press("left");
  f.Press("left");
  f.Press("left");
  EXPECT_EQ(a.catalog.sel[0], 0);
  EXPECT_EQ(a.catalog.scroll[0], 0);
  f.Press("up");
  EXPECT_EQ(a.catalog.sel[0], 0);

  // Three games fit on one page, so the scroll has to stay 0 at every step, also when a page
  // forward from the last row tries to go further.
  a.SetCatalog(MakeCatalog(3));
  for (const char* b : {"down", "down", "right", "down"}) {
    f.Press(b);
    EXPECT_EQ(a.catalog.scroll[0], 0);
  }
  EXPECT_EQ(a.catalog.sel[0], 2);
}

TEST(Navigation, TabsKeepTheirOwnSelectionAndEmptyTabsIgnoreKeys) {
  Fixture f;
  App& a = f.Make();
  a.SetCatalog(MakeCatalog(4));
  a.screen = ScreenId::Catalog;
  f.Press("down");
  f.Press("l1");
  EXPECT_EQ(a.catalog.tab, TabInstalled);
  // With no game on the tab, A and X have nothing to act on and must not leave the catalog, and
  // the arrows must not move the selection off 0.
  for (const char* b : {"a", "x", "up", "down"}) f.Press(b);
  EXPECT_EQ(a.Screen(), "catalog");
  EXPECT_EQ(a.catalog.sel[TabInstalled], 0);
  EXPECT_EQ(a.catalog.scroll[TabInstalled], 0);
  a.Frame();
  EXPECT_NE(std::find(a.frame.texts.begin(), a.frame.texts.end(), "No games installed yet"),
            a.frame.texts.end());
  f.Press("r1");
  EXPECT_EQ(a.catalog.tab, TabAll);
  // The "down" pressed before the change of tabs is still in force here, so A opens the second
  // game, g1.
  EXPECT_EQ(a.catalog.sel[TabAll], 1);
  f.Press("a");
  EXPECT_EQ(a.Screen(), "details");
  EXPECT_EQ(a.details.game->Slug, "g1");
  f.Press("b");
  EXPECT_EQ(a.Screen(), "catalog");
}

// B opens the leave dialog and B closes it again; only A in the dialog quits. The second half
// checks that Select and Start together quit even during the controller set-up.
TEST(Navigation, LeaveDialogAndQuitChord) {
  Fixture f;
  App& a = f.Make();
  a.SetCatalog(MakeCatalog(2));
  a.screen = ScreenId::Catalog;
  f.Press("b");
  EXPECT_EQ(a.Screen(), "confirm");
  a.Frame();
  EXPECT_NE(std::find(a.frame.texts.begin(), a.frame.texts.end(), "Leave PlayNook?"),
            a.frame.texts.end());
  f.Press("x");  // other buttons leave the dialog open
  EXPECT_EQ(a.Screen(), "confirm");
  f.Press("b");
  EXPECT_EQ(a.Screen(), "catalog");
  f.Press("b");
  f.Press("a");
  EXPECT_TRUE(a.Quit());

  // A fresh app is needed, as the first one has already been told to quit.
  Fixture g;
  App& b = g.Make();
  b.screen = ScreenId::Calibrate;
  // Sent without releases, since Press would let go of Select before Start goes down and the two
  // would never be held together.
  b.Handle(ButtonEvent{Button::Select, true});
  b.Handle(ButtonEvent{Button::Start, true});
  EXPECT_TRUE(b.Quit());
}

TEST(Navigation, DeleteThroughTheDialogAndToasts) {
  Fixture f;
  App& a = f.Make();
  a.SetCatalog(MakeCatalog(2));
  Game g = a.catalog.cat->Games[1];
  // Puts a game in place without a download: the ROM is written where a finished download would
  // lie, and Commit installs and records it. Commit returns an Error that is false on success,
  // hence ASSERT_FALSE.
  WriteText(a.inst->PartPath(g), "ROM");
  ASSERT_FALSE(a.inst->Commit(g, a.inst->PartPath(g), ""));
  a.screen = ScreenId::Catalog;
  a.catalog.tab = TabInstalled;
  a.openDetails(g);
  f.Press("y");
  ASSERT_EQ(a.Screen(), "confirm");
  EXPECT_EQ(a.confirm->title, "Delete Game B?");
  f.Press("a");
  EXPECT_EQ(a.Screen(), "details");
  // The press returns with the delete only started. It counts as running until its answer is
  // handled, so this holds however fast the job is.
  EXPECT_EQ(a.deletesRunning(), 1);  // on the card in the background
  f.Drain();
  EXPECT_EQ(a.deletesRunning(), 0);
  EXPECT_EQ(a.toast.text, "Deleted Game B");
  EXPECT_FALSE(a.inst->Get("g1"));
  EXPECT_NE(f.logText.str().find("uninstalled g1"), std::string::npos);
  f.Press("y");  // not installed any more: nothing
  EXPECT_EQ(a.Screen(), "details");
  EXPECT_EQ(a.toast.text, "");  // a press clears the toast
  f.Press("b");
  EXPECT_EQ(a.catalog.sel[TabInstalled], 0);
}

// The pictures go round in both directions: 0, 1, 2, then on to 0 and back to 2. Right does the
// same as R1.
TEST(Navigation, Screenshots) {
  Fixture f;
  App& a = f.Make();
  Game g = MakeGame(0);
  g.Screenshots = {"1", "2", "3"};
  a.openDetails(g);
  f.Press("r1");
  f.Press("r1");
  EXPECT_EQ(a.details.shot, 2);
  f.Press("right");
  EXPECT_EQ(a.details.shot, 0);
  f.Press("l1");
  EXPECT_EQ(a.details.shot, 2);
  // With a single picture, moving on ends at 0 again.
  g.Screenshots = {"1"};
  a.openDetails(g);
  f.Press("r1");
  EXPECT_EQ(a.details.shot, 0);
}

TEST(Render, HumanSizeAndCount) {
  // Zero and negative sizes count as unknown. Kilobytes are cut, not rounded: 1048575 is one byte
  // short of a megabyte and gives 1023 KB. Megabytes have one decimal, so 1572864 / 1048576 gives
  // 1.5.
  struct {
    int64_t n;
    const char* size;
  } sizes[] = {{0, "? MB"},    {-1, "? MB"},         {1, "1 B"},          {1023, "1023 B"},
               {1024, "1 KB"}, {1048575, "1023 KB"}, {1048576, "1.0 MB"}, {1572864, "1.5 MB"}};
  for (auto& c : sizes) EXPECT_EQ(humanSize(c.n), c.size) << c.n;
  // Steps of a thousand with one decimal below ten thousand, which rounds: 9999 is 9.999k and
  // shows as 10.0k. From 10000 on there is no decimal and the rest is cut, so 999999 stays 999k.
  // Millions round again: 1.26 becomes 1.3M.
  struct {
    int64_t n;
    const char* count;
  } counts[] = {{999, "999"},     {1000, "1.0k"},    {9999, "10.0k"},   {10000, "10k"},
                {999999, "999k"}, {1000000, "1.0M"}, {1260000, "1.3M"}, {-5, "-5"}};
  for (auto& c : counts) EXPECT_EQ(humanCount(c.n), c.count) << c.n;
}

TEST(Render, FooterStatusColours) {
  Fixture f;
  App& a = f.Make();
  Canvas c(&a.frame.canvas, a.fonts.get());
  // Sets a toast, lets footerStatus choose between it and the other status, draws the footer and
  // returns the colour the text came out in.
  auto statusColour = [&](ToastKind kind, const std::string& toast, const std::string& other) {
    a.setToast(kind, toast);
    auto [status, col, brief] = footerStatus(a, other);
    drawFooter(c, {}, status, col, brief);
    // The status is right-aligned at 624; find its brightest pixel's colour.
    Color best{};
    // The edges of letters are blended with the background, so a single fixed pixel would prove
    // little. The brightest one in this box at the right end of the footer lies inside a stroke
    // and has the full text colour.
    for (int y = 450; y < 470; ++y) {
      for (int x = 560; x < 624; ++x) {
        Color p = a.frame.canvas.Get(x, y);
        if (p.R + p.G + p.B > best.R + best.G + best.B) best = p;
      }
    }
    return best;
  };
  EXPECT_EQ(statusColour(ToastKind::Success, "Deleted X", "3/4"), pal::success);
  EXPECT_EQ(statusColour(ToastKind::Failure, "Delete failed: x", "3/4"), pal::danger);
  // The failure colour belongs to a failure's toast: once the toast is empty, the other status is
  // muted even though its text says "failed".
  EXPECT_EQ(statusColour(ToastKind::Failure, "", "failed 3/4"), pal::inkMuted);
  EXPECT_EQ(statusColour(ToastKind::Neutral, "Download cancelled", "3/4"), pal::inkMuted);
  // Text too wide for the footer is cut and ends in an ellipsis, whose UTF-8 form is three bytes
  // long; hence the last three bytes are compared.
  drawFooter(c, {}, std::string(200, 'w'));
  EXPECT_EQ(c.Texts.back().substr(c.Texts.back().size() - 3), "\xe2\x80\xa6");

  // With four hints a long toast keeps clear of the last one: what the hints alone draw stays.
  std::vector<hint> four = {{"A", "Details", true},
                            {"Y", "Delete"},
                            {"\xe2\x86\x90\xe2\x86\x92", "Shots"},
                            {"B", "Back"}};
  // A second picture of the same footer without a status. The canvas is pointed at it for one call
  // and then back, so both drawings use the same fonts and layout.
  Image hintsOnly(640, 480);
  c.Img = &hintsOnly;
  drawFooter(c, four, "");
  c.Img = &a.frame.canvas;
  std::string toast =
      "Delete failed: remove /mnt/SDCARD/Roms/GBA/Lantern Maze.gba: read-only file system";
  drawFooter(c, four, toast, pal::danger);
  EXPECT_NE(c.Texts.back(), toast);
  EXPECT_EQ(c.Texts.back().substr(c.Texts.back().size() - 3), "\xe2\x80\xa6");
  // Finds the rightmost column the hints reach, as the last one with a pixel that differs from the
  // background; the bottom left corner serves as the background's sample.
  int lastHintEnd = 0;
  for (int x = 0; x < 640; ++x) {
    for (int y = 445; y < 478; ++y) {
      if (!(hintsOnly.Get(x, y) == hintsOnly.Get(0, 479))) lastHintEnd = x;
    }
  }
  // Up to 16 pixels beyond the last hint the two pictures have to be equal, so a toast that starts
  // too far left shows as a differing pixel.
  for (int x = 0; x <= lastHintEnd + 16; ++x) {
    for (int y = 445; y < 478; ++y) {
      ASSERT_EQ(a.frame.canvas.Get(x, y), hintsOnly.Get(x, y))
          << "the toast reaches " << x << "," << y << ", the hints end at " << lastHintEnd;
    }
  }
}

// Runs the real loop over a queue filled beforehand and notes at each frame how much is left. That
// shows both limits: how many messages one pass may take, and that a pass draws once however many
// it took.
TEST(Loop, OnePassHandlesAtMost65EventsAndDrawsOnce) {
  Fixture f;  // no server: the error screen, where "down" changes nothing
  App& a = f.Make();
  BoundedQueue<RawEvent> raw(256);
  BoundedQueue<int> signals(2);
  for (int i = 0; i < 100; ++i) a.post(ButtonEvent{Button::Up, i % 2 == 0});

  // Stands in for the display and serves as the probe, as Present is the one place where the loop
  // hands over control between its passes.
  struct CountingPanel : Panel {
    int presents = 0;
    App* app;
    BoundedQueue<int>* sig;
    std::vector<size_t> queued;
    Error Close() override { return Error(); }
    std::pair<int, int> Size() const override { return {640, 480}; }
    Error Present(const Image&) override {
      ++presents;
      queued.push_back(app->msgs->Size());
      // Ends the run from inside the third frame; the loop takes the signal in its next pass and
      // returns 0.
      if (presents == 3) sig->Push(SIGTERM);
      return Error();
    }
  } panel;
  panel.app = &a;
  panel.sig = &signals;
  EXPECT_EQ(a.RunDevice(panel, raw, signals), 0);
  EXPECT_EQ(panel.presents, 3);
  ASSERT_EQ(panel.queued.size(), 3u);
  EXPECT_EQ(panel.queued[0], 100u);  // the first frame comes before any handling
  // A pass takes one source plus up to 64 queued records. When the first frame took longer than
  // the ticker's period, the tick is that one source and the pass empties one message fewer.
  EXPECT_TRUE(panel.queued[1] == 35 || panel.queued[1] == 36) << panel.queued[1];
  // The 35 or 36 messages left over fit within one pass, so the queue is empty at the third frame.
  EXPECT_EQ(panel.queued[2], 0u);
  EXPECT_NE(f.logText.str().find("signal terminated: exiting"), std::string::npos);
}

// A store of one game, started; its address.
std::string serveOneGame(pn::testing::TestServer& s) {
  // The route has to be there before the server starts. The address is returned so that this can
  // be called in the initialiser of LoopRig's fixture.
  s.srv().Get("/api/v1/catalog", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"store": "S", "games": [{"slug": "a", "title": "A"}]})",
                    "application/json");
  });
  s.Start();
  return s.url();
}

// What the device loop runs with, against a store of one game.
struct LoopRig {
  pn::testing::TestServer s;
  // Its initialiser starts the server, so s must be declared before f. It also makes the app go
  // before the server when the rig is destroyed.
  Fixture f{serveOneGame(s)};
  Mem panel = NewMem(640, 480, 0, XRGB8888);
  BoundedQueue<RawEvent> raw{256};
  BoundedQueue<int> signals{2};
};

TEST(Loop, RawInputReachesScreensAndFramesReachThePanel) {
  LoopRig r;
  App& a = r.f.Make();
  Mem& panel = r.panel;
  BoundedQueue<RawEvent>& raw = r.raw;
  BoundedQueue<int>& signals = r.signals;
  // RunDevice keeps the test's thread until the app quits, so the keys come from a second one. It
  // waits for the catalog's answer, then a little longer for its screen, because B opens the leave
  // dialog from the catalog.
  std::thread feeder([&] {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline && a.Pending() != 0)
      std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    raw.Push(RawEvent{kEvKey, 29, 1});  // B opens the leave dialog
    raw.Push(RawEvent{kEvKey, 29, 0});
    raw.Push(RawEvent{kEvKey, 57, 1});  // A leaves
    raw.Push(RawEvent{kEvKey, 57, 0});
  });
  int status = a.RunDevice(panel, raw, signals);
  feeder.join();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(a.Quit());
  // One byte that is not zero is enough: this checks that a frame was copied to the panel, not
  // what it shows.
  bool drawn = false;
  for (uint8_t b : panel.Buf) drawn |= b != 0;
  EXPECT_TRUE(drawn);
}

// The loop thread's voluntary context switches so far, from /proc.
long loopWakeups(pid_t tid) {
  auto st = pn::ReadFile("/proc/self/task/" + std::to_string(tid) + "/status");
  if (!st) return -1;
  // The line for nonvoluntary switches contains the same words, but the kernel prints it after
  // this one, so the first match is the right one. The label is 24 characters long, and stol skips
  // the blank behind it. Failure gives -1, which the caller checks for.
  auto at = st->find("voluntary_ctxt_switches:");
  return at == std::string::npos ? -1 : std::stol(st->substr(at + 24));
}

TEST(Loop, SleepsWhileNothingMoves) {
  LoopRig r;
  App& a = r.f.Make();
  BoundedQueue<int>& signals = r.signals;
  // Taken here because RunDevice runs on this thread; inside the watcher the call would give the
  // watcher's own id.
  pid_t loopTid = gettid();
  long before = -1, after = -1;
  std::thread watcher([&] {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline && a.Pending() != 0)
      std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(300ms);  // the catalog's frame and its pictures' answers
    before = loopWakeups(loopTid);
    // With the ticker on, 1.2 seconds at four wake-ups a second would add at least four switches,
    // so a difference of zero cannot come from too short a look. A thread that stays asleep for
    // the whole time adds none.
    std::this_thread::sleep_for(1200ms);
    after = loopWakeups(loopTid);
    signals.Push(SIGTERM);
  });
  EXPECT_EQ(a.RunDevice(r.panel, r.raw, signals), 0);
  // The watcher writes before and after, so they may be read only once it has ended.
  watcher.join();
  ASSERT_GE(before, 0);
  // A still catalog has nothing to redraw: the ticker (four wake-ups a second) stays off.
  EXPECT_EQ(after - before, 0);
}

// Goes through the sources of the first keymap: the saved file, a broken file, a forced set-up and
// the configuration.
TEST(Setup, InitialKeymapSources) {
  Fixture f;
  // The file names only "a". It is laid over a base keymap, which is why "b" still has a binding
  // below.
  WriteText(f.cfg.DataDir + "/keymap.json", R"({"a": 99})");
  App& a = f.Make();
  auto [k, e] = a.initialKeymap();
  EXPECT_FALSE(e);
  EXPECT_EQ(k["a"].Code, 99);
  EXPECT_EQ(k["b"].Code, 29);
  EXPECT_FALSE(a.needCalibration());

  Fixture broken("", "muos");
  WriteText(broken.cfg.DataDir + "/keymap.json", "{oops");
  App& b = broken.Make();
  auto [k2, e2] = b.initialKeymap();
  EXPECT_TRUE(e2);
  EXPECT_NE(e2.text().find("keymap.json: "), std::string::npos);
  EXPECT_FALSE(b.needCalibration());  // a broken file does not force the set-up
  EXPECT_EQ(k2, OnionKeymap());       // the simulator's fallback

  Fixture forced("", "onion");
  // A forced set-up skips the saved file, so the same broken text that gave an error above gives
  // none here.
  forced.cfg.Calibrate = true;
  WriteText(forced.cfg.DataDir + "/keymap.json", "{oops");
  App& c = forced.Make();
  EXPECT_FALSE(c.initialKeymap().second);  // not read at all
  EXPECT_TRUE(c.needCalibration());

  Fixture muos("", "muos");
  // A single configured binding is enough to skip the set-up in the simulator. On a device more is
  // needed, see UnusableKeymapsStartTheSetup.
  muos.cfg.keymap["a"] = Binding{"key", 5};
  EXPECT_FALSE(muos.Make().needCalibration());
}

TEST(Setup, CalibrationSavesTheLearnedKeymap) {
  Fixture f("", "muos");
  f.cfg.keymap["a"] = Binding{"key", 57};
  f.cfg.Calibrate = true;  // a configured keymap alone would skip the set-up
  App& a = f.Make();
  a.Start();
  ASSERT_EQ(a.Screen(), "calibrate");
  a.Frame();
  EXPECT_NE(std::find(a.frame.texts.begin(), a.frame.texts.end(), "Step 1 of 12"),
            a.frame.texts.end());
  EXPECT_NE(std::find(a.frame.texts.begin(), a.frame.texts.end(), "Press UP"), a.frame.texts.end());
  // Codes count up from 300, one for each step, so the saved file tells which step took which
  // code: "up" comes first and gets 300. The step for "a" gets one as well, but the configured 57
  // is what is saved.
  uint16_t code = 300;
  for (size_t i = 0; i < CalibrationOrder.size(); ++i, ++code) {
    a.Handle(RawEvent{kEvKey, code, 1});
    a.Handle(RawEvent{kEvKey, code, 0});
  }
  EXPECT_EQ(a.Screen(), "error");  // no server: the catalog step fails
  auto saved = LoadKeymap(f.cfg.DataDir + "/keymap.json");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->size(), 12u);
  EXPECT_EQ(saved->at("a").Code, 57);  // the configuration wins
  EXPECT_EQ(saved->at("up").Code, 300);
  EXPECT_NE(f.logText.str().find("keymap saved to " + f.cfg.DataDir + "/keymap.json (skipped: [])"),
            std::string::npos);
  EXPECT_EQ(a.keymap.count("menu"), 0u);
}

// The set-up screen is drawn again when what it shows changes, not at every tick.
TEST(Setup, CalibrationRedrawsOnlyForChanges) {
  Fixture f("", "muos");
  App& a = f.Make();
  // The app's clock is replaced by this variable, so time passes only when the test moves it and
  // the number of frames does not depend on the machine.
  Instant t0 = Clock::now();
  a.now = [&] { return t0; };
  a.Start();
  ASSERT_EQ(a.Screen(), "calibrate");
  // Frame returns null when there is nothing new to draw. Taking the first picture here leaves the
  // eight ticks, two seconds in all, with nothing to show.
  ASSERT_NE(a.Frame(), nullptr);
  for (int i = 0; i < 8; ++i) {
    t0 += 250ms;
    a.Handle(msgTick{});
  }
  EXPECT_EQ(a.Frame(), nullptr);
  uint16_t code = 300;
  for (int i = 0; i < 6; ++i, ++code) {  // the required buttons; the optional ones count down
    a.Handle(RawEvent{kEvKey, code, 1});
    a.Handle(RawEvent{kEvKey, code, 0});
  }
  // Takes the frame that the key presses made due, so that the count below starts clean.
  ASSERT_NE(a.Frame(), nullptr);
  int frames = 0;
  // Twelve ticks of 250 ms are three seconds. The countdown shows whole seconds, so three of the
  // twelve ticks change the picture.
  for (int i = 0; i < 12; ++i) {  // three seconds of the countdown
    t0 += 250ms;
    a.Handle(msgTick{});
    if (a.Frame()) ++frames;
  }
  EXPECT_EQ(frames, 3);
}

// The loading screen is drawn again when its lit dot moves (every 250 ms), not at every tick.
TEST(Loop, LoadingRedrawsWhenItsDotMoves) {
  Fixture f;
  App& a = f.Make();
  // Starting from zero, the steps fall on 250, 500, 750 and 1000 ms, which makes four frames out
  // of twenty ticks.
  Instant t0{};
  a.now = [&] { return t0; };
  // Set directly, so no catalog job runs that could change the screen in between.
  a.screen = ScreenId::Loading;
  ASSERT_NE(a.Frame(), nullptr);
  int frames = 0;
  for (int i = 0; i < 20; ++i) {  // one second of 50 ms ticks
    t0 += 50ms;
    a.Handle(msgTick{});
    if (a.Frame()) ++frames;
  }
  EXPECT_EQ(frames, 4);
}

TEST(Setup, AbandonedCalibrationQuits) {
  Fixture f("", "muos");
  App& a = f.Make();
  Instant t0 = Clock::now();
  a.now = [&] { return t0; };
  a.Start();
  // Just past the limit of 30 seconds; the time is checked when a tick is handled, so one tick is
  // enough.
  t0 += 31s;
  a.Handle(msgTick{});
  EXPECT_TRUE(a.Quit());
  EXPECT_NE(f.logText.str().find("calibration: no input for 30s, exiting"), std::string::npos);
}

// A delete pressed while an install commits (the ledger's lock held through the card's
// flushes): the press and the next frame return at once, and the delete is done after the
// commit.
std::atomic<int> g_commit{0};  // 1: held at the record, 2: let go, 3: went on after 5 s
// Called at the named steps of a change on the card and holds the install at one of them. It waits
// at most 500 times 10 ms, so a test that fails to let go still ends.
void HoldCommit(const char* step) {
  if (std::string(step) != "install recorded") return;
  g_commit = 1;
  for (int i = 0; i < 500 && g_commit == 1; ++i) std::this_thread::sleep_for(10ms);
  int held = 1;
  // Moves 1 to 3 only if nobody changed it. A test that still reads 1 therefore knows the commit
  // is being held at that moment, and a 2 set by the test is not overwritten.
  g_commit.compare_exchange_strong(held, 3);
}

TEST(Download, ADeleteNeverWaitsForACommit) {
  pn::testing::TestServer s;
  const std::string rom(1000, 'r');
  s.srv().Get("/api/v1/games/g0/rom", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(rom, "application/octet-stream");
  });
  s.Start();
  Fixture f(s.url());
  App& a = f.Make();
  Game g0 = MakeGame(0), g1 = MakeGame(1);
  g0.Release.SHA256 = pn::Sha256Hex(rom);
  g0.Release.Size = static_cast<int64_t>(rom.size());
  a.SetCatalog(Catalog{"S", {}, {g0, g1}});
  WriteText(a.inst->PartPath(g1), "ROM");
  ASSERT_FALSE(a.inst->Commit(g1, a.inst->PartPath(g1), ""));

  g_commit = 0;
  // Set only after g1 is in place, so the hold concerns the install of g0 alone.
  CardStepHook = HoldCommit;
  a.openDetails(g0);
  f.Press("a");
  // The download and its commit run in the background; this waits up to ten seconds for the commit
  // to reach the hook.
  for (int i = 0; i < 1000 && g_commit == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(g_commit, 1) << "the install never reached its commit";
  // The dialog is put up directly, naming g1 for the delete while the install of g0 is still going
  // on.
  a.confirm = confirmState{confirmDelete, "", "", "", "", "g1"};
  f.Press("a");
  a.Frame();
  // Had the press or the frame waited for the ledger's lock, it would have come back only after
  // the hook's five seconds, with 3 here.
  EXPECT_EQ(g_commit, 1) << "the press or the frame waited for the commit to be let go";
  g_commit = 2;
  f.Drain();
  // The hook is global and would hold the installs of later tests as well.
  CardStepHook = nullptr;
  EXPECT_EQ(a.toast.text, "Deleted Game B");
  EXPECT_EQ(a.inst->Status(g1), NotInstalled);
  EXPECT_EQ(a.inst->Status(g0), Installed);
}

TEST(Download, InstallCancelAndShutdown) {
  pn::testing::TestServer s;
  std::string rom(300000, 'r');
  // Atomic because the server's threads read them while the test sets them.
  std::atomic<bool> slow{false}, stop{false};
  s.srv().Get("/api/v1/games/g0/rom", [&](const httplib::Request&, httplib::Response& res) {
    if (!slow) return res.set_content(rom, "application/octet-stream");
    res.set_chunked_content_provider("application/octet-stream",
                                     [&](size_t off, httplib::DataSink& sink) {
                                       // The slow answer sends 1000 bytes at offset 0. The next
                                       // call, at offset 1000, holds the transfer open for up to
                                       // three seconds or until stop, then breaks it off. The
                                       // download thus stays unfinished for as long as the test
                                       // needs.
                                       if (off == 0) return sink.write(rom.data(), 1000);
                                       for (int i = 0; i < 300 && !stop; ++i)
                                         std::this_thread::sleep_for(10ms);
                                       return false;
                                     });
  });
  s.Start();
  Fixture f(s.url());
  App& a = f.Make();
  Game g = MakeGame(0);
  g.Release.Version = "v3.1";
  a.SetCatalog(Catalog{"S", {}, {g}});
  a.openDetails(g);
  f.Press("a");
  EXPECT_EQ(a.Screen(), "download");
  // from keeps the game's state before the install: not installed the first time, installed when X
  // fetches it again below.
  EXPECT_EQ(a.install.dl->from, NotInstalled);
  EXPECT_NE(f.logText.str().find("installing g0 v3.1\n"), std::string::npos) << f.logText.str();
  f.Drain();
  EXPECT_EQ(a.Screen(), "done");
  EXPECT_EQ(a.install.doneMsg, "Installed!");
  EXPECT_EQ(a.inst->Status(g), Installed);
  f.Press("b");
  EXPECT_EQ(a.Screen(), "details");

  slow = true;
  f.Press("x");
  EXPECT_EQ(a.install.dl->from, Installed);
  // Gives the transfer time to begin, so that B cancels a running download.
  std::this_thread::sleep_for(100ms);
  f.Press("b");
  EXPECT_EQ(a.Screen(), "download");  // until the job reports back
  f.Drain();
  EXPECT_EQ(a.Screen(), "details");
  EXPECT_EQ(a.toast.text, "Download cancelled");
  // A cancelled download leaves no part file, and the copy installed before is not touched by it.
  EXPECT_FALSE(pn::testing::Exists(a.inst->PartPath(g)));

  f.Press("a");
  std::this_thread::sleep_for(100ms);
  auto start = std::chrono::steady_clock::now();
  a.Shutdown();
  // The limit is below the three seconds for which the slow handler may hold its answer, so a
  // shutdown that waited for the transfer to end by itself would show here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(a.install.dl);
  EXPECT_EQ(a.Pending(), 0);
  // Lets a handler that is still waiting return at once, instead of holding up the end of the
  // test.
  stop = true;
}

}  // namespace
}  // namespace pn

namespace pn {
namespace {

// Installs that fail on the card say so, with hints about the card, not the network.
TEST(Download, CardProblemsAreToldAsSuch) {
  pn::testing::TestServer s;
  s.srv().Get("/api/v1/games/g0/rom", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ROM", "application/octet-stream");
  });
  s.Start();
  // setup runs before the app is made, as it changes the configuration or the data folder. In the
  // second case a folder stands under the name of the ledger's temporary file, so saving fails
  // whatever rights the test runs with.
  struct Case {
    const char* name;
    std::function<void(Fixture&)> setup;
    std::string msg, hint;
  } cases[] = {
      {"no ROM folder", [](Fixture& f) { f.cfg.RomsDir = ""; },
       "no ROM folder configured (set \"roms_dir\" in playnook.json)",
       "Edit playnook.json next to the app"},
      {"ledger cannot be saved",
       [](Fixture& f) { std::filesystem::create_directories(f.dir / "data/installed.json.tmp"); },
       "record the install", "Is the SD card full or write-protected?"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(s.url());
    c.setup(f);
    App& a = f.Make();
    Game g = MakeGame(0);
    a.SetCatalog(Catalog{"S", {}, {g}});
    a.openDetails(g);
    f.Press("a");
    f.Drain();
    ASSERT_EQ(a.Screen(), "error");
    EXPECT_EQ(a.err->title, "Install failed");
    EXPECT_NE(a.err->msg.find(c.msg), std::string::npos) << a.err->msg;
    EXPECT_EQ(a.err->hints[0], c.hint);
    EXPECT_EQ(a.inst->Status(g), NotInstalled);
    // With an empty ROM folder, a path built from it could end up relative to the working folder
    // or at an unexpected place, so both are looked at.
    EXPECT_FALSE(pn::testing::Exists(f.dir / "Game A.gba"));  // nothing in the working folder
    EXPECT_FALSE(pn::testing::Exists("Game A.gba"));
  }
}

}  // namespace
}  // namespace pn

namespace pn {
namespace {

// On muos a keymap that cannot move and leave counts as none: the set-up runs, and the log says
// why. Bad bindings are left out, the good ones kept.
TEST(Setup, UnusableKeymapsStartTheSetup) {
  // Up, down, A and B are the bindings a device cannot do without. A code of 0 does not count as
  // one, and a configuration with "a" alone still lacks the other three. In the last case only "x"
  // is bad: it is dropped and logged, and the set-up stays away.
  struct Case {
    std::string file;  // keymap.json
    Keymap configured;
    bool setup;
    std::string logged;
  } cases[] = {
      {"{}",
       {},
       true,
       "keymap: no usable binding for [up down a b] (starting the controller set-up)"},
      {"not json", {}, true, "no usable binding for [up down a b]"},
      {R"({"a": 30, "b": 0})", {}, true, "no usable binding for [up down b]"},
      {"", Keymap{{{"a", Binding{"key", 30}}}}, true, "no usable binding for [up down b]"},
      {R"({"up": 103, "down": 108, "a": 30, "b": 48, "x": "oops"})",
       {},
       false,
       "binding \"x\": json: cannot unmarshal string into a binding (left out)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    Fixture f("", "muos");
    // The simulator falls back to a built-in keymap and would not ask for the set-up, so these
    // cases run as on a device.
    f.cfg.Sim = false;
    f.cfg.keymap = c.configured;
    // An empty text stands for no saved file at all; only the configuration counts then.
    if (!c.file.empty()) pn::testing::WriteText(f.cfg.DataDir + "/keymap.json", c.file);
    App& a = f.Make();
    a.Start();
    EXPECT_EQ(a.Screen() == "calibrate", c.setup) << a.Screen();
    EXPECT_NE(f.logText.str().find(c.logged), std::string::npos) << f.logText.str();
    if (!c.setup) {
      EXPECT_EQ(a.keymap.at("a"), (Binding{"key", 30}));
    }
  }
}

}  // namespace
}  // namespace pn

namespace pn {
namespace {

// The fault to inject, shared by InjectFault, which sets it, and FailNth, which is called for the
// card's operations. There is one set, so only one fault can be active at a time.
int g_failAt = 0, g_seen = 0, g_err = 0;
std::string g_op, g_suffix;
// Returns the errno an operation should fail with, or 0 to let it go on. It counts only calls with
// the right operation and end of path, and fails just the nth: with "fsync", "installed.json.tmp"
// and 2, the first sync of the ledger passes, the second fails and later ones pass again. The size
// check comes first because the subtraction would wrap on a shorter path.
int FailNth(const char* op, const std::string& path) {
  bool match = op == g_op && path.size() >= g_suffix.size() &&
               path.compare(path.size() - g_suffix.size(), g_suffix.size(), g_suffix) == 0;
  return match && ++g_seen == g_failAt ? g_err : 0;
}
// Injects one fault for the length of a scope. The hook is set last, when the values it reads are
// complete, and cleared in the destructor, so it goes even when an ASSERT leaves the test early.
// The scope has to include Drain, as the card is written by a job.
struct InjectFault {
  InjectFault(const char* op, const char* suffix, int nth, int err) {
    g_op = op;
    g_suffix = suffix;
    g_failAt = nth;
    g_err = err;
    g_seen = 0;
    CardFaultHook = FailNth;
  }
  ~InjectFault() { CardFaultHook = nullptr; }
};

// When a later step of a change fails on the card, the screen says what is true: installed (or
// deleted) with its record repaired later, or not done at all, with the cause still readable.
TEST(Download, CardFailuresAreToldAsTheyAre) {
  pn::testing::TestServer s;
  s.srv().Get("/api/v1/games/g0/rom", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ROM", "application/octet-stream");
  });
  s.Start();
  Fixture f(s.url());
  App& a = f.Make();
  Game g = MakeGame(0);
  a.SetCatalog(Catalog{"S", {}, {g}});
  a.openDetails(g);
  {
    // An install saves the ledger twice, before and after the ROM is put in place. With the second
    // save failing, the game is really there, so the screen says installed and adds a note about
    // the record.
    InjectFault fault("fsync", "installed.json.tmp", 2, ENOSPC);  // the final record
    f.Press("a");
    f.Drain();
  }
  ASSERT_EQ(a.Screen(), "done");
  EXPECT_EQ(a.install.doneMsg, "Installed!");
  EXPECT_EQ(a.install.doneNote,
            "Its record is repaired at the next start: no space left on device");
  EXPECT_EQ(a.inst->Status(g), Installed);
  EXPECT_NE(f.logText.str().find("installed g0\n"), std::string::npos);
  EXPECT_NE(f.logText.str().find("install g0: installed, but its record was not saved"),
            std::string::npos)
      << f.logText.str();
  // Leaves the done screen before the next step.
  f.Press("a");

  {
    // Here the ROM itself cannot be removed, so nothing has been done: the game remains installed,
    // and the toast's brief form drops the path but keeps the cause.
    InjectFault fault("unlink", "Game A.gba", 1, EROFS);
    a.confirm = confirmState{confirmDelete, "", "", "", "", "g0"};
    f.Press("a");
    f.Drain();
  }
  std::string rom = f.cfg.RomsDir + "/Game A.gba";
  EXPECT_EQ(a.toast.text, "Delete failed: remove " + rom + ": read-only file system");
  EXPECT_EQ(a.toast.brief, "Delete failed: read-only file system");
  EXPECT_EQ(a.inst->Status(g), Installed);

  {
    // The counter starts again for each fault. The second save of a delete comes after the ROM is
    // gone, so the game counts as not installed although its record could not be saved.
    InjectFault fault("fsync", "installed.json.tmp", 2, EIO);  // the record after the delete
    a.confirm = confirmState{confirmDelete, "", "", "", "", "g0"};
    f.Press("a");
    f.Drain();
  }
  EXPECT_EQ(a.toast.text, "Deleted Game A (its record is repaired at the next start)");
  EXPECT_EQ(a.inst->Status(g), NotInstalled);
  EXPECT_FALSE(pn::testing::Exists(rom));
}

// A toast too wide for the footer shows its brief form: the cause, not the start of a path.
TEST(Render, FooterStatusGivesWayToItsBriefForm) {
  Fixture f;
  App& a = f.Make();
  Canvas c(&a.frame.canvas, a.fonts.get());
  std::string full =
      "Delete failed: remove /mnt/SDCARD/Roms/GBA/A Rather Long Game Name.gba: "
      "read-only file system";
  std::string brief = "Delete failed: remove A Rather Long Game Name.gba: read-only file system";
  // Returns a copy of the picture, since the next call draws on the same canvas.
  auto draw = [&](const std::string& status, const std::string& alt) {
    drawFooter(c, {{"A", "Details", true}}, status, pal::danger, alt);
    Image shot = a.frame.canvas;
    return shot;
  };
  Image withBrief = draw(full, brief);
  // Equal pixels to a footer given the brief text alone show that the long text was replaced as a
  // whole. Without a brief form the long one is cut, which looks different.
  EXPECT_TRUE(withBrief.Pix == draw(brief, "").Pix);
  EXPECT_FALSE(withBrief.Pix == draw(full, "").Pix);
  EXPECT_TRUE(draw("Deleted", "x").Pix == draw("Deleted", "").Pix);  // fits: as it is
}

// A ledger that cannot be read does not keep the program from starting: its own screen says
// what to check, A browses the store, B leaves.
TEST(App, UnreadableLedgerHasItsOwnScreen) {
  Fixture f;
  // A folder under the ledger's name makes reading it fail for certain, with a cause that can be
  // checked.
  std::filesystem::create_directories(f.dir / "data/installed.json");
  App& a = f.Make();
  a.Start();
  ASSERT_EQ(a.Screen(), "error");
  EXPECT_EQ(a.err->title, "Can't read the install records");
  EXPECT_NE(a.err->msg.find("is a directory"), std::string::npos) << a.err->msg;
  EXPECT_EQ(a.err->hints[0], "Check installed.json in the data folder");
  EXPECT_NE(f.logText.str().find("installed.json: read "), std::string::npos);
  f.Press("a");
  EXPECT_EQ(a.err->title, "Not configured");  // the next step of the start: the catalog
  // Going on must not remove or replace the records that could not be read.
  EXPECT_TRUE(std::filesystem::is_directory(f.dir / "data/installed.json"));
  Fixture g;
  std::filesystem::create_directories(g.dir / "data/installed.json");
  g.Make().Start();
  g.Press("b");
  EXPECT_TRUE(g.app->Quit());
}

// A catalog game whose ROM is already on the card, byte for byte, is recorded once the catalog
// arrives.
TEST(App, GamesOnTheCardAreRecognised) {
  pn::testing::TestServer s;
  // The first hash belongs to the bytes written to the card below, the second does not. Both files
  // have the release's name, so only the content can make the difference.
  std::string catalog = R"({"store": "S", "games": [
      {"slug": "g0", "title": "Game A", "release": {"version": "1", "filename": "Game A.gba",
       "sha256": ")" + Sha256Hex("ROM") +
                        R"("}},
      {"slug": "g1", "title": "Game B", "release": {"version": "1", "filename": "Game B.gba",
       "sha256": ")" + Sha256Hex("OTHER") +
                        R"("}}]})";
  s.srv().Get("/api/v1/catalog", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(catalog, "application/json");
  });
  s.Start();
  Fixture f(s.url());
  App& a = f.Make();
  WriteText(f.cfg.RomsDir + "/Game A.gba", "ROM");
  WriteText(f.cfg.RomsDir + "/Game B.gba", "NOT THE RELEASE");
  // The files are on the card by now, since the comparison is made when the catalog arrives.
  a.loadCatalog();
  f.Drain();
  ASSERT_EQ(a.Screen(), "catalog");
  EXPECT_EQ(a.inst->Status(*a.catalog.BySlug("g0")), Installed);
  EXPECT_EQ(a.inst->Status(*a.catalog.BySlug("g1")), NotInstalled);
  EXPECT_NE(f.logText.str().find("g0 is on the card: recorded as installed\n"), std::string::npos)
      << f.logText.str();
  EXPECT_EQ(f.logText.str().find("g1 is on the card"), std::string::npos);
}

}  // namespace
}  // namespace pn

namespace pn {
namespace {

// A release that does not fit on the card is never fetched: its install ends on the error with
// both figures, and update all skips it and says so.
TEST(Install, NoDownloadWithoutRoomForIt) {
  const std::string smallRom = "SMALL ROM v2";
  // Counts the requests for the large ROM. It has to stay 0, as the refusal must come before any
  // download.
  std::atomic<int> bigAsked{0};
  pn::testing::TestServer s;
  s.srv().Get("/api/v1/catalog", [&](const httplib::Request&, httplib::Response& res) {
    // The large game is 100 MB (104857600 bytes), the small one 12 bytes, the length of its text.
    res.set_content(R"({"store": "Shelf", "games": [
        {"slug": "big", "title": "Big Quest", "release": {"version": "2", "size": 104857600}},
        {"slug": "small", "title": "Small Quest", "release": {"version": "2", "size": 12,
         "sha256": ")" + Sha256Hex(smallRom) +
                        R"("}}]})",
                    "application/json");
  });
  s.srv().Get("/api/v1/games/big/rom", [&](const httplib::Request&, httplib::Response& res) {
    ++bigAsked;
    res.set_content("BIG", "application/octet-stream");
  });
  s.srv().Get("/api/v1/games/small/rom", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(smallRom, "application/octet-stream");
  });
  s.Start();
  Fixture f(s.url());
  App& a = f.Make();
  // Reports 50 MB free whatever the test machine has, which is too little for the large game and
  // plenty for the small one.
  a.inst->FreeSpaceOf = [](const std::string&) -> Result<int64_t> { return int64_t{50} << 20; };
  // Puts version 1 of both in place, so that the catalog's version 2 makes both of them updates.
  for (const char* slug : {"big", "small"}) {
    Game v1;
    v1.Slug = slug;
    v1.Title = slug;
    v1.Release.Version = "1";
    WriteText(a.inst->PartPath(v1), std::string("OLD ") + slug);
    ASSERT_FALSE(a.inst->Commit(v1, a.inst->PartPath(v1), ""));
  }
  const std::string bigOld = a.cfg.RomsDir + "/" + a.inst->Get("big")->Filename;
  a.Start();
  f.Drain();
  ASSERT_EQ(a.Screen(), "catalog");

  // Start offers to update all games, and A in the dialog agrees.
  f.Press("start");
  ASSERT_EQ(a.Screen(), "confirm");
  f.Press("a");
  f.Drain();
  EXPECT_EQ(a.toast.text, "1 updated, 1 skipped: no space");
  EXPECT_EQ(a.inst->Get("small")->Version, "2");
  EXPECT_EQ(a.inst->Get("big")->Version, "1");
  EXPECT_EQ(pn::testing::ReadText(bigOld), "OLD big") << "nothing lost";

  a.openDetails(*a.catalog.BySlug("big"));
  a.startInstall(*a.catalog.BySlug("big"));
  f.Drain();
  ASSERT_EQ(a.Screen(), "error");
  EXPECT_EQ(a.err->title, "Install failed");
  // The need is more than the release's 100 MB: 2 MB are kept on top, which gives the 102.0 in the
  // message.
  EXPECT_EQ(a.err->msg, "Not enough space on the SD card: Big Quest needs 102.0 MB, 50.0 MB free");
  EXPECT_EQ(a.err->hints[0], "Is the SD card full or write-protected?");
  EXPECT_EQ(bigAsked.load(), 0);
  EXPECT_FALSE(pn::testing::Exists(a.inst->PartPath(*a.catalog.BySlug("big"))));

  // When the room cannot be told, the install goes ahead and the card's writes speak for it.
  a.inst->FreeSpaceOf = [](const std::string&) -> Result<int64_t> { return Fail(Error("no")); };
  // An unknown amount of free space is no reason to refuse, so the check reports no error here.
  EXPECT_FALSE(a.inst->CheckSpace(*a.catalog.BySlug("big")));
}

// A ROM put on the card by hand after the catalog arrived, with the release's bytes under the
// name it would get, is recorded instead of downloaded; other bytes under that name are kept and
// the download gets a name of its own.
TEST(Install, AlreadyOnTheCardIsRecordedNotDownloaded) {
  const std::string rom = "THE RELEASE";
  std::atomic<int> asked{0};
  pn::testing::TestServer s;
  s.srv().Get("/api/v1/catalog", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"store": "Shelf", "games": [{"slug": "moss", "title": "Moss Knight",
        "release": {"version": "1", "size": 11, "sha256": ")" +
                        Sha256Hex(rom) + R"("}}]})",
                    "application/json");
  });
  s.srv().Get("/api/v1/games/moss/rom", [&](const httplib::Request&, httplib::Response& res) {
    ++asked;
    res.set_content(rom, "application/octet-stream");
  });
  s.Start();
  for (bool same : {true, false}) {
    SCOPED_TRACE(same ? "the release's bytes" : "other bytes");
    Fixture f(s.url());
    App& a = f.Make();
    a.Start();
    f.Drain();
    ASSERT_EQ(a.Screen(), "catalog");
    // The counter is shared by both rounds and has to start at 0 in each.
    asked = 0;
    // Written only now, because a match present when the catalog arrived would have been recorded
    // then. The other text is 11 bytes long like the release, so the size cannot tell them apart
    // and the bytes have to be compared.
    WriteText(a.cfg.RomsDir + "/Moss Knight.gba", same ? rom : "MY OWN HACK");
    Game g = *a.catalog.BySlug("moss");
    a.openDetails(g);
    a.startInstall(g);
    f.Drain();
    ASSERT_EQ(a.Screen(), "done");
    EXPECT_EQ(a.install.doneMsg, same ? "Already on the card" : "Installed!");
    EXPECT_EQ(asked.load(), same ? 0 : 1);
    // The name is taken by a file of the user's, so the slug is added to the new one and both
    // remain.
    EXPECT_EQ(a.inst->Get("moss")->Filename, same ? "Moss Knight.gba" : "Moss Knight (moss).gba");
    EXPECT_EQ(pn::testing::ReadText(a.cfg.RomsDir + "/Moss Knight.gba"),
              same ? rom : "MY OWN HACK");
  }
}

// The device stays awake while a download runs, and not after it ends or is cancelled.
TEST(Install, StaysAwakeWhileDownloading) {
  const std::string rom = "ROM BYTES";
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  pn::testing::TestServer s;
  s.srv().Get("/api/v1/catalog", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"games": [{"slug": "m", "title": "M", "release": {"version": "1",
        "size": 9, "sha256": ")" +
                        Sha256Hex(rom) + R"("}}]})",
                    "application/json");
  });
  s.srv().Get("/api/v1/games/m/rom", [&](const httplib::Request&, httplib::Response& res) {
    // Holds the answer back until the test releases it, so the download is certainly still running
    // when the mark is looked for. The limit of ten seconds keeps a failed test from hanging.
    std::unique_lock<std::mutex> lk(mu);
    cv.wait_for(lk, 10s, [&] { return release; });
    res.set_content(rom, "application/octet-stream");
  });
  s.Start();
  Fixture f(s.url());
  // The mark is written below the firmware's root, which is moved into the temporary folder; its
  // tmp folder has to exist first.
  f.cfg.FirmwareRoot = f.dir / "fw";
  std::filesystem::create_directories(f.dir / "fw/tmp");
  const std::string awake = f.dir / "fw/tmp/stay_awake";
  App& a = f.Make();
  a.Start();
  f.Drain();
  Game g = *a.catalog.BySlug("m");
  // The cancelled round must come first: release stays true once set, and from then on the server
  // answers at once, leaving nothing to cancel.
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "finished");
    a.openDetails(g);
    a.startInstall(g);
    a.Handle(msgTick{});
    EXPECT_TRUE(pn::testing::Exists(awake));
    if (cancel) {
      f.Press("b");
    } else {
      std::lock_guard<std::mutex> lk(mu);
      release = true;
      // Wakes all waiting handlers, as the one from the cancelled round may still be there besides
      // the current one.
      cv.notify_all();
    }
    f.Drain();
    EXPECT_EQ(a.Screen(), cancel ? "details" : "done");
    EXPECT_FALSE(pn::testing::Exists(awake));
  }
}

}  // namespace
}  // namespace pn
