/*
 * Remembers, in one JSON object keyed by store, the time and signature line of the catalog last
 * recorded, and judges the next one against them. AcceptSigned reads the whole file, compares, and
 * writes it back only for a first or later signed time. Refusals return before the write, so they
 * leave the record as it was.
 */
#include "store/freshness.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/fs.h"

namespace pn {

const Error ErrOlderCatalog("The store's catalog is older than the one PlayNook already has");

namespace {

// One record per store, a few hundred bytes: more is no file of ours.
constexpr int64_t kTimesLimit = 1 << 20;

// A missing, oversized or malformed file gives an empty object; the false makes a parse error a
// discarded value instead of an exception.
nlohmann::json ReadTimes(const std::string& path) {
  auto text = ReadFile(path, kTimesLimit);
  if (!text) return nlohmann::json::object();
  auto j = nlohmann::json::parse(*text, nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

std::string When(int64_t t) {
  return fmt::format("signed at {}", t);
}

// What tells one signed catalog from another without reading it again: its signature's line
// (an Ed25519 signature is a function of the bytes signed and the key).
std::string SignatureLine(std::string_view signature) {
  // "a\nb\nc" gives "b"; text without a line break is taken whole.
  size_t a = signature.find('\n');
  if (a == std::string_view::npos) return std::string(signature);
  size_t b = signature.find('\n', a + 1);
  return std::string(signature.substr(a + 1, b == std::string_view::npos ? b : b - a - 1));
}

}  // namespace

std::string SignedTimesPath(const std::string& dataDir) {
  return JoinPath(dataDir, "signed_catalogs.json");
}

Error AcceptSigned(const std::string& path, const std::string& store,
                   std::optional<int64_t> signedAt, std::string_view signature, std::string* note) {
  nlohmann::json times = ReadTimes(path);
  std::optional<int64_t> known;
  std::string knownSig;
  if (auto it = times.find(store); it != times.end() && it->is_object()) {
    auto t = it->find("timestamp");
    auto s = it->find("signature");
    // Both fields must have the right type, or the store counts as not seen before.
    if (t != it->end() && t->is_number_integer() && s != it->end() && s->is_string()) {
      known = t->get<int64_t>();
      knownSig = s->get<std::string>();
    }
  }
  std::string sig = SignatureLine(signature);
  if (known) {
    if (!signedAt) {
      return Error(fmt::format("its signature carries no time; the one accepted before was {}",
                               When(*known)),
                   ErrOlderCatalog);
    }
    // With 100 recorded, 99 is refused here, 100 goes on to the signature check, and 101 reaches
    // the write below.
    if (*signedAt < *known) {
      return Error(fmt::format("{}, the one accepted before {}", When(*signedAt), When(*known)),
                   ErrOlderCatalog);
    }
    if (*signedAt == *known && sig != knownSig) {
      return Error(
          fmt::format("{} as the one accepted before, with other contents", When(*signedAt)),
          ErrOlderCatalog);
    }
    if (*signedAt == *known) return Error();
  }
  // Only a store without a usable record gets here with no time; nothing is stored for it.
  if (!signedAt) return Error();
  times[store] = {{"timestamp", *signedAt}, {"signature", sig}};
  // A failed write only fills the note: the catalog is still accepted.
  if (Error e = WriteAtomic(path, times.dump(2) + "\n", 0644)) *note = e.text();
  return Error();
}

}  // namespace pn
