#include "store/summary.h"

#include "base/context.h"
#include "store/freshness.h"
#include "store/net.h"
#include "store/signing.h"

namespace pn {

std::string ShortError(const Error& err, bool brief) {
  if (!err) return "";
  Error e = err;
  if (Error req = err.FindTag(Error::kRequest)) e = req.cause();
  if (e.Has(ErrorKind::kTimedOut)) return "timed out waiting for the server";
  return brief ? e.Brief() : e.text();
}

bool IsCardError(const Error& err) {
  for (ErrorKind k : {ErrorKind::kNoRomFolder, ErrorKind::kCardFull, ErrorKind::kCardReadOnly,
                      ErrorKind::kCardIO}) {
    if (err.Has(k)) return true;
  }
  return false;
}

std::array<std::string, 2> ErrorHints(const Error& err) {
  if (err.Is(ErrNotSigned)) {
    return {"Check store_keys in playnook.json against the publisher's key",
            "Nothing from this catalog is used or installed"};
  }
  if (err.Is(ErrSignedInFuture)) {
    return {"Check the publisher's clock, or this device's date",
            "A retries; what is on the card stays"};
  }
  if (err.Is(ErrOlderCatalog)) {
    return {"A mirror or a cache may serve an old copy", "A retries; what is on the card stays"};
  }
  if (err.Is(ErrBadCatalog)) {
    return {"The store answered, but its catalog does not read",
            "Its publisher can find the fault with playnook-store check"};
  }
  if (err.Is(ErrCAFile)) {
    return {"Check ca_file in playnook.json next to the app",
            "It names the PEM file of the store's own CA"};
  }
  if (err.Has(ErrorKind::kBadSetting)) {
    return {"Edit playnook.json next to the app", "Until it reads, no catalog is fetched or shown"};
  }
  if (err.Has(ErrorKind::kNoRomFolder)) {
    return {"Edit playnook.json next to the app",
            "Example: \"roms_dir\": \"/mnt/SDCARD/Roms/GBA\""};
  }
  if (IsCardError(err)) {
    return {"Is the SD card full or write-protected?", "Free some space, then try again"};
  }
  if (err.Has(ErrorKind::kNoServer)) {
    return {"Edit playnook.json next to the app",
            "Example: \"server\": \"http://192.168.1.10:8080\""};
  }
  if (err.Has(ErrorKind::kUnreachable)) {
    return {"Is Wi-Fi on and connected?", "Check the network settings of your device"};
  }
  if (err.Has(ErrorKind::kNameResolution)) {
    return {"Is Wi-Fi on?", "Check the server address in playnook.json"};
  }
  if (err.Has(ErrorKind::kRefused)) {
    return {"Is the PlayNook server running?", "Check the port in playnook.json"};
  }
  if (err.Is(ErrUnknownIssuer)) {
    return {"A store with its own CA? Set ca_file in playnook.json",
            "Or try the server's http:// address"};
  }
  if (err.Has(ErrorKind::kCertificate)) {
    return {"Is the device clock very wrong?", "Try the server's http:// address"};
  }
  if (err.Has(ErrorKind::kTimedOut) || err.Has(ErrorKind::kHeadersTimedOut)) {
    return {"Is Wi-Fi on?", "Is the device on the same network as the server?"};
  }
  return {"Is Wi-Fi on?", "Check the server address in playnook.json"};
}

}  // namespace pn
