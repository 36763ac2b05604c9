// What handling each kind of message does to the count of pending jobs.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "apptest.h"

namespace pn {
namespace {

using pn::testing::AppFixture;

// A job's result ends its job once: one not counted leaves the loop waiting for ever, one counted
// twice (or progress counted) lets it think the work is done while a job still runs.
TEST(Messages, AJobsResultEndsItsJobOnceAndNothingElseDoes) {
  struct Case {
    std::string name;
    Message m;
    int64_t ended;  // jobs the message ends
  };
  const std::vector<Case> cases = {
      {"catalog", msgCatalog{.err = Error("refused")}, 1},
      {"image", msgImage{.ref = "box/a.png", .err = Error("gone")}, 1},
      {"download done", msgDownloadDone{.slug = "a", .err = Error("refused")}, 1},
      {"scaled", msgScaled{.ref = "box/a.png", .w = 10, .h = 10}, 1},
      {"adopted", msgAdopted{.slugs = {}, .err = Error("card")}, 1},
      {"deleted", msgDeleted{.slug = "a", .err = Error("card")}, 1},
      {"app index", msgAppIndex{}, 1},
      {"app installed", msgAppInstalled{.version = "0.2.0", .err = Error("card")}, 1},
      {"partials", msgPartials{.found = {}, .removed = true}, 1},
      {"done", msgDone{}, 1},
      {"searched", msgSearched{.listing = {}, .gen = 1, .installGen = 0, .idx = nullptr}, 1},
      {"progress", msgProgress{.done = 1, .total = 2}, 0},
      {"app progress", msgAppProgress{.done = 1, .total = 2}, 0},
      {"tick", msgTick{}, 0},
      {"raw event", RawEvent{}, 0},
      {"button", ButtonEvent{Button::Down, true}, 0},
      {"nothing", std::monostate{}, 0},
  };
  std::set<size_t> kinds;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kinds.insert(c.m.index());
    AppFixture f;  // no server, not started: nothing of its own pending
    App& a = f.Make();
    ASSERT_EQ(a.Pending(), 0);
    a.Handle(c.m);
    EXPECT_EQ(a.Pending(), -c.ended);
  }
  // A new kind of message gets a row here.
  EXPECT_EQ(kinds.size(), std::variant_size_v<Message>);
}

}  // namespace
}  // namespace pn
