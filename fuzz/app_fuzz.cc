// app.json as a store sends it: whatever the text, reading it ends in a value, a release it
// gives names only plain files of the app folder and a version that can name a folder, and
// written out again it reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/selfupdate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = pn::ParseAppIndex(text, "linux/arm");
  if (!r || !*r) return 0;
  const pn::AppRelease& rel = **r;
  if (!pn::PlainVersion(rel.version) || rel.files.empty()) std::abort();
  for (const pn::AppFile& f : rel.files) {
    if (!pn::UpdatableName(f.name) || f.size <= 0 || f.size > pn::kAppFileLimit) std::abort();
  }
  auto again = pn::ParseAppIndex(pn::AppIndexText({{"linux-arm", rel}}), "linux/arm");
  if (!again || !*again || (*again)->version != rel.version ||
      (*again)->changelog != rel.changelog || (*again)->size != rel.size ||
      (*again)->files.size() != rel.files.size()) {
    std::abort();
  }
  return 0;
}
