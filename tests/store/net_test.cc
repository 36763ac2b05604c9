#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <openssl/pem.h>

#include "base/fs.h"
#include "base/hash.h"
#include "games.h"
#include "signatures.h"
#include "store/fetch.h"
#include "store/net.h"
#include "store/roots.h"
#include "store/signing.h"
#include "store/summary.h"
#include "testserver.h"
#include "testutil.h"

namespace pn {
namespace {

using namespace std::chrono_literals;
using pn::testing::Exists;
using pn::testing::TempDir;
using pn::testing::TestServer;

std::shared_ptr<const Net> MustNet(const std::string& server, NetOptions o = {},
                                   Time earliest = {}) {
  auto n = Net::New(server, "PlayNook/test (onion)", earliest, std::move(o));
  EXPECT_TRUE(n) << (n ? "" : n.error().text());
  return n ? *n : nullptr;
}

Context Bg() {
  return Context::Background();
}

TEST(Net, BuiltinRootsAreEmbedded) {
  std::string_view roots = BuiltinRoots();
  BIO* bio = BIO_new_mem_buf(roots.data(), static_cast<int>(roots.size()));
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  ASSERT_NE(infos, nullptr);
  int certs = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i)
    certs += sk_X509_INFO_value(infos, i)->x509 != nullptr;
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  BIO_free(bio);
  EXPECT_GT(certs, 50);
}

std::string Pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* p = nullptr;
  long n = BIO_get_mem_data(bio, &p);
  std::string out(p, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

// Roots are decoded when a chain asks for them, once; chains still verify as with all decoded.
TEST(Roots, DecodedOnlyWhenAChainNeedsThem) {
  auto ca = pn::testing::MakeCert("Test CA", nullptr, true, -1, 30);
  auto inter = pn::testing::MakeCert("Test Intermediate", &ca, true, -1, 30);
  auto leaf = pn::testing::MakeCert("127.0.0.1", &ca, false, -1, 30);
  auto deep = pn::testing::MakeCert("127.0.0.1", &inter, false, -1, 30);
  auto self = pn::testing::MakeCert("127.0.0.1", nullptr, false, -1, 30);
  auto store = LazyRootStore(std::string(BuiltinRoots()) + Pem(ca.cert), "test");
  ASSERT_TRUE(store) << store.error().text();
  EXPECT_EQ(DecodedRoots(*store), 0u);
  auto verify = [&](X509* cert, X509* untrusted) {
    STACK_OF(X509)* chain = sk_X509_new_null();
    if (untrusted) sk_X509_push(chain, untrusted);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, *store, cert, chain);
    int ok = X509_verify_cert(ctx);
    X509_STORE_CTX_free(ctx);
    sk_X509_free(chain);
    return ok == 1;
  };
  EXPECT_TRUE(verify(leaf.cert, nullptr));
  EXPECT_EQ(DecodedRoots(*store), 1u);
  EXPECT_TRUE(verify(leaf.cert, nullptr));
  EXPECT_TRUE(verify(deep.cert, inter.cert));
  EXPECT_FALSE(verify(deep.cert, nullptr));  // the intermediate is not a root
  EXPECT_FALSE(verify(self.cert, nullptr));
  EXPECT_EQ(DecodedRoots(*store), 1u);
  // An issuer name encoded otherwise than the root's subject still finds it, as OpenSSL compares
  // names in canonical form.
  X509_NAME* other = X509_NAME_new();
  X509_NAME_add_entry_by_txt(other, "CN", V_ASN1_PRINTABLESTRING,
                             reinterpret_cast<const unsigned char*>("test ca"), -1, -1, 0);
  X509_set_issuer_name(leaf.cert, other);
  X509_NAME_free(other);
  X509_sign(leaf.cert, ca.key, EVP_sha256());
  auto fresh = LazyRootStore(std::string(BuiltinRoots()) + Pem(ca.cert), "test");
  ASSERT_TRUE(fresh);
  std::swap(*store, *fresh);
  EXPECT_TRUE(verify(leaf.cert, nullptr));
  EXPECT_EQ(DecodedRoots(*store), 1u);
  X509_STORE_free(*fresh);
  X509_STORE_free(*store);
  // A root whose names are long enough that its subject lies past the first bytes read.
  auto wide = pn::testing::MakeCert("Wide CA", nullptr, true, -1, 30);
  X509_NAME* wideName = X509_get_subject_name(wide.cert);
  for (int i = 0; i < 12; ++i) {
    std::string unit = "Unit " + std::to_string(i) + std::string(50, 'w');
    X509_NAME_add_entry_by_txt(wideName, "OU", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(unit.c_str()), -1, -1, 0);
  }
  X509_set_issuer_name(wide.cert, wideName);
  X509_sign(wide.cert, wide.key, EVP_sha256());
  auto wideLeaf = pn::testing::MakeCert("127.0.0.1", &wide, false, -1, 30);
  ASSERT_GT(i2d_X509_NAME(wideName, nullptr), 512);
  auto wideStore = LazyRootStore(Pem(wide.cert) + std::string(BuiltinRoots()), "test");
  ASSERT_TRUE(wideStore);
  *store = *wideStore;
  EXPECT_TRUE(verify(wideLeaf.cert, nullptr));
  EXPECT_FALSE(verify(leaf.cert, nullptr));
  X509_STORE_free(*wideStore);
  // The same root with lines of 70 characters (groups of four cross the breaks) ending in CRLF,
  // as an edited bundle may have them.
  std::string pem = Pem(ca.cert), body;
  size_t from = pem.find('\n') + 1, to = pem.find("-----END");
  for (char ch : pem.substr(from, to - from)) {
    if (ch != '\n') body += ch;
  }
  std::string rewrapped = "-----BEGIN CERTIFICATE-----\r\n";
  for (size_t i = 0; i < body.size(); i += 70) rewrapped += body.substr(i, 70) + "\r\n";
  rewrapped += "-----END CERTIFICATE-----\r\n";
  auto crlf = LazyRootStore(rewrapped, "test");
  ASSERT_TRUE(crlf);
  *store = *crlf;
  EXPECT_TRUE(verify(leaf.cert, nullptr));
  X509_STORE_free(*crlf);
  EXPECT_NE(LazyRootStore("no PEM here", "x.pem").error().text().find("no certificate in x.pem"),
            std::string::npos);
  for (auto* kc : {&ca, &inter, &leaf, &deep, &self, &wide, &wideLeaf}) pn::testing::FreeCert(*kc);
}

TEST(Net, NewAndResolve) {
  EXPECT_EQ(Net::New("", "ua", {}).error().text(),
            "no server configured (set \"server\" in playnook.json)");
  EXPECT_EQ(Net::New("http://", "ua", {}).error().text(), "bad server address \"http://\"");
  EXPECT_EQ(Net::New("http://:80/shelf", "ua", {}).error().text(),
            "bad server address \"http://:80/shelf\"");
  // The base's path is kept; a root store's addresses are those earlier builds recorded.
  struct Case {
    const char* server;
    const char* ref;
    const char* want;
  } cases[] = {
      {"192.168.1.10:8080", "/api/v1/catalog", "http://192.168.1.10:8080/api/v1/catalog"},
      {"http://host", "/api/v1/catalog", "http://host/api/v1/catalog"},
      {"http://host/", "/media/a.png", "http://host/media/a.png"},
      {"http://host/?x=1#top", "/api/v1/catalog", "http://host/api/v1/catalog"},
      {"http://host/shelf", "/api/v1/catalog", "http://host/shelf/api/v1/catalog"},
      {"http://host/shelf/", "/api/v1/catalog", "http://host/shelf/api/v1/catalog"},
      {"http://host/shelf", "/api/v1/catalog.minisig", "http://host/shelf/api/v1/catalog.minisig"},
      {"http://host/a/shelf", "/api/v1/games/moss-knight/rom",
       "http://host/a/shelf/api/v1/games/moss-knight/rom"},
      {"https://store.example/shelf/", "media/a.png", "https://store.example/shelf/media/a.png"},
      {"http://host/shelf", "media/a.png", "http://host/shelf/media/a.png"},
      {"http://host/shelf", "/x:y.png", "http://host/shelf/x:y.png"},
      {"http://host/shelf", "http://cdn.example/x.png", "http://cdn.example/x.png"},
      {"http://host/shelf", "//cdn.example/x.png", "http://cdn.example/x.png"},
      {"http://Store.EXAMPLE:80/shelf", "/api/v1/app.json",
       "http://store.example/shelf/api/v1/app.json"},
      {"HTTPS://Host:443", "/api/v1/catalog", "https://host/api/v1/catalog"},
      {"http://host:443/shelf", "/roms/a.gba", "http://host:443/shelf/roms/a.gba"},
      {"http://[::1]:80/shelf", "/roms/a.gba", "http://[::1]/shelf/roms/a.gba"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MustNet(c.server)->Resolve(c.ref), c.want) << c.server << " + " << c.ref;
  }
  auto p = MustNet("https://store.example/shelf/");
  // Blanks and non-ASCII bytes are escaped alike in absolute and relative references.
  EXPECT_EQ(p->Resolve("http://cdn.example/files/My Game.gba"),
            "http://cdn.example/files/My%20Game.gba");
  EXPECT_EQ(p->Resolve("media/My Game.png"), "https://store.example/shelf/media/My%20Game.png");
  EXPECT_EQ(p->Resolve("media/a%20b \xc3\xa9.png"),
            "https://store.example/shelf/media/a%20b%20%C3%A9.png");

  TestServer s;
  s.srv().Get("/files/My Game.gba", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ROM", "application/octet-stream");
  });
  s.Start();
  auto got = MustNet(s.url())->Bytes(Bg(), s.url() + "/files/My Game.gba", 100);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "ROM");
}

