/*
 * Finds the input devices, starts a thread for each one it can open, and turns the kernel's
 * records into RawEvents on a shared queue. Each thread sleeps in poll on its device and on an
 * eventfd common to all of them. Shutdown runs in a fixed order: set the stop flag, signal the
 * eventfd, join the threads, then close the descriptors.
 */
#include "input/evdev.h"

#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "base/text.h"

namespace pn {

std::vector<RawEvent> ParseEvents(std::string_view bytes, size_t size) {
  // Records are read from their end because the timestamp in front varies in size between
  // platforms. With size 24, a 50-byte input gives records at offsets 0 and 24, and the last 2
  // bytes are dropped. The check on size also keeps a zero from looping forever.
  std::vector<RawEvent> out;
  if (size < 8) return out;
  for (size_t off = 0; off + size <= bytes.size(); off += size) {
    const char* rec = bytes.data() + off + size - 8;  // type, code, value end every record
    uint16_t type, code;
    int32_t value;
    std::memcpy(&type, rec, 2);
    std::memcpy(&code, rec + 2, 2);
    std::memcpy(&value, rec + 4, 4);
    out.push_back(RawEvent{type, code, value, 0, 0});
  }
  return out;
}

namespace {

struct Shared {
  int stopFd = -1;
  std::atomic<bool> stop{false};
};

// Readers left running when the process ends after a fault are detached, not joined.
struct Readers {
  std::vector<std::thread> t;
  ~Readers() {
    for (auto& x : t) {
      if (x.joinable()) x.detach();
    }
  }
};

void readDevice(int fd, BoundedQueue<RawEvent>* queue, std::shared_ptr<Shared> sh) {
  // Axis ranges are asked for once per code; the map belongs to this thread, so it needs no lock.
  std::map<uint16_t, std::pair<int32_t, int32_t>> ranges;
  char buf[1024];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {sh->stopFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the read: when only the eventfd woke the poll, a read on the idle device
    // would block and hold up the join.
    if (sh->stop) return;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;  // a failed read ends the reader silently
    for (RawEvent ev :
         ParseEvents(std::string_view(buf, static_cast<size_t>(n)), sizeof(input_event))) {
      if (ev.Type == kEvAbs) {
        auto it = ranges.find(ev.Code);
        if (it == ranges.end()) {
          input_absinfo info{};
          std::pair<int32_t, int32_t> r{0, 0};
          if (ioctl(fd, EVIOCGABS(ev.Code), &info) == 0) r = {info.minimum, info.maximum};
          it = ranges.emplace(ev.Code, r).first;  // a failed query is not retried
        }
        ev.AbsMin = it->second.first;
        ev.AbsMax = it->second.second;
      } else if (ev.Type != kEvKey) {
        continue;
      }
      // Waits for room like a blocking send, but gives up when stopping.
      while (!queue->TryPush(ev)) {
        if (sh->stop) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }
}

}  // namespace

OpenedInputs OpenAll(BoundedQueue<RawEvent>& queue, const std::string& root) {
  OpenedInputs res;
  std::vector<std::string> paths;
  glob_t g{};
  std::string pattern = root + "/dev/input/event*";
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) paths.emplace_back(g.gl_pathv[i]);
  }
  globfree(&g);
  // Byte order, so event10 comes before event2.
  std::sort(paths.begin(), paths.end());
  auto sh = std::make_shared<Shared>();
  sh->stopFd = eventfd(0, EFD_CLOEXEC);
  auto fds = std::make_shared<std::vector<int>>();
  auto threads = std::make_shared<Readers>();
  for (const std::string& p : paths) {
    int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      res.report.push_back(p + ": " + Error::Sys("open", p, errno).text());
      continue;
    }
    char name[128] = {0};
    std::string n = "?";
    if (ioctl(fd, EVIOCGNAME(sizeof name), name) >= 0) n.assign(name, strnlen(name, sizeof name));
    res.report.push_back(p + " " + Quote(n));
    fds->push_back(fd);
    threads->t.emplace_back(readDevice, fd, &queue, sh);
  }
  if (fds->empty()) {
    close(sh->stopFd);
    res.closeAll = [] {};
    res.err = Error("no readable /dev/input/event* devices");
    return res;
  }
  res.closeAll = [sh, fds, threads] {
    // A second call returns here, so nothing is joined or closed twice. The flag is set before the
    // write, so a reader woken by it finds the flag already set.
    if (sh->stop.exchange(true)) return;
    uint64_t one = 1;
    // No reader drains the eventfd, so it stays readable and one write wakes them all.
    if (::write(sh->stopFd, &one, sizeof one) < 0) {
      // the readers also notice the flag on their next event
    }
    // Joined before the close, or a reader could poll a descriptor number already reused.
    for (auto& t : threads->t) t.join();
    threads->t.clear();
    for (int fd : *fds) close(fd);
    fds->clear();
    close(sh->stopFd);
  };
  return res;
}

}  // namespace pn
