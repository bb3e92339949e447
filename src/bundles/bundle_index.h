// The maker's bundle index, read page by page, with the disk cache as its
// fallback.
#pragma once

#include <vector>

#include "bundles/bundle_detail.h"
#include "catalog/signature.h"
#include "model/updater_error.h"
#include "net/endpoints.h"
#include "net/http_client.h"

namespace zyq::bundles {

// Pages of 200, at most ten of them.
inline constexpr int kMaxIndexPages = 10;

struct BundleIndex {
  // Every page's bundles in order, duplicates kept.
  std::vector<BundleDef> bundles;
  // Verified when every page carried a valid signature.
  BundleSignature signature = BundleSignature::Unsigned;
};

// Requests pages 1, 2, ... until a page brings no bundle, the bundles so far
// reach that page's `total` (none or 0: one page only) or page ten is read. Fails on the first page that gets no
// answer, answers outside 2xx or does not read, and when a page's signature
// fails or signed and unsigned pages come in one index.
Result<BundleIndex> fetch_bundle_index(const net::HttpClient& client, const net::Endpoints& endpoints,
                                       const catalog::SignatureVerifier& verifier = {});

// Verified while the cache holds a verified index, which an unverified one
// never replaces.
IndexSigning cached_index_signing();

// The reply of `list_bundles`: the fetched index, which is kept in the cache
// marked verified or not; after a failed fetch (which is logged) or an empty
// one, the cached list, marked as the cache is, or nothing. An index refused
// for its signature falls back to a verified cache only.
std::vector<FetchedBundle> list_bundles(const net::HttpClient& client, const net::Endpoints& endpoints,
                                        const catalog::SignatureVerifier& verifier = {});

}  // namespace zyq::bundles
