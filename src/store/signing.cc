#include "store/signing.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"

namespace pn {

const Error ErrNotSigned("not signed by this store's key");

namespace {

constexpr std::string_view kKeyPrefix = "ed25519:";
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// minisign's algorithm tags: Ed25519 over the data ("Ed", the legacy form) or over its BLAKE2b-512
// ("ED"); a secret key not encrypted; its checksum by BLAKE2b.
constexpr std::string_view kAlgLegacy = "Ed", kAlgHashed = "ED", kKdfNone{"\0\0", 2},
                           kKdfScrypt = "Sc", kChkBlake2 = "B2";
constexpr size_t kIdBytes = 8, kKeyBytes = 32, kSecretBytes = 64, kSigBytes = 64, kChkBytes = 32,
                 kSaltBytes = 32;
// 2 + 8 + 32 = 42 bytes, so the line is 56 base64 characters with no padding.
constexpr size_t kPublicStructBytes = 2 + kIdBytes + kKeyBytes;  // alg, id, key
// 2 + 8 + 64 = 74 bytes, so the line is 100 base64 characters ending in one '='.
constexpr size_t kSigStructBytes = 2 + kIdBytes + kSigBytes;     // alg, id, signature
// alg, kdf, checksum alg, salt, two limits, then id, secret key and checksum.
constexpr size_t kSecretStructBytes = 6 + kSaltBytes + 16 + kIdBytes + kSecretBytes + kChkBytes;
// These sizes serve both as offsets in the structs and as lengths of libsodium's buffers; a
// mismatch must stop the build rather than overrun a copy.
static_assert(kKeyBytes == crypto_sign_ed25519_PUBLICKEYBYTES &&
              kSigBytes == crypto_sign_ed25519_BYTES &&
              kSecretBytes == crypto_sign_ed25519_SECRETKEYBYTES);

using KeyId = std::array<unsigned char, kIdBytes>;

// id means something only when hasId is set. Without it the id stays zero and must not be compared
// with a signature's.
struct PublicKey {
  bool hasId = false;  // the older form has none
  KeyId id{};
  std::array<unsigned char, kKeyBytes> key{};
};

struct SecretKey {
  KeyId id{};
  std::array<unsigned char, kSecretBytes> key{};  // seed and public key, as libsodium has them
};

// The bytes of s as the C libraries want them. The pointer lives only as long as the storage
// behind s, and the length has to be passed separately.
const unsigned char* U(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Each started group of 3 bytes gives 4 characters: 64 bytes become 88. EVP_EncodeBlock also
// writes a NUL after them, which falls on the string's own terminator and is not part of the
// returned length.
std::string Base64(const unsigned char* p, size_t n) {
  std::string out(4 * ((n + 2) / 3), '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

// Exactly want bytes from canonical base64, or nothing.
std::optional<std::string> Unbase64(std::string_view text, size_t want) {
  // The length is checked first, so the decoder sees only whole groups of 4: 32 bytes must come as
  // exactly 44 characters.
  if (text.size() != 4 * ((want + 2) / 3)) return std::nullopt;
  // Room for the full groups, before padding is taken off: 44 characters decode to 33 bytes, one
  // more than the 32 wanted.
  std::string out(text.size() / 4 * 3, '\0');
  int len = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), U(text),
                            static_cast<int>(text.size()));
  if (len < 0 || static_cast<size_t>(len) < want) return std::nullopt;
  // The decoder counts padding as zero bytes: they must be padding indeed.
  size_t pad = text.size() / 4 * 3 - want;
  if (text.substr(text.size() - pad) != std::string(pad, '=')) return std::nullopt;
  out.resize(want);
  // Encoding again catches what the decoder lets through, such as surrounding blanks or set bits
  // that do not count: 32 bytes leave 2 unused bits in their last character. A given value thus
  // has a single accepted spelling.
  if (Base64(U(out), want) != text) return std::nullopt;
  return out;
}

// minisign prints a key id as the 64-bit little-endian number it is, in hexadecimal without
// leading zeros: the same id reads the same in both tools.
std::string IdText(const KeyId& id) {
  uint64_t n = 0;
  // Goes from the last byte to the first, since the last is the most significant: an id of 01 02
  // followed by six zero bytes gives 0x201, printed as "201".
  for (size_t i = id.size(); i-- > 0;) n = n << 8 | id[i];
  return fmt::format("{:X}", n);
}

// The lines of a signature or key file, without their ends.
std::vector<std::string_view> Lines(std::string_view text) {
  // The views point into text, which must outlive them. A final newline adds no empty line, but
  // blank lines in between are kept, so that Parse can count them: "a\r\n\nb\n" gives "a", "" and
  // "b".
  std::vector<std::string_view> out;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? nl : nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    at = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  return out;
}

// The prefix tells the two forms apart. Blanks around the line are ignored, but one inside it
// fails in Unbase64, as does a wrong length.
std::optional<PublicKey> ParsePublic(std::string_view text) {
  std::string t = TrimSpace(text);
  PublicKey k;
  if (t.starts_with(kKeyPrefix)) {
    auto raw = Unbase64(std::string_view(t).substr(kKeyPrefix.size()), kKeyBytes);
    if (!raw) return std::nullopt;
    std::memcpy(k.key.data(), raw->data(), kKeyBytes);
    return k;
  }
  auto raw = Unbase64(t, kPublicStructBytes);
  // A public key carries the "Ed" tag whichever form its signatures take. Those two bytes, 0x45
  // 0x64, are what makes the base64 begin with "RW".
  if (!raw || !raw->starts_with(kAlgLegacy)) return std::nullopt;
  k.hasId = true;
  std::memcpy(k.id.data(), raw->data() + 2, kIdBytes);
  std::memcpy(k.key.data(), raw->data() + 2 + kIdBytes, kKeyBytes);
  return k;
}

// Hashes tag, id and secret key in that order, 74 bytes in all. NewSecretKey stores the result and
// ReadSecret compares it, so a change here makes existing key files read as damaged. The output
// length is an input to BLAKE2b too: a longer hash cut to 32 bytes would not match.
std::array<unsigned char, kChkBytes> Checksum(const SecretKey& k) {
  std::array<unsigned char, kChkBytes> chk{};
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, chk.size());
  crypto_generichash_update(&st, U(kAlgLegacy), 2);
  crypto_generichash_update(&st, k.id.data(), k.id.size());
  crypto_generichash_update(&st, k.key.data(), k.key.size());
  crypto_generichash_final(&st, chk.data(), chk.size());
  return chk;
}

// Whether the public key in libsodium's secret key is the one its seed makes.
bool HalvesMatch(const SecretKey& k) {
  unsigned char seed[crypto_sign_ed25519_SEEDBYTES], pk[kKeyBytes], sk[kSecretBytes];
  crypto_sign_ed25519_sk_to_seed(seed, k.key.data());
  crypto_sign_ed25519_seed_keypair(pk, sk, seed);
  bool same = std::memcmp(pk, k.key.data() + kSecretBytes - kKeyBytes, kKeyBytes) == 0;
  sodium_memzero(seed, sizeof seed);
  sodium_memzero(sk, sizeof sk);
  return same;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// A key made by an earlier playnook-store: an Ed25519 private key in PEM. Its id is taken from
// its public key, so that it stays the same.
Result<SecretKey> ReadPem(std::string_view pem) {
  // The BIO reads the caller's bytes without copying them, so pem must stay alive until it is
  // freed. The parsed key is independent of it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return Fail(Error("signing key: out of memory"));
  std::unique_ptr<EVP_PKEY, PkeyFree> k(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  unsigned char seed[crypto_sign_ed25519_SEEDBYTES];
  size_t n = sizeof seed;
  // The order matters: the key must exist before its type is asked, and only an Ed25519 key yields
  // the 32-byte seed as its raw private key. n goes in as the buffer's size and comes back as the
  // length written.
  if (!k || EVP_PKEY_get_base_id(k.get()) != EVP_PKEY_ED25519 ||
      EVP_PKEY_get_raw_private_key(k.get(), seed, &n) != 1 || n != sizeof seed) {
    return Fail(Error("signing key: not an Ed25519 private key in PEM"));
  }
  SecretKey s;
  unsigned char pk[kKeyBytes];
  // Expands the seed into the 64-byte form libsodium signs with and yields the public key for the
  // id below.
  crypto_sign_ed25519_seed_keypair(pk, s.key.data(), seed);
  sodium_memzero(seed, sizeof seed);
  // The id is the first 8 bytes of this hash. Its length must stay as it is: another output length
  // changes every byte of BLAKE2b, and with them the id of existing keys.
  unsigned char h[crypto_generichash_BYTES];
  crypto_generichash(h, sizeof h, pk, sizeof pk, nullptr, 0);
  std::memcpy(s.id.data(), h, kIdBytes);
  return s;
}

// The bytes of minisign's secret key file.
Result<std::string> SecretBytes(std::string_view file) {
  std::string_view line;
  for (auto l : Lines(file)) {
    if (!TrimSpace(l).empty() && !l.starts_with(kUntrusted)) line = l;
  }
  auto raw = Unbase64(TrimSpace(line), kSecretStructBytes);
  if (!raw || !raw->starts_with(kAlgLegacy) || raw->substr(4, 2) != kChkBlake2) {
    return Fail(Error("signing key: not a minisign secret key"));
  }
  return std::move(*raw);
}

Result<SecretKey> ReadSecret(std::string_view file) {
  if (TrimSpace(file).starts_with("-----BEGIN")) return ReadPem(file);
  auto raw = SecretBytes(file);
  if (!raw) return Fail(raw.error());
  if (raw->substr(2, 2) == kKdfScrypt) {
    return Fail(
        Error("signing key: encrypted with a password; make one with minisign -G -W, or sign "
              "with minisign -Sm catalog.json and publish its .minisig"));
  }
  if (raw->substr(2, 2) != kKdfNone) return Fail(Error("signing key: unknown encryption"));
  SecretKey s;
  size_t at = 6 + kSaltBytes + 16;
  std::memcpy(s.id.data(), raw->data() + at, kIdBytes);
  std::memcpy(s.key.data(), raw->data() + at + kIdBytes, kSecretBytes);
  const char* stored = raw->data() + at + kIdBytes + kSecretBytes;
  // minisign -W leaves the checksum of a key it does not encrypt zero: such a key is checked by
  // its seed, which must give the public key beside it.
  bool unsummed = std::all_of(stored, stored + kChkBytes, [](char c) { return c == 0; });
  auto chk = Checksum(s);
  bool sound = unsummed ? HalvesMatch(s) : std::memcmp(chk.data(), stored, kChkBytes) == 0;
  sodium_memzero(raw->data(), raw->size());
  if (!sound) {
    return Fail(Error(unsummed ? "signing key: damaged (its public key is not its secret key's)"
                               : "signing key: damaged (its checksum does not match)"));
  }
  return s;
}

// Builds the 42 bytes that ParsePublic takes apart again: tag, id and public key, with the id kept
// so that signatures can be matched to the key.
std::string PublicLine(const SecretKey& s) {
  std::string raw(kAlgLegacy);
  raw.append(reinterpret_cast<const char*>(s.id.data()), kIdBytes);
  // The public key is the second half of libsodium's secret key.
  raw.append(reinterpret_cast<const char*>(s.key.data()) + kSecretBytes - kKeyBytes, kKeyBytes);
  return Base64(U(raw), raw.size());
}

// The value of the trusted comment's first field named name ("timestamp:", "file:").
std::optional<std::string_view> FieldOf(std::string_view trusted, std::string_view name) {
  for (size_t at = 0; at <= trusted.size();) {
    size_t tab = trusted.find('\t', at);
    std::string_view field = trusted.substr(at, tab == std::string_view::npos ? tab : tab - at);
    if (field.starts_with(name)) return field.substr(name.size());
    if (tab == std::string_view::npos) break;
    at = tab + 1;
  }
  return std::nullopt;
}

std::optional<int64_t> TimestampOf(std::string_view trusted) {
  auto digits = FieldOf(trusted, "timestamp:");
  if (!digits) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), v);
  if (ec != std::errc() || end != digits->data() + digits->size() || digits->empty() ||
      (*digits)[0] == '-' || (*digits)[0] == '+') {
    return std::nullopt;
  }
  return v;
}

std::string NameOf(const PublicKey& k) {
  return k.hasId ? IdText(k.id) : std::string(kKeyPrefix) + Base64(k.key.data(), k.key.size());
}

// sig must point at kSigBytes readable bytes, since no length is passed; callers hand over strings
// that Unbase64 has already sized.
bool Verifies(const unsigned char* sig, std::string_view msg, const PublicKey& k) {
  // libsodium rather than OpenSSL here: a handheld verifies at every start, and OpenSSL's first
  // Ed25519 use builds its whole algorithm table (4x the instructions). Verifying needs nothing
  // random, so sodium_init, which can wait for the kernel's entropy, is not called.
  return crypto_sign_ed25519_verify_detached(sig, U(msg), msg.size(), k.key.data()) == 0;
}

Error Malformed(std::string_view why) {
  return Error("the signature is malformed (" + std::string(why) + ")", ErrNotSigned);
}

}  // namespace

Result<std::string> NewSecretKey() {
  // sodium_init returns 1 when it has run before, so only a negative result is a failure.
  if (sodium_init() < 0) return Fail(Error("signing key: libsodium does not start"));
  SecretKey s;
  unsigned char pk[kKeyBytes];
  // The id is random and independent of the key, unlike the one ReadPem derives, so it has to be
  // stored in the file.
  randombytes_buf(s.id.data(), s.id.size());
  crypto_sign_ed25519_keypair(pk, s.key.data());
  std::string raw(kAlgLegacy);
  raw += kKdfNone;
  raw += kChkBlake2;
  // The salt is not used without encryption, but its 32 bytes must be there: the fields after it
  // are read at fixed offsets.
  std::string salt(kSaltBytes, '\0');
  randombytes_buf(salt.data(), salt.size());
  raw += salt;
  // The limits minisign writes; nothing derives a key from them while the key is not encrypted.
  for (uint64_t v : {uint64_t{33554432}, uint64_t{1073741824}}) {
    // Lowest byte first: 33554432 is 0x02000000 and is written as 00 00 00 02 00 00 00 00.
    for (int i = 0; i < 8; ++i) raw += static_cast<char>((v >> (8 * i)) & 0xff);
  }
  raw.append(reinterpret_cast<const char*>(s.id.data()), kIdBytes);
  raw.append(reinterpret_cast<const char*>(s.key.data()), kSecretBytes);
  auto chk = Checksum(s);
  raw.append(reinterpret_cast<const char*>(chk.data()), chk.size());
  std::string out = std::string(kUntrusted) + "minisign secret key " + IdText(s.id) + "\n" +
                    Base64(U(raw), raw.size()) + "\n";
  // sodium_memzero is used because a plain memset just before the buffers go out of use may be
  // optimised away. The returned text still holds the key.
  sodium_memzero(raw.data(), raw.size());
  sodium_memzero(s.key.data(), s.key.size());
  return out;
}

bool EncryptedSecretKey(std::string_view secretFile) {
  auto raw = SecretBytes(secretFile);
  return raw && raw->substr(2, 2) == kKdfScrypt;
}

Result<std::string> DecryptSecretKey(std::string_view secretFile, std::string_view password) {
  auto raw = SecretBytes(secretFile);
  if (!raw) return Fail(raw.error());
  if (raw->substr(2, 2) != kKdfScrypt) return Fail(Error("signing key: not encrypted"));
  auto limit = [&](size_t at) {
    uint64_t v = 0;
    for (size_t i = 8; i-- > 0;) v = v << 8 | static_cast<unsigned char>((*raw)[at + i]);
    return v;
  };
  const uint64_t ops = limit(6 + kSaltBytes), mem = limit(6 + kSaltBytes + 8);
  // minisign derives a stream over the id, the secret key and its checksum, which it XORs in.
  constexpr size_t kSealed = kIdBytes + kSecretBytes + kChkBytes;
  const size_t at = 6 + kSaltBytes + 16;
  unsigned char stream[kSealed];
  if (sodium_init() < 0) return Fail(Error("signing key: libsodium does not start"));
  if (mem > SIZE_MAX ||
      crypto_pwhash_scryptsalsa208sha256(stream, kSealed, password.data(), password.size(),
                                         U(*raw) + 6, ops, static_cast<size_t>(mem)) != 0) {
    return Fail(Error(fmt::format(
        "signing key: cannot derive its key from the password (that takes {} MiB)", mem >> 20)));
  }
  for (size_t i = 0; i < kSealed; ++i) (*raw)[at + i] ^= static_cast<char>(stream[i]);
  sodium_memzero(stream, sizeof stream);
  raw->replace(2, 2, kKdfNone);
  std::string out =
      std::string(kUntrusted) + "minisign secret key\n" + Base64(U(*raw), raw->size()) + "\n";
  sodium_memzero(raw->data(), raw->size());
  // A wrong password leaves bytes whose checksum does not match.
  auto k = ReadSecret(out);
  if (!k) {
    sodium_memzero(out.data(), out.size());
    return Fail(Error("signing key: wrong password"));
  }
  sodium_memzero(k->key.data(), k->key.size());
  return out;
}

Result<std::string> PublicKeyLine(std::string_view secretFile) {
  auto s = ReadSecret(secretFile);
  if (!s) return Fail(s.error());
  return PublicLine(*s);
}

Result<std::string> PublicKeyFile(std::string_view secretFile) {
  auto s = ReadSecret(secretFile);
  if (!s) return Fail(s.error());
  return std::string(kUntrusted) + "minisign public key " + IdText(s->id) + "\n" + PublicLine(*s) +
         "\n";
}

std::string KeyName(std::string_view publicKey) {
  auto k = ParsePublic(publicKey);
  return k ? NameOf(*k) : "";
}

std::vector<std::string> KeyNames(std::span<const std::string> keys) {
  std::vector<std::string> out;
  for (const std::string& k : keys) {
    if (std::string n = KeyName(k); !n.empty()) out.push_back(std::move(n));
  }
  return out;
}

bool WellFormedPublicKey(std::string_view text) {
  return ParsePublic(text).has_value();
}

// Takes the last line that is not blank and ignores what stands above it, so a single line and a
// two-line key file go the same way. The result is trimmed and ready to store as a setting.
std::optional<std::string> PublicKeyIn(std::string_view text) {
  std::string_view last;
  for (auto l : Lines(text)) {
    if (!TrimSpace(l).empty()) last = l;
  }
  if (!WellFormedPublicKey(last)) return std::nullopt;
  return TrimSpace(last);
}

std::string TrustedComment(int64_t timestamp, std::string_view fileName) {
  return fmt::format("timestamp:{}\tfile:{}\thashed", timestamp, fileName);
}

Result<std::string> SignData(std::string_view secretFile, std::string_view data,
                             std::string_view trustedComment) {
  // The file is read by line: a line break in the comment would add a fifth line, and Parse would
  // refuse the signature.
  if (trustedComment.find_first_of("\r\n") != std::string_view::npos) {
    return Fail(Error("sign: a trusted comment is one line"));
  }
  auto s = ReadSecret(secretFile);
  if (!s) return Fail(s.error());
  unsigned char hash[crypto_generichash_BYTES_MAX];
  // What gets signed is this 64-byte hash, not the data. Finish must arrive at the same bytes, so
  // the output length and the absence of a key have to agree with Parse and Finish.
  crypto_generichash(hash, sizeof hash, U(data), data.size(), nullptr, 0);
  std::string sigStruct(kAlgHashed);
  sigStruct.append(reinterpret_cast<const char*>(s->id.data()), kIdBytes);
  unsigned char sig[kSigBytes];
  crypto_sign_ed25519_detached(sig, nullptr, hash, sizeof hash, s->key.data());
  sigStruct.append(reinterpret_cast<const char*>(sig), kSigBytes);
  // The global signature covers the signature and the trusted comment together.
  std::string global(reinterpret_cast<const char*>(sig), kSigBytes);
  // Only the 64 signature bytes go in, without tag and id, and the comment without its "trusted
  // comment: " prefix. State::over rebuilds the same sequence, so both must change together.
  global += trustedComment;
  unsigned char gsig[kSigBytes];
  crypto_sign_ed25519_detached(gsig, nullptr, U(global), global.size(), s->key.data());
  // Wiped only here because both signatures need the key.
  sodium_memzero(s->key.data(), s->key.size());
  return std::string(kUntrusted) + "signature from playnook-store secret key\n" +
         Base64(U(sigStruct), sigStruct.size()) + "\n" + std::string(kTrusted) +
         std::string(trustedComment) + "\n" + Base64(gsig, kSigBytes) + "\n";
}

// The first trusted comment line decides, wherever it stands; the four-line layout is not checked.
// Until the signature has been verified, the value is only what the file claims.
std::optional<int64_t> SignedTimestamp(std::string_view signature) {
  for (auto l : Lines(signature)) {
    if (l.starts_with(kTrusted)) return TimestampOf(l.substr(kTrusted.size()));
  }
  return std::nullopt;
}

struct SignatureCheck::State {
  std::vector<PublicKey> keys;
  std::string keysName;  // the setting they come from, for the errors
  std::string document;  // the one the signature must name
  bool legacy = false;
  std::string legacySig;  // the older format's 64 bytes
  std::string alg;
  KeyId id{};
  std::string sigStruct, global, trusted;
  // Points into keys, which must not grow or change once this is filled. State stays at one heap
  // address, so moving a SignatureCheck leaves the pointers valid.
  std::vector<const PublicKey*> candidates;
  // Initialised only when alg is "ED"; with any other signature it must not be touched.
  crypto_generichash_state hash;