TEST(Net, CatalogUnderTheBasePathAndStatusErrors) {
  TestServer s;
  std::string ua;
  s.srv().Get("/some/path/api/v1/catalog",
              [&](const httplib::Request& req, httplib::Response& res) {
                ua = req.get_header_value("User-Agent");
                res.set_content(R"({"store": "Shelf", "games": [{"slug": "a", "title": "A"}]})"
                                "\r\n",
                                "application/json");
              });
  s.Start();
  auto n = MustNet(s.url() + "/some/path");
  auto c = pn::testing::FetchCatalog(*n, Bg());
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->Store, "Shelf");
  EXPECT_EQ(c->Games.size(), 1u);
  EXPECT_EQ(ua, "PlayNook/test (onion)");

  TestServer empty;
  empty.Start();
  auto e = pn::testing::FetchCatalog(*MustNet(empty.url()), Bg());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "server said 404 Not Found for /api/v1/catalog");
}

TEST(Net, BadCatalogJson) {
  TestServer s;
  s.srv().Get("/api/v1/catalog", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"games": [{"published_at": "soon"}]})", "application/json");
  });
  s.Start();
  auto c = pn::testing::FetchCatalog(*MustNet(s.url()), Bg());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text().rfind("bad catalog JSON: ", 0), 0u) << c.error().text();
}

// The validators a response carries come back; sent again, an unchanged body is a 304 without
// a body. A header value that could split the request is never sent.
TEST(Net, ConditionalRequestsAnsweredNotModified) {
  struct Seen {
    std::string ifNoneMatch, ifModifiedSince;
  };
  std::vector<Seen> seen;
  std::mutex mu;
  const std::string catalog = R"({"store": "S", "games": [{"slug": "a", "title": "A"}]})";
  const std::string etag = "W/\"c1\"", lastModified = "Sun, 14 Dec 2025 18:02:00 GMT";
  TestServer s;
  s.srv().Get(R"(/(api/v1/catalog|pic.png|plain.png))", [&](const httplib::Request& req,
                                                            httplib::Response& res) {
    {
      std::lock_guard<std::mutex> lk(mu);
      seen.push_back(
          {req.get_header_value("If-None-Match"), req.get_header_value("If-Modified-Since")});
    }
    bool plain = req.path == "/plain.png";
    if (!plain) {
      res.set_header("ETag", etag);
      res.set_header("Last-Modified", lastModified);
    }
    if (!plain && (req.get_header_value("If-None-Match") == etag ||
                   req.get_header_value("If-Modified-Since") == lastModified)) {
      res.status = 304;
      return;
    }
    res.set_content(req.path == "/api/v1/catalog" ? catalog : "PNG", "application/json");
  });
  s.Start();
  auto n = MustNet(s.url());

  auto first = n->CatalogIfChanged(Bg(), {});
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_FALSE(first->notModified);
  EXPECT_EQ(first->body, catalog);
  ASSERT_EQ(first->catalog.Games.size(), 1u);
  EXPECT_EQ(first->validators.etag, etag);
  EXPECT_EQ(first->validators.lastModified, lastModified);

  auto again = n->CatalogIfChanged(Bg(), first->validators);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(again->notModified);
  EXPECT_TRUE(again->body.empty());

  // Either validator alone is enough for a server that knows it.
  auto byDate = n->BytesIfChanged(Bg(), "/pic.png", 100, {"", lastModified});
  ASSERT_TRUE(byDate) << byDate.error().text();
  EXPECT_TRUE(byDate->notModified);
  // A server that sends none answers whole, and the answer has none to keep.
  auto plain = n->BytesIfChanged(Bg(), "/plain.png", 100, {etag, ""});
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_FALSE(plain->notModified);
  EXPECT_EQ(plain->body, "PNG");
  EXPECT_TRUE(plain->validators.empty());
  auto injected = n->BytesIfChanged(Bg(), "/pic.png", 100, {"\"x\"\r\nX-Evil: 1", ""});
  ASSERT_TRUE(injected) << injected.error().text();
  EXPECT_FALSE(injected->notModified);

  std::lock_guard<std::mutex> lk(mu);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].ifNoneMatch, "");
  EXPECT_EQ(seen[1].ifNoneMatch, etag);
  EXPECT_EQ(seen[1].ifModifiedSince, lastModified);
  EXPECT_EQ(seen[2].ifNoneMatch, "");
  EXPECT_EQ(seen[4].ifNoneMatch, "") << "a value with a line break is not sent";
}

TEST(Net, BytesCapIsExact) {
  TestServer s;
  s.srv().Get("/ten", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(10, 'x'), "application/octet-stream");
  });
  s.Start();
  auto n = MustNet(s.url());
  auto ok = n->Bytes(Bg(), "/ten", 10);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 10u);
  auto over = n->Bytes(Bg(), "/ten", 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "/ten is larger than 9 bytes");
}

