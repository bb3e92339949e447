// The program's log: records on the standard error stream, each under a
// target, so that a filter can show or hide one area's records alone.
#pragma once

#include <string_view>

namespace zyq::diagnostics {

// The program's own target, and those of the areas with records of their own.
inline constexpr std::string_view kProgramLogTarget = "zyq_plugin_updater";
inline constexpr std::string_view kFileOpsLogTarget = "zyq_plugin_updater::file_ops";
inline constexpr std::string_view kBundleLogTarget = "zyq_plugin_updater::bundle";

enum class LogLevel { Debug, Info, Warn, Error };

// Records go to the standard error stream under kProgramLogTarget.
// SPDLOG_LEVEL sets the filter (for example "info" or "debug"); unset, only
// errors pass. SPDLOG_COLOR is "always", "never" or "auto" (the default).
void init_logging();

// Writes one record under `target` through the sinks of the program's
// logger; the default filter (errors only) hides all but errors.
void log_line(std::string_view target, LogLevel level, std::string_view message);

// Writes out what the program's logger still holds, before the program ends.
void flush_log();

}  // namespace zyq::diagnostics
