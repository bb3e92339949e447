// The catalog's unsigned sources, tried when the maker's web API fails: the
// catalog's npm package on each registry, the community list, the disk cache.
#pragma once

#include "net/bounded_fetch.h"
#include "catalog/catalog_setup.h"
#include "catalog/loaded_catalog.h"
#include "model/updater_error.h"
#include "net/http_client.h"

namespace zyq::catalog {

// The first source with a non-empty catalog wins; none is signed, so the
// result carries no verdict. A list that arrives but does not parse ends the
// chain with its error; when every source failed and there is no cache, the
// error names the last failure. Each request has the setup's request limit;
// the disk cache, verified or not, is read last.
Result<LoadedCatalog> load_catalog_fallbacks(const net::HttpClient& client, const CatalogSetup& setup);

// Whether an address taken from registry metadata may be fetched: https
// always; http only to a loopback host, and only when the endpoints allow it.
bool is_allowed_tarball_url(std::string_view url, net::LoopbackHttp loopback);

}  // namespace zyq::catalog
