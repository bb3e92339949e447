// Where the program's own releases come from and which key signs them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalog/signature.h"

namespace zyq::self_update {

// The manifest and the built-in release address, under the maker's web API.
inline constexpr std::string_view kManifestPath = "/api/updater/latest";
inline constexpr std::string_view kReleasePath = "/zyq-plugin-updater.exe";

struct UpdateSource {
  // The maker's web API without a trailing "/". Left empty, every address
  // built from it is refused by the HTTP client: nothing falls back to a real
  // host.
  std::string api_base;
  catalog::SignatureVerifier verifier;
};

// The manifest on the maker's web API.
std::string manifest_url(const UpdateSource& source);

// The background check's manifest: under `proxy_base_url` as stored, with its
// trailing "/" removed, unless that is blank or nothing but "/"; then the
// maker's own.
std::string background_manifest_url(const UpdateSource& source, std::string_view proxy_base_url);

// The manifest's `release_url` exactly as given (even an empty one), else the
// built-in address on the maker's web API, never the proxy.
std::string release_url(const UpdateSource& source, const std::optional<std::string>& manifest_release_url);

}  // namespace zyq::self_update
