#include "gfx/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <utf8proc.h>

#include "base/text.h"

extern "C" const unsigned char pn_font_regular[], pn_font_regular_end[];
extern "C" const unsigned char pn_font_bold[], pn_font_bold_end[];
extern "C" const unsigned char pn_font_mono[], pn_font_mono_end[];

#ifdef PN_FREETYPE_TRUETYPE_ONLY
// A static FreeType brings every font format it knows; registering only what draws TrueType
// lets the linker leave the other drivers out of the handheld executables. Each class begins
// with its FT_Module_Class, which is all FT_Add_Module reads.
extern "C" {
extern const FT_Module_Class autofit_module_class, tt_driver_class, sfnt_module_class,
    ft_smooth_renderer_class;
}
#endif

namespace pn {

struct Fonts::Lib {
  FT_Library ft = nullptr;
  FT_Face faces[3] = {nullptr, nullptr, nullptr};
  // Shared by every style and size; each has its lock.
  std::vector<FT_Face> fallbacks;
  std::vector<std::unique_ptr<std::mutex>> fallbackMu;
  const unsigned char* data[3] = {pn_font_regular, pn_font_bold, pn_font_mono};
  size_t size[3] = {static_cast<size_t>(pn_font_regular_end - pn_font_regular),
                    static_cast<size_t>(pn_font_bold_end - pn_font_bold),
                    static_cast<size_t>(pn_font_mono_end - pn_font_mono)};
  // Prerendered glyphs by style and size in 1/64 px, in chunks inflated when one of their
  // characters is first drawn.
  std::map<std::pair<int, long>, std::vector<Chunk>> prerendered;
};

Fonts::~Fonts() {
  faces_.clear();
  if (!lib_) return;
  for (FT_Face f : lib_->faces) {
    if (f) FT_Done_Face(f);
  }
  for (FT_Face f : lib_->fallbacks) FT_Done_Face(f);
  if (lib_->ft) FT_Done_Library(lib_->ft);
}

namespace {

// 72 DPI: the size is the em in pixels, in 1/64 units rounded half up.
FT_F26Dot6 charSize(double px) {
  return static_cast<FT_F26Dot6>(std::floor(px * 64 + 0.5));
}

// What FT_Init_FreeType does, with the module list chosen here.
FT_MemoryRec_ gMemory = {
    nullptr, [](FT_Memory, long size) { return std::malloc(static_cast<size_t>(size)); },
    [](FT_Memory, void* block) { std::free(block); },
    [](FT_Memory, long, long size, void* block) {
      return std::realloc(block, static_cast<size_t>(size));
    }};

FT_Error NewLibrary(FT_Library* lib) {
  if (FT_Error err = FT_New_Library(&gMemory, lib); err != 0) return err;
#ifdef PN_FREETYPE_TRUETYPE_ONLY
  // The full library's modules that draw TrueType, in its order.
  const FT_Module_Class* modules[] = {&autofit_module_class, &tt_driver_class, &sfnt_module_class,
                                      &ft_smooth_renderer_class};
  for (const FT_Module_Class* m : modules) {
    if (FT_Error err = FT_Add_Module(*lib, m); err != 0) return err;
  }
#else
  FT_Add_Default_Modules(*lib);
  FT_Set_Default_Properties(*lib);
#endif
  return 0;
}

// Prerendered glyphs: "pnGL", a count of chunks, then each chunk's head: its style (1 byte),
// size in 1/64 px, raw and compressed lengths (4 bytes each), a count of characters (2 bytes) and
// those characters (4 bytes each); then the chunks' zlib streams in that order. Raw, a chunk is a
// glyph after another: its character and advance (4 bytes each), left, top, width, height
// (2 bytes each), coverage. Little-endian throughout. Chunks of a few KB: a face inflates what it
// draws, not a whole size (the loading screen's wordmark has 7 letters of 52 px).
constexpr char kGlyphsMagic[4] = {'p', 'n', 'G', 'L'};
constexpr char32_t kFirstPrinted = 0x20, kLastPrinted = 0x7E;
constexpr size_t kChunkHead = 15, kGlyphHead = 16, kChunkRaw = 2048;

void put(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

using Index = std::map<std::pair<int, long>, std::vector<Fonts::Chunk>>;

// The chunks of a blob, or nothing if any lies outside it.
std::optional<Index> readIndex(std::span<const uint8_t> blob) {
  if (blob.size() < 8 || std::memcmp(blob.data(), kGlyphsMagic, 4) != 0) return std::nullopt;
  uint64_t n = get(blob.data() + 4, 4);
  if (n > (blob.size() - 8) / kChunkHead) return std::nullopt;
  struct Head {
    std::pair<int, long> at;
    Fonts::Chunk c;
    uint64_t z;
  };
  std::vector<Head> heads;
  uint64_t at = 8;
  for (uint64_t i = 0; i < n; ++i) {
    if (blob.size() - at < kChunkHead) return std::nullopt;
    const uint8_t* e = blob.data() + at;
    Head h{{e[0], static_cast<long>(get(e + 1, 4))}, {}, get(e + 9, 4)};
    h.c.raw = get(e + 5, 4);
    uint64_t chars = get(e + 13, 2);
    at += kChunkHead;
    // A chunk is a few KB; one said to be over a MiB is not one of ours.
    if (e[0] > StyleMono || h.c.raw > (1u << 20) || chars > (blob.size() - at) / 4)
      return std::nullopt;
    h.c.chars = blob.subspan(at, 4 * chars);
    at += 4 * chars;
    heads.push_back(std::move(h));
  }
  Index index;
  for (Head& h : heads) {
    if (h.z > blob.size() - at) return std::nullopt;
    h.c.z = blob.subspan(at, h.z);
    at += h.z;
    index[h.at].push_back(std::move(h.c));
  }
  return index;
}

}  // namespace

Result<std::shared_ptr<Fonts>> Fonts::Load(std::span<const std::string> fallbacks,
                                           std::span<const uint8_t> prerendered) {
  std::shared_ptr<Fonts> f(new Fonts());
  f->lib_ = std::make_unique<Lib>();
  if (NewLibrary(&f->lib_->ft) != 0) return Fail(Error("parse font: freetype init failed"));
  for (int s = 0; s < 3; ++s) {
    FT_Error err =
        FT_New_Memory_Face(f->lib_->ft, f->lib_->data[s], static_cast<FT_Long>(f->lib_->size[s]), 0,
                           &f->lib_->faces[s]);
    if (err != 0)
      return Fail(Error::Wrap("parse font", Error(fmt::format("freetype error {}", err))));
  }
  for (const std::string& path : fallbacks) {
    FT_Face face = nullptr;
    FT_Error err = FT_New_Face(f->lib_->ft, path.c_str(), 0, &face);
    if (err == 0 && !(face->face_flags & FT_FACE_FLAG_SCALABLE)) {
      FT_Done_Face(face);
      err = FT_Err_Invalid_File_Format;
    }
    if (err == FT_Err_Cannot_Open_Resource) {
      f->notes_.push_back(fmt::format("font: no fallback face at {}", path));
    } else if (err != 0) {
      f->notes_.push_back(
          fmt::format("font: fallback face {} does not load (freetype error {})", path, err));
    } else {
      f->notes_.push_back(fmt::format("font: fallback face {} ({} glyphs)", path,
                                      static_cast<long>(face->num_glyphs)));
      f->lib_->fallbacks.push_back(face);
      f->lib_->fallbackMu.push_back(std::make_unique<std::mutex>());
    }
  }
  if (!prerendered.empty()) {
    if (auto index = readIndex(prerendered))
      f->lib_->prerendered = std::move(*index);
    else
      f->notes_.push_back("font: the prerendered glyphs do not read; every size is hinted");
  }
  return f;
}

bool Fonts::Prerendered(Style s, double size) const {
  return lib_->prerendered.count({s, charSize(size)}) != 0;
}

Result<std::vector<uint8_t>> Fonts::Prerender(std::span<const Size> sizes,
                                              std::u32string_view more) {
  std::u32string chars;
  for (char32_t c = kFirstPrinted; c <= kLastPrinted; ++c) chars += c;
  chars += more;
  std::vector<uint8_t> head(kGlyphsMagic, kGlyphsMagic + 4), data;
  put(head, 0, 4);
  uint32_t n = 0;
  for (const Size& sz : sizes) {
    Face& face = GetFace(sz.style, sz.size);
    auto lk = face.use();
    for (size_t from = 0; from < chars.size();) {
      std::vector<uint8_t> raw;
      size_t to = from;
      while (to < chars.size() && raw.size() < kChunkRaw) {
        const Face::Glyph& g = face.glyph(face.key(chars[to]));
        put(raw, chars[to++], 4);
        put(raw, static_cast<uint32_t>(g.advance), 4);
        for (int v : {g.left, g.top, g.w, g.h}) put(raw, static_cast<uint32_t>(v), 2);
        raw.insert(raw.end(), g.cov.begin(), g.cov.end());
      }
      uLongf zlen = compressBound(raw.size());
      std::vector<uint8_t> z(zlen);
      if (compress2(z.data(), &zlen, raw.data(), raw.size(), Z_BEST_COMPRESSION) != Z_OK)
        return Fail(Error("prerender glyphs: compress failed"));
      head.push_back(static_cast<uint8_t>(sz.style));
      put(head, static_cast<uint32_t>(charSize(sz.size)), 4);
      put(head, static_cast<uint32_t>(raw.size()), 4);
      put(head, static_cast<uint32_t>(zlen), 4);
      put(head, static_cast<uint32_t>(to - from), 2);
      for (size_t i = from; i < to; ++i) put(head, chars[i], 4);
      data.insert(data.end(), z.begin(), z.begin() + static_cast<ptrdiff_t>(zlen));
      ++n, from = to;
    }
  }
  for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<uint8_t>(n >> (8 * i));
  head.insert(head.end(), data.begin(), data.end());
  return head;
}

std::vector<Fonts::Size> Fonts::Unlisted() {
  std::lock_guard<std::mutex> lk(mu_);
  return unlisted_;
}

Face& Fonts::GetFace(Style s, double size) {
  std::lock_guard<std::mutex> lk(mu_);
  auto key = std::make_pair(static_cast<int>(s), size);
  auto it = faces_.find(key);
  if (it != faces_.end()) return *it->second;
  auto face = std::unique_ptr<Face>(new Face());
  FT_Face ft = lib_->faces[s];
  face->face_ = ft;
  face->mu_ = &styleMu_[s];
  face->px_ = size;
  face->lib_ = lib_.get();
  face->fallbackSizes_.assign(lib_->fallbacks.size(), nullptr);
  {
    std::lock_guard<std::mutex> styleLock(styleMu_[s]);
    FT_Size sz = nullptr;
    FT_New_Size(ft, &sz);
    FT_Activate_Size(sz);
    FT_Set_Char_Size(ft, 0, charSize(size), 72, 72);
    face->size_ = sz;
    auto e = lib_->prerendered.find({s, charSize(size)});
    if (e == lib_->prerendered.end() && !lib_->prerendered.empty()) unlisted_.push_back({s, size});
    if (e != lib_->prerendered.end()) {
      face->chunks_ = &e->second;
      for (size_t i = 0; i < e->second.size(); ++i) {
        const Fonts::Chunk& chunk = e->second[i];
        for (size_t n = 0; n < chunk.Count(); ++n) {
          char32_t c = chunk.Char(n);
          // Only the style's own glyphs were made ahead.
          if (uint32_t k = face->key(c); k != 0 && k >> 16 == 0) face->chunkOf_.emplace(k, i);
        }
      }
    }
  }
  Face& ref = *face;
  faces_.emplace(key, std::move(face));
  return ref;
}

int Fonts::Measure(Style s, double size, std::string_view text) {
  return static_cast<int>((GetFace(s, size).Advance(text) + 63) >> 6);
}

Face::~Face() {
  if (size_) FT_Done_Size(static_cast<FT_Size>(size_));
  for (void* sz : fallbackSizes_) {
    if (sz) FT_Done_Size(static_cast<FT_Size>(sz));
  }
}

namespace {

// Characters that have no look of their own: where no font has them they draw as before there
// were fallbacks (the embedded face's glyph 0), not as boxes.
bool invisible(char32_t r) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The loaded glyph, rendered.
Face::Glyph Face::render(void* glyphSlot) {
  auto* slot = static_cast<FT_GlyphSlot>(glyphSlot);
  Glyph g;
  g.advance = (slot->advance.x + 32) & ~63;  // whole pixels under full hinting
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return g;
  const FT_Bitmap& bm = slot->bitmap;
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.w = static_cast<int>(bm.width);
  g.h = static_cast<int>(bm.rows);
  g.cov.resize(static_cast<size_t>(g.w) * g.h);
  for (int y = 0; y < g.h; ++y) {
    for (int x = 0; x < g.w; ++x)
      g.cov[static_cast<size_t>(y) * g.w + x] = bm.buffer[y * bm.pitch + x];
  }
  return g;
}

// Called with the style's lock held.
uint32_t Face::key(char32_t r) {
  FT_Face ft = static_cast<FT_Face>(face_);
  unsigned gi = FT_Get_Char_Index(ft, r);
  if (gi != 0 || r < 0x20) return gi;
  if (auto it = fallbackKeys_.find(r); it != fallbackKeys_.end()) return it->second;
  bool shows = !invisible(r);
  uint32_t k = shows ? kBox : 0;
  for (size_t i = 0; i < lib_->fallbacks.size(); ++i) {
    std::lock_guard<std::mutex> lk(*lib_->fallbackMu[i]);
    if (unsigned fi = FT_Get_Char_Index(lib_->fallbacks[i], r); fi != 0 && fi <= 0xFFFF) {
      k = static_cast<uint32_t>(i + 1) << 16 | fi | (shows ? kShows : 0);
      break;
    }
  }
  fallbackKeys_.emplace(r, k);
  return k;
}

// An empty frame as tall as the capitals and about half an em wide.
Face::Glyph Face::box() {
  int h = std::max(capHeight(), 3);
  Glyph g;
  g.w = std::max(static_cast<int>(px_ * 0.55 + 0.5), 3);
  g.h = h;
  g.left = 1;
  g.top = h;
  g.advance = static_cast<int64_t>(g.w + 2) * 64;
  g.cov.assign(static_cast<size_t>(g.w) * g.h, 0);
  for (int y = 0; y < g.h; ++y) {
    for (int x = 0; x < g.w; ++x) {
      if (y == 0 || y == g.h - 1 || x == 0 || x == g.w - 1)
        g.cov[static_cast<size_t>(y) * g.w + x] = 255;
    }
  }
  return g;
}

std::unique_lock<std::mutex> Face::use() {
  std::unique_lock<std::mutex> lk(*mu_);
  FT_Activate_Size(static_cast<FT_Size>(size_));
  return lk;
}

const Face::Glyph& Face::glyph(uint32_t key) {
  auto it = glyphs_.find(key);
  if (it != glyphs_.end()) return it->second;
  if (auto c = chunkOf_.find(key); c != chunkOf_.end() && takeChunk(c->second)) {
    if (it = glyphs_.find(key); it != glyphs_.end()) return it->second;
  }
  Glyph g;
  if (key == kBox) {
    g = box();
  } else if (key >> 16 == 0) {  // the style's own
    FT_Face ft = static_cast<FT_Face>(face_);
    if (FT_Load_Glyph(ft, key, FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL) == 0) g = render(ft->glyph);
  } else {
    size_t i = ((key & ~kShows) >> 16) - 1;
    FT_Face ft = lib_->fallbacks[i];
    std::lock_guard<std::mutex> lk(*lib_->fallbackMu[i]);
    if (!fallbackSizes_[i]) {
      FT_Size sz = nullptr;
      if (FT_New_Size(ft, &sz) == 0) {
        FT_Activate_Size(sz);
        FT_Set_Char_Size(ft, 0, charSize(px_), 72, 72);
        fallbackSizes_[i] = sz;
      }
    }
    bool loaded = false;
    if (fallbackSizes_[i]) {
      FT_Activate_Size(static_cast<FT_Size>(fallbackSizes_[i]));
      loaded = FT_Load_Glyph(ft, key & 0xFFFF, FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL) == 0;
      if (loaded) g = render(ft->glyph);
    }
    // A damaged fallback file shows as boxes, not as nothing.
    if ((key & kShows) && (!loaded || g.advance <= 0 || g.cov.empty())) g = box();
  }
  return glyphs_.emplace(key, std::move(g)).first->second;
}

// Called with the style's lock held. Whatever becomes of it, the chunk's characters are not looked
// for in it again.
bool Face::takeChunk(size_t i) {
  const Fonts::Chunk& chunk = (*chunks_)[i];
  auto forget = [&](uint32_t k) {
    if (auto it = chunkOf_.find(k); it != chunkOf_.end() && it->second == i) chunkOf_.erase(it);
  };
  auto fail = [&] {
    for (size_t k = 0; k < chunk.Count(); ++k) forget(key(chunk.Char(k)));
    return false;
  };
  std::vector<uint8_t> raw(chunk.raw);
  uLongf got = chunk.raw;
  if (uncompress(raw.data(), &got, chunk.z.data(), chunk.z.size()) != Z_OK || got != chunk.raw)
    return fail();
  std::vector<std::pair<uint32_t, Glyph>> read;
  for (size_t at = 0; at < raw.size();) {
    if (raw.size() - at < kGlyphHead) return fail();
    const uint8_t* p = raw.data() + at;
    Glyph g;
    char32_t c = get(p, 4);
    g.advance = static_cast<int32_t>(get(p + 4, 4));
    g.left = static_cast<int16_t>(get(p + 8, 2));
    g.top = static_cast<int16_t>(get(p + 10, 2));
    g.w = static_cast<int>(get(p + 12, 2));
    g.h = static_cast<int>(get(p + 14, 2));
    at += kGlyphHead;
    size_t n = static_cast<size_t>(g.w) * static_cast<size_t>(g.h);
    if (c > 0x10FFFF || raw.size() - at < n) return fail();
    g.cov.assign(raw.begin() + static_cast<ptrdiff_t>(at),
                 raw.begin() + static_cast<ptrdiff_t>(at + n));
    at += n;
    uint32_t k = key(c);
    forget(k);
    if (k != 0 && k >> 16 == 0) read.emplace_back(k, std::move(g));
  }
  for (auto& [k, g] : read) glyphs_.emplace(k, std::move(g));
  return true;
}

namespace {
int64_t Kern(FT_Face ft, unsigned prev, unsigned cur) {
  if (!prev || !FT_HAS_KERNING(ft)) return 0;
  FT_Vector k;
  if (FT_Get_Kerning(ft, prev, cur, FT_KERNING_DEFAULT, &k) != 0) return 0;
  return (k.x + 32) & ~63;
}
}  // namespace

// f(glyph, kern, mark): mark when the glyph is a combining mark, drawn over the one before.
template <class F>
void Face::walk(std::string_view raw, F&& f) {
  FT_Face ft = static_cast<FT_Face>(face_);
  // A title in decomposed form shapes as its composed form would.
  std::string buf;
  std::string_view text = Composed(raw, &buf);
  uint32_t prev = 0;
  for (size_t i = 0, l = 1; i < text.size(); i += l) {
    auto c = static_cast<unsigned char>(text[i]);
    Known known;
    bool mark = false;
    if (c < ascii_.size() && ascii_[c].g) {
      known = ascii_[c];
      l = 1;
    } else {
      char32_t r = DecodeRune(text, i, &l);
      known.key = key(r);
      mark = IsCombiningMark(r);
      // A mark no face has is left out: never a box over its base.
      if (mark && known.key == 0) continue;
      known.g = &glyph(known.key);
      if (r < ascii_.size()) ascii_[r] = known;
    }
    uint32_t k = known.key;
    // Kerning pairs are the style's own.
    f(*known.g, k >> 16 == 0 && prev >> 16 == 0 && !mark ? Kern(ft, prev, k) : 0, mark);
    if (!mark) prev = k >> 16 == 0 ? k : 0;
  }
}

int64_t Face::Advance(std::string_view text) {
  auto lk = use();
  int64_t pen = 0;
  walk(text, [&](const Glyph& g, int64_t kern, bool mark) {
    if (!mark) pen += kern + g.advance;
  });
  return pen;
}

int64_t Face::Draw(Image& img, int64_t penX, int y, std::string_view text, Color c, Rect clip) {
  clip = clip.Intersect(img.Bounds());
  auto lk = use();
  int64_t lastAdvance = 0;
  walk(text, [&](const Glyph& g, int64_t kern, bool mark) {
    penX += kern;
    // A mark made to overlap (no advance) is drawn where the pen is; one with a width of its
    // own is centred over the character before it, and takes no room.
    int64_t at = penX;
    if (mark && g.advance != 0) at = penX - lastAdvance + (lastAdvance - g.advance) / 2;
    int gx = static_cast<int>(at >> 6) + g.left, gy = y - g.top;
    // The glyph's rows and columns inside the clip, once per glyph.
    const int r0 = std::max(0, clip.y0 - gy), r1 = std::min(g.h, clip.y1 - gy);
    const int c0 = std::max(0, clip.x0 - gx), c1 = std::min(g.w, clip.x1 - gx);
    for (int row = r0; row < r1; ++row) {
      int py = gy + row;
      for (int col = c0; col < c1; ++col) {
        int px = gx + col;
        int m = g.cov[static_cast<size_t>(row) * g.w + col];
        if (m == 0) continue;
        uint8_t* d = img.At(px, py);
        // Source-over of the colour scaled by the glyph's coverage.
        int sa = c.A * m / 255, k = 255 - sa;
        d[0] = static_cast<uint8_t>(c.R * m / 255 + d[0] * k / 255);
        d[1] = static_cast<uint8_t>(c.G * m / 255 + d[1] * k / 255);
        d[2] = static_cast<uint8_t>(c.B * m / 255 + d[2] * k / 255);
        d[3] = static_cast<uint8_t>(sa + d[3] * k / 255);
      }
    }
    if (mark) return;
    penX += g.advance;
    lastAdvance = g.advance;
  });
  return penX;
}

int Face::Missing(std::string_view raw) {
  auto lk = use();
  std::string buf;
  std::string_view text = Composed(raw, &buf);
  int n = 0;
  for (size_t i = 0, l = 0; i < text.size(); i += l) n += key(DecodeRune(text, i, &l)) == kBox;
  return n;
}

int Face::CapHeight() {
  auto lk = use();
  return capHeight();
}

int Face::capHeight() {
  FT_Face ft = static_cast<FT_Face>(face_);
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
  int64_t cap = 0;
  if (os2 && os2->version >= 2 && os2->sCapHeight > 0) {
    cap = FT_MulFix(os2->sCapHeight, ft->size->metrics.y_scale);  // 1/64 px
  }
  double size = ft->size->metrics.x_ppem;
  if (cap < 1) return static_cast<int>(size * 0.7);
  return static_cast<int>((cap + 32) >> 6);
}

}  // namespace pn