// Over the limit the catalog is refused as such, sent with a length or without, and an error
// that quotes the document stays short.
TEST(Net, CatalogSizeLimitAndShortErrors) {
  TestServer s;
  const int64_t limit = int64_t{1} << 20;
  std::string big = "{\"games\": [{\"description\": \"" + std::string(limit, 'd') + "\"}]}";
  std::string mode;  // the address's query goes, so the store is told this way
  s.srv().Get("/api/v1/catalog", [&](const httplib::Request&, httplib::Response& res) {
    if (mode == "chunked") {
      res.set_chunked_content_provider(
          "application/json", [&](size_t off, httplib::DataSink& sink) {
            if (off >= big.size()) return sink.done(), true;
            return sink.write(big.data() + off, std::min<size_t>(64 << 10, big.size() - off));
          });
    } else if (mode == "bad") {
      res.set_content("{\"games\": [\"" + std::string(100000, 'x'), "application/json");
    } else {
      res.set_content(big, "application/octet-stream");  // not compressed: its length is told
    }
  });
  s.Start();
  NetOptions o;
  o.catalogLimit = limit;
  // The length told is the size shown; a body of untold length is more than the limit.
  for (auto [q, size] : {std::pair<const char*, int64_t>{"", static_cast<int64_t>(big.size())},
                         std::pair<const char*, int64_t>{"chunked", 0}}) {
    mode = q;
    auto c = pn::testing::FetchCatalog(*MustNet(s.url(), o), Bg());
    ASSERT_FALSE(c) << q;
    EXPECT_EQ(CauseOf(c.error()), Cause::kCatalogTooLarge) << q;
    auto over = OverrunOf(c.error());
    ASSERT_TRUE(over) << q;
    EXPECT_EQ(over->size, size) << q;
    EXPECT_EQ(over->limit, limit) << q;
    EXPECT_FALSE(over->memory) << q;
  }
  // Within a limit of kCatalogLimit, the same catalog is taken.
  mode = "";
  EXPECT_TRUE(pn::testing::FetchCatalog(*MustNet(s.url()), Bg()));
  mode = "bad";
  auto bad = pn::testing::FetchCatalog(*MustNet(s.url()), Bg());
  ASSERT_FALSE(bad);
  EXPECT_LT(bad.error().text().size(), 300u) << bad.error().text().substr(0, 300);
}

// A catalog fetched into a writer goes there piece by piece and is never held whole: the body
// comes back empty, and its signature, in either format, is checked from the bytes the writer
// reads back, so that a card that returns other bytes fails the check.
TEST(Net, ACatalogStreamedIntoAWriterIsNotHeldWhole) {
  pn::testing::TestKey key;
  Catalog c = pn::testing::MakeCatalog(20);
  for (Game& g : c.Games) g.Description = std::string(40000, 'd');
  std::string body = pn::testing::CatalogJson(c);
  ASSERT_GT(body.size(), size_t{512} << 10);
  bool legacy = false;
  TestServer s;
  s.srv().Get("/api/v1/catalog", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  s.srv().Get("/api/v1/catalog.minisig", [&](const httplib::Request&, httplib::Response& res) {
    if (legacy)
      res.status = 404;
    else
      res.set_content(key.Minisig(body), "text/plain");
  });
  s.srv().Get("/api/v1/catalog.sig", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(key.Legacy(body), "text/plain");
  });
  s.Start();
  for (bool old : {false, true}) {
    for (bool tampered : {false, true}) {
      SCOPED_TRACE(fmt::format("legacy {}, tampered {}", old, tampered));
      legacy = old;
      NetOptions o;
      o.storeKeys = {old ? key.Bare() : key.Line()};
      auto n = MustNet(s.url(), o);
      std::string written;
      size_t pieces = 0, largest = 0, starts = 0;
      CatalogWriter into;
      into.start = [&](int64_t) {
        ++starts;
        written.clear();
        return Error();
      };
      into.write = [&](std::string_view p) {
        ++pieces;
        largest = std::max(largest, p.size());
        written.append(p);
        return Error();
      };
      into.scan = [&](const std::function<void(std::string_view)>& see) {
        std::string back = written;
        if (tampered) back[back.size() / 2] ^= 1;
        for (size_t at = 0; at < back.size(); at += 4096)
          see(std::string_view(back).substr(at, 4096));
        return Error();
      };
      auto got = n->CatalogIfChanged(Bg(), {}, &into);
      EXPECT_EQ(starts, 1u);
      EXPECT_EQ(written, body);
      EXPECT_GT(pieces, 1u);
      EXPECT_LT(largest, body.size());
      if (tampered) {
        EXPECT_FALSE(got);
        continue;
      }
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_TRUE(got->body.empty());
      EXPECT_TRUE(got->catalog.Games.empty());  // decoded by the caller, from the card
      EXPECT_EQ(got->signedAt.has_value(), !old);
    }
  }
}

TEST(Net, RedirectLimit) {
  TestServer s;
  s.srv().Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int k = std::stoi(req.matches[1]);
    if (k == 0) return res.set_content("done", "text/plain");
    res.set_redirect("/r/" + std::to_string(k - 1));
  });
  s.Start();
  auto n = MustNet(s.url());
  EXPECT_TRUE(n->Bytes(Bg(), "/r/10", 100));
  auto e = n->Bytes(Bg(), "/r/11", 100);
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().text().find("redirects"), std::string::npos) << e.error().text();
}

// Serves ROM bytes: with a length, chunked without one, or gzip-encoded.
struct RomServer {
  TestServer s;
  std::string rom = std::string(200000, 'r') + "tail";
  RomServer() {
    s.srv().Get("/rom", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(rom, "application/octet-stream");
    });
    s.srv().Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/octet-stream", [this](size_t off, httplib::DataSink& sink) {
            if (off >= rom.size()) return sink.done(), true;
            return sink.write(rom.data() + off, std::min<size_t>(7000, rom.size() - off));
          });
    });
    s.srv().Get("/gzip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(rom, "text/plain");  // text is compressed when the client offers gzip
    });
    s.Start();
  }
};

TEST(Net, DownloadTotalsAndChecks) {
  RomServer rs;
  TempDir d;
  auto n = MustNet(rs.s.url());
  std::string want = Sha256Hex(rs.rom);
  const int64_t big = static_cast<int64_t>(rs.rom.size()) + 777;
  struct Case {
    std::string ref;
    int64_t size;
    int64_t wantTotal;
  } cases[] = {{"/rom", static_cast<int64_t>(rs.rom.size()) + 100,
                static_cast<int64_t>(rs.rom.size())},  // the length sent is the total shown
               {"/chunked", big, big},                 // without a length, the catalog's size
               {"/gzip", big, big},
               {"/chunked", 0, 0}};
  for (auto& c : cases) {
    std::vector<std::pair<int64_t, int64_t>> calls;
    std::string dest = d / "roms/game.gba.part";
    Error e = n->Download(Bg(), c.ref, dest, want, c.size,
                          [&](int64_t done, int64_t total) { calls.emplace_back(done, total); });
    ASSERT_FALSE(e) << c.ref << ": " << e.text();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front().first, 0) << c.ref;
    EXPECT_EQ(calls.front().second, c.wantTotal) << c.ref;
    EXPECT_EQ(calls.back().first, static_cast<int64_t>(rs.rom.size())) << c.ref;
    EXPECT_EQ(pn::testing::ReadText(dest), rs.rom);
  }
  // Upper-case expected hash matches; an empty one skips the check.
  std::string upper = want;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
  EXPECT_FALSE(n->Download(Bg(), "/rom", d / "u.part", upper, 0, nullptr));
  EXPECT_FALSE(n->Download(Bg(), "/rom", d / "e.part", "", 0, nullptr));

  Error bad = n->Download(Bg(), "/rom", d / "bad.part", "DEADBEEF00", 0, nullptr);
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad.Is(ErrChecksum));
  EXPECT_EQ(bad.text(), "checksum mismatch: got " + want.substr(0, 8) + ", want deadbeef");
  EXPECT_FALSE(Exists(d / "bad.part"));

  Error missing = n->Download(Bg(), "/nope", d / "m.part", "", 0, nullptr);
  EXPECT_EQ(missing.text(), "server said 404 Not Found for /nope");
  EXPECT_FALSE(Exists(d / "m.part"));
}

