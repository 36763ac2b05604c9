// The kernel's input event devices: one reader thread per device feeding the
// raw-input queue with key and absolute-axis events.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/queue.h"
#include "input/buttons.h"

namespace pn {

struct OpenedInputs {
  std::vector<std::string> report;  // one line per device, for the log
  std::function<void()> closeAll;   // stops the readers and closes the devices
  Error err;

  OpenedInputs() = default;
  OpenedInputs(OpenedInputs&& o) noexcept
      : report(std::move(o.report)), closeAll(std::exchange(o.closeAll, nullptr)), err(o.err) {}
  OpenedInputs(const OpenedInputs&) = delete;
  OpenedInputs& operator=(const OpenedInputs&) = delete;
  // On every way out, a fault included, the readers stop before the queue they feed goes away.
  ~OpenedInputs() {
    if (closeAll) closeAll();
  }
};

// Decodes whole records of recordSize bytes; a trailing partial record is dropped.
std::vector<RawEvent> ParseEvents(std::string_view bytes, size_t recordSize);

// Opens every /dev/input/event* (sorted as text) under root ("" for /).
OpenedInputs OpenAll(BoundedQueue<RawEvent>& queue, const std::string& root = "");

}  // namespace pn
