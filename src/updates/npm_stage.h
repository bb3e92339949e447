// A copy of an npm profile that an update runs npm on. npm acts on the
// whole profile: a run that fails, runs out of time or is killed may have
// moved any package and written its hidden lock. So npm works on a copy
// inside the profile (".npm-stage-XXXXXX", the same file system), and only
// a run that succeeded takes the profile's place: its node_modules swapped
// in whole, then npm's files renamed over the profile's. A journal in the
// copy, written before the swap, tells the next start whether the swap had
// begun (finish it) or not (drop the copy).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "model/updater_error.h"
#include "platform/file_lock.h"

namespace zyq::updates {

class NpmStage {
 public:
  // An empty copy in `profile`, held while this lives so that no start's
  // clean-up takes it for a stopped run's; `Io` when it cannot be made.
  static Result<NpmStage> begin(const std::filesystem::path& profile);

  NpmStage(NpmStage&& other) noexcept;
  NpmStage& operator=(NpmStage&&) = delete;
  NpmStage(const NpmStage&) = delete;
  NpmStage& operator=(const NpmStage&) = delete;
  // Removes the copy (after a swap it holds the old tree).
  ~NpmStage();

  const std::filesystem::path& path() const { return path_; }

  // Keeps a copy of `tree`, the new folder of the package, until fill puts
  // it in place.
  Result<void> keep_new_package(const std::filesystem::path& tree);

  // Copies npm's files, the profile's .npmrc and node_modules into the copy
  // and puts the kept new folder in place of the package `name` there. Every
  // entry must copy; the caller holds the profile's install lock.
  Result<void> fill(const std::string& name);

  // Puts what npm left in the copy in the profile's place: node_modules
  // swapped in one step, then npm's files. Once only; the caller holds the
  // profile's install lock.
  Result<void> put_in_place();

 private:
  NpmStage(std::filesystem::path profile, std::filesystem::path path, platform::FileLock hold);
  std::filesystem::path profile_;
  std::filesystem::path path_;  // empty once moved from
  std::optional<platform::FileLock> hold_;
};

// At the start, with the profile's install lock held: finishes the swap of
// every copy in `profile` that nobody holds and whose journal says the swap
// had begun, then removes the copy. A journal is acted on only when it is
// this user's regular file, reads as ours and names what stands on disk:
// the profile's node_modules is the copy's by identity, and each of npm's
// files moved in has the digest the journal gives it. Anything else is
// logged and the copy removed; the profile's own files stay as they are.
void settle_npm_stages(const std::filesystem::path& profile);

// Whether `profile` holds such a copy.
bool has_npm_stage(const std::filesystem::path& profile);

}  // namespace zyq::updates
