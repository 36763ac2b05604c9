#include "gfx/canvas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#if defined(__arm__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace pn {

void Canvas::Push(Rect box, bool move) {
  Frame f{OriginX(), OriginY(), Clip()};
  box = box.Add(f.ox, f.oy);
  f.clip = f.clip.Intersect(box);
  if (move) f.ox = box.x0, f.oy = box.y0;
  frames_.push_back(f);
}

void Canvas::Pop() {
  if (!frames_.empty()) frames_.pop_back();
}

void Canvas::Fill(Rect r, Color c) {
  if (Boxes) Boxes->push_back({Drawn::kFill, r.Add(OriginX(), OriginY()), Clip(), {}});
  fill(r.Add(OriginX(), OriginY()), Clip(), c);
}

void Canvas::fill(Rect r, Rect clip, Color c) {
  r = r.Intersect(clip);
  if (r.Empty()) return;
  if (c.A == 255) {
    uint32_t v;
    uint8_t px[4] = {c.R, c.G, c.B, c.A};
    std::memcpy(&v, px, 4);
    std::vector<uint32_t> span(static_cast<size_t>(r.W()), v);
    for (int y = r.y0; y < r.y1; ++y) std::memcpy(Img->At(r.x0, y), span.data(), 4 * span.size());
    return;
  }
  // v * k / 255 for v, k in 0..255, in 16-bit steps the compiler turns into vector code.
  const uint16_t k = static_cast<uint16_t>(255 - c.A);
  auto scaled = [k](uint8_t v) {
    uint16_t x = static_cast<uint16_t>(v * k);
    return static_cast<uint8_t>((x + (x >> 8) + 1) >> 8);
  };
  const int w = r.W();
  for (int y = r.y0; y < r.y1; ++y) {
    uint8_t* __restrict p = Img->At(r.x0, y);
    for (int x = 0; x < w; ++x, p += 4) {
      p[0] = static_cast<uint8_t>(c.R + scaled(p[0]));
      p[1] = static_cast<uint8_t>(c.G + scaled(p[1]));
      p[2] = static_cast<uint8_t>(c.B + scaled(p[2]));
      p[3] = static_cast<uint8_t>(c.A + scaled(p[3]));
    }
  }
}

// Paints one-pixel rows through Fill, which also clips them. With h = 5 the rows get t = 0, 0.25,
// 0.5, 0.75 and 1, so both end colours are reached.
void Canvas::VGradient(Rect r, Color top, Color bottom) {
  int h = r.H();
  for (int i = 0; i < h; ++i) {
    // The max keeps a gradient one row high from dividing by zero; that row takes the top colour.
    double t = static_cast<double>(i) / std::max(1, h - 1);
    Fill({r.x0, r.y0 + i, r.x1, r.y0 + i + 1}, Lerp(top, bottom, t));
  }
}

namespace {

// blend() at (x, y) of the image, when inside clip.
void blendAt(Image& img, const Rect& clip, int x, int y, Color c, double coverage) {
  if (x < clip.x0 || y < clip.y0 || x >= clip.x1 || y >= clip.y1 || coverage <= 0) return;
  if (coverage > 1) coverage = 1;
  double a = coverage * c.A;
  double k = 1 - a / 255;
  uint8_t* p = img.At(x, y);
  p[0] = static_cast<uint8_t>(k * p[0] + coverage * c.R + 0.5);
  p[1] = static_cast<uint8_t>(k * p[1] + coverage * c.G + 0.5);
  p[2] = static_cast<uint8_t>(k * p[2] + coverage * c.B + 0.5);
  p[3] = static_cast<uint8_t>(k * p[3] + a + 0.5);
}

// blend() at full coverage maps each channel value through a fixed function of the colour:
// tabulated once, with the very expression blend() uses, for spans of fully covered pixels.
struct FullCover {
  // Indexed by channel, then by the old value of that channel.
  uint8_t t[4][256];
  explicit FullCover(Color c) {
    const double coverage = 1, a = coverage * c.A, k = 1 - a / 255;
    const double add[4] = {coverage * c.R, coverage * c.G, coverage * c.B, a};
    for (int ch = 0; ch < 4; ++ch) {
      for (int v = 0; v < 256; ++v) t[ch][v] = static_cast<uint8_t>(k * v + add[ch] + 0.5);
    }
  }
  // Maps n pixels in a row starting at p. There is no bounds check, so the caller must clip the
  // span first.
  void Apply(uint8_t* p, int n) const {
    for (int i = 0; i < n; ++i, p += 4) {
      p[0] = t[0][p[0]], p[1] = t[1][p[1]], p[2] = t[2][p[2]], p[3] = t[3][p[3]];
    }
  }
};

}  // namespace

