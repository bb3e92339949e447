// Whether someone worked in a profile after a run of ours there was killed
// (run_heartbeat.h): the run's undo copy may then only be kept aside, never
// put back over that work.
#pragma once

#include <filesystem>
#include <optional>
#include <string>


namespace zyq::npm_runs {

// What in `profile` changed after the run that left `copy` could have
// acted there: one of npm's files whose status changed later, or a package
// entry of node_modules that came into being later (born, or without birth
// times, changed). Nothing when all is as the run could have left it, and
// for a copy without the run's beat: its journal was written by an earlier
// version, which kept none, and nothing tells when that run ended.
std::optional<std::string> later_npm_work(const std::filesystem::path& profile, const std::filesystem::path& copy);

}  // namespace zyq::npm_runs
