// Warning records of the file utilities, under their own logger target so a
// filter can show or hide them alone.
#pragma once

#include <string_view>

namespace zyq::updates {

inline constexpr std::string_view kFileOpsLogTarget = "zyq_plugin_updater::file_ops";

// Writes one warning record under kFileOpsLogTarget. The record goes to the
// sinks of the program's default logger; the default filter hides it.
void warn_file_ops(std::string_view message);

}  // namespace zyq::updates