void Canvas::blend(int x, int y, Color c, double coverage) {
  blendAt(*Img, Clip(), x + OriginX(), y + OriginY(), c, coverage);
}

// Clamps the pixel's centre to the rectangle spanned by the corner centres. A centre left unmoved
// is inside; otherwise the distance moved is compared with the radius. For a box at 0,0 with
// radius 4, pixel (0,0) is at squared distance 24.5, beyond 4.5 squared = 20.25, and gives 0;
// pixel (1,0) is at about 4.30 and gives 4 - 4.30 + 0.5 = 0.20.
double roundCoverage(int x, int y, Rect r, double radius) {
  double px = x + 0.5, py = y + 0.5;
  double cx = px < r.x0 + radius ? r.x0 + radius : (px > r.x1 - radius ? r.x1 - radius : px);
  double cy = py < r.y0 + radius ? r.y0 + radius : (py > r.y1 - radius ? r.y1 - radius : py);
  if (cx == px && cy == py) return 1;
  // Well inside or outside the corner's circle the answer is full or none, without a root;
  // the margins keep rounding from moving a pixel across.
  double dx = px - cx, dy = py - cy, d2 = dx * dx + dy * dy;
  // The edge is a ramp one pixel wide around the radius. With a radius of 0.5 or less there is no
  // inner circle, hence the test for in > 0 before squaring.
  double in = radius - 0.5, out = radius + 0.5;
  if (in > 0 && d2 < in * in * (1 - 1e-9)) return 1;
  if (d2 > out * out * (1 + 1e-9)) return 0;
  return radius - std::hypot(dx, dy) + 0.5;
}

void Canvas::RoundRect(Rect r, int radius, Color c) {
  if (r.Empty()) return;
  r = r.Add(OriginX(), OriginY());
  if (Boxes) Boxes->push_back({Drawn::kCard, r, Clip(), {}});
  const Rect bounds = Clip();
  radius = std::min(radius, std::min(r.W(), r.H()) / 2);
  if (radius < 1) return fill(r, bounds, c);
  fill({r.x0, r.y0 + radius, r.x1, r.y1 - radius}, bounds, c);
  fill({r.x0 + radius, r.y0, r.x1 - radius, r.y0 + radius}, bounds, c);
  fill({r.x0 + radius, r.y1 - radius, r.x1 - radius, r.y1}, bounds, c);
  const int xs[2] = {r.x0, r.x1 - radius}, ys[2] = {r.y0, r.y1 - radius};
  const FullCover full(c);
  for (int cy : ys) {
    for (int cx : xs) {
      for (int y = cy; y < cy + radius; ++y) {
        for (int x = cx; x < cx + radius; ++x) {
          double cov = roundCoverage(x, y, r, radius);
          if (cov >= 1 && x >= bounds.x0 && y >= bounds.y0 && x < bounds.x1 && y < bounds.y1)
            full.Apply(Img->At(x, y), 1);
          else
            blendAt(*Img, bounds, x, y, c, cov);
        }
      }
    }
  }
}

void Canvas::RoundBorder(Rect r, int radius, int thickness, Color c) {
  r = r.Add(OriginX(), OriginY());
  const Rect clip = Clip();
  Rect inner{r.x0 + thickness, r.y0 + thickness, r.x1 - thickness, r.y1 - thickness};
  bool hasInner = r.W() > 2 * thickness && r.H() > 2 * thickness;
  Rect grown{inner.x0 - 1, inner.y0 - 1, inner.x1 + 1, inner.y1 + 1};
  double innerRadius = std::max(radius - thickness, 0);
  auto visit = [&](int x, int y) {
    double outer = roundCoverage(x, y, r, radius);
    if (outer <= 0) return;
    double innerCov = 0;
    if (hasInner && x >= grown.x0 && x < grown.x1 && y >= grown.y0 && y < grown.y1) {
      innerCov = std::clamp(roundCoverage(x, y, inner, innerRadius), 0.0, 1.0);
    }
    blendAt(*Img, clip, x, y, c, std::min(outer, 1.0) - innerCov);
  };
  // In a band row, the pixels between the corners are either fully covered (the top and bottom
  // edges, or everything when there is no inside) or not at all.
  const int lo = std::max(r.x0 + radius, inner.x0 + static_cast<int>(innerRadius));
  const int hi = std::min(r.x1 - radius, inner.x1 - static_cast<int>(innerRadius));
  const FullCover full(c);
  for (int y = r.y0; y < r.y1; ++y) {
    bool band = y < r.y0 + radius + thickness || y >= r.y1 - radius - thickness;
    if (band && lo < hi) {
      for (int x = r.x0; x < lo; ++x) visit(x, y);
      bool edge = !hasInner || y < r.y0 + thickness || y >= r.y1 - thickness;
      if (edge && y >= clip.y0 && y < clip.y1) {
        int a = std::max(lo, clip.x0), b = std::min(hi, clip.x1);
        if (a < b) full.Apply(Img->At(a, y), b - a);
      }
      for (int x = hi; x < r.x1; ++x) visit(x, y);
    } else if (band) {
      for (int x = r.x0; x < r.x1; ++x) visit(x, y);
    } else {
      for (int x = r.x0; x < std::min(r.x1, r.x0 + thickness); ++x) visit(x, y);
      for (int x = std::max(r.x0 + thickness, r.x1 - thickness); x < r.x1; ++x) visit(x, y);
    }
  }
}

