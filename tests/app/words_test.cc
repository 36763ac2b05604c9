#include <gtest/gtest.h>

#include <string>

#include "app/tabs.h"
#include "app/views.h"
#include "words/words.h"

namespace pn {
namespace {

TEST(Words, EveryIdHasAnEnglishText) {
  for (size_t i = 0; i < kWordCount; ++i) {
    auto id = static_cast<Word>(i);
    EXPECT_NE(std::string(Text(id)), "") << i;
    if (HasPlural(id)) {
      EXPECT_NE(std::string(Text(id, 2)), "") << i;
    }
  }
}

TEST(Words, CountsAndArgumentsGiveTheScreensTexts) {
  struct {
    std::string got, want;
  } cases[] = {
      {SayCount(Word::kLeaveBodyRunning, 1, 1),
       "1 download will be cancelled. Your games stay on the SD card."},
      {SayCount(Word::kLeaveBodyRunning, 2, 2),
       "2 downloads will be cancelled. Your games stay on the SD card."},
      {SayCount(Word::kUpdateAllTitle, 0, 0), "Update 0 games?"},
      {SayCount(Word::kUpdateAllTitle, 1, 1), "Update 1 game?"},
      {SayCount(Word::kUpdateAllTitle, 2, 2), "Update 2 games?"},
      {SayCount(Word::kDownloadsCount, 0, "0"), "0 downloads"},
      {SayCount(Word::kDownloadsCount, 1, "1"), "1 download"},
      {SayCount(Word::kDownloadsCount, 12000, "12k"), "12k downloads"},
      // A text without plural forms is the same for every count.
      {SayCount(Word::kQueued, 1, 1), "1 queued"},
      {SayCount(Word::kQueued, 2, 2), "2 queued"},
      {Say(Word::kConnectionLost, "\xc2\xb7", 5, 2, 3),
       "Connection lost \xc2\xb7 retrying in 5 s (2 of 3)"},
      {Say(Word::kMonthYear, Text(kMonthNames[11]), 987), "Dec 0987"},
      {Say(Word::kInstallFailedFor, "Night Train"), "Install failed: Night Train"},
      {Say(Word::kSearchIn, Text(kTabLabels[TabInstalled])), "Search in Installed"},
      {Say(Word::kUpdateAvailableHave, "1.0", "1.1"),
       "Update available: you have v1.0, the store has v1.1."},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace pn
