// The store's catalog fetched as the application's first ask does: with nothing kept.
#pragma once

#include "store/net.h"

namespace pn::testing {

inline Result<Catalog> FetchCatalog(const Net& n, const Context& ctx) {
  auto f = n.CatalogIfChanged(ctx, Validators{});
  if (!f) return Fail(f.error());
  return std::move(f->catalog);
}

}  // namespace pn::testing
