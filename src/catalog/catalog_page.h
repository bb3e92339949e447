// Reading one page of the maker's catalog, never more than a page's worth.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/catalog_records.h"

namespace zyq::catalog {

// The page size the catalog's fixed address asks for.
inline constexpr std::size_t kCatalogPageSize = 200;

// The items of one page; a page that holds more than kCatalogPageSize of them
// fails to read at the first one too many, so a hostile page cannot make the
// reader hold more than a page.
struct CatalogPageItems {
  std::vector<WebsitePluginItem> items;
};

// One page: the catalog's size, when the page gives it, and its items.
struct CatalogPage {
  std::optional<std::uint64_t> total;
  CatalogPageItems plugins;
};

// Reads a page body as received; the failure is the reader's message with its
// position.
std::expected<CatalogPage, std::string> parse_catalog_page(std::string_view body);

}  // namespace zyq::catalog
