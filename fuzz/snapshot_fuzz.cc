// The kept catalog's snapshot. The first byte picks what the rest is:
//   'J' a catalog document: its snapshot must read back as the decoded catalog, field by field;
//   'E' edits (a 4-byte offset and a byte to xor there, each) to the snapshot of a built-in
//       catalog, its checksums made right again when the first edit's byte is odd, so that the
//       checks behind them are reached;
//   'R' a snapshot whose checksums are made right before it is read;
//   otherwise a snapshot read as it is.
// Besides crashes, checks that a snapshot read whole agrees with its records read one by one,
// and that what it decodes stays within the budget.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "catalog/catalog.h"
#include "catalog/snapshot.h"

namespace {

constexpr size_t kBudget = 4 << 20;

uint32_t Get32(const std::string& b, uint64_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint64_t Get64(const std::string& b, uint64_t at) {
  uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
void Set32(std::string& b, uint64_t at, uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}

// Recomputes every checksum that lies where the header and the index say.
void Reseal(std::string& b) {
  if (b.size() < 48) return;
  const uint64_t n = Get32(b, 12), records = Get64(b, 24), extras = Get64(b, 32);
  for (uint64_t i = 0; i < n && 48 + 16 * (i + 1) <= b.size(); ++i) {
    uint64_t at = Get64(b, 48 + 16 * i), size = Get32(b, 48 + 16 * i + 8);
    if (at <= b.size() && size <= b.size() - at) {
      Set32(b, 48 + 16 * i + 12, pn::SnapshotSum(std::string_view(b).substr(at, size)));
    }
  }
  if (extras <= b.size() && b.size() - extras >= 4) {
    Set32(b, extras, pn::SnapshotSum(std::string_view(b).substr(extras + 4)));
  }
  if (records >= 48 && records <= b.size()) {
    Set32(b, 40, pn::SnapshotSum(std::string_view(b).substr(48, records - 48)));
  }
  Set32(b, 44, pn::SnapshotSum(std::string_view(b).substr(0, 44)));
}

bool SameTime(const pn::Time& a, const pn::Time& b) {
  return a == b && (!a.set || a.offset == b.offset);
}

bool Same(const pn::Game& a, const pn::Game& b) {
  auto strs = [](const pn::Game& g) {
    return std::array{g.Slug.view(),
                      g.Title.view(),
                      g.Author.view(),
                      g.Tagline.view(),
                      g.Description.view(),
                      g.Genre.view(),
                      g.AITools.view(),
                      g.CloneOf.view(),
                      g.License.view(),
                      g.SourceURL.view(),
                      g.CoverURL.view(),
                      g.CoverThumbURL.view(),
                      g.Release.Version.view(),
                      g.Release.Changelog.view(),
                      g.Release.Filename.view(),
                      g.Release.SHA256.view(),
                      g.Release.ROMURL.view()};
  };
  if (strs(a) != strs(b) || a.Screenshots.size() != b.Screenshots.size()) return false;
  for (size_t i = 0; i < a.Screenshots.size(); ++i) {
    if (a.Screenshots[i].view() != b.Screenshots[i].view()) return false;
  }
  return a.ID == b.ID && a.Downloads == b.Downloads && a.Release.Size == b.Release.Size &&
         a.VibeCoded == b.VibeCoded && a.Featured == b.Featured &&
         SameTime(a.PublishedAt, b.PublishedAt) && SameTime(a.UpdatedAt, b.UpdatedAt) &&
         SameTime(a.Release.CreatedAt, b.Release.CreatedAt);
}

// Reads everything of a snapshot; the catalog when all of it reads.
std::optional<pn::Catalog> Read(std::string bytes) {
  const size_t size = bytes.size();
  auto r = pn::SnapshotReader::Open(pn::SnapshotBytes(std::move(bytes)), kBudget);
  if (!r) return std::nullopt;
  if (r->Count() * 16 > size) std::abort();
  auto x = r->Extras();
  if (x) {
    for (const auto& [name, order] : x->orders) {
      for (uint32_t i : order) {
        if (i >= r->Count()) std::abort();
      }
    }
    if (x->keys.size() != 0 && x->keys.size() != r->Count()) std::abort();
  }
  auto all = r->All();
  if (!all) return std::nullopt;
  if (all->Games.size() != r->Count()) std::abort();
  for (size_t i = 0; i < r->Count(); ++i) {
    auto g = r->Game(i);
    if (!g || !Same(*g, all->Games[i])) std::abort();
  }
  return std::move(*all);
}

std::string Builtin() {
  auto c = pn::DecodeCatalog(R"({"store": "S", "generated_at": "2026-10-14T12:00:00.5+02:00",
    "games": [{"id": 1, "slug": "a", "title": "Caf\u00e9", "vibe_coded": true,
               "screenshots": ["/1.png", "", "/2.png"], "published_at": "2026-01-02T03:04:05Z",
               "release": {"version": "1", "size": 5000000000, "created_at": "2026-01-02T03:04:05Z"}},
              {}, {"title": "B", "featured": true}]})");
  pn::SnapshotExtras x;
  x.orders = {{"title", {2, 0, 1}}};
  for (const pn::Game& g : c->Games) x.keys.push_back(g.Title.view());
  return pn::EncodeSnapshot(*c, x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 'J': {
      auto c = pn::DecodeCatalog(rest, kBudget);
      if (!c) return 0;
      auto back = Read(pn::EncodeSnapshot(*c, {}));
      if (!back || back->Store.view() != c->Store.view() ||
          !SameTime(back->GeneratedAt, c->GeneratedAt) || back->Games.size() != c->Games.size()) {
        std::abort();
      }
      for (size_t i = 0; i < c->Games.size(); ++i) {
        if (!Same(back->Games[i], c->Games[i])) std::abort();
      }
      return 0;
    }
    case 'E': {
      static const std::string base = Builtin();
      std::string b = base;
      for (size_t at = 0; at + 5 <= rest.size(); at += 5) {
        b[Get32(rest, at) % b.size()] ^= rest[at + 4];
      }
      if (rest.size() >= 5 && (rest[4] & 1)) Reseal(b);
      (void)Read(std::move(b));
      return 0;
    }
    case 'R':
      Reseal(rest);
      (void)Read(std::move(rest));
      return 0;
    default:
      (void)Read(std::move(rest));
      return 0;
  }
}
