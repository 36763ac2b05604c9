/*
 * Computes SHA-256 through OpenSSL, in one call for bytes in memory or step by step in a digest
 * context that Sha256 owns from constructor to destructor. Both ways end in HexBytes, which turns
 * the raw digest into text. Sha256File feeds the context chunk by chunk, so memory use does not
 * grow with the file.
 */
#include "base/hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace pn {

std::string HexBytes(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    // High nibble first: the byte 0x3a gives '3' and then 'a'.
    s[2 * i] = kDigits[p[i] >> 4];
    s[2 * i + 1] = kDigits[p[i] & 15];
  }
  return s;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return HexBytes(d, sizeof d);
}

Sha256::Sha256() : md_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(md_, EVP_sha256(), nullptr);
}

void Sha256::Reset() {
  EVP_DigestInit_ex(md_, EVP_sha256(), nullptr);
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(md_);
}

void Sha256::Update(const void* data, size_t n) {
  EVP_DigestUpdate(md_, data, n);
}

std::string Sha256::Hex() {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // Once finalized, the context takes no more data until Reset initializes it again.
  EVP_DigestFinal_ex(md_, sum, &n);
  return HexBytes(sum, n);
}

Result<std::string> Sha256File(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error::Sys("open", path, errno));
  Sha256 md;
  std::vector<char> buf(65536);
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the read's value is saved first.
      int e = errno;
      close(fd);
      return Fail(Error::Sys("read", path, e));
    }
    if (n == 0) break;
    md.Update(buf.data(), static_cast<size_t>(n));
  }
  close(fd);
  return md.Hex();
}

}  // namespace pn
