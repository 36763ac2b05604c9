// The publisher's signing key and the catalog's signature beside it.
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "shelf.h"
#include "store/net.h"
#include "store/signing.h"

namespace fs = std::filesystem;

namespace pn {

int KeygenMain(const std::string& keyFile) {
  auto pem = NewPrivateKey();
  auto pub = pem ? PublicKeyText(*pem) : Result<std::string>(Fail(pem.error()));
  if (!pub) {
    fmt::print(stderr, "playnook-store: {}\n", pub.error().text());
    return 1;
  }
  // Readable by its owner only, and never over a key that may be in use.
  int fd = open(keyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    fmt::print(stderr, "playnook-store: {}\n", Error::Sys("create", keyFile, errno).text());
    return 1;
  }
  bool ok = write(fd, pem->data(), pem->size()) == static_cast<ssize_t>(pem->size());
  ok = fsync(fd) == 0 && ok;
  if (close(fd) != 0 || !ok) {
    fmt::print(stderr, "playnook-store: {}: cannot write the key\n", keyFile);
    unlink(keyFile.c_str());
    return 1;
  }
  fmt::print("{}\n", *pub);
  return 0;
}

Error SignCatalog(const std::string& dir, const std::string& keyFile) {
  auto pem = ReadFile(keyFile, 64 << 10);
  if (!pem) return pem.error();
  std::string catPath = (fs::path(dir) / "catalog.json").string();
  auto text = ReadFile(catPath, kCatalogLimit);
  if (!text) return text.error();
  auto sig = SignData(*pem, *text);
  if (!sig) return Error::Wrap(keyFile, sig.error());
  return WriteAtomic(catPath + ".sig", *sig, 0644);
}

int SignMain(const std::string& dir, const std::string& keyFile) {
  if (Error e = SignCatalog(dir, keyFile)) {
    fmt::print(stderr, "playnook-store: {}\n", e.text());
    return 1;
  }
  fmt::print("signed {}\n", (fs::path(dir) / "catalog.json").string());
  return 0;
}

Result<std::vector<std::string>> KeysOf(const std::string& arg) {
  if (WellFormedPublicKey(arg)) return std::vector<std::string>{TrimSpace(arg)};
  auto text = ReadFile(arg, 64 << 10);
  if (!text) return Fail(text.error());
  if (WellFormedPublicKey(*text)) return std::vector<std::string>{TrimSpace(*text)};
  auto pub = PublicKeyText(*text);
  if (!pub) return Fail(Error::Wrap(arg, pub.error()));
  return std::vector<std::string>{*pub};
}

}  // namespace pn
