// What the update engine's benchmarks share: timing and running the standard
// tool they are measured against. Their scratch folder is the tests' TempHome.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "support/temp_home.h"

namespace zyq::bench {

namespace fs = std::filesystem;

// Text-like content that compresses about as well as JavaScript does.
inline std::string file_content(std::size_t size, std::mt19937& random) {
  static const std::string words[] = {"function", "return", "const", "module.exports", "require", "=>", "{", "}",
                                      "if", "else", "await", "async", "this", "null", "true", "false"};
  std::string text;
  text.reserve(size + 32);
  while (text.size() < size) {
    text += words[random() % std::size(words)];
    text += random() % 7 == 0 ? '\n' : ' ';
    if (random() % 5 == 0) text += std::to_string(random());
  }
  text.resize(size);
  return text;
}

// Runs a tool from PATH and fails loudly when it does not succeed.
inline void run_tool(std::vector<std::string> argv, const fs::path& folder = {}) {
  platform::ChildRequest request{.program = argv.front(), .lookup = platform::ProgramLookup::SearchPath,
                                 .time_limit = std::chrono::hours(1)};
  request.arguments.assign(argv.begin() + 1, argv.end());
  if (!folder.empty()) request.working_dir = folder;
  auto done = platform::run_child(request);
  if (!done) throw std::runtime_error("cannot start " + argv.front() + ": " + done.error().message());
  if (!done->status.succeeded()) {
    throw std::runtime_error(argv.front() + " failed: " + done->err);
  }
}

// The best of `rounds` runs of `body`, each after `prepare` (not timed).
inline double best_seconds(int rounds, const std::function<void()>& prepare, const std::function<void()>& body) {
  double best = 1e100;
  for (int r = 0; r < rounds; ++r) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

}  // namespace zyq::bench
