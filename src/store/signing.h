// Catalogs signed by their publisher, in minisign's formats: Ed25519 keys with an 8-byte key id,
// and detached signatures whose trusted comment (signed too) carries the time of signing.
//
// A public key is one line to paste into a handheld's settings: minisign's ("RW" and base64),
// or the older "ed25519:" and the key's 32 bytes in base64, which has no id. A signature file
// is minisign's four lines; the older one (the 64 signature bytes in base64, no time) is still
// read for stores that publish it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace pn {

// In the chain of every failed verification: no signature, a malformed one, or one that no
// trusted key made over these bytes.
extern const Error ErrNotSigned;

// Where a catalog's signature is: at the catalog's path with this added; the older format's at
// kLegacySignatureSuffix.
inline constexpr const char* kSignatureSuffix = ".minisig";
inline constexpr const char* kLegacySignatureSuffix = ".sig";
// The most a signature file may hold (minisign allows trusted comments of 8 KiB).
inline constexpr int64_t kSignatureLimit = 12 << 10;

// A new secret key as minisign's key file, not encrypted.
Result<std::string> NewSecretKey();
// The public key of a secret key file (minisign's, or an Ed25519 key in PEM from before) as
// its line of text, and as minisign's public key file.
Result<std::string> PublicKeyLine(std::string_view secretFile);
Result<std::string> PublicKeyFile(std::string_view secretFile);
// Whether text is one public key line.
bool WellFormedPublicKey(std::string_view text);
// The public key line in text: a line itself, or the last line of minisign's public key file.
std::optional<std::string> PublicKeyIn(std::string_view text);

// Whether secretFile is minisign's secret key encrypted with a password (minisign -G without -W).
bool EncryptedSecretKey(std::string_view secretFile);
// The key of an encrypted secretFile as a key file without a password (as NewSecretKey writes
// one); an error when password is not its.
Result<std::string> DecryptSecretKey(std::string_view secretFile, std::string_view password);

// minisign's signature file for data (prehashed), with this trusted comment.
Result<std::string> SignData(std::string_view secretFile, std::string_view data,
                             std::string_view trustedComment);
// The trusted comment minisign writes: "timestamp:<seconds>\tfile:<name>\thashed".
std::string TrustedComment(int64_t timestamp, std::string_view fileName);

// The documents a store signs, as the trusted comment's file: names them. A signature is taken
// only for the document it names: another document's, with its own valid signature, is no
// catalog. The older format names nothing, and was only ever made for catalogs.
inline constexpr const char* kCatalogDocument = "catalog.json";
inline constexpr const char* kAppIndexDocument = "app.json";

// The name a public key's signed times are recorded under: minisign's key id, or for a key of
// the older form, which has none, the key itself. "" for text that is no key.
std::string KeyName(std::string_view publicKey);
// The names of the well-formed keys among keys.
std::vector<std::string> KeyNames(std::span<const std::string> keys);

// What a signature that verified says: the time of signing from its trusted comment, when it
// has one (the older format has none), and the key that made it (KeyName).
struct Verified {
  std::optional<int64_t> timestamp;
  std::string key;
};

// Verified when one of keys made signature over data (and, for minisign's, over its trusted
// comment, which names document); otherwise an error in ErrNotSigned's chain that says why and
// names the key ids and keysName, the setting the keys come from.
Result<Verified> VerifySignature(std::span<const std::string> keys, std::string_view data,
                                 std::string_view signature, std::string_view document,
                                 std::string_view keysName = "store_keys");
// VerifySignature in two steps: the signature read and matched with keys first, then the bytes it
// signs, which minisign's prehashed form takes piece by piece: a large file is verified without
// being held in memory.
class SignatureCheck {
 public:
  static Result<SignatureCheck> Parse(std::span<const std::string> keys, std::string_view signature,
                                      std::string_view document,
                                      std::string_view keysName = "store_keys");
  SignatureCheck(SignatureCheck&&) noexcept;
  SignatureCheck& operator=(SignatureCheck&&) noexcept;
  ~SignatureCheck();
  // Whether the bytes may come in pieces (Update, then Finish); otherwise Whole.
  bool Piecewise() const;
  void Update(std::string_view piece);
  Result<Verified> Finish();
  Result<Verified> Whole(std::string_view data);

 private:
  struct State;
  explicit SignatureCheck(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};
// The signing time in a minisign signature, without verifying it.
std::optional<int64_t> SignedTimestamp(std::string_view signature);

}  // namespace pn
