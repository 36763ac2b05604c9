#include "store/freshness.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "base/fs.h"
#include "store/signing.h"

namespace pn {

const Error ErrOlderCatalog("The store's catalog is older than the one PlayNook already has");
const Error ErrSignedInFuture("signed in the future: check the publisher's clock");

namespace {

// A few records per store, a few hundred bytes each: more is no file of ours.
constexpr int64_t kTimesLimit = 1 << 20;

// A store's entry: {"keys": {KEY: {"timestamp": T, "signature": LINE}}}. Earlier builds wrote
// one record of no named key in the entry itself ({"timestamp": T, "signature": LINE}), and read
// only that: the newest accepted is written there too, naming its key ("key": KEY), so that a
// build gone back to keeps refusing older catalogs. Read here, such a copy is left to the keys.
constexpr const char* kKeys = "keys";
constexpr const char* kCopyKey = "key";

struct Record {
  int64_t at = 0;
  std::string signature;                         // its line (SignatureLine)
  std::string whose;                             // for the log
  std::string what = "the one accepted before";  // for a refusal
};

nlohmann::json ReadTimes(const std::string& path, std::vector<std::string>* notes) {
  auto text = ReadFile(path, kTimesLimit);
  if (!text) {
    if (!IsNotExist(text.error())) {
      notes->push_back(fmt::format("{}: {}: its records are lost", path, text.error().text()));
    }
    return nlohmann::json::object();
  }
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object()) {
    notes->push_back(fmt::format("{} is damaged (not a JSON object): its records are lost", path));
    return nlohmann::json::object();
  }
  return j;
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

std::optional<Record> RecordOf(const nlohmann::json& j, std::string whose) {
  if (!j.is_object()) return std::nullopt;
  auto t = j.find("timestamp");
  auto s = j.find("signature");
  if (t == j.end() || !t->is_number_integer() || s == j.end() || !s->is_string())
    return std::nullopt;
  // A time past what a signed one can be is read as the furthest: it is far ahead all the same.
  int64_t at =
      t->is_number_unsigned() && t->get<uint64_t>() > uint64_t{std::numeric_limits<int64_t>::max()}
          ? std::numeric_limits<int64_t>::max()
          : t->get<int64_t>();
  return Record{at, s->get<std::string>(), std::move(whose)};
}

// Whether at is further ahead of now than kFutureSlack, without overflow at either end.
bool Ahead(int64_t at, int64_t now) {
  return at > now && static_cast<uint64_t>(at) - static_cast<uint64_t>(now) >
                         static_cast<uint64_t>(kFutureSlack);
}

}  // namespace

std::string SignedTimesPath(const std::string& dataDir) {
  return JoinPath(dataDir, "signed_catalogs.json");
}

std::optional<int64_t> JudgingClock(const Time& buildDate, const Time& now) {
  if (!now.set || Before(now, buildDate)) return std::nullopt;
  return now.sec;
}

Error AcceptSigned(const std::string& path, const SignedDoc& doc, const SignedFloor& floor,
                   std::vector<std::string>* notes) {
  // The catalog's job and app.json's share the file: one reads and writes it at a time.
  static std::mutex mu;
  std::lock_guard lock(mu);
  // Refused before anything is read: such a time would bind every later document.
  if (doc.at && floor.now && Ahead(*doc.at, *floor.now)) {
    return Error(fmt::format("{} ({})", ErrSignedInFuture.text(), When(*doc.at)),
                 ErrSignedInFuture);
  }
  size_t told = notes->size();
  nlohmann::json times = ReadTimes(path, notes);
  bool damaged = notes->size() > told;
  nlohmann::json& entry = times[doc.address];
  if (!entry.is_object()) entry = nlohmann::json::object();
  if (!entry.contains(kKeys) || !entry[kKeys].is_object()) entry[kKeys] = nlohmann::json::object();
  nlohmann::json& keys = entry[kKeys];

  std::vector<Record> binding;
  std::vector<std::string> stale;  // records of trusted keys that no longer bind
  // A record further ahead of a clock that can judge came from one that could not: it binds no
  // longer, whoever made it.
  auto weigh = [&](std::optional<Record> r) {
    if (!r) return false;
    if (floor.now && Ahead(r->at, *floor.now)) {
      notes->push_back(
          fmt::format("{} for {}, {}, is more than a day ahead of this device's clock ({}): it "
                      "no longer binds",
                      r->whose, doc.address, When(r->at), *floor.now));
      return false;
    }
    binding.push_back(std::move(*r));
    return true;
  };
  bool unnamed =
      (entry.contains("timestamp") || entry.contains("signature")) && !entry.contains(kCopyKey);
  if (unnamed) weigh(RecordOf(entry, "the record of an earlier PlayNook (no key named)"));
  for (const std::string& k : floor.keys) {
    auto it = keys.find(k);
    if (it != keys.end() && !weigh(RecordOf(*it, "the record of key " + k))) stale.push_back(k);
  }
  if (auto kept = SignedTimestamp(floor.kept)) {
    weigh(Record{*kept, SignatureLine(floor.kept), "the copy kept on the card",
                 "the one kept on the card"});
  }

  std::string sig = SignatureLine(doc.signature);
  for (const Record& r : binding) {
    if (!doc.at) {
      return Error(fmt::format("its signature carries no time; {} was {}", r.what, When(r.at)),
                   ErrOlderCatalog);
    }
    if (*doc.at < r.at) {
      return Error(fmt::format("{}, {} {}", When(*doc.at), r.what, When(r.at)), ErrOlderCatalog);
    }
    if (*doc.at == r.at && sig != r.signature) {
      return Error(fmt::format("{} as {}, with other contents", When(*doc.at), r.what),
                   ErrOlderCatalog);
    }
  }
  if (!doc.at) return Error();

  // Once a newer time is recorded under its key, a record of no named key has done its work; the
  // entry's own record becomes the copy for earlier builds.
  bool changed = damaged || unnamed;
  auto copy = RecordOf(entry, "");
  auto copyKey = entry.find(kCopyKey);
  bool sameCopy = copy && copy->at == *doc.at && copy->signature == sig && copyKey != entry.end() &&
                  copyKey->is_string() && *copyKey == doc.key;
  if (!sameCopy) {
    entry["timestamp"] = *doc.at;
    entry["signature"] = sig;
    entry[kCopyKey] = doc.key;
    changed = true;
  }
  for (const std::string& k : stale) {
    keys.erase(k);
    changed = true;
  }
  auto mine = keys.contains(doc.key) ? RecordOf(keys[doc.key], "") : std::nullopt;
  if (!mine || mine->at != *doc.at || mine->signature != sig) {
    keys[doc.key] = {{"timestamp", *doc.at}, {"signature", sig}};
    changed = true;
  }
  if (!changed) return Error();
  if (Error e = WriteAtomic(path, times.dump(2) + "\n", 0644))
    notes->push_back("its signed time not recorded: " + e.text());
  return Error();
}

}  // namespace pn
