#include "store/roots.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pn {

namespace {

struct Root {
  size_t b64At = 0, b64End = 0;  // the base64 body within the bundle's text
  size_t derLen = 0;             // the certificate's length once decoded
  std::vector<uint8_t> subjectDer;
  X509_NAME* subject = nullptr;  // decoded only if names must be compared canonically
  X509* cert = nullptr;          // once decoded; the store holds it too
};

struct Index {
  std::string pem;
  std::vector<Root> roots;
  std::mutex mu;
  bool namesDecoded = false;
  std::atomic<size_t> decoded{0};
  ~Index() {
    for (Root& r : roots) {
      X509_NAME_free(r.subject);
      X509_free(r.cert);
    }
  }
};

void FreeIndex(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<Index*>(ptr);
}

int IndexSlot() {
  static const int slot =
      CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_X509_STORE, 0, nullptr, nullptr, nullptr, FreeIndex);
  return slot;
}

// One DER element's header at p: its tag, where its content begins and how long it is (the
// content may lie beyond end).
bool Header(const uint8_t* p, const uint8_t* end, uint8_t* tag, const uint8_t** content,
            size_t* len) {
  if (end - p < 2) return false;
  *tag = p[0];
  *len = p[1];
  p += 2;
  if (*len & 0x80) {
    size_t n = *len & 0x7F;
    if (n == 0 || n > 4 || static_cast<size_t>(end - p) < n) return false;
    *len = 0;
    for (size_t i = 0; i < n; ++i) *len = *len << 8 | p[i];
    p += n;
  }
  *content = p;
  return true;
}

// A whole element at p, and where the next one begins.
bool Element(const uint8_t* p, const uint8_t* end, uint8_t* tag, const uint8_t** content,
             const uint8_t** next) {
  size_t len;
  if (!Header(p, end, tag, content, &len) || len > static_cast<size_t>(end - *content))
    return false;
  *next = *content + len;
  return true;
}

// From the first bytes of a certificate: its exact DER length and its subject name, read
// without decoding. False when der does not reach past the subject.
bool Subject(const std::vector<uint8_t>& der, Root* root) {
  const uint8_t *begin = der.data(), *end = begin + der.size(), *c, *next;
  uint8_t tag;
  size_t len;
  if (!Header(begin, end, &tag, &c, &len) || tag != 0x30) return false;
  if (len > SIZE_MAX - static_cast<size_t>(c - begin)) return false;
  root->derLen = static_cast<size_t>(c - begin) + len;
  if (!Header(c, end, &tag, &c, &len) || tag != 0x30) return false;
  const uint8_t* tbsEnd = c + std::min(len, static_cast<size_t>(end - c));
  // [0] version (optional), serial, signature, issuer, validity, then the subject.
  const uint8_t* p = c;
  if (!Element(p, tbsEnd, &tag, &c, &next)) return false;
  if (tag == 0xA0) p = next;
  for (int skip = 0; skip < 4; ++skip) {
    if (!Element(p, tbsEnd, &tag, &c, &next)) return false;
    p = next;
  }
  if (!Element(p, tbsEnd, &tag, &c, &next) || tag != 0x30) return false;
  root->subjectDer.assign(p, next);
  return true;
}

// Base64 digit values; blanks and line breaks are skipped, "=" ends the data.
constexpr int8_t kSkip = -2, kPad = -3, kBad = -1;
constexpr std::array<int8_t, 256> kDigits = [] {
  std::array<int8_t, 256> t{};
  t.fill(kBad);
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<int8_t>(i);
    t['a' + i] = static_cast<int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<int8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  t[' '] = t['\t'] = t['\r'] = t['\n'] = kSkip;
  t['='] = kPad;
  return t;
}();

// The DER of a PEM body, decoded until at least want bytes are out; done tells whether that was
// all of it. Written out because OpenSSL's base64 decoders cost 10 to 40 instructions a
// character, more than everything else a start-up does with the bundle.
std::vector<uint8_t> DecodePrefix(std::string_view body, size_t want, bool* done) {
  // Room for the last group of three that crosses want.
  std::vector<uint8_t> der(std::min(want, body.size() / 4 * 3 + 3) + 3);
  const auto* in = reinterpret_cast<const uint8_t*>(body.data());
  const size_t n = body.size();
  size_t i = 0, out = 0;
  uint32_t acc = 0;
  int bits = 0;
  while (i < n && out < want) {
    // Whole groups of four digits at once while the groups line up, as within a line.
    if (bits == 0 && i + 4 <= n) {
      int a = kDigits[in[i]], b = kDigits[in[i + 1]], c = kDigits[in[i + 2]],
          d = kDigits[in[i + 3]];
      if ((a | b | c | d) >= 0) {
        uint32_t v = static_cast<uint32_t>(a << 18 | b << 12 | c << 6 | d);
        der[out] = static_cast<uint8_t>(v >> 16);
        der[out + 1] = static_cast<uint8_t>(v >> 8);
        der[out + 2] = static_cast<uint8_t>(v);
        out += 3;
        i += 4;
        continue;
      }
    }
    int8_t v = kDigits[in[i++]];
    if (v >= 0) {
      acc = acc << 6 | static_cast<uint32_t>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        der[out++] = static_cast<uint8_t>(acc >> bits);
      }
    } else if (v == kPad) {
      i = n;
    } else if (v == kBad) {
      *done = true;
      return {};
    }
  }
  *done = i == n;
  der.resize(out);
  return der;
}

