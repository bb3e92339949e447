// The catalog's own records: one plugin of the catalog and its bilingual
// description, as the catalog sources and the disk cache carry them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace zyq {

struct CatalogDescription {
  std::optional<std::string> en;
  std::optional<std::string> zh;

  bool operator==(const CatalogDescription&) const = default;
};

struct CatalogEntry {
  // Entries from the maker's web API carry the item's id here.
  std::string name;
  std::optional<std::string> url;
  std::optional<std::string> npm;
  std::optional<CatalogDescription> description;
  std::optional<std::string> category;
  std::optional<std::uint64_t> stars;
  std::optional<std::uint64_t> downloads;

  bool operator==(const CatalogEntry&) const = default;
};

}  // namespace zyq

template <>
struct zyq::json::Record<zyq::CatalogDescription> {
  using S = zyq::CatalogDescription;
  static constexpr std::string_view name = "CatalogDescription";
  static constexpr auto fields = std::make_tuple(optional("en", &S::en), optional("zh", &S::zh));
};

template <>
struct zyq::json::Record<zyq::CatalogEntry> {
  using S = zyq::CatalogEntry;
  static constexpr std::string_view name = "CatalogEntry";
  static constexpr auto fields = std::make_tuple(
      required("name", &S::name), optional("url", &S::url), optional("npm", &S::npm),
      optional("description", &S::description), optional("category", &S::category), optional("stars", &S::stars),
      optional("downloads", &S::downloads));
};