namespace {

// One circle's reach: the clipped box it may touch.
struct CircleBox {
  // Bounds are inclusive; a circle wholly off the image gives xa > xb or ya > yb, and loops over
  // it do nothing.
  int xa, xb, ya, yb;
};
CircleBox circleBox(double cx, double cy, double r, const Rect& clip) {
  int ya = static_cast<int>(cy - r - 1), yb = static_cast<int>(cy + r + 1);
  int xa = static_cast<int>(cx - r - 1), xb = static_cast<int>(cx + r + 1);
  return {std::max(xa, clip.x0), std::min(xb, clip.x1 - 1), std::max(ya, clip.y0),
          std::min(yb, clip.y1 - 1)};
}

// One row of a circle: the touched span [x0, x1] and, inside it, the fully covered span
// [i0, i1] (empty when i0 > i1). Per row, the pixels well inside take full coverage and those
// well outside none; only the edge in between needs the distance. The margins keep the split on
// the safe side of rounding.
struct CircleRow {
  bool hit = false;
  int x0 = 0, x1 = -1, i0 = 0, i1 = -1;
};
// Solves the circle equation once per row for the half chords at r + 0.5 and r - 0.5. With cx =
// 10, r = 5 and dy = 0.5 these are about 5.48 and 4.47: pixels 4 to 15 are touched and 6 to 13
// fully covered, leaving 4, 5, 14 and 15 to the distance test.
CircleRow circleRow(double cx, double r, const CircleBox& b, double dy2) {
  const double ro = r + 0.5, ri = r - 0.5, eps = 1e-6;
  CircleRow row;
  if (dy2 >= ro * ro) return row;
  double ho = std::sqrt(ro * ro - dy2) + eps;
  row.hit = true;
  // The touched span rounds outwards and the full span below inwards, so a doubtful pixel ends up
  // on the edge, where its distance decides.
  row.x0 = std::max(b.xa, static_cast<int>(std::floor(cx - ho - 0.5)));
  row.x1 = std::min(b.xb, static_cast<int>(std::ceil(cx + ho - 0.5)));
  // The empty full span is placed just past x1, because blendCircleEdge jumps when it meets i0 and
  // must not meet it here.
  row.i0 = row.x1 + 1, row.i1 = row.x1;
  if (ri > 0 && dy2 < ri * ri) {
    double hi = std::sqrt(ri * ri - dy2) - eps;
    row.i0 = std::max(row.x0, static_cast<int>(std::ceil(cx - hi - 0.5)));
    row.i1 = std::min(row.x1, static_cast<int>(std::floor(cx + hi - 0.5)));
    // Clipping or a short chord can turn the span inside out; it is put back into the same empty
    // form so that no edge pixel is skipped.
    if (row.i1 < row.i0) row.i0 = row.x1 + 1, row.i1 = row.x1;
  }
  return row;
}

// The row's edge pixels, those outside its fully covered span, each by its distance.
void blendCircleEdge(Image& img, const Rect& clip, double cx, double r, int y, double dy,
                     const CircleRow& row, Color c) {
  for (int x = row.x0; x <= row.x1; ++x) {
    if (x == row.i0) {
      x = row.i1 + 1;
      if (x > row.x1) break;
    }
    blendAt(img, clip, x, y, c, r - std::hypot(x + 0.5 - cx, dy) + 0.5);
  }
}

}  // namespace

void Canvas::Circle(double cx, double cy, double r, Color c) {
  circle(cx + OriginX(), cy + OriginY(), r, c);
}

void Canvas::circle(double cx, double cy, double r, Color c) {
  const Rect clip = Clip();
  const CircleBox b = circleBox(cx, cy, r, clip);
  const FullCover full(c);
  for (int y = b.ya; y <= b.yb; ++y) {
    double dy = y + 0.5 - cy;
    CircleRow row = circleRow(cx, r, b, dy * dy);
    if (!row.hit) continue;
    if (row.i0 <= row.i1) full.Apply(Img->At(row.i0, y), row.i1 - row.i0 + 1);
    blendCircleEdge(*Img, clip, cx, r, y, dy, row, c);
  }
}

