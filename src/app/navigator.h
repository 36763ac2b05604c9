// Where the user is: the screen shown, the dialog open over it, the error that screen shows and
// the screen a download sent to the background goes back to.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "app/screen.h"
#include "app/views.h"

namespace pn {

class Navigator {
 public:
  ScreenId screen() const { return screen_; }
  const std::optional<confirmState>& confirm() const { return confirm_; }
  const std::optional<errState>& err() const { return err_; }
  // The screen's name, or "confirm" while a dialog is open: for the simulator and the log.
  std::string Name() const;

  void Show(ScreenId s) { screen_ = s; }
  void ShowError(errState e) {
    err_ = std::move(e);
    screen_ = ScreenId::Error;
  }
  void ClearError() { err_.reset(); }
  // A dialog takes the buttons until it is closed.
  void Open(confirmState c) { confirm_ = std::move(c); }
  // Closes the dialog: the one that was open.
  std::optional<confirmState> Close() { return std::exchange(confirm_, std::nullopt); }
  // Where B leads from the screen shown: the details back to the search they were opened from
  // (searching) or to the catalog, the search and PlayNook's update to the catalog, the done
  // screen and a download's error to the details.
  void Back(bool searching);
  // Shows the download's screen; sending the download to the background comes back here.
  void ToDownload() {
    // A retry from a download's error comes back to its game, as B there does: the error is gone.
    returnTo_ = screen_ == ScreenId::Error ? ScreenId::Details : screen_;
    screen_ = ScreenId::Download;
  }
  // Leaves the download's screen while it goes on.
  void FromDownload() { screen_ = returnTo_ == ScreenId::Download ? ScreenId::Catalog : returnTo_; }

 private:
  ScreenId screen_ = ScreenId::Loading;
  std::optional<confirmState> confirm_;
  std::optional<errState> err_;
  ScreenId returnTo_ = ScreenId::Details;
};

}  // namespace pn
