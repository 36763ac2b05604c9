#include "store/signing.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sodium.h>

#include <memory>
#include <optional>

#include "base/text.h"

namespace pn {

const Error ErrNotSigned("not signed by this store's key");

namespace {

constexpr std::string_view kKeyPrefix = "ed25519:";
constexpr size_t kKeyBytes = 32, kSigBytes = 64;
static_assert(kKeyBytes == crypto_sign_ed25519_PUBLICKEYBYTES &&
              kSigBytes == crypto_sign_ed25519_BYTES);

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdFree>;

std::string Base64(const unsigned char* p, size_t n) {
  std::string out(4 * ((n + 2) / 3), '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

// Exactly want bytes from canonical base64, or nothing.
std::optional<std::string> Unbase64(std::string_view text, size_t want) {
  if (text.size() != 4 * ((want + 2) / 3)) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int len = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
  if (len < 0 || static_cast<size_t>(len) < want) return std::nullopt;
  // The decoder counts padding as zero bytes: they must be padding indeed.
  size_t pad = text.size() / 4 * 3 - want;
  if (text.substr(text.size() - pad) != std::string(pad, '=')) return std::nullopt;
  out.resize(want);
  if (Base64(reinterpret_cast<const unsigned char*>(out.data()), want) != text) return std::nullopt;
  return out;
}

Result<Pkey> ReadPrivate(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return Fail(Error("signing key: out of memory"));
  Pkey k(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  if (!k || EVP_PKEY_get_base_id(k.get()) != EVP_PKEY_ED25519) {
    return Fail(Error("signing key: not an Ed25519 private key in PEM"));
  }
  return k;
}

}  // namespace

Result<std::string> NewPrivateKey() {
  Pkey k(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!k) return Fail(Error("signing key: generation failed"));
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return Fail(Error("signing key: out of memory"));
  std::string out;
  if (PEM_write_bio_PrivateKey(bio, k.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* p = nullptr;
    long n = BIO_get_mem_data(bio, &p);
    out.assign(p, static_cast<size_t>(n));
  }
  BIO_free(bio);
  if (out.empty()) return Fail(Error("signing key: cannot write PEM"));
  return out;
}

Result<std::string> PublicKeyText(std::string_view privatePem) {
  auto k = ReadPrivate(privatePem);
  if (!k) return Fail(k.error());
  unsigned char raw[kKeyBytes];
  size_t n = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(k->get(), raw, &n) != 1 || n != kKeyBytes) {
    return Fail(Error("signing key: no public key"));
  }
  return std::string(kKeyPrefix) + Base64(raw, n);
}

bool WellFormedPublicKey(std::string_view text) {
  std::string t = TrimSpace(text);
  return t.starts_with(kKeyPrefix) &&
         Unbase64(std::string_view(t).substr(kKeyPrefix.size()), kKeyBytes).has_value();
}

Result<std::string> SignData(std::string_view privatePem, std::string_view data) {
  auto k = ReadPrivate(privatePem);
  if (!k) return Fail(k.error());
  MdCtx ctx(EVP_MD_CTX_new());
  unsigned char sig[kSigBytes];
  size_t n = sizeof sig;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k->get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1 ||
      n != kSigBytes) {
    return Fail(Error("sign: failed"));
  }
  return Base64(sig, n) + "\n";
}

Error VerifySignature(std::span<const std::string> keys, std::string_view data,
                      std::string_view signature) {
  if (TrimSpace(signature).empty()) return Error("there is no signature", ErrNotSigned);
  auto sig = Unbase64(TrimSpace(signature), kSigBytes);
  if (!sig) return Error("the signature is malformed", ErrNotSigned);
  bool anyKey = false;
  for (const std::string& text : keys) {
    std::string t = TrimSpace(text);
    if (!t.starts_with(kKeyPrefix)) continue;
    auto raw = Unbase64(std::string_view(t).substr(kKeyPrefix.size()), kKeyBytes);
    if (!raw) continue;
    anyKey = true;
    // libsodium rather than OpenSSL here: a handheld verifies at every start, and OpenSSL's
    // first Ed25519 use builds its whole algorithm table (4x the instructions). Verifying needs
    // nothing random, so sodium_init, which can wait for the kernel's entropy, is not called.
    if (crypto_sign_ed25519_verify_detached(
            reinterpret_cast<const unsigned char*>(sig->data()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(),
            reinterpret_cast<const unsigned char*>(raw->data())) == 0) {
      return Error();
    }
  }
  if (!anyKey) return Error("no well-formed key in store_keys", ErrNotSigned);
  return Error(ErrorKind::kSignatureMismatch, "the signature does not match any key in store_keys",
               ErrNotSigned);
}

}  // namespace pn
