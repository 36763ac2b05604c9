#include "gfx/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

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
  const unsigned char* data[3] = {pn_font_regular, pn_font_bold, pn_font_mono};
  size_t size[3] = {static_cast<size_t>(pn_font_regular_end - pn_font_regular),
                    static_cast<size_t>(pn_font_bold_end - pn_font_bold),
                    static_cast<size_t>(pn_font_mono_end - pn_font_mono)};
};

Fonts::~Fonts() {
  faces_.clear();
  if (!lib_) return;
  for (FT_Face f : lib_->faces) {
    if (f) FT_Done_Face(f);
  }
  if (lib_->ft) FT_Done_Library(lib_->ft);
}

namespace {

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

}  // namespace

Result<std::shared_ptr<Fonts>> Fonts::Load() {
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
  return f;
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
  {
    std::lock_guard<std::mutex> styleLock(styleMu_[s]);
    FT_Size sz = nullptr;
    FT_New_Size(ft, &sz);
    FT_Activate_Size(sz);
    // 72 DPI: the size is the em in pixels, in 1/64 units rounded half up.
    FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(std::floor(size * 64 + 0.5)), 72, 72);
    face->size_ = sz;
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
}

std::unique_lock<std::mutex> Face::use() {
  std::unique_lock<std::mutex> lk(*mu_);
  FT_Activate_Size(static_cast<FT_Size>(size_));
  return lk;
}

const Face::Glyph& Face::glyph(unsigned index) {
  auto it = glyphs_.find(index);
  if (it != glyphs_.end()) return it->second;
  FT_Face ft = static_cast<FT_Face>(face_);
  Glyph g;
  if (FT_Load_Glyph(ft, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL) == 0) {
    g.advance = (ft->glyph->advance.x + 32) & ~63;  // whole pixels under full hinting
    if (FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap& bm = ft->glyph->bitmap;
      g.left = ft->glyph->bitmap_left;
      g.top = ft->glyph->bitmap_top;
      g.w = static_cast<int>(bm.width);
      g.h = static_cast<int>(bm.rows);
      g.cov.resize(static_cast<size_t>(g.w) * g.h);
      for (int y = 0; y < g.h; ++y) {
        for (int x = 0; x < g.w; ++x) {
          g.cov[static_cast<size_t>(y) * g.w + x] = bm.buffer[y * bm.pitch + x];
        }
      }
    }
  }
  return glyphs_.emplace(index, std::move(g)).first->second;
}

namespace {
int64_t Kern(FT_Face ft, unsigned prev, unsigned cur) {
  if (!prev || !FT_HAS_KERNING(ft)) return 0;
  FT_Vector k;
  if (FT_Get_Kerning(ft, prev, cur, FT_KERNING_DEFAULT, &k) != 0) return 0;
  return (k.x + 32) & ~63;
}
}  // namespace

int64_t Face::Advance(std::string_view text) {
  auto lk = use();
  FT_Face ft = static_cast<FT_Face>(face_);
  int64_t pen = 0;
  unsigned prev = 0;
  for (size_t i = 0, l = 0; i < text.size(); i += l) {
    char32_t r = DecodeRune(text, i, &l);
    unsigned gi = FT_Get_Char_Index(ft, r);
    pen += Kern(ft, prev, gi);
    pen += glyph(gi).advance;
    prev = gi;
  }
  return pen;
}

int64_t Face::Draw(Image& img, int64_t penX, int y, std::string_view text, Color c) {
  auto lk = use();
  FT_Face ft = static_cast<FT_Face>(face_);
  unsigned prev = 0;
  for (size_t i = 0, l = 0; i < text.size(); i += l) {
    char32_t r = DecodeRune(text, i, &l);
    unsigned gi = FT_Get_Char_Index(ft, r);
    penX += Kern(ft, prev, gi);
    const Glyph& g = glyph(gi);
    int gx = static_cast<int>(penX >> 6) + g.left, gy = y - g.top;
    for (int row = 0; row < g.h; ++row) {
      int py = gy + row;
      if (py < 0 || py >= img.H) continue;
      for (int col = 0; col < g.w; ++col) {
        int px = gx + col;
        if (px < 0 || px >= img.W) continue;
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
    penX += g.advance;
    prev = gi;
  }
  return penX;
}

int Face::CapHeight() {
  auto lk = use();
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
