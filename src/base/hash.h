// SHA-256 as lower-case hexadecimal text.
#pragma once

#include <string>
#include <string_view>

namespace pn {

std::string Sha256Hex(std::string_view data);
std::string HexBytes(const unsigned char* p, size_t n);

}  // namespace pn
