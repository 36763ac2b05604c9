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

// minisign's secret key file with its key bytes (the last line, decoded) changed by edit.
std::string EditSecret(const std::string& file, void (*edit)(std::string&)) {
  std::string line = file.substr(file.rfind('\n', file.size() - 2) + 1);
  line.pop_back();
  std::string raw(line.size() / 4 * 3, '\0');
  EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                  reinterpret_cast<const unsigned char*>(line.data()),
                  static_cast<int>(line.size()));
  raw.resize(158);  // no padding
  edit(raw);
  std::string out(4 * ((raw.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                  reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  return file.substr(0, file.size() - line.size() - 1) + out + "\n";
}

// minisign -G -W writes a zero checksum: such a key signs as long as its seed gives its public
// key; a checksum that is set must match, and an encrypted key says what to do instead.
TEST(Signing, SecretKeysWithoutAChecksumAreCheckedByTheirHalves) {
  TestKey key;
  // Bytes: algorithms (6), salt (32), limits (16), id (8), seed (32), public key (32), checksum.
  constexpr size_t kSeed = 62, kPub = 94, kChk = 126;
  struct Case {
    const char* name;
    void (*edit)(std::string&);
    const char* error;  // nullptr: it signs
  } cases[] = {
      {"as made", [](std::string&) {}, nullptr},
      {"zero checksum", [](std::string& r) { r.replace(kChk, 32, 32, '\0'); }, nullptr},
      {"zero checksum and zero salt and limits",
       [](std::string& r) {
         r.replace(kChk, 32, 32, '\0');
         r.replace(6, 48, 48, '\0');
       },
       nullptr},
      {"checksum set and wrong", [](std::string& r) { r[kChk + 31] ^= 1; },
       "signing key: damaged (its checksum does not match)"},
      {"zero checksum, public key changed",
       [](std::string& r) {
         r.replace(kChk, 32, 32, '\0');
         r[kPub + 5] ^= 1;
       },
       "signing key: damaged (its public key is not its secret key's)"},
      {"zero checksum, seed changed",
       [](std::string& r) {
         r.replace(kChk, 32, 32, '\0');
         r[kSeed] ^= 1;
       },
       "signing key: damaged (its public key is not its secret key's)"},
      {"encrypted", [](std::string& r) { r.replace(2, 2, "Sc"); },
       "signing key: encrypted with a password; make one with minisign -G -W, or sign with "
       "minisign -Sm catalog.json and publish its .minisig"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string secret = EditSecret(key.Secret(), c.edit);
    auto sig = SignData(secret, "bytes", TrustedComment(7, kCatalogDocument));
    auto line = PublicKeyLine(secret);
    if (c.error) {
      ASSERT_FALSE(sig);
      EXPECT_EQ(sig.error().text(), c.error);
      EXPECT_FALSE(line);
      continue;
    }
    ASSERT_TRUE(sig) << sig.error().text();
    ASSERT_TRUE(line) << line.error().text();
    EXPECT_EQ(*line, key.Line());
    auto v = VerifySignature(std::vector<std::string>{key.Line()}, "bytes", *sig, kCatalogDocument);
    EXPECT_TRUE(v) << v.error().text();
  }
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
