#include "store/signing.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <vector>

#include "signatures.h"

namespace pn {
namespace {

using pn::testing::TestKey;

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

TEST(Signing, SignedBytesVerifyWithTheKeyAndNothingElse) {
  TestKey key, other;
  EXPECT_TRUE(WellFormedPublicKey(key.Line())) << key.Line();
  EXPECT_EQ(key.Line().rfind("RW", 0), 0u) << key.Line();
  EXPECT_TRUE(WellFormedPublicKey(key.Bare()));

  std::string data = R"({"store": "S", "games": []})";
  std::string sig = key.Minisig(data, 1765000000);
  std::string flipped = data;
  flipped[3] ^= 1;
  // The second line holds the algorithm, the key id and the signature: a character near its end
  // is the signature's.
  size_t at = sig.find('\n') + 80;
  std::string badSig = sig;
  badSig[at] = badSig[at] == 'A' ? 'B' : 'A';
  std::string otherTime = Replace(sig, "timestamp:1765000000", "timestamp:1765000001");
  std::string legacy = key.Legacy(data);
  std::string appSig = key.Minisig(data, 1765000000, kAppIndexDocument);
  std::string noFile = *SignData(key.Secret(), data, "timestamp:1765000000");

  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::string data, sig;
    const char* fault;  // nullptr: verifies
    const char* document = kCatalogDocument;
  } cases[] = {
      {"the key", {key.Line()}, data, sig, nullptr},
      {"rolled over: the second key", {other.Line(), "  " + key.Line() + "\n"}, data, sig, nullptr},
      {"the key's older form, which has no id", {key.Bare()}, data, sig, nullptr},
      {"another key: both ids named", {other.Line()}, data, sig, "which is not in store_keys ("},
      {"one byte changed", {key.Line()}, flipped, sig, "does not match"},
      {"signature changed", {key.Line()}, data, badSig, "does not match"},
      {"signed time changed", {key.Line()}, data, otherTime, "trusted comment is not signed"},
      {"no signature", {key.Line()}, data, " \n", "no signature"},
      {"cut signature", {key.Line()}, data, sig.substr(0, sig.size() / 2), "malformed"},
      {"older format", {key.Line()}, data, legacy, nullptr},
      {"older format, another key", {other.Bare()}, data, legacy, "does not match"},
      {"older format, one byte changed", {key.Bare()}, flipped, legacy, "does not match"},
      {"older format with more after it", {key.Bare()}, data, legacy + "AAAA", "malformed"},
      {"no usable key", {"ed25519:short", key.Line().substr(2)}, data, sig, "no well-formed key"},
      {"app.json's signature as the catalog's",
       {key.Line()},
       data,
       appSig,
       "the signature is for app.json, not catalog.json"},
      {"the catalog's as app.json's",
       {key.Line()},
       data,
       sig,
       "the signature is for catalog.json, not app.json",
       kAppIndexDocument},
      {"app.json's as app.json's", {key.Line()}, data, appSig, nullptr, kAppIndexDocument},
      {"a trusted comment that names no file", {key.Line()}, data, noFile, "names no file"},
      {"older format, for app.json", {key.Bare()}, data, legacy, "older format", kAppIndexDocument},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = VerifySignature(c.keys, c.data, c.sig, c.document);
    if (!c.fault) {
      EXPECT_TRUE(v) << v.error().text();
    } else {
      ASSERT_FALSE(v);
      EXPECT_TRUE(v.error().Is(ErrNotSigned));
      EXPECT_NE(v.error().text().find(c.fault), std::string::npos) << v.error().text();
    }
  }
  auto v = VerifySignature(std::vector<std::string>{key.Line()}, data, sig, kCatalogDocument);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->timestamp, 1765000000);
  EXPECT_EQ(SignedTimestamp(sig), 1765000000);
  // Signed times are recorded under the key that verified: its id, or the bare key itself.
  EXPECT_EQ(v->key, KeyName(key.Line()));
  auto bare = VerifySignature(std::vector<std::string>{other.Line(), key.Bare()}, data, legacy,
                              kCatalogDocument);
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_EQ(bare->key, key.Bare());
  EXPECT_EQ(KeyName(" " + key.Bare() + "\n"), key.Bare());
  EXPECT_EQ(KeyName("RWAAAA"), "");
  EXPECT_FALSE(VerifySignature(std::vector<std::string>{key.Line()}, data, legacy, kCatalogDocument)
                   ->timestamp);
  // The ids in the message are minisign's: the one in its public key file's comment.
  auto wrong = VerifySignature(std::vector<std::string>{other.Line()}, data, sig, kCatalogDocument);
  auto idOf = [](const TestKey& k) {
    std::string f = *PublicKeyFile(k.Secret());
    size_t from = f.find("public key ") + 11;
    return f.substr(from, f.find('\n', from) - from);
  };
  EXPECT_NE(wrong.error().text().find("signed by key " + idOf(key)), std::string::npos);
  EXPECT_EQ(KeyName(key.Line()), idOf(key));
  EXPECT_NE(wrong.error().text().find(idOf(other)), std::string::npos);
  // As minisign prints them: without leading zeros.
  auto zero = VerifySignature(std::vector<std::string>{other.LineWithId(
                                  std::string("\x11\x22\x33\x44\x55\x66\x77\x08", 8))},
                              data, sig, kCatalogDocument);
  ASSERT_FALSE(zero);
  EXPECT_NE(zero.error().text().find("store_keys (877665544332211)"), std::string::npos)
      << zero.error().text();

  for (const char* bad : {"", "ed25519:", "rsa:AAAA", "ed25519:!!!!", "ed25519:AAAA", "RWAAAA"}) {
    EXPECT_FALSE(WellFormedPublicKey(bad)) << bad;
  }
  EXPECT_FALSE(PublicKeyLine("-----BEGIN PRIVATE KEY-----\nnope\n"));
  EXPECT_FALSE(PublicKeyLine("untrusted comment: x\nRWQAAAA\n"));
}

// A key an earlier playnook-store made (Ed25519 in PEM) still signs, and its "ed25519:" line, as
// published, verifies what it signs now.
TEST(Signing, KeysInPemStillSign) {
  EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  ASSERT_TRUE(k);
  BIO* bio = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_PrivateKey(bio, k, nullptr, nullptr, 0, nullptr, nullptr), 1);
  char* p = nullptr;
  long len = BIO_get_mem_data(bio, &p);
  std::string pem(p, static_cast<size_t>(len));
  unsigned char raw[32];
  size_t n = sizeof raw;
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(k, raw, &n), 1);
  std::string bare(44, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(bare.data()), raw, 32);
  BIO_free(bio);
  EVP_PKEY_free(k);

  std::string data = "catalog bytes";
  auto sig = SignData(pem, data, TrustedComment(7, "catalog.json"));
  ASSERT_TRUE(sig) << sig.error().text();
  for (std::string key : {"ed25519:" + bare, *PublicKeyLine(pem)}) {
    auto v = VerifySignature(std::vector<std::string>{key}, data, *sig, kCatalogDocument);
    EXPECT_TRUE(v) << key << ": " << v.error().text();
  }
}

}  // namespace
}  // namespace pn