// Decodes the root that a chain needs, once; the store keeps it for later chains.
X509* Decoded(Index* ix, Root& root, X509_STORE* store) {
  if (!root.cert) {
    bool done;
    std::vector<uint8_t> der = DecodePrefix(
        std::string_view(ix->pem).substr(root.b64At, root.b64End - root.b64At), SIZE_MAX, &done);
    if (der.size() < root.derLen) return nullptr;
    const unsigned char* p = der.data();
    root.cert = d2i_X509(nullptr, &p, static_cast<long>(root.derLen));
    if (!root.cert) return nullptr;
    X509_STORE_add_cert(store, root.cert);
    ix->decoded.fetch_add(1);
  }
  return root.cert;
}

// Finds the issuer of x: first among the roots already in the store, then among the ones not
// decoded yet, by name: the encoded name as it stands (issuers copy their subject), else, as
// OpenSSL compares names, in canonical form.
int GetIssuer(X509** issuer, X509_STORE_CTX* ctx, X509* x) {
  int r = X509_STORE_CTX_get1_issuer(issuer, ctx, x);
  if (r != 0) return r;
  X509_STORE* store = X509_STORE_CTX_get0_store(ctx);
  auto* ix = static_cast<Index*>(X509_STORE_get_ex_data(store, IndexSlot()));
  if (!ix) return 0;
  const X509_NAME* want = X509_get_issuer_name(x);
  unsigned char* enc = nullptr;
  int encLen = i2d_X509_NAME(want, &enc);
  std::lock_guard<std::mutex> lk(ix->mu);
  auto take = [&](Root& root) {
    X509* cert = Decoded(ix, root, store);
    if (!cert || X509_check_issued(cert, x) != X509_V_OK || X509_up_ref(cert) != 1) return false;
    *issuer = cert;
    return true;
  };
  bool found = false;
  for (Root& root : ix->roots) {
    if (encLen > 0 && root.subjectDer.size() == static_cast<size_t>(encLen) &&
        std::memcmp(root.subjectDer.data(), enc, root.subjectDer.size()) == 0 && take(root)) {
      found = true;
      break;
    }
  }
  if (!found) {
    if (!ix->namesDecoded) {
      for (Root& root : ix->roots) {
        const unsigned char* p = root.subjectDer.data();
        root.subject = d2i_X509_NAME(nullptr, &p, static_cast<long>(root.subjectDer.size()));
      }
      ix->namesDecoded = true;
    }
    for (Root& root : ix->roots) {
      if (root.subject && X509_NAME_cmp(root.subject, want) == 0 && take(root)) {
        found = true;
        break;
      }
    }
  }
  OPENSSL_free(enc);
  ERR_clear_error();
  return found ? 1 : 0;
}

}  // namespace

Result<X509_STORE*> LazyRootStore(std::string pem, const std::string& from) {
  auto ix = std::make_unique<Index>();
  ix->pem = std::move(pem);
  const std::string_view text = ix->pem;
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----",
                                    kEnd = "-----END CERTIFICATE-----";
  for (size_t pos = text.find(kBegin); pos != std::string_view::npos;
       pos = text.find(kBegin, pos)) {
    size_t body = pos + kBegin.size(), stop = text.find(kEnd, body);
    if (stop == std::string_view::npos) break;
    pos = stop + kEnd.size();
    // The subject usually lies within the first few hundred bytes of a certificate of one or
    // two thousand: decode only as far as it.
    Root root;
    root.b64At = body;
    root.b64End = stop;
    for (size_t want = 480;; want *= 2) {
      bool done;
      if (Subject(DecodePrefix(text.substr(body, stop - body), want, &done), &root)) {
        ix->roots.push_back(std::move(root));
        break;
      }
      if (done) break;
    }
  }
  ERR_clear_error();
  if (ix->roots.empty()) {
    return Fail(Error("error setting certificate file: no certificate in " + from));
  }
  X509_STORE* store = X509_STORE_new();
  if (!store || X509_STORE_set_ex_data(store, IndexSlot(), ix.get()) != 1) {
    X509_STORE_free(store);
    return Fail(Error("error setting certificate file: out of memory"));
  }
  ix.release();  // freed with the store
  X509_STORE_set_get_issuer(store, GetIssuer);
  return store;
}

size_t DecodedRoots(X509_STORE* store) {
  auto* ix = static_cast<Index*>(X509_STORE_get_ex_data(store, IndexSlot()));
  return ix ? ix->decoded.load() : 0;
}

}  // namespace pn
