#include "app/catalog_sync.h"

#include <chrono>
#include <ctime>
#include <span>
#include <utility>

#include "base/fs.h"
#include "base/text.h"
#include "catalog/catalog.h"
#include "store/cache.h"
#include "store/freshness.h"
#include "store/signing.h"

namespace pn {

using namespace std::chrono_literals;

namespace {

// Where a fetched catalog is written before it is decoded from the card; it replaces the kept
// one once it decodes (and its signed time is accepted).
std::string StagedPath(const std::string& keepAt) {
  return keepAt + ".new";
}

// The kept catalog's body checked (CRC; the signature, when keys are set) and decoded, a window
// of the file at a time.
Result<std::pair<Kept, Catalog>> ReadKeptCatalog(const std::string& path,
                                                 std::span<const std::string> keys,
                                                 const std::string& url) {
  auto r = KeptReader::Open(path, kCatalogLimit);
  if (!r) return Fail(r.error());
  if (r->Meta().url != url)
    return Fail(Error(fmt::format("from {}, not this store", Quote(r->Meta().url))));
  // Kept bytes are no more trusted than the wire's.
  if (!keys.empty()) {
    auto check = SignatureCheck::Parse(keys, r->Meta().signature, kCatalogDocument);
    if (!check) return Fail(check.error());
    Result<Verified> v = Fail(Error());
    if (check->Piecewise()) {
      if (Error e = r->Scan([&](std::string_view piece) { check->Update(piece); })) return Fail(e);
      v = check->Finish();
    } else {
      auto body = r->Body();
      if (!body) return Fail(body.error());
      v = check->Whole(*body);
    }
    if (!v) return Fail(v.error());
  } else if (Error e = r->Scan(nullptr)) {
    return Fail(e);
  }
  auto c = DecodeCatalogFrom(r->Source());
  if (!c) return Fail(c.error());
  return std::pair<Kept, Catalog>(r->Meta(), std::move(*c));
}

}  // namespace

std::optional<Catalog> CatalogSync::KeptCatalog() {
  if (!env_.net || env_.keepAt.empty()) return std::nullopt;
  // What a run stopped between writing a fetched catalog and taking it left.
  (void)RemoveFile(StagedPath(env_.keepAt));
  auto k = ReadKeptCatalog(env_.keepAt, env_.storeKeys, env_.net->Resolve(kCatalogPath));
  if (!k) {
    if (!IsNotExist(k.error())) logf("kept catalog: {}: ignored", k.error().text());
    return std::nullopt;
  }
  const Kept& meta = k->first;
  link_ = StoreLink{true, meta.savedAt, meta.validators};
  keptSignature_ = meta.signature;
  logf("catalog: {} games from {} (kept on the card {})", k->second.Games.size(),
       Quote(k->second.Store), keptTime(meta.savedAt));
  return std::move(k->second);
}

void CatalogSync::Ask() {
  link_.checking = true;
  Validators have = link_.kept ? link_.validators : Validators{};
  SignedFloor floor{KeyNames(env_.storeKeys), std::nullopt, keptSignature_};
  env_.jobs->Start([n = env_.net, keepAt = env_.keepAt, timesAt = env_.signedTimesAt, have,
                    floor = std::move(floor),
                    buildDate = env_.buildDate](const Context& parent) -> Message {
    Context::CancelFunc release;
    Context ctx = parent.WithTimeout(15s, &release);
    // Decoded here: a catalog that is kept from the card, without a second copy in memory.
    auto c = n->CatalogIfChanged(ctx, have, false);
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
    std::string staged;
    if (!keepAt.empty()) {
      Kept k{n->Resolve(kCatalogPath), static_cast<int64_t>(std::time(nullptr)), c->validators,
             std::move(c->body), c->signature};
      c->body = std::string();
      if (Error e = WriteKept(StagedPath(keepAt), k)) {
        m.keepErr = e;
        c->body = std::move(k.body);  // decoded as it is, and not kept
      } else {
        staged = StagedPath(keepAt);
        m.keptAt = k.savedAt;
      }
    }
    Result<Catalog> cat = Fail(Error());
    if (staged.empty()) {
      cat = CatalogOf(DecodeCatalog(c->body));
      c->body = std::string();
    } else if (auto r = KeptReader::Open(staged, kCatalogLimit)) {
      cat = CatalogOf(DecodeCatalogFrom(r->Source()));
    } else {
      cat = Fail(r.error());
    }
    if (cat && !timesAt.empty()) {
      SignedFloor judged = floor;
      judged.now = JudgingClock(buildDate);
      if (Error e = AcceptSigned(timesAt,
                                 {n->Resolve(kCatalogPath), c->signedAt, c->signedBy, c->signature},
                                 judged, &m.timesNotes)) {
        cat = Fail(e);
      }
    }
    if (!cat) {
      if (!staged.empty()) (void)RemoveFile(staged);
      m.err = cat.error();
      m.keptAt = 0;
      return m;
    }
    if (!staged.empty()) {
      if (Error e = ReplaceFile(staged, keepAt)) {
        (void)RemoveFile(staged);
        m.keepErr = e;
        m.keptAt = 0;
      }
    }
    if (m.keptAt != 0) m.signature = std::move(c->signature);
    m.cat = std::make_shared<Catalog>(std::move(*cat));
    // Sorted here: the loop thread only adopts the lists.
    m.lists = std::make_shared<PreparedLists>(PrepareLists(m.cat->Games));
    m.findable = std::make_shared<const std::vector<Findable>>(FindablesOf(m.cat->Games));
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
  for (const std::string& note : c.timesNotes) logf("catalog: {}", note);
  if (c.err) {
    logf("catalog: {}", c.err.text());
    // The store answered with something that is no catalog: not a network problem.
    bool damaged = c.err.Is(ErrBadCatalog);
    bool forged = c.err.Is(ErrNotSigned);
    bool older = c.err.Is(ErrOlderCatalog);
    bool future = c.err.Is(ErrSignedInFuture);
    if (!link_.kept) {
      out.kind = Kind::kFailed;
      out.err = c.err;
      return out;
    }
    // The kept catalog passed its own check at start: it stays, and browsing, deleting and
    // trying again still work. The footer has room for what happened, not why: the log has the
    // cause.
    link_.offline = true;
    out.kind = Kind::kOffline;
    if (forged)
      out.toast = Toast{ToastKind::Failure, Say(Word::kToastNotSigned), ""};
    else if (older)
      out.toast =
          Toast{ToastKind::Failure, Say(Word::kTitleOlderCatalog), Say(Word::kToastOlderBrief)};
    else if (future)
      out.toast = Toast{ToastKind::Failure, Say(Word::kToastFuture), Say(Word::kToastFutureBrief)};
    else if (damaged)
      out.toast = Toast{ToastKind::Failure, Say(Word::kToastDamaged), ""};
    else if (retried)
      out.toast = Toast{ToastKind::Failure, Say(Word::kStillOffline), ""};
    return out;
  }
  if (c.notModified) {
    logf("catalog: unchanged since {}", keptTime(link_.keptAt));
    link_.offline = false;
    out.kind = Kind::kUnchanged;
    if (retried) out.toast = Toast{ToastKind::Success, Say(Word::kBackUpToDate), ""};
    return out;
  }
  if (c.keepErr) logf("catalog: not kept on the card: {}", c.keepErr.text());
  link_ = StoreLink{c.keptAt != 0, c.keptAt, c.validators};
  if (c.keptAt != 0) keptSignature_ = c.signature;
  logf("catalog: {} games from {}", c.cat->Games.size(), Quote(c.cat->Store));
  out.kind = Kind::kNew;
  out.cat = c.cat;
  out.lists = c.lists;
  out.findable = c.findable;
  if (retried) out.toast = Toast{ToastKind::Success, Say(Word::kBackNew), ""};
  return out;
}

}  // namespace pn
