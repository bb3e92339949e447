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

// How long one run of `body` takes, after `prepare` (not timed).
inline double timed_seconds(const std::function<void()>& prepare, const std::function<void()>& body) {
  prepare();
  const auto start = std::chrono::steady_clock::now();
  body();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count();
}

// The best of `rounds` runs of `body`, each after `prepare` (not timed).
inline double best_seconds(int rounds, const std::function<void()>& prepare, const std::function<void()>& body) {
  double best = 1e100;
  for (int r = 0; r < rounds; ++r) best = std::min(best, timed_seconds(prepare, body));
  return best;
}

// One side of a comparison: what makes each run's starting point (not
// timed), and the run.
struct Side {
  std::function<void()> prepare;
  std::function<void()> run;
};

struct BestOfBoth {
  double ours = 1e100;
  double theirs = 1e100;
};

// The best of `rounds` runs of each side. The sides take turns, so that a
// change in a shared machine's load weighs on both alike, and each first
// runs once untimed: that run fills what both read (npm's cache, the
// registry's memory, the page cache) before either is timed.
inline BestOfBoth best_of_both(int rounds, const Side& ours, const Side& theirs) {
  timed_seconds(ours.prepare, ours.run);
  timed_seconds(theirs.prepare, theirs.run);
  BestOfBoth best;
  for (int r = 0; r < rounds; ++r) {
    best.ours = std::min(best.ours, timed_seconds(ours.prepare, ours.run));
    best.theirs = std::min(best.theirs, timed_seconds(theirs.prepare, theirs.run));
  }
  return best;
}

}  // namespace zyq::bench
