#include "bundles/bundle_detail.h"

namespace zyq::bundles {

Result<std::optional<FetchedBundle>> fetch_bundle_detail(const net::HttpClient&, const catalog::Endpoints&,
                                                         std::string_view, const catalog::SignatureVerifier&) {
  return std::unexpected(UpdaterError::other("not yet"));
}

}  // namespace zyq::bundles
