/*
 * Teaches the JSON reader the page types: a custom codec reads the plugins array under a size cap,
 * a record maps the page's total and plugins keys, and parse_catalog_page hands a body to that
 * reader.
 */
#include "catalog/catalog_page.h"

#include "json/json.h"

template <>
struct zyq::json::Codec<zyq::catalog::CatalogPageItems> {
  static bool read(Parser& p, zyq::catalog::CatalogPageItems& out, Flag flags) {
    const int c = p.peek_ws();
    if (c < 0) return p.fail_next(kEofValue);
    if (c != '[') return p.invalid_type(kExpectSequence);
    out.items.clear();
    return p.read_array([&] {
      // Checked before each element is added, so a 201st element fails the read while the first
      // 200 are kept.
      if (out.items.size() == zyq::catalog::kCatalogPageSize) {
        return p.fail_data("a page holds more than " + std::to_string(zyq::catalog::kCatalogPageSize) + " plugins");
      }
      return Codec<zyq::WebsitePluginItem>::read(p, out.items.emplace_back(), flags);
    });
  }
};

// The same keys and failure texts as the maker's page record.
template <>
struct zyq::json::Record<zyq::catalog::CatalogPage> {
  using S = zyq::catalog::CatalogPage;
  static constexpr std::string_view name = "WebsiteCatalogResponse";
  static constexpr auto fields =
      std::make_tuple(optional("total", &S::total, Flag::usize), with_default("plugins", &S::plugins));
};

namespace zyq::catalog {

std::expected<CatalogPage, std::string> parse_catalog_page(std::string_view body) {
  return json::read_bytes<CatalogPage>(body);
}

}  // namespace zyq::catalog
