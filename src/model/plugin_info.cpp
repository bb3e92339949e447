/*
 * Writes installed-plugin records as compact JSON; the record declares no key for install_folder,
 * so it never appears.
 */
#include "model/plugin_info.h"

#include "json/json.h"

namespace zyq {

std::string plugin_info_to_json(const PluginInfo& plugin) { return json::write_compact(plugin); }

std::string plugin_list_to_json(const std::vector<PluginInfo>& plugins) { return json::write_compact(plugins); }

}  // namespace zyq