TEST(Net, CancelMidBodyIsPromptAndLeavesNoFile) {
  TestServer s;
  std::atomic<bool> stop{false};
  s.srv().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&](size_t off, httplib::DataSink& sink) {
                                       if (off == 0)
                                         return sink.write(std::string(50000, 'a').data(), 50000);
                                       for (int i = 0; i < 200 && !stop; ++i)
                                         std::this_thread::sleep_for(10ms);
                                       return false;
                                     });
  });
  s.Start();
  auto n = MustNet(s.url());
  TempDir d;
  Context::CancelFunc cancel;
  Context ctx = Bg().WithCancel(&cancel);
  std::chrono::steady_clock::time_point cancelledAt;
  std::thread canceller;
  Error e = n->Download(ctx, "/slow", d / "x.part", "", 0, [&](int64_t done, int64_t) {
    if (done > 0 && !canceller.joinable()) {
      canceller = std::thread([&] {
        std::this_thread::sleep_for(100ms);
        cancelledAt = std::chrono::steady_clock::now();
        cancel();
      });
    }
  });
  auto returned = std::chrono::steady_clock::now();
  canceller.join();
  stop = true;
  EXPECT_TRUE(e.Is(ErrCanceled)) << e.text();
  EXPECT_LT(returned - cancelledAt, 100ms);
  EXPECT_FALSE(Exists(d / "x.part"));
}

TEST(Net, SilentServerHitsCallerDeadline) {
  pn::testing::SilentServer silent;
  auto n = MustNet(silent.url());
  Context::CancelFunc cancel;
  auto start = std::chrono::steady_clock::now();
  auto c = pn::testing::FetchCatalog(*n, Bg().WithTimeout(300ms, &cancel));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().text().find("deadline"), std::string::npos) << c.error().text();
  EXPECT_LT(took, 600ms);
  EXPECT_EQ(ShortError(c.error()), "timed out waiting for the server");
  EXPECT_EQ(ErrorHints(c.error())[1], "Is the device on the same network as the server?");
}

// The header time-out covers the whole header block, not only its first line.
TEST(Net, StatusLineThenSilenceTimesOut) {
  pn::testing::SilentServer half("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n");
  NetOptions o;
  o.headerTimeout = 300ms;
  auto n = MustNet(half.url(), o);
  TempDir d;
  Context::CancelFunc cancel;  // a bound for the test itself, well past the time-out
  Error e = n->Download(Bg().WithTimeout(10s, &cancel), "/rom", d / "x.part", "", 0, nullptr);
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("timeout awaiting response headers"), std::string::npos) << e.text();
}

// A body that stops, before or after its first byte, fails after the stall time-out instead of
// holding the download for ever.
TEST(Net, StalledBodyTimesOut) {
  TestServer s;
  std::atomic<bool> stop{false};
  s.srv().Get("/half", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&](size_t off, httplib::DataSink& sink) {
                                       if (off == 0)
                                         return sink.write(std::string(1000, 'h').data(), 1000);
                                       while (!stop) std::this_thread::sleep_for(10ms);
                                       return false;
                                     });
  });
  s.Start();
  pn::testing::SilentServer headersOnly("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
  NetOptions o;
  o.stallTimeout = 300ms;
  o.resume = false;  // a stall is otherwise tried again
  for (const std::string& url : {s.url() + "/half", headersOnly.url() + "/rom"}) {
    SCOPED_TRACE(url);
    TempDir d;
    Context::CancelFunc cancel;  // a bound for the test itself, well past the time-out
    Error e = MustNet(url, o)->Download(Bg().WithTimeout(10s, &cancel), url, d / "x.part", "", 0,
                                        nullptr);
    ASSERT_TRUE(e);
    EXPECT_NE(e.text().find("nothing received for 0.3 s"), std::string::npos) << e.text();
    EXPECT_EQ(ShortError(e), "timed out waiting for the server");
    EXPECT_FALSE(Exists(d / "x.part"));
  }
  stop = true;
}

