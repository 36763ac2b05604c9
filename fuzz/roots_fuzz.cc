// A root bundle (the system's or a ca_file): read, then asked for the issuer of a certificate
// issued by "CN=Fuzz CA", a name that a seed's root has, so that mutated roots get matched and
// decoded.
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdint>
#include <string>

#include "store/roots.h"

namespace {

X509* NewCert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
  X509* c = X509_new();
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), issuer ? 2 : 1);
  X509_gmtime_adj(X509_getm_notBefore(c), -86400);
  X509_gmtime_adj(X509_getm_notAfter(c), 86400L * 3650);
  X509_set_pubkey(c, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(c));
  X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256());
  return c;
}

X509* Leaf() {
  EVP_PKEY* caKey = EVP_EC_gen("P-256");
  X509* ca = NewCert("Fuzz CA", caKey, nullptr, nullptr);
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* leaf = NewCert("leaf", key, ca, caKey);
  EVP_PKEY_free(key);
  EVP_PKEY_free(caKey);
  X509_free(ca);
  return leaf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static X509* leaf = Leaf();
  auto store = pn::LazyRootStore(std::string(reinterpret_cast<const char*>(data), size), "fuzz");
  if (!store) return 0;
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, *store, leaf, nullptr);
  X509_verify_cert(ctx);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(*store);
  return 0;
}
