// The screens of the application, by id; their names are for the simulator and the log.
#pragma once

#include <optional>
#include <string_view>

namespace pn {

enum class ScreenId : uint8_t {
  Loading,
  Error,
  Catalog,
  Details,
  Download,
  Done,
  Calibrate,
  Search,
  SelfUpdate
};

// What the simulator and the log call an open dialog, which is drawn over a screen.
inline constexpr std::string_view kConfirmName = "confirm";

std::string_view ScreenName(ScreenId id);
std::optional<ScreenId> ParseScreenId(std::string_view name);

}  // namespace pn
