/*
 * Gathers the registry origins that a profile's npm records may name. The program's own addresses
 * come first, then those in the profile's and the home folder's .npmrc, then npm's public
 * registry. Each origin is kept once, at the place it was first met.
 */
#include "npm_profile/record_sources.h"

#include <algorithm>

#include "net/endpoints.h"
#include "npm/npm_config_text.h"
#include "platform/known_folders.h"
#include "platform/whole_file.h"

namespace zyq::npm_profile {
namespace {

namespace fs = std::filesystem;

// A configuration file is small; a larger one is not read.
constexpr std::uint64_t kConfigLimit = 1024 * 1024;

// A configuration file that is missing, unreadable or over kConfigLimit adds nothing; otherwise
// each registry npm_config_registries finds in it adds its origin.
void add_configured(RegistryOrigins& origins, const fs::path& config) {
  const auto text = platform::read_whole_file(config, kConfigLimit);
  if (!text) return;
  for (const std::string& registry : npm::npm_config_registries(*text)) add_registry_origin(origins, registry);
}

}  // namespace

RegistryOrigins profile_registry_origins(const fs::path& profile, const RecordSources& sources) {
  RegistryOrigins origins;
  for (const std::string& address : sources.registries) add_registry_origin(origins, address);
  add_configured(origins, profile / ".npmrc");
  if (const auto home = platform::home_dir()) add_configured(origins, *home / ".npmrc");
  add_registry_origin(origins, net::public_npm_registry());
  return origins;
}

void add_registry_origin(RegistryOrigins& origins, std::string_view address) {
  auto origin = registry_origin(address);
  // An address with no origin is skipped, and a repeated origin keeps its earlier position.
  if (origin && std::ranges::find(origins, *origin) == origins.end()) origins.push_back(std::move(*origin));
}

}  // namespace zyq::npm_profile
