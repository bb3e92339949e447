// Repairing, at program start, the bundle installs that a killed program
// left unfinished in a profile.
#pragma once

#include <filesystem>
#include <string>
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

}  // namespace zyq::bundles
