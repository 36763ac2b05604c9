#include "app/catalog_sync.h"

#include <chrono>
#include <ctime>
#include <utility>

#include "base/text.h"
#include "store/cache.h"
#include "store/freshness.h"
#include "store/signing.h"

namespace pn {

using namespace std::chrono_literals;

std::optional<Catalog> CatalogSync::KeptCatalog() {
  if (!env_.net || env_.keepAt.empty()) return std::nullopt;
  auto k = ReadKept(env_.keepAt, kCatalogLimit);
  if (!k) {
    if (!IsNotExist(k.error())) logf("kept catalog: {}: ignored", k.error().text());
    return std::nullopt;
  }
  if (k->url != env_.net->Resolve(kCatalogPath)) {
    logf("kept catalog: from {}, not this store: ignored", Quote(k->url));
    return std::nullopt;
  }
  // Kept bytes are no more trusted than the wire's.
  if (!env_.storeKeys.empty()) {
    if (auto v = VerifySignature(env_.storeKeys, k->body, k->signature); !v) {
      logf("kept catalog: {}: ignored", v.error().text());
      return std::nullopt;
    }
  }
  auto c = DecodeCatalog(k->body);
  if (!c) {
    logf("kept catalog: {}: ignored", c.error().text());
    return std::nullopt;
  }
  link_ = StoreLink{true, k->savedAt, k->validators};
  logf("catalog: {} games from {} (kept on the card {})", c->Games.size(), Quote(c->Store),
       keptTime(k->savedAt));
  return std::move(*c);
}

void CatalogSync::Ask() {
  link_.checking = true;
  Validators have = link_.kept ? link_.validators : Validators{};
  env_.jobs->Start([n = env_.net, keepAt = env_.keepAt, timesAt = env_.signedTimesAt,
                    have](const Context& parent) -> Message {
    Context::CancelFunc release;
    Context ctx = parent.WithTimeout(15s, &release);
    auto c = n->CatalogIfChanged(ctx, have);
    release();
    msgCatalog m;
    if (!c) {
      m.err = c.error();
      return m;
    }
    m.validators = c->validators;
    if (c->notModified) {
      m.notModified = true;
      return m;
    }
    if (!timesAt.empty()) {
      std::string note;
      if (Error e =
              AcceptSigned(timesAt, n->Resolve(kCatalogPath), c->signedAt, c->signature, &note)) {
        m.err = e;
        return m;
      }
      if (!note.empty()) m.timesErr = Error(note);
    }
    if (!keepAt.empty()) {
      Kept k{n->Resolve(kCatalogPath), static_cast<int64_t>(std::time(nullptr)), c->validators,
             std::move(c->body), std::move(c->signature)};
      if (Error e = WriteKept(keepAt, k))
        m.keepErr = e;
      else
        m.keptAt = k.savedAt;
    }
    m.cat = std::make_shared<Catalog>(std::move(c->catalog));
    return m;
  });
}

bool CatalogSync::Retry() {
  if (link_.checking || !env_.net) return false;
  link_.retried = true;
  return true;
}

SyncOutcome CatalogSync::Arrived(const msgCatalog& c) {
  using Kind = SyncOutcome::Kind;
  link_.checking = false;
  bool retried = std::exchange(link_.retried, false);
  SyncOutcome out;
  out.backOnline = !c.err && link_.offline;
  if (c.err) {
    logf("catalog: {}", c.err.text());
    // The store answered with something that is no catalog: not a network problem.
    bool damaged = c.err.Is(ErrBadCatalog);
    bool forged = c.err.Is(ErrNotSigned);
    bool older = c.err.Is(ErrOlderCatalog);
    if (!link_.kept) {
      out.kind = Kind::kFailed;
      out.title = forged    ? "The catalog is not signed by this store's key"
                  : older   ? ErrOlderCatalog.text()
                  : damaged ? "The catalog is damaged"
                            : "Can't reach the store";
      out.err = c.err;
      return out;
    }
    // The kept catalog passed its own check at start: it stays, and browsing, deleting and
    // trying again still work. The footer has room for what happened, not why: the log has the
    // cause.
    link_.offline = true;
    out.kind = Kind::kOffline;
    if (forged)
      out.toast = Toast{ToastKind::Failure, "The store's catalog is not signed by its key", ""};
    else if (older)
      out.toast = Toast{ToastKind::Failure, ErrOlderCatalog.text(), "Older catalog refused"};
    else if (damaged)
      out.toast = Toast{ToastKind::Failure, "The store's catalog is damaged", ""};
    else if (retried)
      out.toast = Toast{ToastKind::Failure, "Still offline", ""};
    return out;
  }
  if (c.notModified) {
    logf("catalog: unchanged since {}", keptTime(link_.keptAt));
    link_.offline = false;
    out.kind = Kind::kUnchanged;
    if (retried)
      out.toast = Toast{ToastKind::Success, "Back online: the catalog is up to date", ""};
    return out;
  }
  if (c.keepErr) logf("catalog: not kept on the card: {}", c.keepErr.text());
  if (c.timesErr) logf("catalog: its signed time not recorded: {}", c.timesErr.text());
  link_ = StoreLink{c.keptAt != 0, c.keptAt, c.validators};
  logf("catalog: {} games from {}", c.cat->Games.size(), Quote(c.cat->Store));
  out.kind = Kind::kNew;
  out.cat = c.cat;
  if (retried) out.toast = Toast{ToastKind::Success, "Back online: the catalog is new", ""};
  return out;
}

}  // namespace pn
