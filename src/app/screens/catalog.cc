#include "app/app.h"
#include "app/layout.h"
#include "app/render.h"
#include "app/screens/screens.h"
#include "app/type.h"

namespace pn {

namespace {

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
  const Layout& L = a.layout();
  int S = 0;
  for (int t = 0; t < kTabCount; ++t)
    S += c.Measure(type::kBodyBold, tabLabel(a, t)) + L.cat.kTabGap;
  int x = L.cat.kTabsRight - S;
  x += keycap(L, c, x, L.cat.kTabKeyY, "L1", pal::raised, pal::inkDim) + L.cat.kTabCapGap;
  for (int t = 0; t < kTabCount; ++t) {
    std::string label = tabLabel(a, t);
    int w = c.Measure(type::kBodyBold, label);
    bool current = t == a.catalog().tab;
    if (current) {
      c.RoundRect({x, L.cat.kTabPillTop, x + w + L.cat.kTabPillPad, L.cat.kTabPillBottom},
                  L.cat.kTabPillRadius, pal::accent);
    }
    c.Text(x + L.cat.kTabPad, L.cat.kTabTextY, label, type::kBodyBold,
           current ? pal::ink : pal::inkDim);
    x += w + L.cat.kTabGap;
  }
  keycap(L, c, x + L.cat.kTabLastCapGap, L.cat.kTabKeyY, "R1", pal::raised, pal::inkDim);
}

void drawPane(const App& a, FrameCache& fc, Canvas& c, const Game& g) {
  const Layout& L = a.layout();
  c.RoundRect(L.cat.kPane, L.cat.kPaneRadius, pal::surface);
  std::string_view pic = !g.Screenshots.empty() ? g.Screenshots[0] : g.CoverURL;
  drawPicture(a, fc, c, pic, L.cat.kPaneShot, L.cat.kPaneShotRadius, Say(Word::kNoScreenshot));
  auto title = wrapLines(g.Title, L.cat.kPaneTextW, c.Measurer(type::kStrong), 2);
  for (size_t i = 0; i < title.size(); ++i) {
    c.Text(L.cat.kPaneTextX, L.cat.kPaneTitleY + L.cat.kPaneTitleLineH * static_cast<int>(i),
           title[i], type::kStrong, pal::ink);
  }
  int y = L.cat.kPaneTitleY + L.cat.kPaneTitleLineH * (static_cast<int>(title.size()) - 1) +
          L.cat.kPaneTitleToTag;
  if (title.empty()) y = L.cat.kPaneTitleY - L.cat.kPaneTitleLineH + L.cat.kPaneTitleToTag;
  if (!g.Tagline.empty()) {
    auto tag = wrapLines(g.Tagline, L.cat.kPaneTextW, c.Measurer(type::kBody), 4 - title.size());
    for (size_t i = 0; i < tag.size(); ++i)
      c.Text(L.cat.kPaneTextX, y + L.cat.kPaneLineH * static_cast<int>(i), tag[i], type::kBody,
             pal::inkDim);
    if (!tag.empty()) y = y + L.cat.kPaneLineH * static_cast<int>(tag.size());
  }
  // The chips end clear of the size line, which stays within the pane.
  drawChips(L, c, L.cat.kPaneTextX, y + L.cat.kPaneChipsGap, L.cat.kPaneTextW, gameChips(g), 2,
            L.cat.kPaneSizeY - c.CapHeight(type::kBody) - L.cat.kPaneSizeGap);
  c.Text(L.cat.kPaneTextX, L.cat.kPaneSizeY,
         Truncate(humanSize(g.Release.Size) + " " + kMiddleDot + " " +
                      Say(Word::kVersionTag, withoutV(g.Release.Version)),
                  L.cat.kPaneTextW, c.Measurer(type::kBody)),
         type::kBody, pal::inkDim);
  c.Text(L.cat.kPaneTextX, L.cat.kPaneDownloadsY, downloadsLine(g.Downloads), type::kBody,
         pal::inkMuted);
}

}  // namespace

