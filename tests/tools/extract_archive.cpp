// extract-archive ARCHIVE DEST
//
// Extracts a plugin archive as the plugin update does (the format from the
// name, the wrapping folder stripped). Prints nothing on success; on failure
// prints the error's display text and exits 1. Exit 2 for a bad invocation.
#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>

#include "archive/extract.h"

int main(int argc, char** argv) {
  // Records go to stderr and, as in the program, only errors pass unless
  // SPDLOG_LEVEL says otherwise.
  spdlog::set_default_logger(spdlog::stderr_color_mt("zyq_plugin_updater"));
  spdlog::set_level(spdlog::level::err);
  spdlog::cfg::load_env_levels();
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE DEST\n", argv[0]);
    return 2;
  }
  const auto done = zyq::archive::extract_archive(argv[1], argv[2]);
  if (!done) {
    std::printf("%s\n", zyq::format_updater_error(done.error()).c_str());
    return 1;
  }
  return 0;
}