void Canvas::Rings(double cx, double cy, const std::vector<double>& radii, Color c) {
  const size_t n = radii.size();
  for (size_t k = 1; k < n; ++k) {
    if (!(radii[k] < radii[k - 1])) {  // not largest first: one circle after another
      for (double r : radii) Circle(cx, cy, r, c);
      return;
    }
  }
  if (n == 0) return;
  cx += OriginX(), cy += OriginY();
  const Rect clip = Clip();
  const FullCover full(c);
  // times[a] is the full-coverage table applied a times over.
  std::vector<std::array<std::array<uint8_t, 256>, 4>> times(n + 1);
  for (int ch = 0; ch < 4; ++ch) {
    for (int v = 0; v < 256; ++v) times[0][ch][v] = static_cast<uint8_t>(v);
  }
  for (size_t a = 1; a <= n; ++a) {
    for (int ch = 0; ch < 4; ++ch) {
      for (int v = 0; v < 256; ++v) times[a][ch][v] = full.t[ch][times[a - 1][ch][v]];
    }
  }
  std::vector<CircleBox> boxes(n);
  for (size_t k = 0; k < n; ++k) boxes[k] = circleBox(cx, cy, radii[k], clip);
  std::vector<CircleRow> rows(n);
  auto apply = [&](int y, int xl, int xr, size_t a) {
    uint8_t* p = xl <= xr ? Img->At(xl, y) : nullptr;
    const auto& t = times[a];
    for (int x = xl; x <= xr; ++x, p += 4) {
      p[0] = t[0][p[0]], p[1] = t[1][p[1]], p[2] = t[2][p[2]], p[3] = t[3][p[3]];
    }
  };
  for (int y = boxes[0].ya; y <= boxes[0].yb; ++y) {
    double dy = y + 0.5 - cy;
    size_t m = 0;  // circles that touch this row
    for (size_t k = 0; k < n; ++k) {
      rows[k] = y >= boxes[k].ya && y <= boxes[k].yb ? circleRow(cx, radii[k], boxes[k], dy * dy)
                                                     : CircleRow{};
      if (rows[k].hit) m = k + 1;
    }
    // The full spans nest, larger circles' around smaller ones' (every bound moves monotonically
    // with the radius), so a pixel is fully covered by a run of the first circles and only then
    // on the edge of later ones: one table for the run, then the edge blends in order.
    for (size_t k = 0; k < m; ++k) {
      const CircleRow& r = rows[k];
      if (r.i0 > r.i1) break;
      if (k + 1 < m && rows[k + 1].i0 <= rows[k + 1].i1) {
        apply(y, r.i0, rows[k + 1].i0 - 1, k + 1);
        apply(y, rows[k + 1].i1 + 1, r.i1, k + 1);
      } else {
        apply(y, r.i0, r.i1, k + 1);
        break;
      }
    }
    for (size_t k = 0; k < m; ++k) blendCircleEdge(*Img, clip, cx, radii[k], y, dy, rows[k], c);
  }
}

// Measures each pixel centre's distance to the nearest point of the segment, which gives round
// ends. With width 3 a centre 1 away is fully covered, 1.5 away half, and 2 away not at all.
// Pixels off the image are dropped by blend.
void Line(Canvas& c, double x0, double y0, double x1, double y1, double width, Color col) {
  double hw = width / 2;
  int xa = static_cast<int>(std::floor(std::min(x0, x1) - hw - 1));
  int xb = static_cast<int>(std::ceil(std::max(x0, x1) + hw + 1));
  int ya = static_cast<int>(std::floor(std::min(y0, y1) - hw - 1));
  int yb = static_cast<int>(std::ceil(std::max(y0, y1) + hw + 1));
  double dx = x1 - x0, dy = y1 - y0, l2 = dx * dx + dy * dy;
  for (int y = ya; y <= yb; ++y) {
    for (int x = xa; x <= xb; ++x) {
      double px = x + 0.5, py = y + 0.5;
      // Clamping t holds the nearest point between the ends; a segment of no length becomes a dot,
      // without dividing by zero.
      double t = l2 == 0 ? 0 : std::clamp(((py - y0) * dy + (px - x0) * dx) / l2, 0.0, 1.0);
      double d = std::hypot(px - (x0 + t * dx), py - (y0 + t * dy));
      c.blend(x, y, col, hw - d + 0.5);
    }
  }
}