  // Verified when a candidate key signed msg and the trusted comment.
  Result<Verified> over(std::string_view msg) const {
    const auto* sig = U(sigStruct) + 2 + kIdBytes;
    for (const PublicKey* k : candidates) {
      if (!Verifies(sig, msg, *k)) continue;
      std::string signedComment(reinterpret_cast<const char*>(sig), kSigBytes);
      signedComment += trusted;
      if (!Verifies(U(global), signedComment, *k)) {
        return Fail(Error(ErrorKind::kSignatureMismatch,
                          fmt::format("the trusted comment is not signed by key {}", IdText(id)),
                          ErrNotSigned));
      }
      // Told only once the comment is the key's own: a forged one names nothing.
      auto file = FieldOf(trusted, "file:");
      if (!file) {
        return Fail(
            Error(fmt::format("the signature names no file; {} needs one that names it", document),
                  ErrNotSigned));
      }
      if (*file != document) {
        return Fail(
            Error(fmt::format("the signature is for {}, not {}", *file, document), ErrNotSigned));
      }
      return Verified{TimestampOf(trusted), NameOf(*k)};
    }
    return Fail(Error(ErrorKind::kSignatureMismatch,
                      fmt::format("the signature by key {} does not match the catalog", IdText(id)),
                      ErrNotSigned));
  }
};

SignatureCheck::SignatureCheck(std::unique_ptr<State> s) : s_(std::move(s)) {}
// The moves and the destructor are defined here, where State is complete, because unique_ptr needs
// that to delete it. A moved-from object has no State and may only be assigned to or destroyed.
SignatureCheck::SignatureCheck(SignatureCheck&&) noexcept = default;
SignatureCheck& SignatureCheck::operator=(SignatureCheck&&) noexcept = default;
SignatureCheck::~SignatureCheck() = default;

Result<SignatureCheck> SignatureCheck::Parse(std::span<const std::string> keys,
                                             std::string_view signature, std::string_view document,
                                             std::string_view keysName) {
  if (TrimSpace(signature).empty()) return Fail(Error("there is no signature", ErrNotSigned));
  auto s = std::make_unique<State>();
  for (const std::string& text : keys) {
    if (auto k = ParsePublic(text)) s->keys.push_back(*k);
  }
  s->keysName = keysName;
  s->document = document;
  if (s->keys.empty()) {
    return Fail(Error(fmt::format("no well-formed key in {}", keysName), ErrNotSigned));
  }
  if (!TrimSpace(signature).starts_with(kUntrusted)) {
    // The older format: the 64 signature bytes over the data, no id and no time.
    auto sig = Unbase64(TrimSpace(signature), kSigBytes);
    if (!sig) return Fail(Error("the signature is malformed", ErrNotSigned));
    if (document != kCatalogDocument) {
      return Fail(Error(
          fmt::format("the signature is in the older format, which names no file: not taken for {}",
                      document),
          ErrNotSigned));
    }
    s->legacy = true;
    s->legacySig = std::move(*sig);
    return SignatureCheck(std::move(s));
  }

  std::vector<std::string_view> lines = Lines(signature);
  while (!lines.empty() && TrimSpace(lines.back()).empty()) lines.pop_back();
  if (lines.size() != 4 || !lines[2].starts_with(kTrusted)) return Fail(Malformed("not 4 lines"));
  auto sigStruct = Unbase64(lines[1], kSigStructBytes);
  auto global = Unbase64(lines[3], kSigBytes);
  if (!sigStruct || !global) return Fail(Malformed("bad base64"));
  s->alg = sigStruct->substr(0, 2);
  if (s->alg != kAlgLegacy && s->alg != kAlgHashed) return Fail(Malformed("unknown algorithm"));
  std::memcpy(s->id.data(), sigStruct->data() + 2, kIdBytes);
  s->sigStruct = std::move(*sigStruct);
  s->global = std::move(*global);
  s->trusted = lines[2].substr(kTrusted.size());

  // Keys of the older form have no id: they are tried whatever the signature's id.
  std::vector<std::string> ids;
  for (const PublicKey& k : s->keys) {
    if (k.hasId) ids.push_back(IdText(k.id));
    if (!k.hasId || k.id == s->id) s->candidates.push_back(&k);
  }
  if (s->candidates.empty()) {
    std::string there;
    for (const auto& i : ids) there += (there.empty() ? "" : ", ") + i;
    return Fail(Error(
        fmt::format("signed by key {}, which is not in {} ({})", IdText(s->id), keysName, there),
        ErrNotSigned));
  }
  if (s->alg == kAlgHashed)
    crypto_generichash_init(&s->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  return SignatureCheck(std::move(s));
}

// The forms that sign the data itself need it in one buffer, because Verifies takes the whole
// message at once.
bool SignatureCheck::Piecewise() const {
  return !s_->legacy && s_->alg == kAlgHashed;
}

// Call it only when Piecewise() holds, as the hash is not set up otherwise. Where the data is cut
// makes no difference: "ab" then "c" hashes like "abc".
void SignatureCheck::Update(std::string_view piece) {
  crypto_generichash_update(&s_->hash, U(piece), piece.size());
}

// Ends the hash, so it may be called once and no Update may follow. The 64 hash bytes then stand
// in for the data as the signed message.
Result<Verified> SignatureCheck::Finish() {
  if (!Piecewise()) return Fail(Malformed("the data must be given whole"));
  std::string hashed(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash_final(&s_->hash, reinterpret_cast<unsigned char*>(hashed.data()),
                           hashed.size());
  return s_->over(hashed);
}

Result<Verified> SignatureCheck::Whole(std::string_view data) {
  if (s_->legacy) {
    for (const PublicKey& k : s_->keys) {
      if (Verifies(U(s_->legacySig), data, k)) return Verified{std::nullopt, NameOf(k)};
    }
    return Fail(Error(ErrorKind::kSignatureMismatch,
                      fmt::format("the signature does not match any key in {}", s_->keysName),
                      ErrNotSigned));
  }
  if (Piecewise()) {
    Update(data);
    return Finish();
  }
  return s_->over(data);  // minisign's legacy form: Ed25519 over the data itself
}

Result<Verified> VerifySignature(std::span<const std::string> keys, std::string_view data,
                                 std::string_view signature, std::string_view document,
                                 std::string_view keysName) {
  auto check = SignatureCheck::Parse(keys, signature, document, keysName);
  if (!check) return Fail(check.error());
  return check->Whole(data);
}

}  // namespace pn
