// Reading the catalog out of the catalog package's npm tarball.
#pragma once

#include <string>
#include <string_view>

#include "model/updater_error.h"

namespace zyq::catalog {

// The text of the entry "package/plugins.json" (exactly that path) of a
// gzip-compressed tar archive held in memory. Nothing is written to disk.
Result<std::string> catalog_from_npm_package(std::string_view tarball);

}  // namespace zyq::catalog
