#include <algorithm>
#include <string_view>

#include "base/text.h"

#include "gfx/canvas.h"

namespace pn {

int Canvas::Measure(Style s, double size, std::string_view text) const {
  return fonts_->Measure(s, size, text);
}

MeasureFunc Canvas::Measurer(Style s, double size) const {
  Fonts* f = fonts_;
  return [f, s, size](std::string_view t) { return f->Measure(s, size, t); };
}

int Canvas::Text(int x, int y, std::string_view text, Style s, double size, Color c) {
  if (text.empty()) return 0;
  Texts.emplace_back(text);
  int64_t start = static_cast<int64_t>(x + OriginX()) * 64;
  Face& face = fonts_->GetFace(s, size);
  int64_t end = face.Draw(*Img, start, y + OriginY(), text, c, Clip());
  if (Boxes) {
    int x0 = x + OriginX(), y1 = y + OriginY();
    Boxes->push_back(
        {Drawn::kText,
         {x0, y1 - face.CapHeight(), x0 + static_cast<int>((end - start + 63) >> 6), y1},
         Clip(),
         std::string(text)});
  }
  return static_cast<int>((end - start + 63) >> 6);
}

void Canvas::TextCenter(int cx, int y, std::string_view text, Style s, double size, Color c) {
  Text(cx - Measure(s, size, text) / 2, y, text, s, size, c);
}

void Canvas::TextRight(int rx, int y, std::string_view text, Style s, double size, Color c) {
  Text(rx - Measure(s, size, text), y, text, s, size, c);
}

int Canvas::CapHeight(Style s, double size) const {
  return fonts_->GetFace(s, size).CapHeight();
}

namespace {

// Byte length of the longest prefix of s, cut at a character boundary, whose width is at most
// maxW. Widths grow with the prefix, so the cut is found by doubling and halving: the work
// depends on how much of the text fits, not on the text's length.
size_t fitPrefix(std::string_view s, int maxW, const MeasureFunc& measure) {
  std::vector<size_t> ends;  // byte offset after each character, decoded as far as needed
  size_t pos = 0;
  auto endOf = [&](size_t n) {  // the offset after n characters, or npos past the end
    while (ends.size() < n && pos < s.size()) {
      size_t l = 0;
      DecodeRune(s, pos, &l);
      pos += l;
      ends.push_back(pos);
    }
    return n == 0 ? 0 : n <= ends.size() ? ends[n - 1] : std::string_view::npos;
  };
  size_t lo = 0, hi = 1;  // lo characters fit; hi characters do not, once known
  for (;;) {
    size_t e = endOf(hi);
    if (e == std::string_view::npos) {
      if (measure(s) <= maxW) return s.size();
      hi = ends.size();
      break;
    }
    if (measure(s.substr(0, e)) > maxW) break;
    lo = hi;
    hi *= 2;
  }
  while (hi - lo > 1) {
    size_t mid = lo + (hi - lo) / 2;
    if (measure(s.substr(0, endOf(mid))) <= maxW)
      lo = mid;
    else
      hi = mid;
  }
  return endOf(lo);
}

// Chinese and Japanese are written without blanks: a line may end before or after any of their
// characters (Hangul too, which browsers also break anywhere).
bool breaksAround(char32_t r) {
  return (r >= 0x2E80 && r <= 0x9FFF) || (r >= 0xAC00 && r <= 0xD7AF) ||
         (r >= 0xF900 && r <= 0xFAFF) || (r >= 0xFE30 && r <= 0xFE4F) ||
         (r >= 0xFF00 && r <= 0xFFEF) || (r >= 0x20000 && r <= 0x3FFFF);
}

// What may not begin a line: closing marks, small kana and the long-vowel mark.
bool closing(char32_t r) {
  static constexpr std::u32string_view kClosing =
      U"!),.:;?]}\u3001\u3002\u3009\u300B\u300D\u300F\u3011\u3015\u30FB\u30FC\uFF01\uFF09"
      U"\uFF0C\uFF0E\uFF1A\uFF1B\uFF1F\uFF5D\u3041\u3043\u3045\u3047\u3049\u3063\u3083"
      U"\u3085\u3087\u30A1\u30A3\u30A5\u30A7\u30A9\u30C3\u30E3\u30E5\u30E7";
  return kClosing.find(r) != std::u32string_view::npos;
}

// What may not end a line: opening marks.
bool opening(char32_t r) {
  static constexpr std::u32string_view kOpening =
      U"([{\u3008\u300A\u300C\u300E\u3010\u3014\uFF08\uFF5B";
  return kOpening.find(r) != std::u32string_view::npos;
}

// Texts up to this many bytes are measured whole: the doubling of fitPrefix costs more there.
constexpr size_t kMeasureWhole = 256;

}  // namespace

// Where a word too wide for a line is cut, given the prefix that fits: after it, or after the
// word's first character when none does.
size_t cutAfter(std::string_view w, size_t fit) {
  size_t first;
  DecodeRune(w, 0, &first);
  return std::max(first, fit);
}

size_t splitPoint(std::string_view w, int maxW, const MeasureFunc& measure) {
  return cutAfter(w, fitPrefix(w, maxW, measure));
}

std::vector<std::string> Wrap(std::string_view text, int maxW, const MeasureFunc& measure,
                              size_t maxLines) {
  std::string norm;
  norm.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    norm += text[i];
  }
  std::vector<std::string> lines;
  // Enough lines once maxLines are there and the last has text: empty lines count only when
  // more text follows them, as in the whole layout.
  auto full = [&] { return maxLines > 0 && lines.size() >= maxLines && !lines.back().empty(); };
  size_t start = 0;
  for (;;) {
    size_t nl = norm.find('\n', start);
    std::string_view para = std::string_view(norm).substr(
        start, nl == std::string::npos ? std::string::npos : nl - start);
    // Words at runs of Unicode white space and around the characters of scripts written
    // without blanks, taken as the lines fill. A word that follows its neighbour without white
    // space joins it without a blank.
    std::string cur;
    bool any = false;
    auto take = [&](std::string_view w, bool glued) {
      any = true;
      std::string cand = cur.empty() ? std::string(w) : cur + (glued ? "" : " ") + std::string(w);
      // A long word is measured only as far as the line reaches.
      bool fits = cand.size() <= kMeasureWhole ? measure(cand) <= maxW
                                               : fitPrefix(cand, maxW, measure) == cand.size();
      if (fits) {
        cur = std::move(cand);
        return;
      }
      if (!cur.empty()) lines.push_back(cur);
      while (!full()) {
        size_t fit = fitPrefix(w, maxW, measure);
        if (fit >= w.size()) break;
        size_t k = cutAfter(w, fit);
        lines.emplace_back(w.substr(0, k));
        w.remove_prefix(k);
      }
      cur = std::string(w);
    };
    size_t ws = std::string_view::npos;  // where the word being read starts
    bool glued = false;                  // it follows the one before without white space
    bool blank = false;                  // white space since the last word
    char32_t prev = 0;
    size_t check = kMeasureWhole;  // the word's length at which to try it next
    for (size_t i = 0, l = 0; i <= para.size() && !full(); i += l) {
      // A long word is tried as far as it is read: when that part fills the lines, every cut
      // lies inside it and the rest cannot change them, so the word is not read to its end.
      if (maxLines > 0 && ws != std::string_view::npos && i - ws >= check) {
        size_t kept = lines.size();
        std::string keptCur = cur;
        take(para.substr(ws, i - ws), glued);
        if (full()) break;
        lines.resize(kept);
        cur = std::move(keptCur);
        check *= 2;
      }
      bool space = true;
      char32_t r = 0;
      l = 1;
      if (i < para.size()) {
        r = DecodeRune(para, i, &l);
        space = IsSpace(r);
      }
      if (space) {
        if (ws != std::string_view::npos) take(para.substr(ws, i - ws), glued);
        ws = std::string_view::npos;
        blank = true;
        prev = 0;
        continue;
      }
      if (ws != std::string_view::npos && (breaksAround(r) || breaksAround(prev)) && !closing(r) &&
          !opening(prev)) {
        take(para.substr(ws, i - ws), glued);
        ws = std::string_view::npos;
      }
      if (ws == std::string_view::npos) {
        ws = i;
        glued = !blank;
        blank = false;
        check = kMeasureWhole;
      }
      prev = r;
    }
    if (!full()) {
      if (any)
        lines.push_back(cur);
      else
        lines.emplace_back();
    }
    if (nl == std::string::npos || full()) break;
    start = nl + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string Truncate(std::string_view text, int maxW, const MeasureFunc& measure) {
  size_t fit = fitPrefix(text, maxW, measure);
  if (fit == text.size()) return std::string(text);
  // The longest prefix that fits with the ellipsis; trailing spaces give way to it. A prefix
  // longer than the one that fits alone cannot fit with the ellipsis.
  std::vector<size_t> ends;
  for (size_t i = 0, l = 0; i <= fit && i < text.size(); i += l) {
    DecodeRune(text, i, &l);
    ends.push_back(i + l);
  }
  auto cand = [&](size_t n) {
    std::string c(text.substr(0, ends[n - 1]));
    while (!c.empty() && c.back() == ' ') c.pop_back();
    return c + "\xe2\x80\xa6";
  };
  size_t lo = 0, hi = ends.size();  // n characters: lo fit (0 means none), hi do not
  while (hi - lo > 1) {
    size_t mid = lo + (hi - lo) / 2;
    if (measure(cand(mid)) <= maxW)
      lo = mid;
    else
      hi = mid;
  }
  return lo == 0 ? "\xe2\x80\xa6" : cand(lo);
}

}  // namespace pn
