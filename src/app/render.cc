#include "app/render.h"

#include <cstring>

#include <fmt/format.h>

#include "app/app.h"
#include "app/layout.h"
#include "app/type.h"

namespace pn {

Backdrop Backdrop::Of(const Image& full, Rect box) {
  Backdrop b;
  b.w_ = full.W, b.h_ = full.H;
  b.box_ = box.Intersect(full.Bounds());
  // A row's colour from a pixel outside the box (in a row the box spans whole, none is needed).
  int outside = b.box_.x1 < full.W ? full.W - 1 : 0;
  b.rows_.resize(static_cast<size_t>(full.H));
  for (int y = 0; y < full.H; ++y)
    std::memcpy(&b.rows_[static_cast<size_t>(y)], full.At(outside, y), 4);
  if (!b.box_.Empty()) {  // Intersect gives the empty rectangle at 0, 0 for no overlap
    b.inBox_ = Image(b.box_.W(), b.box_.H());
    for (int y = b.box_.y0; y < b.box_.y1; ++y) {
      std::memcpy(b.inBox_.At(0, y - b.box_.y0), full.At(b.box_.x0, y),
                  static_cast<size_t>(4 * b.inBox_.W));
    }
  }
  b.row_.resize(static_cast<size_t>(4 * full.W));
  return b;
}

void Backdrop::fillRow(uint32_t colour) {
  // One pixel, then the row doubled into itself: a few copies instead of a loop per byte.
  rowOf_ = colour;
  std::memcpy(row_.data(), &colour, 4);
  for (size_t n = 4; n < row_.size(); n *= 2) {
    std::memcpy(row_.data() + n, row_.data(), std::min(n, row_.size() - n));
  }
}

Color Backdrop::Get(int x, int y) const {
  if (x >= box_.x0 && x < box_.x1 && y >= box_.y0 && y < box_.y1)
    return inBox_.Get(x - box_.x0, y - box_.y0);
  uint8_t c[4];
  std::memcpy(c, &rows_[static_cast<size_t>(y)], 4);
  return {c[0], c[1], c[2], c[3]};
}

void Backdrop::DrawOn(Image& img) {
  int w = std::min(w_, img.W), h = std::min(h_, img.H);
  auto rowBytes = static_cast<size_t>(4 * w);
  auto colourOf = [&](int y) {
    uint32_t colour = rows_[static_cast<size_t>(y)];
    if (y == 0 || colour != rowOf_) fillRow(colour);
    return colour;
  };
  bool whole = img.Stride == static_cast<int>(rowBytes);  // rows follow one another
  for (int y = 0; y < h;) {
    auto colour = colourOf(y);
    uint8_t* to = img.At(0, y);
    if (y >= box_.y0 && y < box_.y1) {
      int bx0 = std::min(box_.x0, w), bx1 = std::min(box_.x1, w);
      if (bx0 > 0) std::memcpy(to, row_.data(), static_cast<size_t>(4 * bx0));
      std::memcpy(to + 4 * bx0, inBox_.At(0, y - box_.y0), static_cast<size_t>(4 * (bx1 - bx0)));
      if (bx1 < w) std::memcpy(to + 4 * bx1, row_.data(), static_cast<size_t>(4 * (w - bx1)));
      ++y;
      continue;
    }
    // Rows of one colour outside the box: the first, then doubled over the others.
    int end = y + 1;
    while (whole && end < h && !(end >= box_.y0 && end < box_.y1) &&
           rows_[static_cast<size_t>(end)] == colour) {
      ++end;
    }
    std::memcpy(to, row_.data(), rowBytes);
    size_t run = rowBytes * static_cast<size_t>(end - y);
    for (size_t n = rowBytes; n < run; n *= 2) std::memcpy(to + n, to, std::min(n, run - n));
    y = end;
  }
}

void DrawWholeBackground(Image& img, const Layout& L) {
  Canvas bc(&img, nullptr);
  bc.VGradient({0, 0, img.W, img.H}, pal::bgTop, pal::bgBottom);
  std::vector<double> radii;
  for (int r = L.kRingsMaxR; r >= L.kRingsPitch; r -= L.kRingsPitch) radii.push_back(r);
  bc.Rings(L.kRingsX, L.kRingsY, radii, WithAlpha(pal::accent, 5));
}

Rect RingsBox(const Layout& L) {
  // What a circle may touch: its square and a pixel beyond for the edge's coverage.
  const int kR = L.kRingsMaxR + 2;
  return {L.kRingsX - kR, L.kRingsY - kR, L.kRingsX + kR + 1, L.kRingsY + kR + 1};
}

void drawBackground(const Layout& L, FrameCache& fc, Canvas& c) {
  if (!fc.bg) {
    // The first frame draws it whole where the frame goes, and keeps it from there.
    DrawWholeBackground(*c.Img, L);
    fc.bg = Backdrop::Of(*c.Img, RingsBox(L));
    return;
  }
  fc.bg->DrawOn(*c.Img);
}

void drawHeader(const Layout& L, Canvas& c) {
  c.Fill({0, 0, L.kPanelW, L.kHeaderH}, pal::barBg);
  c.Fill({0, L.kHeaderH - 1, L.kPanelW, L.kHeaderH}, pal::hairline);
  drawLogo(c, L.kLogoX, L.kLogoBaseline, type::kTitle);
}

// The cartridge is 1.35 times the cap height and centred on the capitals. With a cap height of 20
// it is 27 high and 21 wide, from 23 above the baseline to 4 below it. Returns the x where the
// word ends.
int drawLogo(Canvas& c, int x, int baseline, const Fonts::Size& t) {
  int cap = c.CapHeight(t);
  int h = static_cast<int>(cap * 1.35), w = 4 * h / 5;
  int top = baseline - cap - (h - cap) / 2;
  DrawCartridge(c, {x, top, x + w, top + h}, pal::accent, pal::accentSoft);
  int start = x + w + static_cast<int>(0.35 * t.size);
  int pw = c.Text(start, baseline, "Play", t, pal::ink);
  int nw = c.Text(start + pw, baseline, "Nook", t, pal::accentSoft);
  return start + pw + nw;
}

namespace {
// Where a hint's key caps split: "L1/R1" is two caps.
std::vector<std::string> keyParts(const std::string& key) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The part is pushed before the test for the end, so a key without a slash gives one part.
  for (;;) {
    size_t slash = key.find('/', start);
    parts.push_back(
        key.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

// How far a hint moves the pen: its caps, its label and the gap after it.
int hintWidth(const Layout& L, Canvas& c, const hint& h) {
  int w = 0;
  for (const std::string& part : keyParts(h.key)) {
    if (w > 0) w += L.kKeycapGap;
    w += std::max(c.Measure(type::kKeycap, part) + L.kKeycapPad, L.kKeycapMinW);
  }
  return w + L.kHintLabelGap + c.Measure(type::kBody, h.label) + L.kHintGap;
}
}  // namespace

void drawFooter(const Layout& L, Canvas& c, const std::vector<hint>& hints,
                const std::string& status, Color statusColor, const std::string& statusBrief) {
  c.Fill({0, L.kFooterTop, L.kPanelW, L.kPanelH}, pal::barBg);
  c.Fill({0, L.kFooterTop, L.kPanelW, L.kFooterTop + 1}, pal::hairline);
  auto measure = c.Measurer(type::kBody);
  // The status takes what the drawn hints leave, 16 px clear of the last one.
  std::vector<bool> drawn(hints.size(), true);
  auto room = [&] {
    int x = L.kMargin;
    bool any = false;
    for (size_t i = 0; i < hints.size(); ++i) {
      if (drawn[i]) x += hintWidth(L, c, hints[i]), any = true;
    }
    int hintsEnd = any ? x - L.kHintsEndBack : 0;  // x is where a next hint would start
    return std::min(L.kFooterStatusMaxW, L.kFooterRight - hintsEnd - L.kFooterStatusGap);
  };
  auto fit = [&](int need) {
    drawn.assign(hints.size(), true);
    for (bool lastOut : {false, true}) {
      for (size_t i = hints.size(); i-- > 0 && room() < need;) {
        if (hints[i].optional && hints[i].lastOut == lastOut) drawn[i] = false;
      }
    }
  };
  if (!status.empty()) {
    fit(measure(status));
    if (room() < measure(status) && !statusBrief.empty()) fit(measure(statusBrief));
  }
  int x = L.kMargin;
  for (size_t i = 0; i < hints.size(); ++i) {
    if (!drawn[i]) continue;
    const hint& h = hints[i];
    Color bg = h.primary ? pal::accent : pal::raised;
    bool firstPart = true;
    for (const std::string& part : keyParts(h.key)) {
      if (!firstPart) x += L.kKeycapGap;
      x += keycap(L, c, x, L.kFooterKeyY, part, bg, pal::ink);
      firstPart = false;
    }
    int lw = c.Text(x + L.kHintLabelGap, L.kFooterBaseline, h.label, type::kBody, pal::inkDim);
    x += lw + L.kHintGap;
  }
  if (!status.empty()) {
    int left = room();
    const std::string& fits = !statusBrief.empty() && measure(status) > left ? statusBrief : status;
    std::string s = left > 0 ? Truncate(fits, left, measure) : "";
    c.TextRight(L.kFooterRight, L.kFooterBaseline, s, type::kBody, statusColor);
  }
}

// A toast comes before the background install, and that before the fallback, so progress is hidden
// while a toast stands.
footerText footerStatus(const Toast& toast, const InstallFlow& install, std::string fallback) {
  if (toast.empty() && install.InBackground()) {
    BackgroundLine l = install.BackgroundStatus();
    return {std::move(l.text), pal::accentSoft, std::move(l.brief)};
  }
  if (toast.empty()) return {std::move(fallback), pal::inkMuted, ""};
  switch (toast.kind) {
    case ToastKind::Success:
      return {toast.text, pal::success, toast.brief};
    case ToastKind::Failure:
      return {toast.text, pal::danger, toast.brief};
    case ToastKind::Neutral:
      break;
  }
  return {toast.text, pal::inkMuted, toast.brief};
}

footerText footerStatus(const App& a, std::string fallback) {
  return footerStatus(a.toast(), a.install(), std::move(fallback));
}

int keycap(const Layout& L, Canvas& c, int x, int cy, const std::string& text, Color bg, Color fg) {
  int t = c.Measure(type::kKeycap, text);
  int w = std::max(t + L.kKeycapPad, L.kKeycapMinW);
  c.RoundRect({x, cy - L.kPillH / 2, x + w, cy + L.kPillH / 2}, L.kPillRadius, bg);
  c.Text(x + (w - t) / 2, cy + c.CapHeight(type::kKeycap) / 2, text, type::kKeycap, fg);
  return w;
}

int badge(const Layout& L, Canvas& c, int xr, int cy, const std::string& text, Color col) {
  int t = c.Measure(type::kBadge, text);
  Rect r{xr - t - L.kBadgePad, cy - L.kPillH / 2, xr, cy + L.kPillH / 2};
  c.RoundRect(r, L.kPillRadius, WithAlpha(col, 46));
  c.RoundBorder(r, L.kPillRadius, 1, WithAlpha(col, 160));
  c.Text(r.x0 + L.kBadgePad / 2, cy + c.CapHeight(type::kBadge) / 2, text, type::kBadge, col);
  return t + L.kBadgePad;
}

int drawChips(const Layout& L, Canvas& c, int x, int y, int maxW, const std::vector<chip>& chips,
              int maxLines, int maxBottom) {
  const auto& kChipH = L.kChipH;
  const auto& kChipPitch = L.kChipPitch;
  const auto& kChipPad = L.kChipPad;
  // Lines of kChipH, kChipPitch apart, only as many as end above maxBottom.
  maxLines =
      std::min(maxLines, maxBottom >= y + kChipH ? (maxBottom - y - kChipH) / kChipPitch + 1 : 0);
  if (maxLines <= 0 || chips.empty()) return y + kChipH;
  struct placed {
    std::string label;
    Color col;
    int x, y, w;
  };
  // Lays out the chips; false when they need more lines than allowed.
  auto layout = [&](const std::vector<chip>& list, std::vector<placed>* out) {
    out->clear();
    int cx = x, cy = y, lines = 1;
    for (const chip& ch : list) {
      std::string label = ch.label;
      int w = c.Measure(type::kKeycap, label) + kChipPad;
      if (w > maxW) {
        label = Truncate(label, maxW - kChipPad, c.Measurer(type::kKeycap));
        w = c.Measure(type::kKeycap, label) + kChipPad;
      }
      if (cx > x && x + maxW < cx + w) {
        if (lines >= maxLines) return false;
        cx = x;
        cy += kChipPitch;
        ++lines;
      }
      out->push_back({label, ch.c, cx, cy, w});
      cx += w + L.kChipGap;
    }
    return true;
  };
  std::vector<placed> shown;
  if (!layout(chips, &shown)) {
    // What does not fit is counted in a last "+N" chip.
    for (size_t k = chips.size(); k-- > 0;) {
      std::vector<chip> some(chips.begin(), chips.begin() + static_cast<std::ptrdiff_t>(k));
      some.push_back({fmt::format("+{}", chips.size() - k), pal::inkDim});
      if (layout(some, &shown)) break;
    }
  }
  int lastLine = y;
  for (const placed& p : shown) {
    c.RoundRect({p.x, p.y, p.x + p.w, p.y + kChipH}, L.kChipRadius, WithAlpha(p.col, 40));
    c.Text(p.x + kChipPad / 2, p.y + kChipH / 2 + c.CapHeight(type::kKeycap) / 2, p.label,
           type::kKeycap, p.col);
    lastLine = p.y;
  }
  return lastLine + kChipH;
}

void drawCard(const Layout& L, Canvas& c, Rect r) {
  const auto& kCardRadius = L.kCardRadius;
  c.RoundRect(r.Add(0, L.kCardShadowY), kCardRadius, WithAlpha(pal::shadow, 90));
  c.RoundRect(r, kCardRadius, pal::surface);
  c.RoundBorder(r, kCardRadius, 1, pal::hairline);
}

// One line more than allowed is asked for, which is enough to tell whether text is left over.
std::vector<std::string> wrapLines(std::string_view text, int maxW, const MeasureFunc& measure,
                                   size_t maxLines) {
  auto lines = Wrap(text, maxW, measure, maxLines + 1);
  if (lines.size() > maxLines) {  // more than shows: the last line says so
    lines.resize(maxLines);
    // The ellipsis is added before the cut, because the last kept line may be short and would
    // otherwise not show that more follows. The check for empty covers a maxLines of 0.
    if (!lines.empty()) lines.back() = Truncate(lines.back() + kEllipsis, maxW, measure);
  }
  return lines;
}

namespace {
constexpr int64_t kMiB = 1048576;
}  // namespace

std::string humanSize(int64_t n) {
  if (n >= kMiB) return Say(Word::kSizeMiB, static_cast<double>(n) / kMiB);
  if (n >= 1024) return Say(Word::kSizeKiB, n / 1024);
  if (n <= 0) return Say(Word::kSizeUnknown);
  return Say(Word::kSizeBytes, n);
}

std::string megabytes(int64_t n) {
  return Say(Word::kSizeMiB, n <= 0 ? 0.0 : static_cast<double>(n) / kMiB);
}

std::string humanCount(int64_t n) {
  if (n >= 1000000) return Say(Word::kCountMillions, static_cast<double>(n) / 1000000);
  if (n >= 10000) return Say(Word::kCountThousands, n / 1000);
  if (n >= 1000) return Say(Word::kCountThousandsFrac, static_cast<double>(n) / 1000);
  return fmt::format("{}", n);
}

}  // namespace pn

namespace pn {

std::string creditLine(const Game& g, bool withVersion) {
  std::string out;
  if (!g.Author.empty()) out = Say(Word::kByAuthor, g.Author);
  if (withVersion && !g.Release.Version.empty()) {
    if (!out.empty()) out += std::string(" ") + kMiddleDot + " ";
    out += Say(Word::kVersionTag, withoutV(g.Release.Version));
  }
  return out;
}

namespace {

// The picture at w x h from the frame cache. Scaling never runs within a frame: the copy is
// made in the background after it, and the placeholder shows until it is ready.
ImagePtr scaledPicture(FrameCache& fc, const ImagePtr& img, std::string_view ref, int w, int h,
                       bool now) {
  if (img->W == w && img->H == h) return img;
  scaledKey key{std::string(ref), w, h};
  if (auto it = fc.scaled.find(key); it != fc.scaled.end() && (it->second || !now))
    return it->second;
  if (now) return fc.scaled[key] = std::make_shared<const Image>(Scale(*img, w, h));
  if (fc.scaled.size() > kScaledKept) {
    // Forget the ready copies of pictures this frame has not shown so far; those still being
    // scaled arrive later.
    std::erase_if(fc.scaled, [&](const auto& kv) {
      return kv.second != nullptr && !fc.shownRefs.count(kv.first.ref);
    });
  }
  fc.scaled[key] = nullptr;
  fc.toScale.emplace_back(key, img);
  return nullptr;
}

}  // namespace

void drawPicture(const App& a, FrameCache& fc, Canvas& c, std::string_view ref, Rect r, int radius,
                 const std::string& failText, bool scaleNow) {
  const Layout& L = a.layout();
  if (!ref.empty()) fc.shownRefs.emplace(ref);
  ImagePtr img = a.images().Peek(ref);
  ImagePtr scaledImg;
  Rect f = r;
  if (img) {
    f = FitRect(img->W, img->H, r);
    if (f.W() > 0 && f.H() > 0) scaledImg = scaledPicture(fc, img, ref, f.W(), f.H(), scaleNow);
  }
  if (img && (scaledImg || f.W() <= 0 || f.H() <= 0)) {
    if (f.W() != r.W() || f.H() != r.H()) c.RoundRect(r, radius, pal::shadow);
    if (scaledImg) c.DrawImage(*scaledImg, f, radius);
    return;
  }
  c.RoundRect(r, radius, pal::raised);
  std::string text =
      ref.empty() || a.images().Failed(ref) ? failText : Say(Word::kLoading, kEllipsis);
  // A text only where it fits; small slots show the emblem.
  const auto& kPlaceholderMinH = L.kPlaceholderMinH;
  const auto& kPlaceholderRoom = L.kPlaceholderRoom;
  const auto& kPlaceholderTextDrop = L.kPlaceholderTextDrop;
  if (r.H() >= kPlaceholderMinH && !text.empty() &&
      c.Measure(type::kBody, text) <= r.W() - kPlaceholderRoom) {
    c.TextCenter(r.x0 + r.W() / 2, r.y0 + r.H() / 2 + kPlaceholderTextDrop, text, type::kBody,
                 pal::inkMuted);
  } else {
    int in = r.W() / 5;
    DrawCartridge(c, {r.x0 + in, r.y0 + in, r.x1 - in, r.y1 - in}, pal::hairline, pal::surface);
  }
}

std::vector<chip> gameChips(const Game& g) {
  std::vector<chip> chips;
  if (!g.Genre.empty()) chips.push_back({g.Genre.str(), pal::genreTint});
  if (g.VibeCoded) chips.push_back({Text(Word::kChipVibeCoded), pal::aiMade});
  if (!g.CloneOf.empty()) chips.push_back({Say(Word::kChipCloneOf, g.CloneOf), pal::accentSoft});
  return chips;
}

std::string downloadsLine(int64_t n) {
  return "\xe2\x86\x93 " + SayCount(Word::kDownloadsCount, n, humanCount(n));
}

namespace {
std::string DayForm(const Time& t) {
  Civil c = ToCivil(t);
  return fmt::format("{:04d}-{:02d}-{:02d}", c.year, c.month, c.day);
}
}  // namespace

std::string metaLine(const Game& g) {
  // fmt rather than "literal" + string: GCC 12 warns wrongly about the latter (-Wrestrict).
  std::vector<std::string> parts = {Say(Word::kVersionTag, withoutV(g.Release.Version)),
                                    humanSize(g.Release.Size)};
  if (g.Release.SHA256.size() >= 8) parts.push_back(Say(Word::kSha, g.Release.SHA256.substr(0, 8)));
  if (!g.License.empty()) parts.push_back(g.License.str());
  if (!g.Release.CreatedAt.IsZero())
    parts.push_back(Say(Word::kReleased, DayForm(g.Release.CreatedAt)));
  else if (!g.PublishedAt.IsZero())
    parts.push_back(Say(Word::kReleased, DayForm(g.PublishedAt)));
  if (!g.AITools.empty()) parts.push_back(Say(Word::kMadeWith, g.AITools));
  return fmt::format("{}", fmt::join(parts, std::string(" ") + kMiddleDot + " "));
}

const std::vector<descLine>& descLines(const Fonts* fonts, FrameCache& fc, const Game& g,
                                       const InstallInfo& info, const Layout& L) {
  std::string installed = info.status == UpdateAvailable ? info.version : "";
  std::string key = g.Slug + "@" + g.Release.Version + "@" + installed;
  if (key == fc.descMemo.key) return fc.descMemo.lines;
  Canvas m(nullptr, const_cast<Fonts*>(fonts));
  m.SetTypeScale(L.typeScale);  // measured as drawn
  auto reg = m.Measurer(type::kBody), bold = m.Measurer(type::kBodyBold);
  std::vector<descLine> lines;
  auto add = [&](std::string_view text, const MeasureFunc& f, LineStyle style) {
    for (auto& l : Wrap(text, L.kDescWrapW, f)) lines.push_back({l, style});
  };
  auto changelog = [&] {
    add(Say(Word::kWhatsNew, withoutV(g.Release.Version)), bold, LineStyle::Heading);
    add(g.Release.Changelog, reg, LineStyle::Body);
  };
  if (!installed.empty()) {
    // Same version, another file: the release was rebuilt, not a newer one.
    if (withoutV(installed) == withoutV(g.Release.Version)) {
      add(Say(Word::kRebuilt, withoutV(installed)), bold, LineStyle::Notice);
    } else {
      add(Say(Word::kUpdateAvailableHave, withoutV(installed), withoutV(g.Release.Version)), bold,
          LineStyle::Notice);
    }
    if (!g.Release.Changelog.empty()) changelog();
    lines.push_back({"", LineStyle::Body});
  }
  add(metaLine(g), reg, LineStyle::Meta);
  if (!g.Description.empty()) {
    lines.push_back({"", LineStyle::Body});
    add(g.Description, reg, LineStyle::Body);
  }
  if (!g.Release.Changelog.empty() && installed.empty()) {
    lines.push_back({"", LineStyle::Body});
    changelog();
  }
  if (!g.SourceURL.empty()) {
    lines.push_back({"", LineStyle::Body});
    add(Say(Word::kSource, g.SourceURL), reg, LineStyle::Meta);
  }
  fc.descMemo = {key, std::move(lines)};
  return fc.descMemo.lines;
}

}  // namespace pn
