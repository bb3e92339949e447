/*
 * Writes a line to stderr unchanged and flushes it at once.
 */
#include "catalog/error_stream.h"

#include <cstdio>

namespace zyq::catalog {

void write_error_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace zyq::catalog
