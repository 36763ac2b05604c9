#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/context.h"
#include "base/fs.h"
#include "base/text.h"
#include "base/time.h"
#include "catalog/catalog.h"
#include "gfx/picture.h"
#include "install/manager.h"
#include "serve.h"
#include "shelf.h"
#include "store/net.h"
#include "store/signing.h"

namespace fs = std::filesystem;

namespace pn {

namespace {

// What a failed request says, as short as it can be said: the status for an answer other than
// 200, the cause for a failed exchange.
std::string Cause(const Error& e) {
  // The more telling cause goes first: an HTTP status, then a failed request. The error's whole
  // text is the fallback when neither is found or neither has a cause.
  if (Error s = e.FindKind(ErrorKind::kHttpStatus); s && s.cause()) return s.cause().text();
  if (Error r = e.FindTag(Error::kRequest); r && r.cause()) return r.cause().text();
  return e.text();
}

// One thing to fetch and judge; problems come back as lines.
struct Task {
  std::string who;    // the slug
  std::string field;  // "cover_url", "screenshots[1]", "rom_url", "rom"
  std::string ref;
  // Chooses the path in RunTask: a download checked against sha256 and size, or a picture fetched
  // and decoded. Pictures leave those two fields unset.
  bool rom = false;
  std::string sha256;
  int64_t size = 0;
  std::vector<std::string> problems;
};

// Runs on a worker thread and touches no task but t. The index goes into the file name, so ROMs
// downloaded at the same time do not overwrite each other.
void RunTask(const Net& net, const std::string& tmpDir, size_t index, Task& t) {
  auto line = [&](const std::string& what) {
    t.problems.push_back(fmt::format("{}: {} {}: {}", t.who, t.field, t.ref, what));
  };
  Context::CancelFunc release;
  if (t.rom) {
    std::string dest = JoinPath(tmpDir, fmt::format("rom-{}", index));
    // Holds the last progress figure, which after a complete download is the length of the file.
    int64_t got = 0;
    Error e =
        net.Download(Context::Background().WithTimeout(std::chrono::minutes(10), &release), t.ref,
                     dest, t.sha256, t.size, [&](int64_t done, int64_t) { got = done; });
    if (release) release();
    // Removed whether or not the download worked. This keeps at most one ROM per worker on disk
    // and leaves the folder empty, as rmdir needs it at the end.
    unlink(dest.c_str());
    if (e) {
      line(Cause(e));
    } else if (t.size > 0 && got != t.size) {
      line(fmt::format("the file has {} bytes, the catalog says {}", got, t.size));
    }
    return;
  }
  auto bytes = net.Bytes(Context::Background().WithTimeout(std::chrono::seconds(20), &release),
                         t.ref, kPictureLimit);
  if (release) release();
  if (!bytes) return line(Cause(bytes.error()));
  std::vector<std::string> warnings;
  auto img = DecodeImage(*bytes, &warnings);
  if (!img) return line(img.error().text());
  // A picture the handheld shows, but damaged on its way into the store.
  for (const std::string& w : warnings) line(w);
}

// A zero time counts as not given and passes. The year is judged in UTC, so
// 9999-12-31T23:30:00-01:00 is reported: in UTC it falls in the year 10000.
void CheckTime(std::vector<std::string>& out, const std::string& who, const char* field,
               const Time& t) {
  if (t.IsZero()) return;
  int year = ToCivil(t.UTC()).year;
  if (year < 1 || year > 9999) {
    out.push_back(
        fmt::format("{}: {} {} lies outside the years 0001-9999", who, field, FormatRFC3339(t)));
  }
}

}  // namespace

namespace {

std::string gameName(const Game& g, size_t i) {
  return g.Slug.empty() ? fmt::format("game #{}", i + 1) : g.Slug.str();
}

// Shared by CatalogProblems and CheckMain, so a catalog is held to the same release rules with and
// without a network.
std::vector<std::string> releaseProblems(const Game& g, const std::string& who) {
  std::vector<std::string> out;
  if (g.Release.SHA256.empty())
    out.push_back(fmt::format("{}: release has no sha256: the ROM cannot be verified", who));
  if (g.Release.Size <= 0)
    out.push_back(fmt::format("{}: release has no size: its download cannot be bounded", who));
  return out;
}

std::string badJson(const Error& e) {
  return "catalog: bad catalog JSON: " + e.text();
}

}  // namespace

// Text that does not decode gives just the one line about the JSON, as there are no games to
// judge.
std::vector<std::string> CatalogProblems(const std::string& text) {
  auto cat = DecodeCatalog(text);
  if (!cat) return {badJson(cat.error())};
  std::vector<std::string> out;
  for (size_t i = 0; i < cat->Games.size(); ++i) {
    for (auto& p : releaseProblems(cat->Games[i], gameName(cat->Games[i], i)))
      out.push_back(std::move(p));
  }
  return out;
}

int CheckMain(const std::string& target, const std::string& caFile,
              const std::vector<std::string>& keys) {
  std::vector<std::string> problems;
  std::string url = target;
  std::unique_ptr<httplib::Server> local;
  std::thread serving;
  // A folder is checked through the same server that serves it, so that every reference is
  // resolved and fetched exactly as the handheld will.
  if (target.find("://") == std::string::npos) {
    std::error_code ec;
    fs::path root = fs::canonical(target, ec);
    if (ec || !fs::is_directory(root)) {
      fmt::print(stderr, "playnook-store: {}: not a folder\n", target);
      return 2;
    }
    local = NewStoreServer(root, "", "", nullptr);
    int port = local->bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      fmt::print(stderr, "playnook-store: cannot listen on 127.0.0.1\n");
      return 2;
    }
    serving = std::thread([&] { local->listen_after_bind(); });
    url = fmt::format("http://127.0.0.1:{}", port);
  }
  auto stop = [&] {
    if (local) {
      while (!local->is_running() && serving.joinable()) std::this_thread::yield();
      local->stop();
    }
    if (serving.joinable()) serving.join();
  };

