// Repairing, at program start, the bundle installs that a killed program
// left unfinished in a profile.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zyq::bundles {

// Reads the profile's install journal, and first ends what is left of the
// npm process group that a killed install of one of its unfinished runs
// recorded (npm_group_record.h). Then, for every run whose "running"
// records were never followed by its outcome, puts back the plugin folders
// the run proves it changed (from the run's own backups, or by removing
// what it installed), the profile's package.json and lock files, and
// removes npm's staging leftovers; then rewrites those records as
// "recovered". Plugins the run had not begun to change are left alone.
// Returns one text per step. Never fails: errors become texts. Does nothing
// (and creates nothing) without a journal, and leaves a profile whose
// install lock another process holds to that process.
std::vector<std::string> recover_interrupted_installs(const std::filesystem::path& profile);

// How a run's npm undo copy names the run as its owner: by its bundle and
// the time of its first record, as the journal names it.
std::string install_run_owner(std::string_view bundle_id, std::string_view run_time);

// Whether the run `owner` names recorded "committed" in the profile's
// journal: its npm runs are then kept, whatever stopped it before it could
// drop their undo copy. A journal that is not ours reads as no such record.
bool install_run_committed(const std::filesystem::path& profile, std::string_view owner);

}  // namespace zyq::bundles
