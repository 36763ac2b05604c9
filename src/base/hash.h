// SHA-256 as lower-case hexadecimal text.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace pn {

std::string Sha256Hex(std::string_view data);

// SHA-256 of data that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const void* data, size_t n);
  // Starts again, as if new.
  void Reset();
  // The digest as lower-case hexadecimal; ends the computation.
  std::string Hex();

 private:
  ::evp_md_ctx_st* md_;
};
// SHA-256 of a file's bytes, read in chunks.
Result<std::string> Sha256File(const std::string& path);

std::string HexBytes(const unsigned char* p, size_t n);

}  // namespace pn