// A process stopped mid-download (SIGSTOP, a suspend) carries on when continued: its stall timer
// starts again, and a connection that broke meanwhile is asked again, also without resuming. A
// progress callback that sleeps stands in for the stop: the transfer loop does not run meanwhile.
TEST(Net, DownloadCarriesOnAfterThePauseOfTheProcess) {
  const std::string rom(4000, 'r');
  struct {
    const char* name;
    bool breakFirst;  // the first answer is cut short; else the server is silent a while
    bool pause;
    bool ok;
    int requests;
  } cases[] = {
      {"silent through a pause", false, true, true, 1},
      {"silent, no pause: a stall", false, false, false, 1},
      {"broken during a pause: asked again", true, true, true, 2},
      {"broken without a pause: an error", true, false, false, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> requests{0};
    TestServer s;
    s.srv().Get("/rom", [&](const httplib::Request&, httplib::Response& res) {
      bool first = requests++ == 0;
      res.set_content_provider(rom.size(), "application/octet-stream",
                               [&, first](size_t off, size_t, httplib::DataSink& sink) {
                                 if (off == 0) return sink.write(rom.data(), 1000);
                                 if (first && c.breakFirst) return false;
                                 if (first) std::this_thread::sleep_for(2000ms);
                                 return sink.write(rom.data() + off, rom.size() - off);
                               });
    });
    s.Start();
    NetOptions o;
    o.stallTimeout = 1000ms;
    o.pauseGap = 600ms;
    o.resume = false;
    TempDir d;
    bool slept = false;
    Error e = MustNet(s.url(), o)
                  ->Download(Bg(), "/rom", d / "x.part", Sha256Hex(rom),
                             static_cast<int64_t>(rom.size()), [&](int64_t done, int64_t) {
                               if (c.pause && done > 0 && !slept) {
                                 slept = true;
                                 std::this_thread::sleep_for(1500ms);
                               }
                             });
    EXPECT_EQ(!e, c.ok) << e.text();
    EXPECT_EQ(requests.load(), c.requests);
    if (c.ok) {
      EXPECT_TRUE(pn::testing::ReadText(d / "x.part") == rom);
    }
  }
}

// Woken from a suspend (the boot clock ran ahead of the monotonic one) with the network gone, a
// download waits for it, then continues the partial file; the tries count only after the wait.
// Without a suspend, a network that stays away spends the tries as before.
TEST(Net, AfterASuspendADownloadWaitsForTheNetwork) {
  const std::string rom(64 << 10, 'r');
  struct {
    const char* name;
    bool suspend;
    std::chrono::milliseconds down, wait;
    bool ok, waited;
  } cases[] = {
      {"woken, back within the wait: continued", true, 1500ms, 10000ms, true, true},
      {"woken, not back in time: the tries, then an error", true, 3000ms, 600ms, false, true},
      {"no suspend: the tries at once", false, 1500ms, 10000ms, false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int64_t> asleepNs{0};
    std::atomic<bool> broke{false};
    std::atomic<int> ranged{0};
    auto serve = [&](TestServer& s, bool first) {
      s.srv().Get("/rom", [&, first](const httplib::Request& req, httplib::Response& res) {
        res.set_header("ETag", "\"v1\"");
        if (!first) {
          if (req.has_header("Range")) ++ranged;
          res.set_content(rom, "application/octet-stream");
          return;
        }
        res.set_content_provider(rom.size(), "application/octet-stream",
                                 [&](size_t off, size_t, httplib::DataSink& sink) {
                                   if (off == 0) return sink.write(rom.data(), 1000);
                                   // The device sleeps here; the connection is gone on waking.
                                   if (c.suspend) asleepNs += int64_t{600} * 1000000000;
                                   broke = true;
                                   return false;
                                 });
      });
    };
    auto before = std::make_unique<TestServer>();
    serve(*before, true);
    before->Start();
    int port = before->port();
    NetOptions o;
    o.retryWait = 1ms;
    o.networkWait = c.wait;
    o.asleep = [&] { return std::chrono::nanoseconds(asleepNs.load()); };
    TempDir d;
    std::vector<int> waits;
    int lastTry = 0;
    DownloadOptions hooks;
    hooks.waitingForNetwork = [&](int left) { waits.push_back(left); };
    hooks.retrying = [&](int next, int, int, const Error&) { lastTry = next; };
    Error e;
    std::thread dl([&] {
      e = MustNet(before->url(), o)
              ->Download(Bg(), "/rom", d / "x.part", Sha256Hex(rom),
                         static_cast<int64_t>(rom.size()), nullptr, hooks);
    });
    while (!broke) std::this_thread::sleep_for(1ms);
    before.reset();  // the network is down
    std::this_thread::sleep_for(c.down);
    TestServer after;
    serve(after, false);
    after.Start(port);
    ASSERT_EQ(after.port(), port);
    dl.join();
    EXPECT_EQ(!e, c.ok) << e.text();
    EXPECT_EQ(!waits.empty(), c.waited);
    if (c.waited) {
      EXPECT_LE(waits.front(), static_cast<int>((c.wait + 999ms) / 1000ms));
    }
    if (c.ok) {
      EXPECT_TRUE(pn::testing::ReadText(d / "x.part") == rom);
      EXPECT_EQ(ranged.load(), 1);  // continued where it stopped
      EXPECT_EQ(lastTry, 0);        // no try spent while waiting
    } else {
      EXPECT_EQ(lastTry, kDownloadTries);
    }
  }
}

// Without a hash, a download must have the catalog's size exactly: a connection closed early
// without a length would otherwise install a cut ROM. With one, the size still bounds it.
TEST(Net, DownloadWithoutHashHasTheCatalogSize) {
  RomServer rs;
  auto n = MustNet(rs.s.url());
  int64_t size = static_cast<int64_t>(rs.rom.size());
  struct Case {
    const char* ref;
    int64_t size;
    std::string sha, error;
  } cases[] = {
      {"/chunked", size, "", ""},
      {"/chunked", size + 1, "",
       "size mismatch: got " + std::to_string(size) + " bytes, want " + std::to_string(size + 1)},
      {"/chunked", size - 1, "",
       "the store sent more than the catalog's size (" + std::to_string(size - 1) +
           " bytes) for /chunked"},
      {"/chunked", size + 1, Sha256Hex(rs.rom), ""},  // the hash decides where there is one
      // With a hash too, the size bounds what is written.
      {"/chunked", size - 1, Sha256Hex(rs.rom),
       "the store sent more than the catalog's size (" + std::to_string(size - 1) +
           " bytes) for /chunked"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size));
    TempDir d;
    Error e = n->Download(Bg(), c.ref, d / "x.part", c.sha, c.size, nullptr);
    EXPECT_EQ(e.text(), c.error);
    EXPECT_EQ(Exists(d / "x.part"), c.error.empty());
  }
}

// A store that answers a release with far more than the catalog's size cannot fill the card:
// nothing past the size is written, and the error names the store.
TEST(Net, AnAnswerLongerThanTheCatalogsSizeStopsThere) {
  TestServer s;
  const std::string huge(5000000, 'x');
  s.srv().Get("/rom", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(huge, "application/octet-stream");
  });
  s.Start();
  TempDir d;
  int64_t most = 0;
  Error e = MustNet(s.url())->Download(Bg(), "/rom", d / "x.part", Sha256Hex("the release"), 131072,
                                       [&](int64_t done, int64_t) { most = std::max(most, done); });
  EXPECT_TRUE(e.Has(ErrorKind::kTooLarge)) << e.text();
  EXPECT_NE(e.text().find("the store sent more than the catalog's size (131072 bytes)"),
            std::string::npos)
      << e.text();
  EXPECT_LE(most, 131072);
  EXPECT_FALSE(Exists(d / "x.part"));
}

// A signed store behind its mirrors: main and mirror serve their own catalogs, signed.
struct SignedPair {
  pn::testing::TestKey key;
  std::string pub = key.Line();
  TestServer main, mirror;
  std::string mainCat = R"({"store": "main", "games": []})";
  std::string mirrorCat = R"({"store": "mirror", "games": []})";
  std::atomic<int> sigStatus{200};
  std::atomic<bool> legacyAtMain{false};  // the older format's signature beside it
  std::atomic<int> conditionalAtMain{0};
  SignedPair() {
    // The main store answers 304 to any validators, as one whose ETags match the mirror's would.
    main.srv().Get("/api/v1/catalog", [&](const httplib::Request& req, httplib::Response& res) {
      if (req.has_header("If-None-Match")) {
        ++conditionalAtMain;
        res.status = 304;
        return;
      }
      res.set_header("ETag", "\"main\"");
      res.set_content(mainCat, "application/json");
    });
    main.srv().Get("/api/v1/catalog.minisig", [&](const httplib::Request&, httplib::Response& res) {
      res.status = sigStatus;
      if (sigStatus == 200) res.set_content(key.Minisig(mainCat), "text/plain");
    });
    main.srv().Get("/api/v1/catalog.sig", [&](const httplib::Request&, httplib::Response& res) {
      if (legacyAtMain)
        res.set_content(key.Legacy(mainCat), "text/plain");
      else
        res.status = 404;
    });
    mirror.srv().Get("/api/v1/catalog", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header("ETag", "\"mirror\"");
      res.set_content(mirrorCat, "application/json");
    });
    mirror.srv().Get("/api/v1/catalog.minisig",
                     [&](const httplib::Request&, httplib::Response& res) {
                       res.set_content(key.Minisig(mirrorCat), "text/plain");
                     });
    main.Start();
    mirror.Start();
  }
  std::shared_ptr<const Net> Client() {
    NetOptions o;
    o.storeKeys = {pub};
    o.mirrors = {mirror.url()};
    return *Net::New(main.url(), "test", Time{}, o);
  }
};

// Validators a mirror issued go back only to that mirror: the main store, back, sends its own
// catalog whole.
TEST(Net, AMirrorsValidatorsStayWithTheMirror) {
  SignedPair p;
  p.main.Stop();
  auto first = p.Client()->CatalogIfChanged(Bg(), {});
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->catalog.Store, "mirror");
  EXPECT_EQ(first->validators.from.rfind(p.mirror.url(), 0), 0u) << first->validators.from;
  p.main.Start(p.main.port());
  auto again = p.Client()->CatalogIfChanged(Bg(), first->validators);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_FALSE(again->notModified);
  EXPECT_EQ(again->catalog.Store, "main");
  EXPECT_EQ(p.conditionalAtMain.load(), 0);
}

