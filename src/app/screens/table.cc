/*
 * Ties each screen's id to its name, its drawing function and its button handler. The id's value
 * is the row number, so lookup by id is a plain index, while lookup by name walks the rows.
 */
#include "app/screens/screens.h"

#include <array>

namespace pn {

namespace {

// In the order of ScreenId.
constexpr std::array<ScreenDef, 9> kScreens = {{
    {ScreenId::Loading, "loading", drawLoading, Press::loading},
    {ScreenId::Error, "error", drawError, Press::error},
    {ScreenId::Catalog, "catalog", drawCatalog, Press::catalog},
    {ScreenId::Details, "details", drawDetails, Press::details},
    {ScreenId::Download, "download", drawDownload, Press::download},
    {ScreenId::Done, "done", drawDone, Press::done},
    {ScreenId::Calibrate, "calibrate", drawCalibrate, Press::calibrate},
    {ScreenId::Search, "search", drawSearch, Press::search},
    {ScreenId::SelfUpdate, "update", drawSelfUpdate, Press::selfUpdate},
}};

constexpr bool inOrder() {
  for (size_t i = 0; i < kScreens.size(); ++i) {
    if (static_cast<size_t>(kScreens[i].id) != i) return false;
  }
  return true;
}
// A row out of place stops the build, as ScreenOf would otherwise return another screen's
// functions.
static_assert(inOrder());

}  // namespace

// There is no range check: the id must have a row, so a new ScreenId needs one here.
const ScreenDef& ScreenOf(ScreenId id) {
  return kScreens[static_cast<size_t>(id)];
}

std::string_view ScreenName(ScreenId id) {
  return ScreenOf(id).name;
}

// The name must match exactly, including case; an unknown one gives nullopt.
std::optional<ScreenId> ParseScreenId(std::string_view name) {
  for (const ScreenDef& s : kScreens) {
    if (s.name == name) return s.id;
  }
  return std::nullopt;
}

}  // namespace pn
