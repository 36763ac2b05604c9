// Signing keys for tests: a new key in minisign's format, its public key in both forms, and
// signatures in minisign's format and in the older one.
#pragma once

#include <openssl/evp.h>
#include <sodium.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "store/signing.h"

namespace pn::testing {

class TestKey {
 public:
  TestKey() {
    // The secret key's bytes: the last line of the file, 62 bytes in (algorithms, salt, limits,
    // id), the 64 bytes libsodium signs with.
    std::string line = secret_.substr(secret_.rfind('\n', secret_.size() - 2) + 1);
    line.pop_back();
    std::string raw(line.size() / 4 * 3, '\0');
    EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                    reinterpret_cast<const unsigned char*>(line.data()),
                    static_cast<int>(line.size()));
    sk_ = raw.substr(62, 64);
  }
  const std::string& Secret() const { return secret_; }
  // minisign's public key line ("RW…").
  const std::string& Line() const { return line_; }
  // The older form of the same key, without an id.
  std::string Bare() const { return "ed25519:" + Base64(sk_.substr(32)); }
  std::string Minisig(std::string_view data, int64_t when = 1000,
                      std::string_view file = kCatalogDocument) const {
    return *SignData(secret_, data, TrustedComment(when, file));
  }
  std::string Legacy(std::string_view data) const {
    unsigned char sig[64];
    crypto_sign_ed25519_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                                 data.size(), reinterpret_cast<const unsigned char*>(sk_.data()));
    return Base64(std::string(reinterpret_cast<const char*>(sig), 64)) + "\n";
  }
  // minisign's public key line for the same key under another id (8 bytes, little-endian).
  std::string LineWithId(const std::string& id) const { return Base64("Ed" + id + sk_.substr(32)); }

 private:
  static std::string Base64(const std::string& b) {
    std::string out(4 * ((b.size() + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                    reinterpret_cast<const unsigned char*>(b.data()), static_cast<int>(b.size()));
    return out;
  }
  std::string secret_ = *NewSecretKey();
  std::string line_ = *PublicKeyLine(secret_);
  std::string sk_;
};

}  // namespace pn::testing
