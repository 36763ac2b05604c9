#include "store/summary.h"

#include <cerrno>

#include "base/context.h"
#include "store/net.h"
#include "store/signing.h"

namespace pn {

std::string ShortError(const Error& err, bool brief) {
  if (!err) return "";
  Error e = err;
  if (Error req = err.FindTag(Error::kRequest)) e = req.cause();
  if (e.Is(ErrDeadlineExceeded) || e.text().find("Client.Timeout") != std::string::npos ||
      e.text().find("i/o timeout") != std::string::npos) {
    return "timed out waiting for the server";
  }
  return brief ? e.Brief() : e.text();
}

bool IsCardError(const Error& err) {
  // A system error of the card's own kind, whatever its words.
  switch (err.FindTag(Error::kRequest) ? 0 : err.FindErrno()) {
    case ENOSPC:
    case EROFS:
    case EACCES:
    case EPERM:
    case EDQUOT:
    case EIO:
    case EISDIR:
    case ENOTDIR:
      return true;
  }
  const std::string& t = err.text();
  for (const char* s : {"no ROM folder configured", "record the install", "move into place",
                        "no space left on device", "read-only file system", "permission denied",
                        "disk quota exceeded", "input/output error"}) {
    if (t.find(s) != std::string::npos) return true;
  }
  return false;
}

std::array<std::string, 2> ErrorHints(const Error& err) {
  const std::string& t = err.text();
  auto has = [&](const char* s) { return t.find(s) != std::string::npos; };
  if (err.Is(ErrNotSigned)) {
    return {"Check store_keys in playnook.json against the publisher's key",
            "Nothing from this catalog is used or installed"};
  }
  if (err.Is(ErrBadCatalog)) {
    return {"The store answered, but its catalog does not read",
            "Its publisher can find the fault with playnook-store check"};
  }
  if (has("no ROM folder configured")) {
    return {"Edit playnook.json next to the app",
            "Example: \"roms_dir\": \"/mnt/SDCARD/Roms/GBA\""};
  }
  if (IsCardError(err)) {
    return {"Is the SD card full or write-protected?", "Free some space, then try again"};
  }
  if (has("no server configured") || has("bad server address")) {
    return {"Edit playnook.json next to the app",
            "Example: \"server\": \"http://192.168.1.10:8080\""};
  }
  if (has("network is unreachable") || has("no route to host")) {
    return {"Is Wi-Fi on and connected?", "Check the network settings of your device"};
  }
  if (has("no such host") || has("server misbehaving")) {
    return {"Is Wi-Fi on?", "Check the server address in playnook.json"};
  }
  if (has("connection refused")) {
    return {"Is the PlayNook server running?", "Check the port in playnook.json"};
  }
  if (has("certificate") || has("x509")) {
    return {"Is the device clock very wrong?", "Try the server's http:// address"};
  }
  if (has("timeout") || has("deadline")) {
    return {"Is Wi-Fi on?", "Is the device on the same network as the server?"};
  }
  return {"Is Wi-Fi on?", "Check the server address in playnook.json"};
}

}  // namespace pn
