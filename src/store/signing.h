// Catalogs signed by their publisher: Ed25519 keys and detached signatures, each as text. A
// public key is one line ("ed25519:" and the key's 32 bytes in base64) to paste into a handheld's
// settings; a signature file is the 64 signature bytes in base64 on one line.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pn {

// In the chain of every failed verification: no signature, a malformed one, or one that no
// trusted key made over these bytes.
extern const Error ErrNotSigned;

// Where a catalog's signature is: at the catalog's path with this added.
inline constexpr const char* kSignatureSuffix = ".sig";
// The most a signature file may hold.
inline constexpr int64_t kSignatureLimit = 1024;

// A new private key as PEM (PKCS#8).
Result<std::string> NewPrivateKey();
// The public key of a private key in PEM, as its line of text.
Result<std::string> PublicKeyText(std::string_view privatePem);
// Whether text is a public key line.
bool WellFormedPublicKey(std::string_view text);
// The signature file's text for data.
Result<std::string> SignData(std::string_view privatePem, std::string_view data);
// No error when one of keys made signature over data; otherwise an error in ErrNotSigned's chain
// that says why.
Error VerifySignature(std::span<const std::string> keys, std::string_view data,
                      std::string_view signature);

}  // namespace pn
