// The parts of the application's state that the screens show, each owned by one part.
#pragma once

#include <array>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/layout.h"
#include "app/messages.h"
#include "app/screen.h"
#include "app/tabs.h"
#include "base/context.h"
#include "catalog/catalog.h"
#include "gfx/canvas.h"
#include "gfx/image.h"
#include "input/translate.h"
#include "install/manager.h"
#include "words/words.h"

namespace pn {

// A search too long for a loop turn: a job narrows base, a list that holds every result.
struct Narrowing {
  Listing listing;
  uint64_t gen = 0, installGen = 0;  // of the catalog and of the installs it is for
  std::shared_ptr<const std::vector<uint32_t>> base;
  std::shared_ptr<const TextTable> keys;
};

// The catalog screen: the catalog, the tab, and per tab the selection and the first row shown.
class CatalogView {
 public:
  std::optional<Catalog> cat;
  Tab tab = TabAll;
  std::array<int, kTabCount> sel{};
  std::array<int, kTabCount> scroll{};
  int page = kStyle.rowsPerPage;  // the rows the panel shows

  // made, when given, is PrepareLists(c.Games): adopted as it is, not sorted again.
  void Set(Catalog c, std::shared_ptr<PreparedLists> made = nullptr);
  // Shows a newer catalog: in each tab the selected game stays selected, on the same row, where
  // it is still listed. Gives the catalog it replaced, for its many games to be let go of where
  // the caller chooses.
  Catalog Replace(Catalog c, const Manager& inst, std::shared_ptr<PreparedLists> made = nullptr);
  // The games of listing as indices into cat->Games, computed once per catalog and, for a list by
  // installs, per inst.Generation(). A list with a query stays valid until the list of a few
  // other queries is asked for.
  const std::vector<uint32_t>& List(const Listing& listing, const Manager& inst);
  // The same with what is installed told by status, which changes with installGen.
  const std::vector<uint32_t>& List(const Listing& listing, uint64_t installGen,
                                    const StatusFunc& status);
  // The list of listing as List gives it, but null where narrowing it by the query would look at
  // more than kNarrowedHere games: then *job is what a job is to narrow, once; while that runs,
  // null and no job.
  const std::vector<uint32_t>* Search(const Listing& listing, const Manager& inst,
                                      std::optional<Narrowing>* job);
  static constexpr size_t kNarrowedHere = 4096;
  // A job's narrowing of Search: kept when it is for this catalog and these installs, and wanted
  // (the text it is for is still typed); else forgotten. True when kept.
  bool Searched(const msgSearched& m, bool wanted);
  // The list as last computed by List: what a frame draws.
  const std::vector<uint32_t>& Shown(const Listing& listing) const;
  // The current tab's list.
  const std::vector<uint32_t>& Visible(const Manager& inst) { return List(TabListing(tab), inst); }
  const std::vector<uint32_t>& Shown() const { return Shown(TabListing(tab)); }
  const Game* Selected(const Manager& inst);
  const Game* SelectedShown() const;
  // Keeps the selection within the list and on the page.
  void Clamp(const Manager& inst) { clamp(tab, inst); }
  std::optional<Game> BySlug(const std::string& slug) const;
  // The installed games whose release differs from the catalog's, in the Installed tab's order.
  const std::vector<uint32_t>& Updates(const Manager& inst) { return List(kUpdatesListing, inst); }
  int UpdatesShown() const { return static_cast<int>(Shown(kUpdatesListing).size()); }
  // Counts the catalogs set: what is computed from one knows when it is gone.
  uint64_t Generation() const { return gen_; }
  // Counts the lists computed.
  uint64_t Computed() const { return computed_; }

 private:
  using listPtr = std::shared_ptr<const std::vector<uint32_t>>;
  struct cachedList {
    uint64_t installGen = 0;
    uint64_t asked = 0;  // when it was last asked for, among the lists with a query
    listPtr idx;         // null while a job narrows it
    std::string folded;  // the query as the search compares it
  };
  listPtr list(const Listing& listing, uint64_t installGen, const StatusFunc& status,
               const Manager* inst, std::optional<Narrowing>* job);
  void clamp(Tab t, const Manager& inst);
  // Makes room for the list of one more query.
  void forgetOldQueries();
  static constexpr size_t kQueriesKept = 4;