// A file that may be withdrawn is asked of the main store first, even after a mirror served
// last, and the main store's 404 is final; a main store that fails or is down makes way still.
TEST(Net, AWithdrawnFileIsNotTakenFromAMirror) {
  std::atomic<int> mainStatus{404};
  TestServer main, mirror;
  main.srv().Get("/f", [&](const httplib::Request&, httplib::Response& res) {
    res.status = mainStatus;
    if (mainStatus == 200) res.set_content("main", "text/plain");
  });
  for (const char* path : {"/f", "/only-here"}) {
    mirror.srv().Get(path, [](const httplib::Request&, httplib::Response& res) {
      res.set_content("mirror", "text/plain");
    });
  }
  main.Start();
  mirror.Start();
  const std::string dead = "http://127.0.0.1:" + std::to_string(pn::testing::DeadPort());
  struct {
    int status;  // the main store's; 0: down
    FromMirrors from;
    const char* got;  // nullptr: fails
  } cases[] = {
      {404, FromMirrors::kUnlessWithdrawn, nullptr},
      {500, FromMirrors::kUnlessWithdrawn, "mirror"},
      {0, FromMirrors::kUnlessWithdrawn, "mirror"},
      {200, FromMirrors::kUnlessWithdrawn, "main"},
      {404, FromMirrors::kYes, "mirror"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.status);
    SCOPED_TRACE(static_cast<int>(c.from));
    mainStatus = c.status;
    NetOptions o;
    o.mirrors = {mirror.url()};
    auto n = *Net::New(c.status == 0 ? dead : main.url(), "test", Time{}, o);
    // The mirror is the address that served last.
    ASSERT_EQ(n->Bytes(Bg(), "/only-here", 100).value_or(""), "mirror");
    long status = 0;
    auto got = n->Bytes(Bg(), "/f", 100, &status, c.from);
    if (c.got) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.got);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(status, 404);
    }
  }
}

// Only a signature the store does not have (404), or one that does not verify, makes a catalog
// unsigned; a store that fails to send it is that failure. A store without minisign's may have
// the older format's.
TEST(Net, ASignatureThatCannotBeFetchedIsNoForgery) {
  SignedPair p;
  struct Case {
    int status;
    bool legacy;
    bool notSigned;
  } cases[] = {
      {500, false, false}, {503, false, false}, {404, false, true},
      {200, false, false}, {404, true, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.status);
    SCOPED_TRACE(c.legacy);
    p.sigStatus = c.status;
    p.legacyAtMain = c.legacy;
    NetOptions o;
    o.storeKeys = {p.pub};
    auto n = *Net::New(p.main.url(), "test", Time{}, o);
    auto got = n->CatalogIfChanged(Bg(), {});
    if (c.status == 200 || c.legacy) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->signedAt.has_value(), !c.legacy);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Is(ErrNotSigned), c.notSigned) << got.error().text();
  }
}

// A store whose ROM connections close after 256 KiB (each, or only the first), with or without
// ranges, whose file may change after the first answer. Requests carrying Range are counted.
class DroppingStore {
 public:
  struct Setup {
    bool ranges = true;
    bool dropEvery = true;  // else only the first connection drops
    bool changesAfterFirst = false;
    bool drops = true;  // false: no connection drops
  };
  explicit DroppingStore(Setup setup) : setup_(setup) {
    s_.srv().Get("/rom", [this](const httplib::Request& req, httplib::Response& res) {
      int n = requests_++;
      if (req.has_header("Range")) ++ranged_;
      const std::string& rom = n > 0 && setup_.changesAfterFirst ? changed_ : rom_;
      std::string etag = &rom == &rom_ ? "\"one\"" : "\"two\"";
      res.set_header("ETag", etag);
      // The server answers Range requests itself (206 from the asked offset) to a provider of
      // known length; chunked and with its status set, the whole file.
      bool ranged =
          setup_.ranges && req.has_header("Range") && req.get_header_value("If-Range") == etag;
      size_t from = ranged ? std::stoul(req.get_header_value("Range").substr(6)) : 0;
      size_t cut = setup_.drops && (setup_.dropEvery || n == 0) ? from + (256 << 10) : rom.size();
      auto send = [this, &rom, cut](size_t off, httplib::DataSink& sink) {
        if (off >= cut) return false;
        size_t len = std::min(rom.size(), cut) - off;
        sent_ += static_cast<int64_t>(len);
        return sink.write(rom.data() + off, len);
      };
      if (ranged) {
        res.set_content_provider(
            rom.size(), "application/octet-stream",
            [send](size_t off, size_t, httplib::DataSink& sink) { return send(off, sink); });
      } else {
        res.status = 200;  // not the 206 the server would make of a Range request
        res.set_chunked_content_provider("application/octet-stream",
                                         [send, &rom](size_t off, httplib::DataSink& sink) {
                                           if (off == rom.size()) {
                                             sink.done();
                                             return true;
                                           }
                                           return send(off, sink);
                                         });
      }
    });
    s_.Start();
  }
  std::string url() const { return s_.url(); }
  const std::string& Rom(bool changed) const { return changed ? changed_ : rom_; }
  int requests() const { return requests_; }
  int ranged() const { return ranged_; }
  int64_t sent() const { return sent_; }

 private:
  static std::string Bytes(char seed) {
    std::string b(2 << 20, '\0');
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(seed + i * 31 + (i >> 9));
    return b;
  }
  Setup setup_;
  const std::string rom_ = Bytes(1), changed_ = Bytes(2);
  std::atomic<int> requests_{0}, ranged_{0};
  std::atomic<int64_t> sent_{0};
  TestServer s_;
};

