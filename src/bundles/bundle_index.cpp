#include "bundles/bundle_index.h"

#include <chrono>
#include <string>
#include <string_view>

#include "bundles/bundle_cache.h"
#include "bundles/bundle_request.h"
#include "diagnostics/log.h"
#include "model/bundle_records.h"
#include "net/http_response.h"
#include "net/http_status.h"

namespace zyq::bundles {
namespace {

constexpr std::chrono::seconds kPageTimeout{20};
constexpr std::string_view kRefusedIndex = "官网组合包索引签名校验失败，已拒绝第 ";

bool is_refused_index(const UpdaterError& failure) {
  return failure.kind == UpdaterError::Kind::Other && failure.payload.starts_with(kRefusedIndex);
}

std::vector<FetchedBundle> signed_as(std::vector<BundleDef> bundles, BundleSignature signature) {
  std::vector<FetchedBundle> listed;
  listed.reserve(bundles.size());
  for (BundleDef& bundle : bundles) listed.push_back({std::move(bundle), signature});
  return listed;
}

// What the listing replies when the index gives nothing: the cache, each
// bundle marked unsigned unless the cache is verified. After an index
// refused for its signature only a verified cache will do: an unverified one
// could hold the same tampering.
std::vector<FetchedBundle> cached_listing(catalog::TrustNeeded needed) {
  std::optional<CachedBundles> cached = read_bundles_cache();
  if (!cached) return {};
  if (needed == catalog::TrustNeeded::verified && cached->trust != catalog::CacheTrust::verified) return {};
  return signed_as(std::move(cached->value), signature_of(cached->trust));
}

}  // namespace

Result<BundleIndex> fetch_bundle_index(const net::HttpClient& client, const net::Endpoints& endpoints,
                                       const catalog::SignatureVerifier& verifier) {
  BundleIndex index;
  catalog::PagesSigning signing = catalog::PagesSigning::NoPageYet;
  for (int page = 1; page <= kMaxIndexPages; ++page) {
    auto reply = fetch_with_limit(
        client, endpoints.api_base + "/api/bundles?page_size=200&page=" + std::to_string(page), kPageTimeout);
    if (!reply) return std::unexpected(UpdaterError::network(reply.error().error.message));
    if (!net::is_success(reply->status)) {
      return std::unexpected(UpdaterError::other("官网组合包索引 HTTP " + net::status_text(reply->status)));
    }
    // A page that may have been tampered with is not even read.
    if (!catalog::fold_page_verdict(signing, catalog::response_signature_verdict(*reply, verifier))) {
      return std::unexpected(UpdaterError::other(std::string(kRefusedIndex) + std::to_string(page) + " 页"));
    }
    auto parsed = parse_bundles_index(reply->body);
    if (!parsed) return std::unexpected(UpdaterError::network(parsed.error()));

    const bool empty_page = parsed->bundles.empty();
    for (BundleDef& bundle : parsed->bundles) index.bundles.push_back(std::move(bundle));
    if (empty_page || index.bundles.size() >= parsed->total) break;
  }
  if (signing == catalog::PagesSigning::Signed) index.signature = BundleSignature::Verified;
  return index;
}

IndexSigning cached_index_signing() {
  const std::optional<CachedBundles> cached = read_bundles_cache();
  return cached && cached->trust == catalog::CacheTrust::verified ? IndexSigning::Verified : IndexSigning::NotSeen;
}

std::vector<FetchedBundle> list_bundles(const net::HttpClient& client, const net::Endpoints& endpoints,
                                        const catalog::SignatureVerifier& verifier) {
  Result<BundleIndex> index = fetch_bundle_index(client, endpoints, verifier);
  if (!index) {
    diagnostics::log_line(diagnostics::kBundleLogTarget, diagnostics::LogLevel::Warn,
        "[bundle] 官网组合包索引拉取失败，降级磁盘缓存: " + format_updater_error(index.error()));
    return cached_listing(is_refused_index(index.error()) ? catalog::TrustNeeded::verified : catalog::TrustNeeded::any);
  }
  if (index->bundles.empty()) return cached_listing(catalog::TrustNeeded::any);
  // An unsigned index is kept too, marked, for when no answer comes; it never
  // replaces a verified cache, which alone vouches that the maker signs.
  const bool verified = index->signature == BundleSignature::Verified;
  save_bundles_cache(index->bundles, verified ? catalog::CacheTrust::verified : catalog::CacheTrust::unverified);
  return signed_as(std::move(index->bundles), index->signature);
}

}  // namespace zyq::bundles
