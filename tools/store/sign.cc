// The publisher's signing key and the catalog's signature beside it.
#include <fcntl.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/fs.h"
#include "base/text.h"
#include "base/time.h"
#include "shelf.h"
#include "store/freshness.h"
#include "store/net.h"
#include "store/signing.h"

namespace fs = std::filesystem;

namespace pn {

namespace {

// Writes a new file readable by mode, never over one that exists; removed again if it cannot be
// written whole.
Error WriteNew(const std::string& path, std::string_view data, unsigned mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Error::Sys("create", path, errno);
  bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ok = fsync(fd) == 0 && ok;
  if (close(fd) != 0 || !ok) {
    unlink(path.c_str());
    return Error(path + ": cannot write the key");
  }
  return Error();
}

}  // namespace

int KeygenMain(const std::string& keyFile) {
  auto secret = NewSecretKey();
  auto pubFile = secret ? PublicKeyFile(*secret) : Result<std::string>(Fail(secret.error()));
  auto pub = secret ? PublicKeyLine(*secret) : Result<std::string>(Fail(secret.error()));
  if (!pubFile || !pub) {
    fmt::print(stderr, "playnook-store: {}\n", (pub ? pubFile.error() : pub.error()).text());
    return 1;
  }
  // The secret key readable by its owner only, and never over a key that may be in use; the
  // public key beside it, as minisign -V -p takes it.
  const std::string pubPath = keyFile + ".pub";
  if (access(pubPath.c_str(), F_OK) == 0) {
    fmt::print(stderr, "playnook-store: {}\n", Error::Sys("create", pubPath, EEXIST).text());
    return 1;
  }
  if (Error e = WriteNew(keyFile, *secret, 0600)) {
    fmt::print(stderr, "playnook-store: {}\n", e.text());
    return 1;
  }
  if (Error e = WriteNew(pubPath, *pubFile, 0644)) {
    fmt::print(stderr, "playnook-store: {}\n", e.text());
    unlink(keyFile.c_str());
    return 1;
  }
  fmt::print("{}\n", *pub);
  return 0;
}

namespace {

// The password of keyFile, asked for on the terminal without echo; nothing without a terminal.
std::optional<std::string> AskPassword(const std::string& keyFile) {
  if (!isatty(STDIN_FILENO)) return std::nullopt;
  termios was{};
  bool quiet = tcgetattr(STDIN_FILENO, &was) == 0;
  if (quiet) {
    termios t = was;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet = tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
  }
  fmt::print(stderr, "Password of {}: ", keyFile);
  std::string pw;
  char ch;
  while (read(STDIN_FILENO, &ch, 1) == 1 && ch != '\n') pw += ch;
  if (!pw.empty() && pw.back() == '\r') pw.pop_back();
  if (quiet) tcsetattr(STDIN_FILENO, TCSANOW, &was);
  fmt::print(stderr, "\n");
  return pw;
}

// keyFile as SignData takes it: an encrypted key decrypted, its password asked for once a run
// (index signs the catalog and the app's index with it).
Result<std::string> SigningKey(const std::string& keyFile) {
  static std::string lastFile, lastKey;
  auto secret = ReadFile(keyFile, 64 << 10);
  if (!secret || !EncryptedSecretKey(*secret)) return secret;
  if (keyFile == lastFile) return lastKey;
  auto pw = AskPassword(keyFile);
  if (!pw) return secret;  // SignData says that it is encrypted, and what to do
  auto key = DecryptSecretKey(*secret, *pw);
  sodium_memzero(pw->data(), pw->size());
  if (!key) return Fail(Error::Wrap(keyFile, key.error()));
  lastFile = keyFile;
  lastKey = *key;
  return key;
}

}  // namespace

Error SignBeside(const std::string& path, std::string_view data, const std::string& keyFile) {
  auto secret = SigningKey(keyFile);
  if (!secret) return secret.error();
  // Never older than the signature it replaces: handhelds refuse a catalog signed before the
  // newest they have accepted. Nor more than a day ahead of this clock, which they refuse as
  // signed in the future: an old time further ahead came from a clock gone wrong, and handhelds
  // no longer hold to it, so the present time follows it (said, not refused: failing would only
  // leave the old signature to be deleted by hand).
  std::string sigPath = path + kSignatureSuffix;
  const int64_t now = Time::Now().sec;
  int64_t when = now;
  if (auto old = ReadFile(sigPath, kSignatureLimit)) {
    if (auto before = SignedTimestamp(*old); before && *before >= now) {
      // before >= now: the difference fits unsigned, whatever the clock says.
      if (static_cast<uint64_t>(*before) - static_cast<uint64_t>(now) <
          static_cast<uint64_t>(kFutureSlack)) {
        when = *before + 1;
      } else {
        fmt::print(stderr,
                   "playnook-store: warning: {} was signed at {}, more than a day ahead of this "
                   "machine's clock ({}): signed at {} instead (check this machine's clock)\n",
                   sigPath, *before, now, now);
      }
    }
  }
  auto sig = SignData(*secret, data, TrustedComment(when, fs::path(path).filename().string()));
  if (!sig) return Error::Wrap(keyFile, sig.error());
  return WriteAtomic(sigPath, *sig, 0644);
}

Error SignCatalog(const std::string& dir, const std::string& keyFile) {
  std::string catPath = (fs::path(dir) / "catalog.json").string();
  auto text = ReadFile(catPath, kCatalogLimit);
  if (!text) return text.error();
  // A signature vouches for every byte installed from the catalog: it needs each ROM's hash and
  // size, and a catalog that reads.
  if (auto problems = CatalogProblems(*text); !problems.empty()) {
    return Error(fmt::format("{}: not signed: {}", catPath, fmt::join(problems, "; ")));
  }
  if (Error e = SignBeside(catPath, *text, keyFile)) return e;
  // The older format's signature, if any, no longer matches the catalog.
  unlink((catPath + kLegacySignatureSuffix).c_str());
  return Error();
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
  if (auto line = PublicKeyIn(*text)) return std::vector<std::string>{*line};
  auto pub = PublicKeyLine(*text);
  if (!pub) return Fail(Error::Wrap(arg, pub.error()));
  return std::vector<std::string>{*pub};
}

}  // namespace pn
