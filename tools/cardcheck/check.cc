// What must hold on the card after a power cut and the next start, and where the cut fell.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/hash.h"
#include "base/text.h"
#include "cardcheck.h"
#include "catalog/snapshot.h"
#include "gfx/picture.h"
#include "install/gamelist.h"
#include "install/manager.h"
#include "install/partial.h"
#include "store/cache.h"

namespace pn::cardcheck {
namespace {

struct Listed {
  std::string name;
  bool dir = false;
  int64_t size = 0;
};

// Sorted by name because readdir promises no order, so faults and notes come out alike from run to
// run. A folder that cannot be opened gives an empty list: callers can't tell it from an empty
// one, and a missing folder raises no fault by itself.
std::vector<Listed> List(const std::string& dir) {
  std::vector<Listed> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (struct dirent* de = readdir(d)) {
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // stat follows symbolic links, so dir and size describe what a link points to. An entry that
    // cannot be asked about is left out of the list.
    if (stat(JoinPath(dir, name).c_str(), &st) != 0) continue;
    out.push_back({name, S_ISDIR(st.st_mode), static_cast<int64_t>(st.st_size)});
  }
  closedir(d);
  std::sort(out.begin(), out.end(),
            [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return out;
}

// Only s is lower-cased, so tail must be given in lower case: GAME.PART ends in ".part" here, but
// nothing ends in ".PART".
bool Ends(std::string_view s, std::string_view tail) {
  return ToLower(s).ends_with(tail);
}

struct Release {
  std::string slug;
  int64_t size = 0;
};

// Every release of both stores, by SHA-256.
std::map<std::string, Release> StoreReleases(const std::string& stores) {
  std::map<std::string, Release> out;
  // b is read after a, so a release that stands in both keeps the slug and size that b gives. A
  // store that does not read is passed over; CheckCard reports it only when the two together yield
  // no release.
  for (const char* s : {"a", "b"}) {
    auto text = ReadFile(JoinPath(JoinPath(stores, s), "catalog.json"));
    if (!text) continue;
    // With exceptions turned off, malformed text comes back as a discarded value instead of a
    // throw.
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded()) continue;
    for (const auto& g : j.value("games", nlohmann::json::array())) {
      const auto& r = g["release"];
      // Lower-cased because CheckCard looks up the digests it computes from the files, and a
      // catalog may write its digits in either case.
      out[ToLower(r.value("sha256", ""))] = {g.value("slug", ""), r.value("size", int64_t{0})};
    }
  }
  return out;
}

bool Has(const std::string& text, std::string_view what) {
  return text.find(what) != std::string::npos;
}

// The last thing PlayNook said it began or ended before the cut: "installing"/"updating" until
// "installed" or "install …: error", "uninstalled", its catalog on screen, a step of the
// workload begun ("BOARD: step") or ended ("exit").
std::string LastEvent(const std::string& log) {
  std::string last;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    // The cut can leave a last line without its newline; it counts like the others.
    if (end == std::string::npos) end = log.size();
    std::string_view line(log.data() + at, end - at);
    at = end + 1;
    // The whole list is tried on each line and the last match stays, so a later line overrides an
    // earlier one. A log with " installing " and then " install x: error" ends as " install ",
    // which WhereCut no longer takes for an install under way.
    for (std::string_view ev : {" installing ", " updating ", " installed ", " uninstalled ",
                                "BOARD: step", " install ", " catalog: "}) {
      if (line.find(ev) != std::string_view::npos) last = std::string(ev);
    }
    // An exit counts only while a step is the last event; after " installing " or " catalog: " it
    // changes nothing. A line that holds both the step and the exit becomes "exit" at once, since
    // the loop above has just set the step.
    if (last == "BOARD: step" && line.find(" exit ") != std::string_view::npos) last = "exit";
  }
  return last;
}

// The two entries a user edited by hand, each as it stands in the file: odd spacing, an
// attribute, entities, tags of their own.
const std::string kHandEntries[] = {
    "<game id=\"3\" source='hand'>\n    <path>./Hand &amp; Made.gba</path>\n"
    "    <name>Hand &amp; Made</name>   <favorite>true</favorite>\n  </game>",
    "<game><path> ./Zweite Hand.gba </path><rating>0.8</rating><playcount>12</playcount></game>",
};
const char* const kHandRoms[] = {"Hand & Made.gba", "Zweite Hand.gba"};

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The ledger of a card, or its backup where it does not read; empty on a card without one.
std::optional<std::map<std::string, Entry, std::less<>>> ReadLedger(const std::string& data) {
  bool any = false;
  for (const char* name : {"installed.json", "installed.json.bak"}) {
    auto text = ReadFile(JoinPath(data, name));
    if (!text) continue;
    any = true;
    if (auto db = Manager::Decode(*text)) return std::move(*db);
  }
  if (!any) return std::map<std::string, Entry, std::less<>>{};
  return std::nullopt;
}

// The front end's list after the start: the hand-made entries as written, and one entry for each
// game of the ledger. The start finishes or undoes an interrupted install or delete in the ledger
// but leaves the list as the cut left it, and the list is written between the ROM moved in (or
// removed) and the ledger's final save: so for the game the cut interrupted, the list may still
// be the one from before, unless the start undid an install (its list was never written).
void CheckGamelist(const std::string& card, const std::string& cut,
                   const std::map<std::string, Entry, std::less<>>& db,
                   const std::function<void(std::string)>& fault) {
  std::string path = JoinPath(card, kGamelist);  // its .tmp is found with the ROM folder's
  auto doc = ReadFile(path, kGamelistLimit);
  if (!doc) {
    fault("gamelist.xml: " + doc.error().text());
    return;
  }
  auto paths = GamePaths(*doc);
  if (!paths) {
    fault("gamelist.xml: " + paths.error().text());
    return;
  }
  for (const std::string& e : kHandEntries) {
    size_t at = doc->find(e);
    if (at == std::string::npos || doc->find(e, at + 1) != std::string::npos)
      fault("gamelist.xml: a hand-made entry not as it was written: " + e.substr(0, 40));
  }
  std::map<std::string, int> have;
  for (const std::string& p : *paths) ++have[p];
  for (const char* h : kHandRoms) have.erase(h);

  std::map<std::string, int> now;  // the list that matches the ledger
  for (const auto& [slug, e] : db) now[e.Filename] = 1;
  std::map<std::string, int> before = now;  // the list from before the interrupted change
  auto old = ReadLedger(JoinPath(cut, kDataDir));
  if (!old) {
    fault("the card as the cut left it has no ledger that reads: the list is not checked");
    return;
  }
  for (const auto& [slug, e] : *old) {
    auto after = db.find(slug);
    if (e.PendingDelete) {
      before[e.Filename] = 1;
    } else if (!e.PendingPart.empty() && after != db.end() &&
               after->second.Filename == e.Filename && after->second.SHA256 == e.SHA256) {
      // The install was kept: the list may not have reached it.
      before.erase(e.Filename);
      if (e.Previous) before[e.Previous->Filename] = 1;
    }
  }
  if (have == now || have == before) return;
  auto show = [](const std::map<std::string, int>& m) {
    std::vector<std::string> parts;
    for (const auto& [name, n] : m)
      parts.push_back(n == 1 ? name : fmt::format("{} ({}x)", name, n));
    return parts.empty() ? std::string("none") : fmt::format("{}", fmt::join(parts, ", "));
  };
  fault(fmt::format("gamelist.xml names {}; the ledger wants {}", show(have), show(now)) +
        (before != now ? ", or " + show(before) + " from before the cut" : ""));
}

}  // namespace

int WriteGamelist(const std::string& out) {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- kept by hand -->\n<gameList>\n  " +
      kHandEntries[0] + "\n\t" + kHandEntries[1] + "\r\n</gameList>\n";
  if (Error e = WriteAtomic(out, doc)) {
    fprintf(stderr, "%s\n", e.text().c_str());
    return 1;
  }
  return 0;
}

std::string WhereCut(const std::string& card, const std::string& logPath) {
  std::string data = JoinPath(card, kDataDir);
  std::string event = LastEvent(ReadFile(logPath).value_or(""));
  bool installing = event == " installing " || event == " updating ";
  // The list's write falls within a change the ledger records as pending.
  if (IsFile(JoinPath(card, kGamelist) + ".tmp")) return "gamelist write";
  // What the card holds for certain first: a change recorded in the ledger.
  auto text = ReadFile(JoinPath(data, "installed.json"));
  if (text) {
    auto db = Manager::Decode(*text);
    if (!db) return installing ? "commit" : "delete";
    for (const auto& [slug, e] : *db) {
      if (!e.PendingPart.empty()) return "commit";
      if (e.PendingDelete) return "delete";
    }
  }
  if (installing) return "download";
  // Between the start of PlayNook and its catalog on screen: the kept catalog read, the store
  // asked, the catalog kept again.
  if (event == "BOARD: step") return "start";
  std::string cache = CacheDir(data);
  for (const auto& dir : {cache, JoinPath(cache, "pictures")}) {
    for (const Listed& f : List(dir)) {
      if (Ends(f.name, ".tmp") || Ends(f.name, ".new")) return "cache write";
    }
  }
  return "idle";
}

std::vector<std::string> CheckCard(const std::string& card, const std::string& stores,
                                   const std::string& logPath, const std::string& cut,
                                   std::vector<std::string>* notes) {
  std::vector<std::string> faults;
  auto fault = [&](std::string s) { faults.push_back(std::move(s)); };
  std::string data = JoinPath(card, kDataDir), roms = JoinPath(card, kRomsDir),
              boxart = JoinPath(card, kBoxartDir);
  std::string log = ReadFile(logPath).value_or("");
  auto releases = StoreReleases(stores);
  if (releases.empty()) fault("no store catalog under " + stores);

  if (!Has(log, "OK: script passed")) fault("the start did not end on the catalog");
  // The kernel's word that the card's file system is inconsistent: it then turns it read-only.
  if (Has(log, "FAT-fs (vda): error"))
    fault("the kernel found the card inconsistent (FAT-fs error)");
  if (Has(log, "set read-only")) fault("the card turned read-only");

  // The ledger, or its backup when the start said it used it.
  std::map<std::string, Entry, std::less<>> db;
  auto ledger = ReadFile(JoinPath(data, "installed.json"));
  if (ledger) {
    auto d = Manager::Decode(*ledger);
    if (d) {
      db = std::move(*d);
    } else if (Has(log, "using installed.json.bak")) {
      notes->push_back("installed.json does not read; the start said it used the backup");
      auto bak = ReadFile(JoinPath(data, "installed.json.bak"));
      auto b = bak ? Manager::Decode(*bak) : Fail(bak.error());
      if (!b) fault("neither installed.json nor its backup reads: " + b.error().text());
      if (b) db = std::move(*b);
    } else {
      fault("installed.json does not read: " + d.error().text());
    }
  } else if (!IsNotExist(ledger.error())) {
    fault("installed.json: " + ledger.error().text());
  }

  std::set<std::string> romNames, artNames;
  for (const auto& [slug, e] : db) {
    if (!e.PendingPart.empty()) fault(slug + ": a commit still pending after the start");
    if (e.PendingDelete) fault(slug + ": a delete still pending after the start");
    if (!e.PendingPart.empty() || e.PendingDelete) continue;
    std::string path = JoinPath(roms, e.Filename);
    auto sha = Sha256File(path);
    if (!sha) {
      fault(fmt::format("{}: its ROM {}: {}", slug, e.Filename, sha.error().text()));
      continue;
    }
    romNames.insert(e.Filename);
    artNames.insert(BoxartName(e.Filename));
    if (*sha != ToLower(e.SHA256)) {
      fault(fmt::format("{}: {} has SHA-256 {}, the ledger says {}", slug, e.Filename, *sha,
                        e.SHA256));
      continue;
    }
    auto r = releases.find(*sha);
    struct stat st {};
    stat(path.c_str(), &st);
    if (r == releases.end()) {
      fault(fmt::format("{}: {} is no release of the store", slug, e.Filename));
    } else if (r->second.size != static_cast<int64_t>(st.st_size)) {
      fault(fmt::format("{}: {} has {} bytes, the release {}", slug, e.Filename,
                        static_cast<int64_t>(st.st_size), r->second.size));
    }
  }

  for (const Listed& f : List(roms)) {
    if (f.dir) continue;
    std::string path = JoinPath(roms, f.name);
    if (Ends(f.name, ".part")) {
      // A download the next run continues, when its record says how far it got.
      if (auto rec = ReadPartRecord(path); rec) {
        notes->push_back(fmt::format("{} kept to be continued ({} bytes)", f.name, rec->bytes));
      } else {
        fault(fmt::format("{}: a partial file that cannot be continued: {}", f.name,
                          rec.error().text()));
      }
      continue;
    }
    if (Ends(f.name, ".part.json")) {
      struct stat st {};
      if (stat(path.substr(0, path.size() - 5).c_str(), &st) != 0) {
        fault(f.name + ": the record of a partial file that is gone");
      }
      continue;
    }
    if (Ends(f.name, ".tmp")) {
      fault(f.name + ": a temporary file left after the start");
      continue;
    }
    if (romNames.contains(f.name) || f.name == BaseName(kGamelist)) continue;
    auto sha = Sha256File(path);
    std::string hash = sha ? *sha : "";
    if (releases.contains(hash)) {
      fault(fmt::format("{}: a ROM of the store ({}) that the ledger does not list", f.name,
                        releases[hash].slug));
    } else {
      fault(
          fmt::format("{}: {} bytes the ledger does not list and no release has", f.name, f.size));
    }
  }

  CheckGamelist(card, cut, db, fault);

  for (const Listed& f : List(boxart)) {
    if (!f.dir && !artNames.contains(f.name)) fault("box art " + f.name + " of no ledger entry");
  }

  for (const Listed& f : List(data)) {
    if (Ends(f.name, ".tmp")) fault(f.name + ": a temporary file left after the start");
  }
  std::string cache = CacheDir(data);
  for (const Listed& f : List(cache)) {
    if (f.dir) continue;
    std::string path = JoinPath(cache, f.name);
    if (f.name == "catalog") {
      auto k = KeptReader::Open(path, int64_t{32} << 20);
      Error e = k ? k->Scan([](std::string_view) {}) : k.error();
      if (e) fault("the kept catalog does not read after the start: " + e.text());
    } else if (f.name == "catalog.snap") {
      // A snapshot cut or of an older catalog is passed over and made again by the start.
      auto s = SnapshotReader::Open(path);
      auto all = s ? s->All() : Result<Catalog>(Fail(s.error()));
      auto x = s ? s->Extras() : Result<SnapshotExtras>(Fail(s.error()));
      Error e = !all ? all.error() : !x ? x.error() : Error();
      auto k = KeptReader::Open(JoinPath(cache, "catalog"), int64_t{32} << 20);
      if (!e && k && (x->orders.empty() || x->orders.back().first != k->Mark()))
        e = Error("of another kept catalog than the one beside it");
      if (e) fault("the kept catalog's snapshot does not read after the start: " + e.text());
    } else {
      fault("cache/" + f.name + ": left after the start");
    }
  }
  std::string pics = JoinPath(cache, "pictures");
  int damaged = 0, kept = 0;
  for (const Listed& f : List(pics)) {
    if (Ends(f.name, ".tmp")) {
      fault("cache/pictures/" + f.name + ": a temporary file left after the start");
    } else if (ReadKept(JoinPath(pics, f.name), kPictureLimit)) {
      ++kept;
    } else {
      ++damaged;  // refused when asked for, then fetched again
    }
  }
  notes->push_back(
      fmt::format("{} ledger entries, {} kept pictures, {} damaged", db.size(), kept, damaged));
  return faults;
}

}  // namespace pn::cardcheck