// A download that breaks off is tried again, and carries on where it broke when the store sends
// ranges; it starts again from 0 when the store ignores them or the file changed. Only the
// catalog's hash decides what is kept.
TEST(Net, DownloadsResumeAndRetry) {
  struct {
    const char* name;
    DroppingStore::Setup setup;
    bool ok;
    bool changed;  // the bytes kept are the changed file's
    int requests;  // -1: not counted
    int ranged;
  } cases[] = {
      {"every connection drops, ranges: resumed to the end",
       {true, true, false},
       true,
       false,
       8,
       7},
      {"every connection drops, no ranges: gives up after its tries",
       {false, true, false},
       false,
       false,
       5,
       4},
      {"one drop, no ranges: from 0 again", {false, false, false}, true, false, 2, 1},
      {"the file changed between tries: from 0, the new bytes",
       {true, false, true},
       true,
       true,
       2,
       1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    DroppingStore store(c.setup);
    NetOptions o;
    o.retryWait = 10ms;
    TempDir d;
    std::vector<int> retries;
    int64_t resumedAt = -1;
    DownloadOptions hooks;
    hooks.retrying = [&](int next, int, int, const Error&) { retries.push_back(next); };
    hooks.resumed = [&](int64_t done, int64_t) {
      if (resumedAt < 0) resumedAt = done;
    };
    const std::string& want = store.Rom(c.changed);
    Error e = MustNet(store.url(), o)
                  ->Download(Bg(), "/rom", d / "x.part", Sha256Hex(want),
                             static_cast<int64_t>(want.size()), nullptr, hooks);
    EXPECT_EQ(!e, c.ok) << e.text();
    EXPECT_EQ(store.requests(), c.requests);
    EXPECT_EQ(store.ranged(), c.ranged);
    if (c.ok) {
      EXPECT_TRUE(pn::testing::ReadText(d / "x.part") == want);
    } else {
      EXPECT_FALSE(Exists(d / "x.part"));
      EXPECT_EQ(retries.back(), kDownloadTries);
    }
    EXPECT_EQ(resumedAt, c.setup.ranges && !c.setup.changesAfterFirst ? 256 << 10 : -1);
  }
}

// A plain file that records: it holds what an earlier run left (held bytes of the version of),
// and tells each checkpoint.
class RecordingFile : public FileSink {
 public:
  RecordingFile(std::string path, std::function<void(int64_t, const SinkVersion&)> told,
                int64_t held = 0, SinkVersion of = {})
      : FileSink(std::move(path)), told_(std::move(told)), held_(held), of_(std::move(of)) {}
  int64_t Held(SinkVersion* of) const override {
    if (of) *of = of_;
    return held_;
  }
  bool Records() const override { return true; }
  Error Checkpoint(int64_t bytes, const SinkVersion& of) override {
    if (Error e = FileSink::Checkpoint(bytes, of)) return e;
    told_(bytes, of);
    return Error();
  }

 private:
  std::function<void(int64_t, const SinkVersion&)> told_;
  int64_t held_;
  SinkVersion of_;
};

// A partial file an earlier run left is hashed again and continued from what its record says;
// the store's answer decides whether its bytes are kept, and the catalog's hash whether the
// whole file is.
TEST(Net, ADownloadContinuesWhatAnEarlierRunLeft) {
  constexpr int64_t kLeft = 1 << 20;
  struct {
    const char* name;
    bool changed;      // the store's file is no longer the one the partial began with
    int64_t onCard;    // bytes of the partial file on the card (its record says kLeft)
    bool damaged;      // a byte of what the card holds differs from what was sent
    int64_t wantSent;  // bytes the store sends
    bool ok;
  } cases[] = {
      {"the same file: only the rest", false, kLeft + 5000, false, (2 << 20) - kLeft, true},
      {"the file changed: all of the new one", true, kLeft, false, 2 << 20, true},
      {"the card holds less than the record: from 0", false, kLeft - 1, false, 2 << 20, true},
      {"what the card holds is damaged: refused", false, kLeft, true, (2 << 20) - kLeft, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    DroppingStore store({.ranges = true, .changesAfterFirst = c.changed, .drops = false});
    if (c.changed) {  // the first request is what the earlier run saw
      ASSERT_TRUE(MustNet(store.url())->Bytes(Bg(), "/rom", 4 << 20));
    }
    int64_t before = store.sent();
    TempDir d;
    std::string left = store.Rom(false).substr(0, static_cast<size_t>(c.onCard));
    if (c.damaged) left[100] ^= 1;
    pn::testing::WriteText(d / "x.part", left);
    DownloadOptions o;
    int64_t resumedAt = -1, firstCheckpoint = -1;
    o.resumed = [&](int64_t done, int64_t) { resumedAt = done; };
    RecordingFile file(d / "x.part",
                       [&](int64_t bytes, const SinkVersion&) {
                         if (firstCheckpoint < 0) firstCheckpoint = bytes;
                       },
                       kLeft, {.etag = "\"one\""});
    const std::string& want = store.Rom(c.changed);
    Error e = MustNet(store.url())
                  ->Download(Bg(), "/rom", file, Sha256Hex(want), static_cast<int64_t>(want.size()),
                             nullptr, o);
    EXPECT_EQ(!e, c.ok) << e.text();
    EXPECT_EQ(store.sent() - before, c.wantSent);
    bool continued = c.wantSent < (2 << 20);
    EXPECT_EQ(resumedAt, continued ? kLeft : -1);
    // Started again: the record is told first that nothing of it can be continued.
    if (continued) {
      EXPECT_TRUE(firstCheckpoint == -1 || firstCheckpoint > kLeft) << firstCheckpoint;
    } else {
      EXPECT_EQ(firstCheckpoint, 0);
    }
    if (c.ok) {
      EXPECT_TRUE(pn::testing::ReadText(d / "x.part") == want);
    } else {
      EXPECT_TRUE(e.Is(ErrChecksum)) << e.text();
      EXPECT_FALSE(Exists(d / "x.part"));
    }
  }
}

// A partial file's bytes reach the card before anything relies on them: its data, then its
// folder (on FAT that writes the allocation of its clusters), then its entry; a folder that
// cannot be flushed fails the download.
std::vector<std::string>* g_cardOps = nullptr;
bool g_failFolderFlush = false;
int RecordCardOp(const char* op, const std::string& path) {
  g_cardOps->push_back(std::string(op) + " " + BaseName(path));
  return g_failFolderFlush && std::string_view(op) == "syncdir" ? EIO : 0;
}

TEST(Net, APartialFileReachesTheCardInOrder) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "the folder's flush fails" : "every flush done");
    DroppingStore store({.ranges = true, .dropEvery = false, .drops = false});
    TempDir d;
    std::vector<std::string> ops;
    g_cardOps = &ops;
    g_failFolderFlush = fail;
    CardHook.fail = RecordCardOp;
    const std::string& want = store.Rom(false);
    Error e = MustNet(store.url())
                  ->Download(Bg(), "/rom", d / "x.part", Sha256Hex(want),
                             static_cast<int64_t>(want.size()), nullptr, {});
    CardHook.fail = nullptr;
    auto at = std::find(ops.begin(), ops.end(), "fsync x.part");
    ASSERT_NE(at, ops.end()) << "never flushed";
    ASSERT_NE(at + 1, ops.end());
    EXPECT_EQ(at[1], "syncdir " + BaseName(d.path()));
    if (fail) {
      EXPECT_NE(e.text().find("input/output error"), std::string::npos) << e.text();
      EXPECT_FALSE(Exists(d / "x.part"));
    } else {
      EXPECT_FALSE(e) << e.text();
    }
  }
}

// A download cancelled as the program ends leaves its partial file, and a record of every byte
// in it, when asked to; otherwise the file goes.
TEST(Net, ACancelledDownloadLeavesItsPartialWhenAsked) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "removed");
    TestServer s;
    std::atomic<bool> stop{false};
    s.srv().Get("/rom", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header("ETag", "\"r\"");
      res.set_content_provider(1 << 20, "application/octet-stream",
                               [&](size_t off, size_t, httplib::DataSink& sink) {
                                 if (off > 0) {
                                   while (!stop) std::this_thread::sleep_for(5ms);
                                   return false;
                                 }
                                 std::string chunk(3000, 'r');
                                 return sink.write(chunk.data(), chunk.size());
                               });
    });
    s.Start();
    TempDir d;
    Context::CancelFunc cancel;
    Context ctx = Bg().WithCancel(&cancel);
    DownloadOptions o;
    int64_t recorded = 0;
    RecordingFile file(d / "x.part", [&](int64_t bytes, const SinkVersion& v) {
      recorded = bytes;
      EXPECT_EQ(v.etag, "\"r\"");
    });
    o.keepOnFailure = [&](const Error& e) { return keep && e.Is(ErrCanceled); };
    Error e = MustNet(s.url())->Download(
        ctx, "/rom", file, "", 1 << 20,
        [&](int64_t done, int64_t) {
          if (done == 3000) cancel();
        },
        o);
    stop = true;
    EXPECT_TRUE(e.Is(ErrCanceled)) << e.text();
    EXPECT_EQ(Exists(d / "x.part"), keep);
    if (keep) {
      EXPECT_EQ(recorded, 3000);
    }
  }
}

// During a stall the progress is reported again, so the last state of a burst gets through
// any throttle of the caller's.
TEST(Net, ProgressRepeatsDuringAStall) {
  TestServer s;
  s.srv().Get("/rom", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [](size_t off, httplib::DataSink& sink) {
                                       std::string chunk(1000, 'r');
                                       if (off == 0) return sink.write(chunk.data(), chunk.size());
                                       std::this_thread::sleep_for(400ms);
                                       sink.write(chunk.data(), chunk.size());
                                       sink.done();
                                       return true;
                                     });
  });
  s.Start();
  TempDir d;
  int afterBurst = 0;
  Error e = MustNet(s.url())->Download(Bg(), "/rom", d / "x.part", "", 0,
                                       [&](int64_t done, int64_t) { afterBurst += done == 1000; });
  ASSERT_FALSE(e) << e.text();
  EXPECT_GE(afterBurst, 3);
}

TEST(Net, LibraryMessagesStartInLowerCase) {
  pn::testing::SilentServer hangUp("", true);
  auto c = pn::testing::FetchCatalog(*MustNet(hangUp.url()), Bg());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().cause().text(), "empty reply from server") << c.error().text();
}

