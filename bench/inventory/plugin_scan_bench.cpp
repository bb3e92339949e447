// Scans a product root whose node_modules holds 2,000 plugin packages and,
// in the same run, only reads and parses those packages' package.json files;
// prints both times and their ratio (the goal is at most 1.5).
//
//   inventory_scan_bench [plugins] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "inventory/file_text.h"
#include "inventory/plugin_scan.h"
#include "json/json.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// Creates every missing parent folder first, so a caller can write a deep path such as
// node_modules/<name>/lib/index.js in one call; an existing file is overwritten.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Builds a package.json with nested objects, arrays and a peer dependency, so each file costs
// roughly what a published package would to parse; the version cycles from 1.0.0 to 1.16.0 (i = 20
// gives 1.3.0), all within the profile's ^1.0.0.
std::string plugin_package(int i) {
  const std::string name = "zyq-plugin-" + std::to_string(i);
  return "{\n  \"name\": \"" + name + "\",\n  \"version\": \"1." + std::to_string(i % 17) +
         ".0\",\n  \"description\": \"A plugin for task " + std::to_string(i) +
         "\",\n  \"main\": \"lib/index.js\",\n  \"keywords\": [\"zyq-plugin\", \"tools\"],\n"
         "  \"author\": {\"name\": \"Community\", \"email\": \"dev@example.invalid\"},\n"
         "  \"homepage\": \"https://example.invalid/" + name + "\",\n"
         "  \"repository\": {\"type\": \"git\", \"url\": \"git+https://github.com/community/" + name + ".git\"},\n"
         "  \"license\": \"MIT\",\n  \"dependencies\": {\"left-pad\": \"^1.3.0\", \"chalk\": \"^5.0.0\"},\n"
         "  \"peerDependencies\": {\"@quillora-ai/zyq\": \"^4.0.0\"}\n}\n";
}

// A profile: its package.json lists every plugin it installed.
fs::path make_profile(const fs::path& base, int plugins) {
  const fs::path root = base / "profile";
  std::string dependencies;
  // Entries are joined by a comma and an indent, so plugins = 2 yields "zyq-plugin-0": "^1.0.0"
  // and then "zyq-plugin-1": "^1.0.0"; with zero plugins the dependencies object is empty.
  for (int i = 0; i < plugins; ++i) {
    if (i > 0) dependencies += ",\n    ";
    dependencies += "\"zyq-plugin-" + std::to_string(i) + "\": \"^1.0.0\"";
  }
  write_file(root / "package.json",
             "{\n  \"name\": \"zyq-profile-web\",\n  \"zyq\": {\"profile\": {\"bundles\": []}},\n  \"dependencies\": {\n    " +
                 dependencies + "\n  }\n}\n");
  // Each plugin gets its own package.json plus the lib/index.js that its main key points at.
  for (int i = 0; i < plugins; ++i) {
    const fs::path folder = root / "node_modules" / ("zyq-plugin-" + std::to_string(i));
    write_file(folder / "package.json", plugin_package(i));
    write_file(folder / "lib" / "index.js", "module.exports = {};\n");
  }
  return root;
}

template <class F>
double best_seconds(int rounds, F&& body) {
  // Only the fastest round is kept, so a round slowed by other load does not count; with rounds of
  // zero or less the body never runs and 1e100 is returned.
  double best = 1e100;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int plugins = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;

  const zyq::test::TempHome scratch;
  const fs::path base = scratch.root();
  const fs::path root = make_profile(base, plugins);

  std::vector<fs::path> package_files;
  // The list is built once, outside the timing, so the reading side times only file reads and
  // parses, not the directory walk.
  for (const auto& entry : fs::directory_iterator(root / "node_modules")) package_files.push_back(entry.path() / "package.json");

  std::size_t found = 0;
  const double scan = best_seconds(rounds, [&] {
    auto list = zyq::inventory::scan_product_plugins(root.string());
    found = list ? list->size() : 0;
  });

  std::size_t parsed = 0;
  const double read = best_seconds(rounds, [&] {
    // Reset at the start of each round, so the printed count is one round's files rather than a
    // sum across rounds.
    parsed = 0;
    for (const auto& file : package_files) {
      auto text = zyq::inventory::read_file_text(file);
      if (text && zyq::json::read_text<nlohmann::json>(*text)) ++parsed;
    }
  });

  std::printf("plugins found by the scan:        %zu\n", found);
  std::printf("scan of the product root:         %8.2f ms\n", scan * 1e3);
  std::printf("reading and parsing package.json: %8.2f ms (%zu files)\n", read * 1e3, parsed);
  std::printf("ratio scan / reading:             %8.2f (goal: at most 1.50)\n", scan / read);
  // The run fails when the scan did not report exactly as many plugins as were written, whatever
  // the timings.
  return found == static_cast<std::size_t>(plugins) ? 0 : 1;
}
