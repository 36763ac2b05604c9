#include "app/app.h"
#include "app/layout.h"
#include "app/render.h"
#include "app/screens/screens.h"
#include "app/type.h"

namespace pn {

namespace {

using namespace layout;

// The Installed tab counts the updates that wait, when there are any.
std::string tabLabel(const App& a, int t) {
  int n = t == TabInstalled ? a.updatesWaiting() : 0;
  return n > 0 ? fmt::format("{} {}{}", Text(kTabLabels[t]), n, kUpArrow)
               : std::string(Text(kTabLabels[t]));
}

std::string offlineText(const App& a) {
  return Say(Word::kOfflineCatalogOf, kMiddleDot, keptTime(a.link().keptAt));
}
// Where the hints leave less room.
std::string offlineBrief(const App& a) {
  return Say(Word::kOfflineAt, kMiddleDot, keptTime(a.link().keptAt));
}

void drawTabs(const App& a, Canvas& c) {
  int S = 0;
  for (int t = 0; t < kTabCount; ++t)
    S += c.Measure(type::kBodyBold, tabLabel(a, t)) + cat::kTabGap;
  int x = cat::kTabsRight - S;
  x += keycap(c, x, cat::kTabKeyY, "L1", pal::raised, pal::inkDim) + cat::kTabCapGap;
  for (int t = 0; t < kTabCount; ++t) {
    std::string label = tabLabel(a, t);
    int w = c.Measure(type::kBodyBold, label);
    bool current = t == a.catalog().tab;
    if (current) {
      c.RoundRect({x, cat::kTabPillTop, x + w + cat::kTabPillPad, cat::kTabPillBottom},
                  cat::kTabPillRadius, pal::accent);
    }
    c.Text(x + cat::kTabPad, cat::kTabTextY, label, type::kBodyBold,
           current ? pal::ink : pal::inkDim);
    x += w + cat::kTabGap;
  }
  keycap(c, x + cat::kTabLastCapGap, cat::kTabKeyY, "R1", pal::raised, pal::inkDim);
}

void drawPane(const App& a, FrameCache& fc, Canvas& c, const Game& g) {
  using namespace cat;
  c.RoundRect(kPane, kPaneRadius, pal::surface);
  std::string_view pic = !g.Screenshots.empty() ? g.Screenshots[0] : g.CoverURL;
  drawPicture(a, fc, c, pic, kPaneShot, kPaneShotRadius, Say(Word::kNoScreenshot));
  auto title = wrapLines(g.Title, kPaneTextW, c.Measurer(type::kStrong), 2);
  for (size_t i = 0; i < title.size(); ++i) {
    c.Text(kPaneTextX, kPaneTitleY + kPaneTitleLineH * static_cast<int>(i), title[i], type::kStrong,
           pal::ink);
  }
  int y = kPaneTitleY + kPaneTitleLineH * (static_cast<int>(title.size()) - 1) + kPaneTitleToTag;
  if (title.empty()) y = kPaneTitleY - kPaneTitleLineH + kPaneTitleToTag;
  if (!g.Tagline.empty()) {
    auto tag = wrapLines(g.Tagline, kPaneTextW, c.Measurer(type::kBody), 4 - title.size());
    for (size_t i = 0; i < tag.size(); ++i)
      c.Text(kPaneTextX, y + kPaneLineH * static_cast<int>(i), tag[i], type::kBody, pal::inkDim);
    if (!tag.empty()) y = y + kPaneLineH * static_cast<int>(tag.size());
  }
  // The chips end clear of the size line, which stays within the pane.
  drawChips(c, kPaneTextX, y + kPaneChipsGap, kPaneTextW, gameChips(g), 2,
            kPaneSizeY - c.CapHeight(type::kBody) - kPaneSizeGap);
  c.Text(kPaneTextX, kPaneSizeY,
         Truncate(humanSize(g.Release.Size) + " " + kMiddleDot + " " +
                      Say(Word::kVersionTag, withoutV(g.Release.Version)),
                  kPaneTextW, c.Measurer(type::kBody)),
         type::kBody, pal::inkDim);
  c.Text(kPaneTextX, kPaneDownloadsY, downloadsLine(g.Downloads), type::kBody, pal::inkMuted);
}

}  // namespace

void drawGameRow(const App& a, FrameCache& fc, Canvas& c, const Game& g, Rect r, bool selected) {
  using namespace layout::cat;
  // Drawn from the row's own corner, and within it.
  Canvas::Within inRow(c, r);
  r = {0, 0, r.W(), r.H()};
  if (selected) {
    c.RoundRect(r, kRowRadius, pal::rowSelBg);
    c.RoundBorder(r, kRowRadius, kRowBorder, pal::accent);
  } else {
    c.RoundRect(r, kRowRadius, pal::rowBg);
  }
  int thumbEnd = kRowInset + kThumb;
  drawPicture(a, fc, c, g.CoverThumbURL, {kRowInset, kRowInset, thumbEnd, kRowInset + kThumb},
              kThumbRadius, "");
  InstallStatus st = a.installInfo(g).status;
  int badgeR = r.x1 - kRowRadius, R = badgeR;
  if (st == Installed)
    R = r.x1 - badge(c, badgeR, kRowBadgeY, Text(Word::kBadgeInstalled), pal::success) -
        kRowBadgeGap;
  if (st == UpdateAvailable)
    R = r.x1 - badge(c, badgeR, kRowBadgeY, Text(Word::kBadgeUpdate), pal::warning) - kRowBadgeGap;
  Color titleCol = selected ? pal::ink : Lerp(pal::ink, pal::inkDim, 0.25);
  std::string title = Truncate(g.Title, R - thumbEnd - kRowTitleGap, c.Measurer(type::kSubtitle));
  c.Text(kRowTextX, kRowTitleY, title, type::kSubtitle, titleCol);
  std::string sub = creditLine(g, true);
  c.Text(kRowTextX, kRowSubY,
         Truncate(sub, r.W() - kRowTextX - kRowRadius, c.Measurer(type::kBody)), type::kBody,
         pal::inkDim);
}

void drawCatalog(const App& a, FrameCache& fc, Canvas& c) {
  drawHeader(c);
  drawTabs(a, c);
  const CatalogView& v = a.catalog();
  const auto& games = v.Shown();
  int n = static_cast<int>(games.size());
  int t = v.tab;
  if (n > 0) {
    const auto& all = v.cat->Games;
    for (int i = 0; i < kRowsPerPage && v.scroll[t] + i < n; ++i) {
      int idx = v.scroll[t] + i;
      int top = kRowTop + kRowPitch * i;
      drawGameRow(a, fc, c, all[games[static_cast<size_t>(idx)]],
                  {kRowX0, top, kRowX1, top + kRowH}, idx == v.sel[t]);
    }
    if (n > kRowsPerPage) {
      // The thumb is as long as the page's share of the list.
      const Rect& track = cat::kScrollTrack;
      c.RoundRect(track, cat::kScrollRadius, pal::surface);
      int L = std::max(track.H() * kRowsPerPage / n, cat::kScrollMinLen);
      int T = track.y0 + v.scroll[t] * (track.H() - L) / std::max(n - kRowsPerPage, 1);
      c.RoundRect({track.x0, T, track.x1, T + L}, cat::kScrollRadius, pal::accent);
    }
    const Game* g = v.SelectedShown();
    if (g) drawPane(a, fc, c, *g);
    std::string action = installWords(g ? a.installInfo(*g).status : NotInstalled).action;
    std::string where = fmt::format("{}/{}", v.sel[t] + 1, n);
    // PlayNook's own update is told where the position would be.
    using Phase = SelfUpdate::Phase;
    const SelfUpdate& self = a.selfUpdate();
    bool online = !a.link().offline && self.release();
    bool offered = online && (self.phase() == Phase::kOffered || self.phase() == Phase::kFailed ||
                              self.phase() == Phase::kCancelled);
    // A build that did not start here before is not announced again; SELECT still reaches it.
    bool noted = online && self.phase() == Phase::kNoted;
    std::string whereBrief;
    if (offered) {
      where = Say(Word::kPlayNookAvailable, self.release()->version);
      whereBrief = Say(Word::kVersionAvailable, self.release()->version);
    }
    bool unsigned_ = !a.link().offline && self.phase() == Phase::kUnsigned;
    if (unsigned_) where = Text(Word::kNeedsSigned);
    if (a.link().offline) where = offlineText(a);
    auto [status, col, brief] = footerStatus(a, where);
    if (unsigned_ && status == where) brief = Say(Word::kUpdateNotSigned);
    if (offered && status == where) brief = whereBrief;
    if (a.link().offline && brief.empty() && status == where) brief = offlineBrief(a);
    // What a toast or a background download says comes before the hints that can wait.
    std::vector<hint> hints = {{"A", Say(Word::kDetails), true}};
    // X on a game that runs or waits already does nothing: no hint for it then.
    if (!g || (!a.install().Running(g->Slug) && !a.install().Place(g->Slug)))
      hints.push_back({"X", action});
    hints.push_back({"B", Say(Word::kExit)});
    if (a.link().offline) hints.push_back({"SELECT", Say(Word::kRetry)});
    if (offered) hints.push_back({"SELECT", Say(Word::kUpdate)});
    if (noted) hints.push_back({"SELECT", Say(Word::kUpdate), false, true});
    if (unsigned_) hints.push_back({"SELECT", Say(Word::kWhy), false, true});
    if (a.install().InBackground())
      hints.push_back({"Y", Say(Word::kDownload), false, true});
    else
      hints.push_back({"Y", Say(Word::kSearch), false, true});
    hints.push_back({"L1/R1", Say(Word::kTabs), false, true});
    // Update all is found only here: the hints before it give way first.
    if (a.updatesWaiting() > 0)
      hints.push_back({"START", Say(Word::kUpdateAll), false, true, true});
    drawFooter(c, hints, status, col, brief);
    return;
  }
  drawCard(c, cat::kEmptyCard);
  DrawCartridge(c, cat::kEmptyArt, pal::hairline, pal::raised);
  Word title = Word::kEmptyTitle, line = Word::kEmptyLine;
  if (v.tab == TabFeatured) title = Word::kEmptyFeaturedTitle, line = Word::kEmptyFeaturedLine;
  if (v.tab == TabInstalled) {
    title = Word::kEmptyInstalledTitle;
    line = Word::kEmptyInstalledLine;
  }
  c.TextCenter(kCenterX, cat::kEmptyTitleY, Text(title), type::kHeading, pal::ink);
  c.TextCenter(kCenterX, cat::kEmptyLineY, Text(line), type::kLead, pal::inkDim);
  if (a.link().offline) {
    drawFooter(
        c, {{"L1/R1", Say(Word::kTabs)}, {"B", Say(Word::kExit)}, {"SELECT", Say(Word::kRetry)}},
        offlineText(a), pal::inkMuted, offlineBrief(a));
    return;
  }
  drawFooter(c, {{"L1/R1", Say(Word::kTabs)}, {"B", Say(Word::kExit)}}, "");
}

void Press::catalog(const App& a, Actions& act, Button b) {
  CatalogView& v = act.catalogView();
  int n = static_cast<int>(v.Visible(a.inst()).size());
  int& s = v.sel[v.tab];
  switch (b) {
    case Button::A:
      if (auto g = v.Selected(a.inst())) act.openDetails(*g);
      break;
    case Button::X:
      if (auto g = v.Selected(a.inst())) {
        if (a.install().Current()) return act.enqueue(*g);
        act.detailsView().Open(*g);
        act.startInstall(*g);
      }
      break;
    case Button::B: {
      // Leaving cancels what runs and waits: the dialog says so.
      int running = a.install().Count();
      std::string body = running == 0 ? Say(Word::kLeaveBodyIdle)
                                      : SayCount(Word::kLeaveBodyRunning, running, running);
      act.openConfirm(
          {confirmQuit, Say(Word::kLeaveTitle), body, Say(Word::kLeave), Say(Word::kStay), ""});
      break;
    }
    case Button::Start:
      if (int count = static_cast<int>(v.Updates(a.inst()).size()); count > 0) {
        int64_t total = 0;
        for (uint32_t i : v.Updates(a.inst()))
          total += std::max<int64_t>(v.cat->Games[i].Release.Size, 0);
        act.openConfirm({confirmUpdateAll, SayCount(Word::kUpdateAllTitle, count, count),
                         Say(Word::kUpdateAllBody, humanSize(total)), Say(Word::kUpdate),
                         Say(Word::kNotNow), ""});
      }
      break;
    case Button::Select:
      if (a.link().offline) {
        act.retryStore();
      } else if (a.selfUpdate().Told()) {
        act.openSelfUpdate();
      }
      break;
    case Button::Y:
      // The download sent to the background comes back on screen; else the search opens.
      if (a.install().InBackground()) {
        act.showRunning();
      } else {
        act.openSearch();
      }
      break;
    case Button::L1:
    case Button::L2:
      v.tab = static_cast<Tab>((v.tab + kTabCount - 1) % kTabCount);
      break;
    case Button::R1:
    case Button::R2:
      v.tab = static_cast<Tab>((v.tab + 1) % kTabCount);
      break;
    case Button::Up:
      if (s > 0) --s;
      break;
    case Button::Down:
      if (s < n - 1) ++s;
      break;
    case Button::Left:
      s -= kRowsPerPage;
      break;
    case Button::Right:
      s += kRowsPerPage;
      break;
    default:
      break;
  }
  act.clampSel();
}

}  // namespace pn
