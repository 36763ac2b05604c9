#include "store/roots.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace pn {

namespace {

struct Root {
  std::vector<uint8_t> der;
  size_t subjectAt = 0, subjectLen = 0;  // the subject name's bytes within der
  X509_NAME* subject = nullptr;          // decoded only if names must be compared canonically
  X509* cert = nullptr;                  // once decoded; the store holds it too
};

struct Index {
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

// One DER element at p: its tag, and where its content and the next element begin.
bool Element(const uint8_t* p, const uint8_t* end, uint8_t* tag, const uint8_t** content,
             const uint8_t** next) {
  if (end - p < 2) return false;
  *tag = p[0];
  size_t len = p[1];
  p += 2;
  if (len & 0x80) {
    size_t n = len & 0x7F;
    if (n == 0 || n > 4 || static_cast<size_t>(end - p) < n) return false;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = len << 8 | p[i];
    p += n;
  }
  if (len > static_cast<size_t>(end - p)) return false;
  *content = p;
  *next = p + len;
  return true;
}

// The certificate's exact DER length and where its subject name lies, read without decoding.
bool Subject(Root* root) {
  std::vector<uint8_t>* der = &root->der;
  const uint8_t *end = der->data() + der->size(), *c, *next;
  uint8_t tag;
  if (!Element(der->data(), end, &tag, &c, &next) || tag != 0x30) return false;
  der->resize(static_cast<size_t>(next - der->data()));
  end = der->data() + der->size();
  const uint8_t* tbsEnd;
  if (!Element(c, end, &tag, &c, &tbsEnd) || tag != 0x30) return false;
  // [0] version (optional), serial, signature, issuer, validity, then the subject.
  const uint8_t* p = c;
  if (!Element(p, tbsEnd, &tag, &c, &next)) return false;
  if (tag == 0xA0) p = next;
  for (int skip = 0; skip < 4; ++skip) {
    if (!Element(p, tbsEnd, &tag, &c, &next)) return false;
    p = next;
  }
  if (!Element(p, tbsEnd, &tag, &c, &next) || tag != 0x30) return false;
  root->subjectAt = static_cast<size_t>(p - der->data());
  root->subjectLen = static_cast<size_t>(next - p);
  return true;
}

// Decodes the root that a chain needs, once; the store keeps it for later chains.
X509* Decoded(Index* ix, Root& root, X509_STORE* store) {
  if (!root.cert) {
    const unsigned char* p = root.der.data();
    root.cert = d2i_X509(nullptr, &p, static_cast<long>(root.der.size()));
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
    if (encLen > 0 && root.subjectLen == static_cast<size_t>(encLen) &&
        std::memcmp(root.der.data() + root.subjectAt, enc, root.subjectLen) == 0 && take(root)) {
      found = true;
      break;
    }
  }
  if (!found) {
    if (!ix->namesDecoded) {
      for (Root& root : ix->roots) {
        const unsigned char* p = root.der.data() + root.subjectAt;
        root.subject = d2i_X509_NAME(nullptr, &p, static_cast<long>(root.subjectLen));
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

Result<X509_STORE*> LazyRootStore(std::string_view pem, const std::string& from) {
  auto ix = std::make_unique<Index>();
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----",
                                    kEnd = "-----END CERTIFICATE-----";
  for (size_t pos = pem.find(kBegin); pos != std::string_view::npos; pos = pem.find(kBegin, pos)) {
    size_t body = pos + kBegin.size(), stop = pem.find(kEnd, body);
    if (stop == std::string_view::npos) break;
    pos = stop + kEnd.size();
    std::string b64;
    for (char ch : pem.substr(body, stop - body)) {
      if (ch != '\n' && ch != '\r' && ch != ' ' && ch != '\t') b64 += ch;
    }
    Root root;
    root.der.resize(b64.size() / 4 * 3 + 3);
    int n = EVP_DecodeBlock(root.der.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                            static_cast<int>(b64.size()));
    if (n <= 0) continue;
    root.der.resize(static_cast<size_t>(n));
    if (Subject(&root)) ix->roots.push_back(std::move(root));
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
