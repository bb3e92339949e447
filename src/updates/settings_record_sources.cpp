/*
 * Builds the record sources in this order: the trimmed install source unless it is blank, then the
 * endpoints' npm registries, then the API base if it is set, and the backup root when
 * backup_root_for gives one.
 */
#include "updates/settings_record_sources.h"

#include <string_view>
#include <utility>

#include "folder_tools/backups.h"
#include "text/unicode_text.h"

namespace zyq::updates {

npm_profile::RecordSources record_sources(const AppConfig& settings, const net::Endpoints& endpoints) {
  npm_profile::RecordSources sources;
  if (const std::string_view source = text::trim_white_space(settings.install_registry); !source.empty()) {
    sources.registries.emplace_back(source);
  }
  sources.registries.insert(sources.registries.end(), endpoints.npm_registries.begin(), endpoints.npm_registries.end());
  if (!endpoints.api_base.empty()) sources.registries.push_back(endpoints.api_base);
  if (auto root = folder_tools::backup_root_for(settings)) sources.backup_roots.push_back(std::move(*root));
  return sources;
}

}  // namespace zyq::updates