// Largest rectangle of ratio w:h inside box, centred. A 400x300 picture in a 200x100 box would
// need height 150, so the height becomes 100 and the width 133, starting at x = 33. Without a
// usable size the box itself is returned; a very flat or narrow picture can round down to an empty
// side.
Rect FitRect(int w, int h, Rect box) {
  if (w < 1 || h < 1) return box;
  int bw = box.W(), bh = box.H();
  // The products are taken in 64 bits, since two large sizes could overflow an int.
  int fw = bw, fh = static_cast<int>(static_cast<int64_t>(bw) * h / w);
  if (fh > bh) {
    fh = bh;
    fw = static_cast<int>(static_cast<int64_t>(w) * bh / h);
  }
  int x0 = box.x0 + (bw - fw) / 2, y0 = box.y0 + (bh - fh) / 2;
  return {x0, y0, x0 + fw, y0 + fh};
}

// All parts are fractions of the box, with minimum sizes so thin ones survive small boxes; below 6
// pixels either way nothing is drawn. The order matters, as each part is painted over the body.
void DrawCartridge(Canvas& c, Rect r, Color body, Color label) {
  int X0 = r.x0, Y0 = r.y0, X1 = r.x1, Y1 = r.y1, w = X1 - X0, h = Y1 - Y0;
  if (w < 6 || h < 6) return;
  const Color black{0, 0, 0, 255};
  c.RoundRect(r, std::max(w / 7, 2), body);
  c.RoundRect({X0 + w / 6, Y0 + h / 14, X1 - w / 6, Y0 + h / 14 + std::max(h / 18, 1)}, 1,
              Lerp(body, black, 0.28));
  int L = X0 + w / 7, T = Y0 + 3 * h / 14, R = X1 - w / 7, B = Y0 + 9 * h / 14;
  c.RoundRect({L, T, R, B}, std::max(w / 12, 1), label);
  double s = (B - T) / 4.2;
  // On a label too small for it the arrow, two strokes meeting at its right-hand tip, is left out.
  if (s >= 2) {
    int cx = L + (R - L) / 2, cy = T + (B - T) / 2;
    double stroke = std::max(1.4, s / 2.2);
    Line(c, cx - 0.45 * s, cy - s, cx + 0.65 * s, cy, stroke, body);
    Line(c, cx + 0.65 * s, cy, cx - 0.45 * s, cy + s, stroke, body);
  }
  int sw = w - 2 * (w / 6);
  if (sw > 10) {
    double pitch = sw / 5.0;
    Color contact = Lerp(body, black, 0.3);
    for (int i = 0; i < 5; ++i) {
      // Each bar takes the middle half of its fifth. For w = 60 the strip is 40 wide and the pitch
      // 8, so the first bar spans 2 to 6 and the second 10 to 14 from the strip's left.
      int a = X0 + w / 6 + static_cast<int>(0.25 * pitch + i * pitch);
      int b = X0 + w / 6 + static_cast<int>(0.75 * pitch + i * pitch);
      if (b <= a) b = a + 1;
      c.Fill({a, Y0 + 11 * h / 14, b, Y1 - std::max(h / 14, 1)}, contact);
    }
  }
}

namespace {

struct MaskCache {
  // Keyed by width, height and radius, which together determine every byte of a mask.
  std::map<std::tuple<int, int, int>, std::shared_ptr<const Mask>> m;
};
MaskCache& Masks() {
  static MaskCache c;  // used from the rendering thread only
  return c;
}

}  // namespace

