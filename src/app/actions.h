// What the screens' button handlers may do: move through the views they own, go somewhere, and
// ask for the changes a button stands for. They read everything else through a const App.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/search.h"
#include "app/views.h"

namespace pn {

class Actions {
 public:
  // The views whose cursor the buttons move.
  virtual CatalogView& catalogView() = 0;
  virtual DetailsView& detailsView() = 0;
  virtual SearchView& searchView() = 0;
  // Keeps the catalog's selection within its list.
  virtual void clampSel() = 0;
  // The search's results for what is typed now.
  virtual const std::vector<uint32_t>& searchResults() = 0;
  // The details' last first line of the description.
  virtual int maxDescTop() = 0;

  // Going somewhere.
  virtual void openDetails(const Game& g) = 0;
  virtual void openSearch() = 0;
  virtual void openSelfUpdate() = 0;
  virtual void openConfirm(confirmState c) = 0;
  // Closes the dialog: the one that was open.
  virtual std::optional<confirmState> closeConfirm() = 0;
  // B on a screen that leads back (see Navigator::Back).
  virtual void back() = 0;
  // Shows the running download's screen again, from the screen shown now.
  virtual void showRunning() = 0;
  // Leaves the download's screen while it goes on.
  virtual void toBackground() = 0;
  virtual void tell(ToastKind kind, std::string text) = 0;
  virtual void quit() = 0;

  // Changes.
  // Opens the download screen for g, or queues g behind the download that runs.
  virtual void startInstall(const Game& g) = 0;
  virtual void enqueue(const Game& g) = 0;
  // Takes slug out of the queue: false when it did not wait.
  virtual bool unqueue(std::string_view slug) = 0;
  virtual void cancelDownload() = 0;
  // Cancels the running download and empties the queue.
  virtual void cancelAll() = 0;
  virtual void deleteGame(const std::string& slug) = 0;
  // Queues every game with an update, in the Installed tab's order.
  virtual void updateAll() = 0;
  // The store asked again: from the error screen, or the catalog's "try again" while offline.
  virtual void loadCatalog() = 0;
  virtual void retryStore() = 0;
  // On without the install records: the store is browsed.
  virtual void browse() = 0;
  virtual void installSelf() = 0;
  virtual void cancelSelf() = 0;

 protected:
  ~Actions() = default;
};

}  // namespace pn