void drawGameRow(const App& a, FrameCache& fc, Canvas& c, const Game& g, Rect r, bool selected) {
  const Layout& L = a.layout();
  // Drawn from the row's own corner, and within it.
  Canvas::Within inRow(c, r);
  r = {0, 0, r.W(), r.H()};
  if (selected) {
    c.RoundRect(r, L.cat.kRowRadius, pal::rowSelBg);
    c.RoundBorder(r, L.cat.kRowRadius, L.cat.kRowBorder, pal::accent);
  } else {
    c.RoundRect(r, L.cat.kRowRadius, pal::rowBg);
  }
  int thumbEnd = L.cat.kRowInset + L.cat.kThumb;
  drawPicture(a, fc, c, g.CoverThumbURL,
              {L.cat.kRowInset, L.cat.kRowInset, thumbEnd, L.cat.kRowInset + L.cat.kThumb},
              L.cat.kThumbRadius, "");
  InstallStatus st = a.installInfo(g).status;
  int badgeR = r.x1 - L.cat.kRowRadius, R = badgeR;
  if (st == Installed)
    R = r.x1 - badge(L, c, badgeR, L.cat.kRowBadgeY, Text(Word::kBadgeInstalled), pal::success) -
        L.cat.kRowBadgeGap;
  if (st == UpdateAvailable)
    R = r.x1 - badge(L, c, badgeR, L.cat.kRowBadgeY, Text(Word::kBadgeUpdate), pal::warning) -
        L.cat.kRowBadgeGap;
  Color titleCol = selected ? pal::ink : Lerp(pal::ink, pal::inkDim, 0.25);
  std::string title =
      Truncate(g.Title, R - thumbEnd - L.cat.kRowTitleGap, c.Measurer(type::kSubtitle));
  c.Text(L.cat.kRowTextX, L.cat.kRowTitleY, title, type::kSubtitle, titleCol);
  std::string sub = creditLine(g, true);
  c.Text(L.cat.kRowTextX, L.cat.kRowSubY,
         Truncate(sub, r.W() - L.cat.kRowTextX - L.cat.kRowRadius, c.Measurer(type::kBody)),
         type::kBody, pal::inkDim);
}

void drawCatalog(const App& a, FrameCache& fc, Canvas& c) {
  const Layout& L = a.layout();
  drawHeader(L, c);
  drawTabs(a, c);
  const CatalogView& v = a.catalog();
  const auto& games = v.Shown();
  int n = static_cast<int>(games.size());
  int t = v.tab;
  if (n > 0) {
    const auto& all = v.cat->Games;
    for (int i = 0; i < L.kRowsPerPage && v.scroll[t] + i < n; ++i) {
      int idx = v.scroll[t] + i;
      int top = L.kRowTop + L.kRowPitch * i;
      drawGameRow(a, fc, c, all[games[static_cast<size_t>(idx)]],
                  {L.kRowX0, top, L.kRowX1, top + L.kRowH}, idx == v.sel[t]);
    }
    if (n > L.kRowsPerPage) {
      // The thumb is as long as the page's share of the list.
      const Rect& track = L.cat.kScrollTrack;
      c.RoundRect(track, L.cat.kScrollRadius, pal::surface);
      int len = std::max(track.H() * L.kRowsPerPage / n, L.cat.kScrollMinLen);
      int T = track.y0 + v.scroll[t] * (track.H() - len) / std::max(n - L.kRowsPerPage, 1);
      c.RoundRect({track.x0, T, track.x1, T + len}, L.cat.kScrollRadius, pal::accent);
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
    drawFooter(L, c, hints, status, col, brief);
    return;
  }
  drawCard(L, c, L.cat.kEmptyCard);
  DrawCartridge(c, L.cat.kEmptyArt, pal::hairline, pal::raised);
  Word title = Word::kEmptyTitle, line = Word::kEmptyLine;
  if (v.tab == TabFeatured) title = Word::kEmptyFeaturedTitle, line = Word::kEmptyFeaturedLine;
  if (v.tab == TabInstalled) {
    title = Word::kEmptyInstalledTitle;
    line = Word::kEmptyInstalledLine;
  }
  c.TextCenter(L.kCenterX, L.cat.kEmptyTitleY, Text(title), type::kHeading, pal::ink);
  c.TextCenter(L.kCenterX, L.cat.kEmptyLineY, Text(line), type::kLead, pal::inkDim);
  if (a.link().offline) {
    drawFooter(
        L, c, {{"L1/R1", Say(Word::kTabs)}, {"B", Say(Word::kExit)}, {"SELECT", Say(Word::kRetry)}},
        offlineText(a), pal::inkMuted, offlineBrief(a));
    return;
  }
  drawFooter(L, c, {{"L1/R1", Say(Word::kTabs)}, {"B", Say(Word::kExit)}}, "");
}

void Press::catalog(const App& a, Actions& act, Button b) {
  const Layout& L = a.layout();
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
      s -= L.kRowsPerPage;
      break;
    case Button::Right:
      s += L.kRowsPerPage;
      break;
    default:
      break;
  }
  act.clampSel();
}

}  // namespace pn