  NetOptions opts;
  opts.caFile = caFile;
  auto net = Net::New(url, "playnook-store check", Time::Now(), opts);
  if (!net) {
    stop();
    fmt::print(stderr, "playnook-store: {}\n", net.error().text());
    return 2;
  }
  Context::CancelFunc release;
  auto fetched =
      (*net)->BytesIfChanged(Context::Background().WithTimeout(std::chrono::seconds(15), &release),
                             kCatalogPath, kCatalogLimit, {});
  if (release) release();
  Result<std::string> text =
      fetched ? Result<std::string>(std::move(fetched->body)) : Fail(fetched.error());
  // Not wrong, but costly: without a validator the handheld cannot ask whether it changed.
  std::vector<std::string> warnings;
  if (fetched && fetched->validators.empty()) {
    warnings.push_back(
        "warning: catalog: answered without ETag or Last-Modified: every start of the handheld "
        "downloads it whole (serve it as a plain file, or have the server send one of them)");
  } else if (fetched) {
    // Asked again with what it just said, an unchanged catalog must come back as 304 (a server
    // that alters its ETag on the way, as Apache's mod_deflate does, never matches it).
    Context::CancelFunc again;
    auto second =
        (*net)->BytesIfChanged(Context::Background().WithTimeout(std::chrono::seconds(15), &again),
                               kCatalogPath, kCatalogLimit, fetched->validators);
    if (again) again();
    if (second && !second->notModified) {
      warnings.push_back(
          "warning: catalog: conditional requests do not work: every start downloads the whole "
          "catalog (the server does not answer 304 to the ETag it sent; with Apache's "
          "mod_deflate, set \"DeflateAlterETag NoChange\")");
    }
  }
  if (text && !keys.empty()) {
    // minisign's signature, else the older format's.
    auto signature = [&](const char* suffix) {
      Context::CancelFunc done;
      auto sig =
          (*net)->BytesIfChanged(Context::Background().WithTimeout(std::chrono::seconds(15), &done),
                                 std::string(kCatalogPath) + suffix, kSignatureLimit, {});
      if (done) done();
      return sig;
    };
    auto sig = signature(kSignatureSuffix);
    if (!sig && sig.error().Has(ErrorKind::kHttpStatus)) {
      if (auto legacy = signature(kLegacySignatureSuffix)) sig = std::move(legacy);
    }
    Result<Verified> v =
        sig ? VerifySignature(keys, *text, sig->body, kCatalogDocument) : Fail(sig.error());
    if (!sig) {
      problems.push_back(fmt::format("catalog: no signature at {}{}: {}", kCatalogPath,
                                     kSignatureSuffix, Cause(sig.error())));
    } else if (!v) {
      problems.push_back(v.error().Has(ErrorKind::kSignatureMismatch)
                             ? "catalog: the signature is stale or another key's: " +
                                   v.error().text() + " (sign again after every change)"
                             : "catalog: signature: " + v.error().text());
    }
  }
  Result<Catalog> cat = text ? DecodeCatalog(*text) : Fail(text.error());
  if (!text && text.error().Has(ErrorKind::kTooLarge)) {
    problems.push_back(
        fmt::format("catalog: larger than the handheld's limit of {} bytes", kCatalogLimit));
  } else if (!text) {
    problems.push_back(std::string("catalog: ") + kCatalogPath + ": " + Cause(text.error()));
  } else if (!cat) {
    problems.push_back(badJson(cat.error()));
  }

