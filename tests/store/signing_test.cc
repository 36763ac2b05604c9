#include "store/signing.h"

#include <gtest/gtest.h>

#include <vector>

namespace pn {
namespace {

TEST(Signing, SignedBytesVerifyWithTheKeyAndNothingElse) {
  auto priv = NewPrivateKey();
  ASSERT_TRUE(priv) << priv.error().text();
  auto other = NewPrivateKey();
  ASSERT_TRUE(other);
  std::string pub = *PublicKeyText(*priv), otherPub = *PublicKeyText(*other);
  EXPECT_TRUE(WellFormedPublicKey(pub)) << pub;
  EXPECT_EQ(pub.find('\n'), std::string::npos);

  std::string data = R"({"store": "S", "games": []})";
  auto sig = SignData(*priv, data);
  ASSERT_TRUE(sig) << sig.error().text();
  std::string flipped = data;
  flipped[3] ^= 1;
  std::string badSig = *sig;
  badSig[5] = badSig[5] == 'A' ? 'B' : 'A';

  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::string data, sig;
    const char* fault;  // nullptr: verifies
  } cases[] = {
      {"the key", {pub}, data, *sig, nullptr},
      {"rolled over: the second key", {otherPub, "  " + pub + "\n"}, data, *sig, nullptr},
      {"another key", {otherPub}, data, *sig, "does not match"},
      {"one byte changed", {pub}, flipped, *sig, "does not match"},
      {"signature changed", {pub}, data, badSig, "does not match"},
      {"no signature", {pub}, data, " \n", "no signature"},
      {"cut signature", {pub}, data, sig->substr(0, 40), "malformed"},
      {"signature with more after it", {pub}, data, *sig + "AAAA", "malformed"},
      {"no usable key", {"ed25519:short", pub.substr(8)}, data, *sig, "no well-formed key"},
  };
  for (auto& c : cases) {
    Error e = VerifySignature(c.keys, c.data, c.sig);
    if (!c.fault) {
      EXPECT_FALSE(e) << c.name << ": " << e.text();
    } else {
      EXPECT_TRUE(e.Is(ErrNotSigned)) << c.name;
      EXPECT_NE(e.text().find(c.fault), std::string::npos) << c.name << ": " << e.text();
    }
  }
  for (const char* bad : {"", "ed25519:", "rsa:AAAA", "ed25519:!!!!", "ed25519:AAAA"}) {
    EXPECT_FALSE(WellFormedPublicKey(bad)) << bad;
  }
  EXPECT_FALSE(PublicKeyText("-----BEGIN PRIVATE KEY-----\nnope\n"));
}

}  // namespace
}  // namespace pn
