/*
 * Checks the path from device files to the event queue: splitting bytes into records, finding the
 * devices, and the readers that push key and axis events while the test pops them. Plain files and
 * a FIFO under a temporary root stand in for devices. The readers run alongside the test, so it
 * waits with deadlines instead of expecting events at once.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include <cstring>
#include <fstream>

#include "input/evdev.h"
#include "testutil.h"

namespace pn {
namespace {

// The bytes of one event in this platform's own layout, so the size of a record follows the build;
// the timestamp stays zero.
std::string Record(uint16_t type, uint16_t code, int32_t value) {
  input_event ev{};
  ev.type = type;
  ev.code = code;
  ev.value = value;
  return std::string(reinterpret_cast<const char*>(&ev), sizeof ev);
}

TEST(Evdev, ParseEvents) {
  // Two records of 16 bytes and half of a third. Within a record the type is at offset 8, the code
  // at 10 and the value at 12, so the second record has them at 24, 26 and 28.
  std::string buf(40, '\0');
  int32_t v = -7;
  buf[8] = 1, buf[10] = 57, buf[24] = 3, buf[26] = 2;
  std::memcpy(&buf[28], &v, 4);
  auto evs = ParseEvents(buf, 16);
  ASSERT_EQ(evs.size(), 2u);  // the last 8 bytes are a partial record
  EXPECT_EQ(evs[0].Type, 1);
  EXPECT_EQ(evs[0].Code, 57);
  EXPECT_EQ(evs[1].Type, 3);
  EXPECT_EQ(evs[1].Code, 2);
  EXPECT_EQ(evs[1].Value, -7);
}

TEST(Evdev, OpensInTextOrderAndForwardsKeysAndAxes) {
  pn::testing::TempDir root;
  // Text order puts event10 before event2, since '1' sorts before '2'.
  for (const char* n : {"event2", "event10", "event0"}) {
    pn::testing::WriteText(root / (std::string("dev/input/") + n), "");
  }
  // Five records go in and three come out: the EV_SYN and EV_REL ones are not forwarded.
  pn::testing::WriteText(root / "dev/input/event0",
                         Record(EV_KEY, 57, 1) + Record(EV_SYN, 0, 0) + Record(EV_ABS, 1, 255) +
                             Record(EV_REL, 0, 3) + Record(EV_KEY, 57, 0));
  BoundedQueue<RawEvent> q(256);
  OpenedInputs in = OpenAll(q, root.path());
  EXPECT_FALSE(in.err);
  ASSERT_EQ(in.report.size(), 3u);
  EXPECT_EQ(in.report[0], root / "dev/input/event0 \"?\"");  // a file has no device name
  EXPECT_EQ(in.report[1], root / "dev/input/event10 \"?\"");
  EXPECT_EQ(in.report[2], root / "dev/input/event2 \"?\"");
  std::vector<RawEvent> got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Each pop waits 50 ms at most, so a missing event ends the loop at the deadline instead of
  // hanging the test.
  while (got.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    if (auto ev = q.PopUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) {
      got.push_back(*ev);
    }
  }
  in.closeAll();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Code, 57);
  EXPECT_EQ(got[1].Type, kEvAbs);
  EXPECT_EQ(got[1].AbsMin, 0);  // the range query fails on a file
  EXPECT_EQ(got[1].AbsMax, 0);
  EXPECT_EQ(got[2].Value, 0);
}

// A device that floods the queue while the run ends without closeAll (a fault in the loop):
// leaving the inputs' scope stops the readers, and nothing is pushed afterwards.
TEST(Evdev, ReadersStopWhenTheInputsGoAway) {
  signal(SIGPIPE, SIG_IGN);  // the writer below sees the reader go
  pn::testing::TempDir root;
  std::filesystem::create_directories(root / "dev/input");
  std::string fifo = root / "dev/input/event0";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> stop{false};
  // Opening a FIFO for writing blocks until a reader opens it, so the writer needs its own thread.
  // Once the reader's end is closed, write fails and the loop ends.
  std::thread flood([&] {
    int fd = open(fifo.c_str(), O_WRONLY);
    std::string rec = Record(EV_KEY, 57, 1);
    while (!stop && fd >= 0 && write(fd, rec.data(), rec.size()) > 0) {
    }
    if (fd >= 0) close(fd);
  });
  // Declared outside the inputs' scope, because the readers push into it until they stop.
  BoundedQueue<RawEvent> q(4);
  {
    OpenedInputs in = OpenAll(q, root.path());
    ASSERT_FALSE(in.err);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (q.Size() < 4 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(q.Size(), 4u);  // full: the reader waits for room
  }
  // Emptying the queue makes room, so a reader still alive would push again during the sleep
  // below.
  while (q.TryPop()) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(q.Size(), 0u);
  stop = true;
  flood.join();
}

TEST(Evdev, NoDevices) {
  pn::testing::TempDir root;
  BoundedQueue<RawEvent> q(4);
  OpenedInputs in = OpenAll(q, root.path());
  EXPECT_EQ(in.err.text(), "no readable /dev/input/event* devices");
  EXPECT_TRUE(in.report.empty());
  // Closing must also work when nothing was opened.
  in.closeAll();
}

}  // namespace
}  // namespace pn
