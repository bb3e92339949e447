#include "bundles/preset_suggestion.h"

namespace zyq::bundles {

Result<std::filesystem::path> write_preset_suggestion(const BundleDef&) {
  return std::unexpected(UpdaterError::other("not yet"));
}

}  // namespace zyq::bundles