TEST(Net, RefusedConnectionSummary) {
  auto n = MustNet("127.0.0.1:" + std::to_string(pn::testing::DeadPort()));
  auto c = pn::testing::FetchCatalog(*n, Bg());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text().rfind("Get \"http://127.0.0.1:", 0), 0u) << c.error().text();
  std::string summary = ShortError(c.error());
  EXPECT_EQ(summary.rfind("dial tcp 127.0.0.1:", 0), 0u) << summary;
  EXPECT_NE(summary.find("connection refused"), std::string::npos);
  EXPECT_EQ(ErrorHints(c.error())[0], "Is the PlayNook server running?");
}

TEST(Net, ProxyEnvironmentIsIgnored) {
  TestServer s;
  s.srv().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  s.Start();
  std::string dead = "http://127.0.0.1:" + std::to_string(pn::testing::DeadPort());
  for (const char* v : {"http_proxy", "https_proxy", "ALL_PROXY", "HTTP_PROXY"})
    setenv(v, dead.c_str(), 1);
  auto r = MustNet(s.url())->Bytes(Bg(), "/ok", 10);
  for (const char* v : {"http_proxy", "https_proxy", "ALL_PROXY", "HTTP_PROXY"}) unsetenv(v);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "ok");
}

long RssKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

TEST(Net, LargeDownloadKeepsMemoryFlat) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "sanitizer shadow memory makes resident size meaningless";
#endif
  constexpr size_t kSize = 256u << 20;
  TestServer s;
  static const std::string block(1 << 16, 'z');
  s.srv().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kSize, "application/octet-stream",
                             [](size_t off, size_t len, httplib::DataSink& sink) {
                               (void)off;
                               return sink.write(block.data(), std::min(len, block.size()));
                             });
  });
  s.Start();
  auto n = MustNet(s.url());
  TempDir d;
  long before = RssKiB(), peak = before;
  Error e = n->Download(Bg(), "/big", d / "big.part", "", 0, [&](int64_t done, int64_t) {
    if (done % (16 << 20) == 0) peak = std::max(peak, RssKiB());
  });
  ASSERT_FALSE(e) << e.text();
  peak = std::max(peak, RssKiB());
  EXPECT_LT(peak - before, 8 * 1024) << "RSS grew from " << before << " to " << peak << " KiB";
  EXPECT_EQ(std::filesystem::file_size(d / "big.part"), kSize);
}

class TlsTest : public ::testing::Test {
 protected:
  TempDir d;
  void Serve(const pn::testing::KeyCert& leaf, std::unique_ptr<TestServer>* out) {
    pn::testing::WritePem(leaf, d / "leaf.pem", d / "leaf.key");
    auto srv =
        std::make_unique<httplib::SSLServer>((d / "leaf.pem").c_str(), (d / "leaf.key").c_str());
    srv->Get("/api/v1/catalog", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"store": "tls"})", "application/json");
    });
    *out = std::make_unique<TestServer>(std::move(srv));
    (*out)->Start();
  }
};

TEST_F(TlsTest, TrustedCaAcceptedSelfSignedRefused) {
  auto ca = pn::testing::MakeCert("Test CA", nullptr, true, -1, 30);
  auto leaf = pn::testing::MakeCert("127.0.0.1", &ca, false, -1, 30);
  pn::testing::WritePem(ca, d / "ca.pem", "");
  std::unique_ptr<TestServer> s;
  Serve(leaf, &s);
  auto ok = pn::testing::FetchCatalog(*MustNet(s->url(true), {d / "ca.pem"}), Bg());
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->Store, "tls");

  auto self = pn::testing::MakeCert("127.0.0.1", nullptr, false, -1, 30);
  std::unique_ptr<TestServer> s2;
  Serve(self, &s2);
  auto bad = pn::testing::FetchCatalog(*MustNet(s2->url(true), {d / "ca.pem"}), Bg());
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("certificate"), std::string::npos) << bad.error().text();
  EXPECT_EQ(ErrorHints(bad.error())[0], "Is the device clock very wrong?");
  for (auto* kc : {&ca, &leaf, &self}) pn::testing::FreeCert(*kc);
}

// The roots are read once: a later connection, to another server, still trusts them after the
// bundle is gone.
TEST_F(TlsTest, RootsReadOnceForEveryConnection) {
  auto ca = pn::testing::MakeCert("Test CA", nullptr, true, -1, 30);
  auto leaf = pn::testing::MakeCert("127.0.0.1", &ca, false, -1, 30);
  pn::testing::WritePem(ca, d / "ca.pem", "");
  std::unique_ptr<TestServer> s1, s2;
  Serve(leaf, &s1);
  Serve(leaf, &s2);
  auto n = MustNet(s1->url(true), {d / "ca.pem"});
  ASSERT_TRUE(pn::testing::FetchCatalog(*n, Bg()));
  std::filesystem::remove(d / "ca.pem");
  auto other = n->Bytes(Bg(), s2->url(true) + "/api/v1/catalog", 1 << 20);
  ASSERT_TRUE(other) << other.error().text();
  EXPECT_EQ(*other, R"({"store": "tls"})");
  // A Net whose bundle cannot be read says so.
  auto gone = pn::testing::FetchCatalog(*MustNet(s1->url(true), {d / "ca.pem"}), Bg());
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().text().find("ca.pem"), std::string::npos) << gone.error().text();
  pn::testing::FreeCert(ca);
  pn::testing::FreeCert(leaf);
}

// The first system bundle found is the one used; with none, the built-in roots are.
TEST_F(TlsTest, SystemBundleFoundOrBuiltinRoots) {
  auto ca = pn::testing::MakeCert("Test CA", nullptr, true, -1, 30);
  auto leaf = pn::testing::MakeCert("127.0.0.1", &ca, false, -1, 30);
  pn::testing::WritePem(ca, d / "cert.pem", "");
  std::filesystem::create_directory(d / "certs");
  std::unique_ptr<TestServer> s;
  Serve(leaf, &s);
  auto with = [&](std::vector<std::string> candidates) {
    NetOptions o;
    o.rootCandidates = std::move(candidates);
    return pn::testing::FetchCatalog(*MustNet(s->url(true), o), Bg());
  };
  // Only the last candidate exists (the others are missing, or not a file).
  auto ok = with({d / "missing.crt", d / "certs", d / "cert.pem"});
  EXPECT_TRUE(ok) << ok.error().text();
  // No bundle on the system: the built-in roots load and do not trust the test CA.
  auto bad = with({d / "missing.crt", d / "certs"});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("certificate"), std::string::npos) << bad.error().text();
  EXPECT_EQ(bad.error().text().find("error setting certificate"), std::string::npos)
      << bad.error().text();
  pn::testing::FreeCert(ca);
  pn::testing::FreeCert(leaf);
}

TEST_F(TlsTest, EarliestTimeJudgesFutureCertificate) {
  auto ca = pn::testing::MakeCert("Test CA", nullptr, true, -1, 400);
  auto leaf = pn::testing::MakeCert("127.0.0.1", &ca, false, 100, 300);  // valid from day 100
  pn::testing::WritePem(ca, d / "ca.pem", "");
  std::unique_ptr<TestServer> s;
  Serve(leaf, &s);
  EXPECT_FALSE(pn::testing::FetchCatalog(*MustNet(s->url(true), {d / "ca.pem"}), Bg()));
  Time inside = Time::Unix(Time::Now().sec + 150 * 86400);
  auto ok = pn::testing::FetchCatalog(*MustNet(s->url(true), {d / "ca.pem"}, inside), Bg());
  EXPECT_TRUE(ok) << ok.error().text();
  pn::testing::FreeCert(ca);
  pn::testing::FreeCert(leaf);
}

}  // namespace
}  // namespace pn