  std::vector<Task> tasks;
  size_t roms = 0, pictures = 0;
  if (cat) {
    CheckTime(problems, "catalog", "generated_at", cat->GeneratedAt);
    std::map<std::string, int> slugCount;
    std::map<std::string, std::vector<std::string>> names;  // lower-cased ROM name -> slugs
    std::map<std::string, std::string> seen;                // resolved picture URL -> first field
    for (size_t i = 0; i < cat->Games.size(); ++i) {
      const Game& g = cat->Games[i];
      std::string who = gameName(g, i);
      if (++slugCount[g.Slug.str()] == 2) {
        problems.push_back(fmt::format("{}: slug used by more than one game", who));
      }
      if (!WellFormedSlug(g.Slug)) {
        problems.push_back(
            fmt::format("{}: slug {} is not well-formed (letters, digits, '.', '_' and '-')", who,
                        Quote(g.Slug)));
      }
      CheckTime(problems, who, "published_at", g.PublishedAt);
      CheckTime(problems, who, "updated_at", g.UpdatedAt);
      CheckTime(problems, who, "release created_at", g.Release.CreatedAt);
      names[ToLower(RomFilename(g))].push_back(who);
      for (auto& p : releaseProblems(g, who)) problems.push_back(std::move(p));
      Task rom;
      rom.who = who;
      rom.rom = true;
      rom.field = g.Release.ROMURL.empty() ? "rom" : "rom_url";
      rom.ref = RomRef(g);
      rom.sha256 = g.Release.SHA256;
      rom.size = g.Release.Size;
      tasks.push_back(rom);
      ++roms;
      auto picture = [&](const std::string& field, std::string_view ref) {
        if (ref.empty() || !seen.emplace((*net)->Resolve(ref), field).second) return;
        Task t;
        t.who = who, t.field = field, t.ref = ref;
        tasks.push_back(t);
        ++pictures;
      };
      picture("cover_url", g.CoverURL);
      picture("cover_thumb_url", g.CoverThumbURL);
      for (size_t s = 0; s < g.Screenshots.size(); ++s) {
        picture(fmt::format("screenshots[{}]", s), g.Screenshots[s]);
      }
    }
    for (auto& [name, who] : names) {
      if (who.size() < 2) continue;
      problems.push_back(
          fmt::format("{}: ROM file names differ only in letter case or not at all "
                      "({} after sanitising)",
                      fmt::join(who, ", "), Quote(name)));
    }

    char tmpl[] = "/tmp/playnook-check-XXXXXX";
    std::string tmpDir = mkdtemp(tmpl) ? tmpl : "/tmp";
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
      workers.emplace_back([&] {
        for (size_t k; (k = next++) < tasks.size();) RunTask(**net, tmpDir, k, tasks[k]);
      });
    }
    for (auto& t : workers) t.join();
    if (tmpDir != "/tmp") rmdir(tmpDir.c_str());
    // A handheld whose download broke asks for the rest of the file.
    for (auto& t : tasks) {
      if (!t.rom || !t.problems.empty()) continue;
      Context::CancelFunc done;
      auto ranges = (*net)->RangesSupported(
          Context::Background().WithTimeout(std::chrono::seconds(15), &done), t.ref);
      if (done) done();
      if (ranges && !*ranges) {
        warnings.push_back(
            "warning: ROMs: the store does not answer Range requests: a download that breaks "
            "off starts again from its first byte (serve the ROMs as plain files; a proxy or "
            "CDN in front must pass Range on)");
      }
      break;
    }
  }
  // The builds of PlayNook itself, when the store publishes them.
  for (auto& p : AppProblems(**net, keys)) problems.push_back(std::move(p));
  net->reset();  // closes the kept-alive connections, which the local server would wait out
  stop();

  for (auto& t : tasks) problems.insert(problems.end(), t.problems.begin(), t.problems.end());
  for (auto& p : problems) fmt::print("{}\n", p);
  for (auto& w : warnings) fmt::print("{}\n", w);
  auto count = [](size_t n, const char* what) {
    return fmt::format("{} {}{}", n, what, n == 1 ? "" : "s");
  };
  fmt::print("{}: {}, {}, {} checked: {}\n", target, count(cat ? cat->Games.size() : 0, "game"),
             count(roms, "ROM"), count(pictures, "picture"),
             problems.empty() ? std::string("no problems") : count(problems.size(), "problem"));
  return problems.empty() ? 0 : 1;
}

}  // namespace pn
