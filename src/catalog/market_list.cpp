/*
 * Turns catalog entries into market plugins, one per entry in the same order, copying fields one
 * to one.
 */
#include "catalog/market_list.h"

namespace zyq::catalog {

MarketPlugin market_plugin_from_entry(const CatalogEntry& entry) {
  MarketPlugin plugin;
  plugin.name = entry.name;
  plugin.category = entry.category;
  plugin.stars = entry.stars;
  plugin.downloads = entry.downloads;
  // Without a description, both description texts keep their MarketPlugin defaults.
  if (entry.description) {
    plugin.desc_zh = entry.description->zh;
    plugin.desc_en = entry.description->en;
  }
  plugin.npm = entry.npm;
  plugin.url = entry.url;
  return plugin;
}

std::vector<MarketPlugin> market_list(const std::vector<CatalogEntry>& entries) {
  std::vector<MarketPlugin> list;
  list.reserve(entries.size());
  for (const CatalogEntry& entry : entries) list.push_back(market_plugin_from_entry(entry));
  return list;
}

}  // namespace zyq::catalog
