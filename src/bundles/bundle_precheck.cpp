#include "bundles/bundle_precheck.h"

namespace zyq::bundles {

Result<BundlePrecheckResult> preview_bundle(const net::HttpClient&, const catalog::Endpoints&,
                                            const catalog::SignatureVerifier&, const AppConfig&, std::string_view) {
  return std::unexpected(UpdaterError::other("not yet"));
}

}  // namespace zyq::bundles
