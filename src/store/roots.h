// Trusted root certificates from a PEM bundle, decoded lazily: a bundle holds a hundred or more
// roots and decoding them all costs more than a whole start of the program, while a connection
// needs one. At first only each root's subject name is read, from the first bytes of the
// certificate; a root is decoded when a chain asks for its issuer by that name.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

struct x509_store_st;  // OpenSSL's X509_STORE

namespace pn {

// A new store (the caller owns one reference) over every certificate of the bundle; an error
// when it holds none. from names the bundle in messages.
Result<::x509_store_st*> LazyRootStore(std::string pem, const std::string& from);

// How many roots of a store made by LazyRootStore have been decoded so far.
size_t DecodedRoots(::x509_store_st* store);

}  // namespace pn
