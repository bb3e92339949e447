#include "bundles/bundle_index.h"

namespace zyq::bundles {

Result<BundleIndex> fetch_bundle_index(const net::HttpClient&, const catalog::Endpoints&,
                                       const catalog::SignatureVerifier&) {
  return std::unexpected(UpdaterError::other("not yet"));
}

std::vector<FetchedBundle> list_bundles(const net::HttpClient&, const catalog::Endpoints&,
                                        const catalog::SignatureVerifier&) {
  return {};
}

}  // namespace zyq::bundles
