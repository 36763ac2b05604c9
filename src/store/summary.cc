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
  if (e.Has(ErrorKind::kTimedOut)) return std::string(Text(Word::kTimedOutWaiting));
  return brief ? e.Brief() : e.text();
}

bool IsCardError(const Error& err) {
  for (ErrorKind k : {ErrorKind::kNoRomFolder, ErrorKind::kCardFull, ErrorKind::kCardReadOnly,
                      ErrorKind::kCardIO}) {
    if (err.Has(k)) return true;
  }
  return false;
}

Cause CauseOf(const Error& err) {
  // The first that holds, in this order: a signature's fault before the network's, a setting's
  // before what it kept from working.
  if (err.Is(ErrNotSigned)) return Cause::kNotSigned;
  if (err.Is(ErrSignedInFuture)) return Cause::kSignedInFuture;
  if (err.Is(ErrOlderCatalog)) return Cause::kOlderCatalog;
  if (err.Is(ErrBadCatalog)) return Cause::kBadCatalog;
  if (err.Is(ErrCAFile)) return Cause::kCAFile;
  if (err.Has(ErrorKind::kBadSetting)) return Cause::kBadSetting;
  if (err.Is(ErrNoChecksum)) return Cause::kNoChecksum;
  if (err.Is(ErrChecksum)) return Cause::kChecksum;
  if (err.Has(ErrorKind::kTooLarge)) return Cause::kTooLarge;
  if (err.Has(ErrorKind::kNoRomFolder)) return Cause::kNoRomFolder;
  if (IsCardError(err)) return Cause::kCard;
  if (err.Has(ErrorKind::kNoServer)) return Cause::kNoServer;
  if (err.Has(ErrorKind::kUnreachable)) return Cause::kUnreachable;
  if (err.Has(ErrorKind::kNameResolution)) return Cause::kNameResolution;
  if (err.Has(ErrorKind::kRefused)) return Cause::kRefused;
  if (err.Is(ErrUnknownIssuer)) return Cause::kUnknownIssuer;
  if (err.Has(ErrorKind::kCertificate)) return Cause::kCertificate;
  if (err.Has(ErrorKind::kTimedOut) || err.Has(ErrorKind::kHeadersTimedOut)) {
    return Cause::kTimedOut;
  }
  return Cause::kOther;
}

std::array<std::string, 2> ErrorHints(const Error& err) {
  auto w = Explain(CauseOf(err), ErrorPlace::kCatalog);
  return {std::string(Text(w.hints[0])), std::string(Text(w.hints[1]))};
}

}  // namespace pn