// Returns one coverage byte per pixel, row by row, computed on the first request for a size. The
// result is shared and const, so a caller must not expect a private copy.
std::shared_ptr<const Mask> RoundMask(int w, int h, int radius) {
  auto& cache = Masks().m;
  auto key = std::make_tuple(w, h, radius);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  auto mask = std::make_shared<Mask>();
  mask->W = w;
  mask->H = h;
  // Starts fully opaque, so the inside can be skipped below; negative sizes give an empty mask.
  mask->A.assign(static_cast<size_t>(std::max(w, 0)) * std::max(h, 0), 255);
  Rect r{0, 0, w, h};
  // Only the band of the radius along the edges can be curved (all of a mask narrower than
  // twice the radius); the inside is fully opaque.
  for (int y = 0; y < h; ++y) {
    bool edgeRow = y < radius || y >= h - radius;
    for (int x = 0; x < w; ++x) {
      if (!edgeRow && x >= radius && x < w - radius) {
        // Jumps to the right-hand band; the -1 makes up for the loop's ++x. With w = 20 and radius
        // 5, x goes from 5 to 14 and continues at 15.
        x = std::max(x, w - radius) - 1;
        continue;
      }
      // Rounding near the edge can take the coverage slightly outside 0..1, which must not reach
      // the cast to a byte.
      double c = std::clamp(roundCoverage(x, y, r, radius), 0.0, 1.0);
      mask->A[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(0.5 + c * 255);
    }
  }
  // Checked before the insert, so up to 65 masks are held before the cache starts afresh. Masks
  // still in use live on through their shared pointers.
  if (cache.size() > 64) cache.clear();
  cache[key] = mask;
  return mask;
}

size_t RoundMaskCacheSize() {
  return Masks().m.size();
}

namespace {

// Blends source pixels [sx0, sx1) of one row through the mask row onto d.
void MaskedSpan(uint8_t* d, const uint8_t* srow, const uint8_t* mrow, int sx0, int sx1) {
  for (int sx = sx0; sx < sx1; ++sx, d += 4) {
    int m = mrow[sx];
    if (m == 0) continue;
    const uint8_t* s = srow + 4 * sx;
    int a = m * s[3] / 255;
    if (a == 255) {
      d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
      continue;
    }
    int k = 255 - a;
    // The mask scales the premultiplied source, and the background keeps 255 - a. With m = 128, an
    // opaque source value of 100 over 200 gives 127 * 200 / 255 + 128 * 100 / 255 = 99 + 50 = 149.
    for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>(k * d[i] / 255 + m * s[i] / 255);
    d[3] = static_cast<uint8_t>(a + k * d[3] / 255);
  }
}

// The AND of the bytes stays 255 only if each of them is 255; step 4 walks the alpha bytes of a
// pixel row.
bool AllOpaque(const uint8_t* bytes, int n, int step) {
  uint8_t all = 255;
  for (int i = 0; i < n; ++i) all &= bytes[i * step];
  return all == 255;
}

}  // namespace

void Canvas::drawMasked(const Image& src, Rect r, const Mask& mask) {
  r = r.Add(OriginX(), OriginY());
  Rect clip = r.Intersect(Clip());
  if (clip.Empty()) return;
  const int sx0 = clip.x0 - r.x0, sx1 = std::min(clip.x1 - r.x0, src.W);
  if (sx1 <= sx0) return;
  for (int y = clip.y0; y < clip.y1; ++y) {
    int sy = y - r.y0;
    if (sy >= src.H) break;
    uint8_t* d = Img->At(clip.x0, y);
    const uint8_t* srow = src.At(0, sy);
    const uint8_t* mrow = &mask.A[static_cast<size_t>(sy) * mask.W];
    // Where mask and picture are both opaque the pixels are copied; the curved ends blend.
    int f0 = sx0, f1 = sx1;
    while (f0 < f1 && mrow[f0] != 255) ++f0;
    while (f1 > f0 && mrow[f1 - 1] != 255) --f1;
    if (f1 - f0 < 8 || !AllOpaque(mrow + f0, f1 - f0, 1) ||
        !AllOpaque(srow + 4 * f0 + 3, f1 - f0, 4)) {
      MaskedSpan(d, srow, mrow, sx0, sx1);
      continue;
    }
    MaskedSpan(d, srow, mrow, sx0, f0);
    std::memcpy(d + 4 * (f0 - sx0), srow + 4 * f0, 4 * static_cast<size_t>(f1 - f0));
    MaskedSpan(d + 4 * (f1 - sx0), srow, mrow, f1, sx1);
  }
}

void Canvas::DrawImage(const Image& img, Rect r, int radius) {
  if (Boxes) Boxes->push_back({Drawn::kPicture, r.Add(OriginX(), OriginY()), Clip(), {}});
  if (radius >= 1) {
    auto mask = RoundMask(r.W(), r.H(), radius);
    return drawMasked(img, r, *mask);
  }
  r = r.Add(OriginX(), OriginY());
  Rect clip = r.Intersect(Clip()).Intersect({r.x0, r.y0, r.x0 + img.W, r.y0 + img.H});
  for (int y = clip.y0; y < clip.y1; ++y) {
    uint8_t* d = Img->At(clip.x0, y);
    const uint8_t* s = img.At(clip.x0 - r.x0, y - r.y0);
    for (int x = clip.x0; x < clip.x1; ++x, d += 4, s += 4) {
      int k = 255 - s[3];
      for (int i = 0; i < 4; ++i) d[i] = static_cast<uint8_t>(s[i] + d[i] * k / 255);
    }
  }
}

namespace {

// Cubic weight by distance: 1 at 0 and 0 at 1 and 2, with a dip below zero between those two, such
// as -0.0625 at 1.5. That dip sharpens edges but lets sums overshoot.
double CatmullRom(double x) {
  x = std::abs(x);
  if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
  if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
  return 0;
}

struct Taps {
  std::vector<int> start, count;
  // One flat table with maxCount slots per destination sample, of which count are used, applying
  // to source samples from start onwards.
  std::vector<float> w;
  int maxCount = 0;
};

// Weights of every destination sample along one axis; the kernel widens when shrinking.
Taps MakeTaps(int srcLen, int dstLen) {
  Taps t;
  double scale = static_cast<double>(srcLen) / dstLen;
  double widen = std::max(1.0, scale);
  double support = 2 * widen;
  t.maxCount = static_cast<int>(std::ceil(support * 2)) + 1;
  t.start.resize(dstLen);
  t.count.resize(dstLen);
  t.w.assign(static_cast<size_t>(dstLen) * t.maxCount, 0);
  std::vector<double> k(static_cast<size_t>(t.maxCount));  // the kernel at each tap
  for (int d = 0; d < dstLen; ++d) {
    double centre = (d + 0.5) * scale;
    int a = std::max(0, static_cast<int>(std::floor(centre - support)));
    int b = std::min(srcLen, static_cast<int>(std::ceil(centre + support)));
    b = std::min(b, a + t.maxCount);
    double sum = 0;
    for (int i = a; i < b; ++i) sum += (k[i - a] = CatmullRom((i + 0.5 - centre) / widen));
    for (int i = a; i < b; ++i) {
      t.w[static_cast<size_t>(d) * t.maxCount + (i - a)] =
          static_cast<float>(sum != 0 ? k[i - a] / sum : 0);
    }
    // Taps of no weight at either end add nothing to any sum: left out.
    float* wd = &t.w[static_cast<size_t>(d) * t.maxCount];
    int n = b - a, skip = 0;
    while (n > 0 && wd[n - 1] == 0) --n;
    while (skip < n && wd[skip] == 0) ++skip;
    if (skip > 0) std::memmove(wd, wd + skip, sizeof(float) * static_cast<size_t>(n - skip));
    t.start[d] = a + skip;
    t.count[d] = n - skip;
  }
  return t;
}

}  // namespace

namespace {

#if defined(__arm__) && defined(__ARM_NEON)
// 32-bit ARM's vector unit, which the compiler keeps from floats (it flushes subnormals to zero):
// no weight, product or sum here that decides a pixel is subnormal, and its multiply-accumulate
// rounds twice, as the portable code does, channel by channel in the same order. So the same
// sums to the bit, four channels at once.
constexpr bool kVectorScale = true;

void rowsVector(const Image& img, const Taps& tx, int w, float* tmp) {
  std::vector<float> src(static_cast<size_t>(img.W) * 4);
  for (int y = 0; y < img.H; ++y) {
    // The row's bytes as floats once, for all the taps that read them: four pixels at a time.
    const uint8_t* row = img.At(0, y);
    float* f = src.data();
    int sx = 0;
    for (; sx + 4 <= img.W; sx += 4, f += 16) {
      uint8x16_t b = vld1q_u8(row + 4 * sx);
      uint16x8_t lo = vmovl_u8(vget_low_u8(b)), hi = vmovl_u8(vget_high_u8(b));
      vst1q_f32(f, vcvtq_f32_u32(vmovl_u16(vget_low_u16(lo))));
      vst1q_f32(f + 4, vcvtq_f32_u32(vmovl_u16(vget_high_u16(lo))));
      vst1q_f32(f + 8, vcvtq_f32_u32(vmovl_u16(vget_low_u16(hi))));
      vst1q_f32(f + 12, vcvtq_f32_u32(vmovl_u16(vget_high_u16(hi))));
    }
    for (; sx < img.W; ++sx, f += 4) {
      for (int c = 0; c < 4; ++c) f[c] = row[4 * sx + c];
    }
    for (int x = 0; x < w; ++x) {
      const float* wt = &tx.w[static_cast<size_t>(x) * tx.maxCount];
      const float* from = &src[4 * static_cast<size_t>(tx.start[x])];
      float32x4_t acc = vdupq_n_f32(0);
      for (int i = 0; i < tx.count[x]; ++i) acc = vmlaq_n_f32(acc, vld1q_f32(from + 4 * i), wt[i]);
      vst1q_f32(&tmp[(static_cast<size_t>(y) * w + x) * 4], acc);
    }
  }
}

void columnsVector(const float* tmp, const Taps& ty, Image& out) {
  int w = out.W;
  for (int y = 0; y < out.H; ++y) {
    const float* wt = &ty.w[static_cast<size_t>(y) * ty.maxCount];
    uint8_t* d = out.At(0, y);
    for (int x = 0; x < w; ++x, d += 4) {
      float32x4_t v = vdupq_n_f32(0);
      const float* col = &tmp[(static_cast<size_t>(ty.start[y]) * w + x) * 4];
      for (int i = 0; i < ty.count[y]; ++i, col += 4 * static_cast<size_t>(w)) {
        v = vmlaq_n_f32(v, vld1q_f32(col), wt[i]);
      }
      // As columnsPortable: alpha within [0, 255], each colour within [0, alpha], rounded.
      auto alpha = static_cast<uint8_t>(std::clamp(vgetq_lane_f32(v, 3), 0.0f, 255.0f) + 0.5f);
      float32x4_t hi = vsetq_lane_f32(255.0f, vdupq_n_f32(alpha), 3);
      float32x4_t c = vaddq_f32(vminq_f32(vmaxq_f32(v, vdupq_n_f32(0)), hi), vdupq_n_f32(0.5f));
      uint16x4_t narrow = vmovn_u32(vcvtq_u32_f32(c));
      uint32_t px = vget_lane_u32(vreinterpret_u32_u8(vmovn_u16(vcombine_u16(narrow, narrow))), 0);
      std::memcpy(d, &px, 4);
    }
  }
}
#else
constexpr bool kVectorScale = false;
#endif

void rowsPortable(const Image& img, const Taps& tx, int w, float* tmp) {
  for (int y = 0; y < img.H; ++y) {
    const uint8_t* row = img.At(0, y);
    for (int x = 0; x < w; ++x) {
      const float* wt = &tx.w[static_cast<size_t>(x) * tx.maxCount];
      float acc[4] = {0, 0, 0, 0};
      for (int i = 0; i < tx.count[x]; ++i) {
        const uint8_t* s = row + 4 * (tx.start[x] + i);
        for (int c = 0; c < 4; ++c) acc[c] += wt[i] * s[c];
      }
      std::memcpy(&tmp[(static_cast<size_t>(y) * w + x) * 4], acc, sizeof acc);
    }
  }
}

void columnsPortable(const float* tmp, const Taps& ty, Image& out) {
  int w = out.W;
  for (int y = 0; y < out.H; ++y) {
    const float* wt = &ty.w[static_cast<size_t>(y) * ty.maxCount];
    uint8_t* d = out.At(0, y);
    for (int x = 0; x < w; ++x, d += 4) {
      float acc[4] = {0, 0, 0, 0};
      for (int i = 0; i < ty.count[y]; ++i) {
        const float* s = &tmp[(static_cast<size_t>(ty.start[y] + i) * w + x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += wt[i] * s[c];
      }
      float a = std::clamp(acc[3], 0.0f, 255.0f);
      d[3] = static_cast<uint8_t>(a + 0.5f);
      for (int c = 0; c < 3; ++c) {
        d[c] = static_cast<uint8_t>(std::clamp(acc[c], 0.0f, static_cast<float>(d[3])) + 0.5f);
        if (d[c] > d[3]) d[c] = d[3];
      }
    }
  }
}

Image scale(const Image& img, int w, int h, bool vector) {
  Image out(w, h);
  int sw = img.W, sh = img.H;
  if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0) return out;
  bool up = w % sw == 0 && h % sh == 0;
  bool down = sw % w == 0 && sh % h == 0;
  if (up || down) {
    for (int y = 0; y < h; ++y) {
      int sy = static_cast<int>(static_cast<int64_t>(y) * sh / h);
      if (down) sy = y * (sh / h) + (sh / h) / 2;
      uint8_t* d = out.At(0, y);
      for (int x = 0; x < w; ++x, d += 4) {
        int sx =
            up ? static_cast<int>(static_cast<int64_t>(x) * sw / w) : x * (sw / w) + (sw / w) / 2;
        std::memcpy(d, img.At(sx, sy), 4);
      }
    }
    return out;
  }
  Taps tx = MakeTaps(sw, w), ty = MakeTaps(sh, h);
  // Every element is written by the first pass before the second reads it.
  std::unique_ptr<float[]> tmp(new float[static_cast<size_t>(w) * sh * 4]);
#if defined(__arm__) && defined(__ARM_NEON)
  if (vector) {
    rowsVector(img, tx, w, tmp.get());
    columnsVector(tmp.get(), ty, out);
    return out;
  }
#else
  (void)vector;  // no vector path on this target
#endif
  rowsPortable(img, tx, w, tmp.get());
  columnsPortable(tmp.get(), ty, out);
  return out;
}

}  // namespace

Image Scale(const Image& img, int w, int h) {
  return scale(img, w, h, kVectorScale);
}

Image ScalePortable(const Image& img, int w, int h) {
  return scale(img, w, h, false);
}

}  // namespace pn