  TextTable titleKeys_;
  std::shared_ptr<const TextTable> searchKeys_;  // made at the first query unless prepared
  std::vector<uint32_t> bySlug_;                 // prepared only
  bool prepared_ = false;
  uint64_t gen_ = 0;
  uint64_t computed_ = 0;
  uint64_t asked_ = 0;
  // Of this catalog only: a new one empties it.
  std::map<Listing, cachedList> lists_;
};

// Where the catalog shown stands with the store: kept on the card and asked about again.
struct StoreLink {
  bool kept = false;      // the catalog shown is kept on the card
  int64_t keptAt = 0;     // since when (Unix seconds)
  Validators validators;  // what the store said of it
  bool offline = false;   // shown from the card and the store did not answer
  bool checking = false;  // the store is being asked
  bool retried = false;   // the user asked to try again: the answer is told
};

// The months as the screens name them.
inline constexpr std::array<Word, 12> kMonthNames = {
    Word::kJan, Word::kFeb, Word::kMar, Word::kApr, Word::kMay, Word::kJun,
    Word::kJul, Word::kAug, Word::kSep, Word::kOct, Word::kNov, Word::kDec};

// "14 Dec 18:02" in the device's local time.
std::string keptTime(int64_t unixSec);

// The details page: its game, the screenshot shown and the first description line.
struct DetailsView {
  std::optional<Game> game;
  int shot = 0;
  int descTop = 0;

  void Open(const Game& g) {
    game = g;
    shot = 0;
    descTop = 0;
  }
};

// What installing a game does, in the words each screen uses.
struct InstallWords {
  const char* action;  // "Install", "Reinstall", "Update"
  const char* doing;   // "Installing", ...
  const char* done;    // "Installed", "Installed", "Updated"
};
InstallWords installWords(InstallStatus st);
// "v1.2" -> "1.2".
std::string withoutV(std::string_view version);
const char* phaseName(DownloadPhase p);

enum errKind { errCatalog = 0, errDownload = 1, errConfig = 2, errLedger = 3 };
struct errState {
  errKind kind = errCatalog;
  std::string title;
  std::string msg;
  std::string brief;  // msg with paths cut to their file names, for when msg does not fit
  std::vector<std::string> hints;
};

enum confirmKind { confirmQuit = 0, confirmDelete = 1, confirmUpdateAll = 2 };
// A dialog drawn over the current screen; it takes the buttons while open.
struct confirmState {
  confirmKind kind = confirmQuit;
  std::string title, body, yes, no, slug;
};

enum class ToastKind { Neutral, Success, Failure };
// A short message in the footer until the next press.
struct Toast {
  ToastKind kind = ToastKind::Neutral;
  std::string text;
  std::string brief;  // shown instead where text does not fit (paths cut to their file names)

  bool empty() const { return text.empty(); }
  void clear() {
    text.clear();
    brief.clear();
  }
};

// What the ledger says of a game, taken once before a frame is drawn.
struct InstallInfo {
  InstallStatus status = NotInstalled;
  std::string version;  // the installed version when an update is available
};

enum class LineStyle { Body, Meta, Heading, Notice };
struct descLine {
  std::string text;
  LineStyle style = LineStyle::Body;
};
struct descMemoState {
  std::string key;
  std::vector<descLine> lines;
};

struct scaledKey {
  std::string ref;
  int w = 0, h = 0;
  auto operator<=>(const scaledKey&) const = default;
};

// Scaled copies kept between frames before those not on screen are forgotten.
inline constexpr size_t kScaledKept = 24;

// The background every screen starts from, kept as each row's colour and the pixels of the box
// where the rings change it: a third of a frame's memory rather than a whole frame.
class Backdrop {
 public:
  // The background drawn in full, a vertical gradient but in the box.
  static Backdrop Of(const Image& full, Rect box);
  Color Get(int x, int y) const;
  void DrawOn(Image& img);

 private:
  void fillRow(uint32_t colour);

  int w_ = 0, h_ = 0;
  std::vector<uint32_t> rows_;  // each row's pixel, its four bytes as one word
  Rect box_;
  Image inBox_;
  std::vector<uint8_t> row_;  // a row of one colour, made again when the colour changes
  uint32_t rowOf_ = 0;
};

// What drawing may fill: the canvas, the background and scaled pictures it keeps between frames,
// and what the last frame showed and asked for. The loop starts the work asked for after the
// frame.
struct FrameCache {
  Image canvas{kStyle.panelW, kStyle.panelH};
  std::optional<Backdrop> bg;
  std::vector<std::string> texts;        // every text the last frame drew
  std::map<scaledKey, ImagePtr> scaled;  // null: being scaled in the background
  std::set<std::string> shownRefs;       // pictures the last frame showed: fetched after it
  std::vector<std::pair<scaledKey, ImagePtr>> toScale;  // scaled in the background after it
  descMemoState descMemo;
  int calibSecs = -1;   // the countdown the set-up screen last showed
  int loadingLit = -1;  // the dot the loading screen last lit
  // Where the last frame drew what, when recordBoxes is set (for the layout's checks).
  bool recordBoxes = false;
  std::vector<Drawn> boxes;
};

}  // namespace pn
