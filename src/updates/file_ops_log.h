// Records under the logger targets of one area, so that a filter can show or
// hide an area's records alone.
#pragma once

#include <string_view>

namespace zyq::updates {

inline constexpr std::string_view kFileOpsLogTarget = "zyq_plugin_updater::file_ops";

enum class LogLevel { Info, Warn };

// Writes one record under `target`. The record goes to the sinks of the
// program's default logger; the default filter (errors only) hides it.
void log_under(std::string_view target, LogLevel level, std::string_view message);

// A warning record under kFileOpsLogTarget.
void warn_file_ops(std::string_view message);

}  // namespace zyq::updates
