// Keeping the device awake while downloads run: the firmware's files, set and put back.
#include "app/awake.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testutil.h"

namespace pn {
namespace {

using pn::testing::Exists;
using pn::testing::ReadText;
using pn::testing::TempDir;
using pn::testing::WriteText;

TEST(StayAwake, SetsWhatEachFirmwareWatchesAndPutsItBack) {
  std::ostringstream out;
  Logger log(out);
  {  // onion: the file is made, and removed only when it was made here
    TempDir d;
    std::filesystem::create_directories(d / "tmp");
    StayAwake w(ProfileFor("onion"), d.path(), &log);
    w.Set(true);
    EXPECT_TRUE(Exists(d / "tmp/stay_awake"));
    w.Set(false);
    EXPECT_FALSE(Exists(d / "tmp/stay_awake"));
    WriteText(d / "tmp/stay_awake", "");
    w.Set(true);
    w.Set(false);
    EXPECT_TRUE(Exists(d / "tmp/stay_awake")) << "another program's file stays";
  }
  {  // muOS: the variable is set to 1 and its value put back, also when the object goes
    TempDir d;
    WriteText(d / "run/muos/system/idle_inhibit", "0\n");
    {
      StayAwake w(ProfileFor("muos"), d.path(), &log);
      w.Set(true);
      EXPECT_EQ(ReadText(d / "run/muos/system/idle_inhibit"), "1\n");
    }
    EXPECT_EQ(ReadText(d / "run/muos/system/idle_inhibit"), "0\n");
  }
  // Where the folder or the variable does not exist, nothing is made; a firmware without a way
  // is left alone.
  for (const char* platform : {"onion", "muos", "other"}) {
    TempDir d;
    StayAwake w(ProfileFor(platform), d.path(), &log);
    w.Set(true);
    w.Set(false);
    EXPECT_TRUE(std::filesystem::is_empty(d.path())) << platform;
  }
}

}  // namespace
}  // namespace pn
