// Undoing what a stopped install run changed, and the message that follows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundles/install_plan.h"

namespace zyq::bundles {

// Puts back every plugin folder the run changed: each entry npm was started
// for (the one whose install failed included) gets its backup back, or is
// removed when it had none; then the profile files come back from
// `profile_backup` when there is one, and npm's staging leftovers of those
// plugins are removed. Every step is tried; the texts of those that failed
// come back in entry order, empty when all was undone. Backups are kept.
std::vector<std::string> rollback_bundle_plugin(const std::filesystem::path& profile,
                                                const std::vector<BundlePlanEntry>& entries,
                                                const std::optional<std::filesystem::path>& profile_backup);

enum class StopCause { Failure, Cancel };

struct StatusSummary {
  std::string message;
  // "failed", "cancelled" or "rolled_back".
  std::string status;

  bool operator==(const StatusSummary&) const = default;
};

// The closing message of a run stopped for `reason` after its undo, and the
// status word: "failed" whenever the undo left errors.
StatusSummary bundle_status_summary(const std::vector<std::string>& errors, StopCause cause, std::string_view reason);

}  // namespace zyq::bundles
