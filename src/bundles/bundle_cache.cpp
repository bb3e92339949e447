/*
 * Reads and writes the on-disk bundle list through the catalog cache helpers. usable_bundles is
 * the one content test for both directions: a file that fails it reads as no cache, and bytes that
 * fail it are not written. read_bundles_cache keeps the file's trust mark, and the other readers
 * either drop it or turn it into a bundle's signature.
 */
#include "bundles/bundle_cache.h"

#include <utility>

#include "catalog/catalog_cache.h"
#include "model/bundle_records.h"
#include "platform/environment.h"
#include "platform/whole_file.h"
#include "text/utf8.h"

namespace zyq::bundles {

std::optional<std::filesystem::path> bundles_cache_path() {
  // The environment path comes first. When no path results at all, every reader here returns none
  // and saving does nothing.
  if (auto path = platform::path_from_environment("ZYQ_BUNDLES_CACHE")) return path;
  return catalog::program_data_file("bundles.json");
}

namespace {

// An empty array is refused like unreadable text, so a cache listing no bundles never stands in
// for the index.
std::optional<std::vector<BundleDef>> usable_bundles(std::string bytes) {
  auto text = zyq::text::utf8_file_text(std::move(bytes));
  if (!text) return std::nullopt;
  auto bundles = read_bundle_def_list(*text);
  if (!bundles || bundles->empty()) return std::nullopt;
  return std::move(*bundles);
}

}  // namespace

BundleSignature signature_of(catalog::CacheTrust trust) {
  return trust == catalog::CacheTrust::verified ? BundleSignature::Verified : BundleSignature::Unsigned;
}

std::optional<CachedBundles> read_bundles_cache() {
  return catalog::read_cache_value(bundles_cache_path(), platform::kWholeFileLimit, usable_bundles);
}

std::optional<std::vector<BundleDef>> load_bundles_cache() {
  return catalog::value_if_trusted(read_bundles_cache(), catalog::TrustNeeded::any);
}

void save_bundles_cache(const std::vector<BundleDef>& bundles, catalog::CacheTrust trust) {
  const std::optional<std::filesystem::path> path = bundles_cache_path();
  if (!path) return;
  catalog::write_cache_file(*path, bundle_list_to_json(bundles), trust, platform::kWholeFileLimit,
                            [](std::string_view bytes) { return usable_bundles(std::string(bytes)).has_value(); });
}

std::optional<FetchedBundle> find_cached_bundle(std::string_view id) {
  std::optional<CachedBundles> cached = read_bundles_cache();
  if (!cached) return std::nullopt;
  for (BundleDef& bundle : cached->value) {
    // The list is this call's own copy, so the match is moved out, and the first bundle with the
    // id wins.
    if (bundle.id == id) return FetchedBundle{std::move(bundle), signature_of(cached->trust)};
  }
  return std::nullopt;
}

}  // namespace zyq::bundles

namespace zyq::bundles {

std::optional<FetchedBundle> cached_bundle_after(const UpdaterError& failure, std::string_view id) {
  std::optional<FetchedBundle> cached = find_cached_bundle(id);
  // After a signature refusal, an unverified cache gives none. A verified cache is still returned,
  // and so is any cache after another kind of failure.
  if (cached && cached->signature != BundleSignature::Verified && is_signature_refusal(failure)) return std::nullopt;
  return cached;
}

}  // namespace zyq::bundles
