// Diagnostics that every user sees, whatever the log filter: whole lines on
// the standard error stream.
#pragma once

#include <string_view>

namespace zyq::diagnostics {

// Writes `line` (which carries its own line break) in one call, so lines of
// concurrent loads do not interleave.
void write_error_line(std::string_view line);

}  // namespace zyq::diagnostics
