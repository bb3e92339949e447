// One bundle's definition from the maker's web API.
#pragma once

#include <optional>
#include <string_view>

#include "catalog/signature.h"
#include "json/json.h"
#include "model/bundle_def.h"
#include "model/updater_error.h"
#include "net/endpoints.h"
#include "net/http_client.h"

namespace zyq::bundles {

// Whether the response that brought a bundle carried the maker's valid
// signature. A bundle whose signature failed never gets this far.
enum class BundleSignature { Verified, Unsigned };

// Whether the maker's bundle index has verified here before. Once it has,
// the maker signs its answers, and a detail that comes without a signature
// may have had it stripped on the way.
enum class IndexSigning { NotSeen, Verified };

struct FetchedBundle {
  BundleDef bundle;
  BundleSignature signature = BundleSignature::Unsigned;
};

// None: the API answered 404. Network when no answer came or its body does
// not read as one bundle; Other "官网组合包详情 HTTP {}" for another status
// outside 2xx, and Other when the body carries a signature that fails or,
// after the index verified, carries none.
Result<std::optional<FetchedBundle>> fetch_bundle_detail(const net::HttpClient& client,
                                                         const net::Endpoints& endpoints, std::string_view id,
                                                         IndexSigning index,
                                                         const catalog::SignatureVerifier& verifier = {});

// Whether `failure` is fetch_bundle_detail's refusal of a definition for its
// signature: a failed one, or a missing one after the index verified.
bool is_signature_refusal(const UpdaterError& failure);

}  // namespace zyq::bundles

// The page's form of a bundle: the record's own object, with "unsigned": true
// added only when the bundle came without a signature, so that a verified
// bundle reads exactly as the record.
template <>
struct zyq::json::Codec<zyq::bundles::FetchedBundle> {
  static void write(Writer& w, const zyq::bundles::FetchedBundle& v) {
    w.open('{');
    bool first = true;
    record_detail::write_members(w, v.bundle, first, record_detail::Indices<zyq::BundleDef>{});
    if (v.signature == zyq::bundles::BundleSignature::Unsigned) {
      w.item(first);
      first = false;
      w.key("unsigned");
      w.boolean(true);
    }
    w.close('}', first);
  }
};
