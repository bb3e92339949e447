// The start's settling of a profile's undo copies, as tests check it: the
// folders kept aside, or the first copy that stays.
#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include "model/updater_error.h"
#include "settling/npm_undo_copy.h"
#include "settling/settle_undo_copies.h"

namespace zyq::settling {

inline Result<std::vector<std::filesystem::path>> settle_npm_undo_copies(const std::filesystem::path& profile,
                                                                         const KeptRuns& kept = {}) {
  Settled settled = settle_profile_undo_copies(profile, kept);
  if (settled.stays) return std::unexpected(std::move(*settled.stays));
  std::vector<std::filesystem::path> aside;
  for (const KeptUndoCopy& kept_aside : settled.kept_aside) aside.emplace_back(kept_aside.copy);
  return aside;
}

}  // namespace zyq::settling
