// Extracts a gzip-compressed tarball and a ZIP archive (by default 200 MB in
// 20,000 files each, both made by bsdtar) with the update engine and, in the
// same run, with `bsdtar -xf --strip-components 1`; prints both times and
// their ratio (the goal is at most 1.2).
//
//   updates_extract_bench [total-megabytes] [files] [rounds]
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>

#include "archive/extract.h"
#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using zyq::bench::best_seconds;
using zyq::bench::file_content;
using zyq::bench::run_tool;

// Spreads the files over 97 "d" folders and 13 "s" folders inside each; since 97 and 13 share no
// factor, the pairs repeat only every 1,261 files, so 20,000 files fill 1,261 leaf folders. Each
// file gets total_bytes / files bytes, dropping the remainder: 200 MiB over 20,000 files gives
// 10,485 bytes each.
void make_tree(const fs::path& root, std::uint64_t total_bytes, int files) {
  // The fixed seed gives the same tree contents on every run.
  std::mt19937 random(7);
  const std::size_t each = static_cast<std::size_t>(total_bytes / static_cast<std::uint64_t>(files));
  for (int i = 0; i < files; ++i) {
    const fs::path file = root / "package" / ("d" + std::to_string(i % 97)) / ("s" + std::to_string(i % 13)) /
                          ("f" + std::to_string(i) + ".js");
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << file_content(each, random);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const int files = argc > 2 ? std::atoi(argv[2]) : 20000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  try {
    const zyq::test::TempHome scratch;
    const fs::path base = scratch.root();
    make_tree(base / "tree", megabytes * 1024 * 1024, files);
    // Run from inside "tree", so every entry starts with "package/"; that is why bsdtar's
    // extraction below strips one component.
    run_tool({"bsdtar", "-czf", (base / "plugin.tgz").string(), "package"}, base / "tree");
    run_tool({"bsdtar", "--format", "zip", "-cf", (base / "plugin.zip").string(), "package"}, base / "tree");

    const fs::path ours = base / "ours";
    const fs::path theirs = base / "theirs";
    // Passed as the preparation of every round, so each extraction of either side starts in empty
    // folders.
    auto fresh = [&] {
      fs::remove_all(ours);
      fs::remove_all(theirs);
      fs::create_directories(ours);
      fs::create_directories(theirs);
    };
    int status = 0;
    for (const char* name : {"plugin.tgz", "plugin.zip"}) {
      const fs::path archive = base / name;
      const double engine = best_seconds(rounds, fresh, [&] {
        // A failed extraction marks the run as failed through status but does not stop the timing
        // or the other archive.
        if (auto done = zyq::archive::extract_archive(archive, ours); !done) {
          std::fprintf(stderr, "%s\n", zyq::format_updater_error(done.error()).c_str());
          status = 1;
        }
      });
      const double bsdtar = best_seconds(rounds, fresh, [&] {
        run_tool({"bsdtar", "-xf", archive.string(), "--strip-components", "1", "-C", theirs.string()});
      });
      std::printf("%s: %llu MB in %d files, %.1f MB on disk\n", name, static_cast<unsigned long long>(megabytes), files,
                  static_cast<double>(fs::file_size(archive)) / (1024.0 * 1024.0));
      std::printf("  update engine:   %8.1f ms\n", engine * 1e3);
      std::printf("  bsdtar -xf:      %8.1f ms\n", bsdtar * 1e3);
      // Above 1 means the update engine took longer than bsdtar.
      std::printf("  ratio:           %8.2f (goal: at most 1.20)\n", engine / bsdtar);
    }
    return status;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}
