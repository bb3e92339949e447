// Where the loaded catalog came from and whether its signature verified; the
// reply of `get_catalog_trust` and the payload of `catalog_status`.
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "json/record.h"

namespace zyq {

struct CatalogTrust {
  // True or false once a signature was checked; no value when none was.
  std::optional<bool> sig_valid;
  std::string source;

  bool operator==(const CatalogTrust&) const = default;
};

// The compact object: `sig_valid` (true, false or null), then `source`.
std::string catalog_trust_to_json(const CatalogTrust& trust);

}  // namespace zyq

template <>
struct zyq::json::Record<zyq::CatalogTrust> {
  using S = zyq::CatalogTrust;
  static constexpr auto fields = std::make_tuple(optional("sig_valid", &S::sig_valid), required("source", &S::source));
};
