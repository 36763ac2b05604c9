#include "app/catalog_sync.h"

#include <chrono>
#include <ctime>
#include <span>
#include <utility>

#include "app/tabs.h"
#include "base/fs.h"
#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/snapshot.h"
#include "store/cache.h"
#include "store/freshness.h"
#include "store/signing.h"
#include "store/summary.h"

namespace pn {

using namespace std::chrono_literals;

namespace {

// Where a fetched catalog is written before it is decoded from the card; it replaces the kept
// one once it decodes (and its signed time is accepted).
std::string StagedPath(const std::string& keepAt) {
  return keepAt + ".new";
}

// The kept catalog checked against this store and its keys: the signature read through the
// body when keys are set.
Error CheckKept(const KeptReader& r, std::span<const std::string> keys, const std::string& url) {
  if (r.Meta().url != url)
    return Error(fmt::format("from {}, not this store", Quote(r.Meta().url)));
  // Kept bytes are no more trusted than the wire's.
  if (keys.empty()) return Error();
  auto check = SignatureCheck::Parse(keys, r.Meta().signature, kCatalogDocument);
  if (!check) return check.error();
  Result<Verified> v = Fail(Error());
  if (check->Piecewise()) {
    if (Error e = r.Scan([&](std::string_view piece) { check->Update(piece); })) return e;
    v = check->Finish();
  } else {
    auto body = r.Body();
    if (!body) return body.error();
    v = check->Whole(*body);
  }
  return v ? Error() : v.error();
}

// The snapshot of the kept file that mark names, with its lists.
Result<std::pair<Catalog, SnapshotExtras>> ReadSnapshotOf(const std::string& path,
                                                          const std::string& mark) {
  auto s = SnapshotReader::Open(path);
  if (!s) return Fail(s.error());
  auto x = s->Extras();
  if (!x) return Fail(x.error());
  if (x->orders.empty() || x->orders.back().first != mark)
    return Fail(Error("of another kept catalog"));
  x->orders.pop_back();
  auto c = s->All();
  if (!c) return Fail(c.error());
  return std::pair<Catalog, SnapshotExtras>(std::move(*c), std::move(*x));
}

// Writes the snapshot of c, the catalog kept in r's file, with the lists prepared from it.
Error KeepSnapshot(const KeptReader& r, const std::string& path, const Catalog& c,
                   const PreparedLists& lists) {
  SnapshotExtras x = ExtrasOf(lists);
  // Last, where a reader finds it: a snapshot names the kept file it was made from.
  x.orders.emplace_back(r.Mark(), std::vector<uint32_t>{});
  return WriteSnapshot(path, c, x);
}

// The job of ReadKept: the kept catalog decoded, from its snapshot when it has one of it.
msgCatalog ReadKeptCatalog(const std::string& keepAt, std::span<const std::string> keys,
                           const std::string& url) {
  msgCatalog m;
  m.fromCard = true;
  auto r = KeptReader::Open(keepAt, kCatalogLimit);
  if (!r) {
    m.err = r.error();
    return m;
  }
  if (Error e = CheckKept(*r, keys, url)) {
    m.err = e;
    return m;
  }
  std::string snapAt = SnapshotPathOf(keepAt);
  auto lists = std::make_shared<PreparedLists>();
  Result<Catalog> cat = Fail(Error());
  if (auto snap = ReadSnapshotOf(snapAt, r->Mark())) {
    cat = std::move(snap->first);
    *lists = PreparedFrom(cat->Games, std::move(snap->second));
  } else {
    Error why = snap.error();
    // The snapshot's checksums do not vouch for the JSON: its CRC is read through first.
    Error e = keys.empty() ? r->Scan(nullptr) : Error();
    cat = e ? Fail(e) : DecodeCatalogFrom(r->Source());
    if (cat) {
      *lists = PrepareLists(cat->Games);
      e = KeepSnapshot(*r, snapAt, *cat, *lists);
      m.cardNote = IsNotExist(why) ? "catalog: snapshot made"
                                   : fmt::format("catalog: snapshot {}: made again", why.text());
      if (e) m.cardNote = fmt::format("catalog: snapshot not made: {}", e.text());
    }
  }
  if (!cat) {
    m.err = cat.error();
    return m;
  }
  m.cat = std::make_shared<Catalog>(std::move(*cat));
  m.lists = std::move(lists);
  m.findable = std::make_shared<const std::vector<Findable>>(FindablesOf(m.cat->Games));
  m.keptAt = r->Meta().savedAt;
  m.validators = r->Meta().validators;
  m.signature = r->Meta().signature;
  return m;
}

}  // namespace

bool CatalogSync::ReadKept() {
  if (!env_.net || env_.keepAt.empty() || reading_) return false;
  reading_ = true;
  env_.jobs->Start([keepAt = env_.keepAt, keys = env_.storeKeys,
                    url = env_.net->Resolve(kCatalogPath)](const Context&) -> Message {
    // What a run stopped between writing a fetched catalog and taking it left.
    (void)RemoveFile(StagedPath(keepAt));
    return ReadKeptCatalog(keepAt, keys, url);
  });
  return true;
}

bool CatalogSync::KeptArrived(const msgCatalog& c) {
  reading_ = false;
  if (c.err || !c.cat) {
    if (!IsNotExist(c.err)) logf("kept catalog: {}: ignored", c.err.text());
    return false;
  }
  if (!c.cardNote.empty()) logf("{}", c.cardNote);
  link_ = StoreLink{true, c.keptAt, c.validators};
  keptSignature_ = c.signature;
  logf("catalog: {} games from {} (kept on the card {})", c.cat->Games.size(), Quote(c.cat->Store),
       keptTime(c.keptAt));
  return true;
}

void CatalogSync::Ask() {
  link_.checking = true;
  Validators have = link_.kept ? link_.validators : Validators{};
  SignedFloor floor{KeyNames(env_.storeKeys), std::nullopt, keptSignature_};
  env_.jobs->Start([n = env_.net, keepAt = env_.keepAt, timesAt = env_.signedTimesAt, have,
                    shown = link_.kept, floor = std::move(floor),
                    buildDate = env_.buildDate](const Context& parent) -> Message {
    Context::CancelFunc release;
    Context ctx = parent.WithTimeout(15s, &release);
    msgCatalog m;
    // Streamed to the card and decoded from there: the body is never held whole in memory.
    std::optional<KeptWriter> writer;
    if (!keepAt.empty()) {
      if (auto w = KeptWriter::Create(StagedPath(keepAt)))
        writer.emplace(std::move(*w));
      else
        m.keepErr = w.error();  // held in memory, decoded as it is, and not kept
    }
    CatalogWriter into;
    if (writer) {
      into.start = [&](int64_t len) { return writer->Start(len); };
      into.write = [&](std::string_view piece) { return writer->Write(piece); };
      into.scan = [&](const std::function<void(std::string_view)>& see) {
        return writer->Scan(see);
      };
    }
    auto c = n->CatalogIfChanged(ctx, have, writer ? &into : nullptr);
    release();
    auto dropStaged = [&] {
      if (!writer) return;
      writer.reset();
      (void)RemoveFile(StagedPath(keepAt));
    };
    if (!c) {
      dropStaged();
      m.err = c.error();
      return m;
    }
    m.validators = c->validators;
    if (c->notModified) {
      dropStaged();
      m.notModified = true;
      return m;
    }
    std::string staged;
    if (writer) {
      Kept k{n->Resolve(kCatalogPath), static_cast<int64_t>(std::time(nullptr)), c->validators, "",
             c->signature};
      if (Error e = writer->Finish(k)) {
        dropStaged();
        m.err = e;  // a card that fails mid-write: nothing of the body is left to decode
        return m;
      }
      writer.reset();
      staged = StagedPath(keepAt);
      m.keptAt = k.savedAt;
    }
    std::optional<KeptReader> fresh;
    if (!staged.empty()) {
      auto r = KeptReader::Open(staged, kCatalogLimit);
      if (!r) {
        (void)RemoveFile(staged);
        m.err = r.error();
        m.keptAt = 0;
        return m;
      }
      fresh.emplace(std::move(*r));
      // A store without validators sends the same bytes each time: the catalog shown is theirs.
      if (auto old = shown ? KeptReader::Open(keepAt, kCatalogLimit) : Fail(Error());
          old && old->Meta().url == fresh->Meta().url &&
          old->Meta().signature == fresh->Meta().signature && SameBody(*old, *fresh)) {
        fresh.reset();
        (void)RemoveFile(staged);
        m.keptAt = 0;
        m.notModified = m.sameBody = true;
        return m;
      }
    }
    Result<Catalog> cat = Fail(Error());
    if (fresh) {
      cat = CatalogOf(DecodeCatalogFrom(fresh->Source()));
      fresh.reset();
    } else {
      cat = CatalogOf(DecodeCatalog(c->body));
      c->body = std::string();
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
    // Sorted here: the loop thread only adopts the lists.
    auto lists = std::make_shared<PreparedLists>(PrepareLists(cat->Games));
    if (!staged.empty()) {
      if (Error e = ReplaceFile(staged, keepAt)) {
        (void)RemoveFile(staged);
        m.keepErr = e;
        m.keptAt = 0;
      } else if (auto r = KeptReader::Open(keepAt, kCatalogLimit)) {
        // The next start reads this instead of the JSON; without it, it reads the JSON.
        if (Error se = KeepSnapshot(*r, SnapshotPathOf(keepAt), *cat, *lists))
          m.cardNote = fmt::format("catalog: snapshot not made: {}", se.text());
      }
    }
    if (m.keptAt != 0) m.signature = std::move(c->signature);
    m.cat = std::make_shared<Catalog>(std::move(*cat));
    m.lists = std::move(lists);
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
    // The store answered, with a catalog too large for PlayNook, or the card could not take it:
    // the kept catalog stays, not as offline, and the toast says why.
    if (Cause cause = CauseOf(c.err); cause == Cause::kCatalogTooLarge || cause == Cause::kCard) {
      link_.offline = false;
      out.kind = Kind::kKept;
      out.toast =
          cause == Cause::kCard
              ? Toast{ToastKind::Failure, Say(Word::kToastCardCatalog), ""}
              : Toast{ToastKind::Failure,
                      Say(Word::kToastCatalogTooLarge, HintsOf(c.err, ErrorPlace::kCatalog)[0]),
                      Say(Word::kTitleCatalogTooLarge)};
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
    out.sameBody = c.sameBody;
    if (retried) out.toast = Toast{ToastKind::Success, Say(Word::kBackUpToDate), ""};
    return out;
  }
  if (c.keepErr) logf("catalog: not kept on the card: {}", c.keepErr.text());
  if (!c.cardNote.empty()) logf("{}", c.cardNote);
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
