// The builds of PlayNook itself that a store publishes beside its games.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "base/context.h"
#include "base/fs.h"
#include "base/hash.h"
#include "base/json.h"
#include "shelf.h"
#include "store/net.h"
#include "store/signing.h"
#include "update/selfupdate.h"

namespace fs = std::filesystem;

namespace pn {

namespace {

// The files of one build: every plain file of its target folder, by name.
Result<std::vector<AppFile>> BuildFiles(const fs::path& folder) {
  std::vector<AppFile> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(folder, ec)) {
    std::string name = e.path().filename().string();
    // is_regular_file follows links, so the second test is needed to keep a link to a file out of
    // the build.
    if (!e.is_regular_file() || e.is_symlink()) continue;
    // A stray file stops the whole index instead of being dropped quietly, so a build is never
    // listed with a part left out.
    if (!UpdatableName(name)) {
      return Fail(Error(fmt::format("{}: not a name an update may write", e.path().string())));
    }
    auto data = ReadFile(e.path().string(), kAppFileLimit);
    if (!data) return Fail(data.error());
    if (data->empty()) return Fail(Error(e.path().string() + ": empty"));
    out.push_back({name, static_cast<int64_t>(data->size()), Sha256Hex(*data)});
  }
  // A folder that can't be opened gives no entries and sets ec, so this stands before the count;
  // otherwise it would be reported as a build without files.
  if (ec) return Fail(Error(folder.string() + ": " + ec.message()));
  if (out.empty() || out.size() > kAppFilesMax) {
    return Fail(Error(fmt::format("{}: a build has 1 to {} files", folder.string(), kAppFilesMax)));
  }
  // Folder order is not fixed; sorting makes the same build give the same index text, and with it
  // the same bytes to sign.
  std::sort(out.begin(), out.end(),
            [](const AppFile& a, const AppFile& b) { return a.name < b.name; });
  return out;
}

}  // namespace

// Expects app/VERSION/TARGET/ with the build's files inside and lists one release for each target.
// A store without an app folder is no error: nothing is written and *said stays as it was. The
// first bad version, name or file ends the run before app.json is touched.
Error IndexApp(const fs::path& root, const std::string& keyFile, std::string* said) {
  std::error_code ec;
  fs::path app = root / "app";
  if (!fs::is_directory(app, ec)) return Error();
  // The newest version of each target.
  std::map<std::string, AppRelease> newest;
  for (auto& v : fs::directory_iterator(app, ec)) {
    std::string version = v.path().filename().string();
    if (!v.is_directory() || v.is_symlink()) continue;
    if (!PlainVersion(version)) return Error(v.path().string() + ": not a version");
    std::string changelog;
    // The changelog is optional; when it does not read, the release is listed with an empty one.
    if (auto c = ReadFile((v.path() / "changelog.txt").string(), 16384)) changelog = *c;
    for (auto& t : fs::directory_iterator(v.path(), ec)) {
      if (!t.is_directory() || t.is_symlink()) continue;
      std::string target = t.path().filename().string();
      auto it = newest.find(target);
      // Versions are met in no fixed order, so each is compared with the one held so far. This
      // comes before BuildFiles to spare hashing a build that has already lost. The choice is made
      // per target: one that the latest version lacks stays listed at its last version.
      if (it != newest.end() && CompareVersions(it->second.version, version) >= 0) continue;
      auto files = BuildFiles(t.path());
      if (!files) return files.error();
      AppRelease r{version, changelog, std::move(*files), 0};
      // Summed from r.files, because the list was moved into r on the line above.
      for (const AppFile& f : r.files) r.size += f.size;
      newest[target] = std::move(r);
    }
  }
  if (ec) return Error(app.string() + ": " + ec.message());
  std::vector<std::pair<std::string, AppRelease>> list(newest.begin(), newest.end());
  std::string text = AppIndexText(list);
  std::string path = (root / "app.json").string();
  if (Error e = WriteAtomic(path, text, 0644)) return e;
  *said = fmt::format("app.json: {} target{}", list.size(), list.size() == 1 ? "" : "s");
  for (auto& [t, r] : list) *said += fmt::format(", {} {}", t, r.version);
  if (!keyFile.empty()) {
    // Signs the same text that was written, not a second rendering, since a signature holds only
    // for exact bytes. It comes after the write, so when signing fails app.json has already been
    // replaced.
    if (Error e = SignBeside(path, text, keyFile)) return e;
    *said += ", signed";
  }
  return Error();
}

std::vector<std::string> AppProblems(const Net& net, const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  auto get = [&](const std::string& ref, int64_t max, long* status) {
    Context::CancelFunc release;
    auto r = net.Bytes(Context::Background().WithTimeout(std::chrono::seconds(60), &release), ref,
                       max, status);
    if (release) release();
    return r;
  };
  long status = 0;
  auto text = get(kAppIndexPath, kAppIndexLimit, &status);
  if (!text) {
    if (status != 404) out.push_back("app.json: " + text.error().text());
    return out;  // 404: no builds published
  }
  if (!keys.empty()) {
    auto sig = get(std::string(kAppIndexPath) + kSignatureSuffix, kSignatureLimit, &status);
    if (!sig) {
      out.push_back("app.json: no signature (" + sig.error().text() + ")");
    } else if (auto v = VerifySignature(keys, *text, *sig, kAppIndexDocument); !v) {
      out.push_back("app.json: " + v.error().text());
    }
  }
  auto doc = ParseJson(*text);
  if (!doc || !doc->is_object() || !doc->contains("targets") || !(*doc)["targets"].is_object()) {
    out.push_back("app.json: not a list of builds");
    return out;
  }
  for (auto& [target, _] : (*doc)["targets"].items()) {
    // Read as the handheld of that target reads it.
    std::string asTarget = target;
    if (auto dash = asTarget.find('-'); dash != std::string::npos) asTarget[dash] = '/';
    auto r = ParseAppIndex(*text, asTarget);
    if (!r || !*r) {
      out.push_back(fmt::format("app.json, {}: {}", target, r ? "unreadable" : r.error().text()));
      continue;
    }
    for (const AppFile& f : (*r)->files) {
      std::string ref = (*r)->Ref(f, asTarget);
      auto data = get(ref, f.size, &status);
      if (!data) {
        out.push_back(fmt::format("app.json, {}: {}: {}", target, ref, data.error().text()));
      } else if (static_cast<int64_t>(data->size()) != f.size || Sha256Hex(*data) != f.sha256) {
        out.push_back(
            fmt::format("app.json, {}: {} is not the file listed (size or sha256)", target, ref));
      }
    }
  }
  return out;
}

}  // namespace pn
