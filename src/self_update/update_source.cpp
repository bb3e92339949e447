#include "self_update/update_source.h"

#include "text/unicode_text.h"

namespace zyq::self_update {

std::string manifest_url(const UpdateSource& source) { return source.api_base + std::string(kManifestPath); }

std::string background_manifest_url(const UpdateSource& source, std::string_view proxy_base_url) {
  // The trim only decides whether a proxy is set; blanks inside the stored
  // value stay in the address.
  if (text::trim_white_space(proxy_base_url).empty()) return manifest_url(source);
  while (!proxy_base_url.empty() && proxy_base_url.back() == '/') proxy_base_url.remove_suffix(1);
  if (proxy_base_url.empty()) return manifest_url(source);
  return std::string(proxy_base_url) + std::string(kManifestPath);
}

std::string release_url(const UpdateSource& source, const std::optional<std::string>& manifest_release_url) {
  if (manifest_release_url) return *manifest_release_url;
  return source.api_base + std::string(kReleasePath);
}

}  // namespace zyq::self_update
