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
  // A missing ROM folder counts as a card error here, yet has its own advice in ErrorHints.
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
  if (err.Is(ErrCatalogOverLimit) || err.Is(ErrCatalogTooLarge)) return Cause::kCatalogTooLarge;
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

namespace {
// "128 MiB", "140.5 MiB", "3 KiB": exact units whole, others to a tenth.
std::string Mebibytes(int64_t n) {
  for (auto [unit, name] : {std::pair<int64_t, const char*>{int64_t{1} << 20, "MiB"},
                            std::pair<int64_t, const char*>{int64_t{1} << 10, "KiB"}}) {
    if (n < unit) continue;
    if (n % unit == 0) return fmt::format("{} {}", n / unit, name);
    return fmt::format("{:.1f} {}", static_cast<double>(n) / static_cast<double>(unit), name);
  }
  return fmt::format("{} B", n);
}
}  // namespace

std::array<std::string, 2> HintsOf(const Error& err, ErrorPlace place) {
  auto w = Explain(CauseOf(err), place);
  std::array<std::string, 2> out = {std::string(Text(w.hints[0])), std::string(Text(w.hints[1]))};
  for (size_t i = 0; i < out.size(); ++i) {
    if (w.hints[i] != Word::kHintCatalogSize) continue;
    auto o = OverrunOf(err);
    if (!o) continue;
    if (o->memory)
      out[i] = Say(Word::kHintCatalogMemory, Mebibytes(o->limit));
    else if (o->size > 0)
      out[i] = Say(Word::kHintCatalogSize, Mebibytes(o->size), Mebibytes(o->limit));
    else
      out[i] = Say(Word::kHintCatalogOverLimit, Mebibytes(o->limit));
  }
  return out;
}

std::array<std::string, 2> ErrorHints(const Error& err) {
  return HintsOf(err, ErrorPlace::kCatalog);
}

}  // namespace pn
