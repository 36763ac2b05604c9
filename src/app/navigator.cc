#include "app/navigator.h"

namespace pn {

std::string Navigator::Name() const {
  return std::string(confirm_ ? kConfirmName : ScreenName(screen_));
}

void Navigator::Back(bool searching) {
  switch (screen_) {
    case ScreenId::Details:
      screen_ = searching ? ScreenId::Search : ScreenId::Catalog;
      break;
    case ScreenId::Search:
    case ScreenId::SelfUpdate:
      screen_ = ScreenId::Catalog;
      break;
    case ScreenId::Done:
      screen_ = ScreenId::Details;
      break;
    case ScreenId::Error:
      screen_ = ScreenId::Details;
      err_.reset();
      break;
    default:
      break;
  }
}

}  // namespace pn
