/*
 * Writes each line to standard error with one fwrite, then flushes it at once.
 */
#include "diagnostics/error_stream.h"

#include <cstdio>

namespace zyq::diagnostics {

void write_error_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace zyq::diagnostics
