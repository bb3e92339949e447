/*
 * Fetches one bundle definition by its percent-encoded id, judges the response's signature before
 * the body is parsed, and turns each outcome into a result. is_signature_refusal recognises the
 * two refusals only by the text prefixes fetch_bundle_detail puts before the id, so both rely on
 * the same two constants.
 */
#include "bundles/bundle_detail.h"

#include <chrono>
#include <string>

#include "bundles/bundle_request.h"
#include "model/bundle_records.h"
#include "net/http_response.h"
#include "net/http_status.h"
#include "net/percent_encode.h"

namespace zyq::bundles {
namespace {

constexpr std::chrono::seconds kDetailTimeout{20};
constexpr std::string_view kFailedSignature = "官网组合包详情签名校验失败，已拒绝: ";
constexpr std::string_view kMissingSignature = "官网组合包详情缺少签名（官网索引已签名），已拒绝: ";

}  // namespace

Result<std::optional<FetchedBundle>> fetch_bundle_detail(const net::HttpClient& client,
                                                         const net::Endpoints& endpoints, std::string_view id,
                                                         IndexSigning index,
                                                         const catalog::SignatureVerifier& verifier) {
  auto reply =
      fetch_with_limit(client, endpoints.api_base + "/api/bundle?id=" + net::percent_encode(id), kDetailTimeout);
  if (!reply) return std::unexpected(UpdaterError::network(reply.error().error.message));
  // A 404 counts as an answer rather than a failure: success with no bundle.
  if (reply->status == 404) return std::optional<FetchedBundle>();
  if (!net::is_success(reply->status)) {
    return std::unexpected(UpdaterError::other("官网组合包详情 HTTP " + net::status_text(reply->status)));
  }
  // A definition that may have been tampered with is not even read.
  const std::optional<bool> verdict = catalog::response_signature_verdict(*reply, verifier);
  // The verdict is false when a signature is present and fails, none when there is no signature,
  // and true when it holds.
  if (verdict == false) {
    return std::unexpected(UpdaterError::other(std::string(kFailedSignature) + std::string(id)));
  }
  // Signed and unsigned answers of the maker's are not mixed, as for the
  // pages of one index.
  if (!verdict && index == IndexSigning::Verified) {
    // For example, an unsigned reply passes on as Unsigned when the index is NotSeen, but the same
    // reply is refused here when the index is Verified.
    return std::unexpected(UpdaterError::other(std::string(kMissingSignature) + std::string(id)));
  }
  auto bundle = parse_bundle_def(reply->body);
  if (!bundle) return std::unexpected(UpdaterError::network(bundle.error()));
  // Only none or true reach this line, so true gives Verified and none gives Unsigned.
  return FetchedBundle{std::move(*bundle), verdict ? BundleSignature::Verified : BundleSignature::Unsigned};
}

}  // namespace zyq::bundles

namespace zyq::bundles {

bool is_signature_refusal(const UpdaterError& failure) {
  // Failures of any other kind never count, even when their text starts with a refusal prefix.
  if (failure.kind != UpdaterError::Kind::Other) return false;
  return failure.payload.starts_with(kFailedSignature) || failure.payload.starts_with(kMissingSignature);
}

}  // namespace zyq::bundles
