/*
 * Gathers the registry addresses and backup roots that npm's records of a plugin may name.
 * record_sources takes them from the settings and the endpoints, and profile_registry_origins
 * turns those addresses into distinct origins, then adds the registries named in the profile's
 * .npmrc and the home folder's .npmrc, and finally the public registry. Earlier sources keep their
 * place at the front.
 */
#include "updates/record_sources.h"

#include <algorithm>

#include "npm/npm_config_text.h"
#include "platform/known_folders.h"
#include "platform/whole_file.h"
#include "text/unicode_text.h"
#include "updates/backups.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

// A configuration file is small; a larger one is not read.
constexpr std::uint64_t kConfigLimit = 1024 * 1024;

// An address that registry_origin rejects adds nothing, and an origin that is already listed is
// not added again, so each origin keeps the place where it was first seen.
void add_origin(RegistryOrigins& origins, std::string_view address) {
  auto origin = registry_origin(address);
  if (origin && std::ranges::find(origins, *origin) == origins.end()) origins.push_back(std::move(*origin));
}

// A missing file, an unreadable file or one over kConfigLimit adds nothing.
void add_configured(RegistryOrigins& origins, const fs::path& config) {
  const auto text = platform::read_whole_file(config, kConfigLimit);
  if (!text) return;
  for (const std::string& registry : npm::npm_config_registries(*text)) add_origin(origins, registry);
}

}  // namespace

RecordSources record_sources(const AppConfig& settings, const net::Endpoints& endpoints) {
  RecordSources sources;
  // An install source that is blank or only white space adds no entry; any other is stored
  // trimmed.
  if (const std::string_view source = text::trim_white_space(settings.install_registry); !source.empty()) {
    sources.registries.emplace_back(source);
  }
  sources.registries.insert(sources.registries.end(), endpoints.npm_registries.begin(), endpoints.npm_registries.end());
  if (!endpoints.api_base.empty()) sources.registries.push_back(endpoints.api_base);
  if (auto root = backup_root_for(settings)) sources.backup_roots.push_back(std::move(*root));
  return sources;
}

RegistryOrigins profile_registry_origins(const fs::path& profile, const RecordSources& sources) {
  RegistryOrigins origins;
  for (const std::string& address : sources.registries) add_origin(origins, address);
  add_configured(origins, profile / ".npmrc");
  if (const auto home = platform::home_dir()) add_configured(origins, *home / ".npmrc");
  add_origin(origins, net::public_npm_registry());
  return origins;
}

}  // namespace zyq::updates
