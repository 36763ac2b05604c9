// Signature files as a store sends them: whatever the text, reading it and its signed time ends
// in a value, and a signature made by no key of the list never verifies.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "store/signing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A key of each form; neither signed anything the fuzzer can have seen.
  static const std::vector<std::string> keys = [] {
    auto secret = pn::NewSecretKey();
    if (!secret) std::abort();
    return std::vector<std::string>{*pn::PublicKeyLine(*secret),
                                    "ed25519:11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="};
  }();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)pn::SignedTimestamp(text);
  if (pn::VerifySignature(keys, "catalog bytes", text, pn::kCatalogDocument)) std::abort();
  return 0;
}
