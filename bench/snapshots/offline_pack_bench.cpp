// Packs a plugin directory (by default 200 MB in 2,000 files over 20
// plugins) with the offline pack and, in the same run, with `zip -r -6`;
// prints both times and their ratio (the goal is at most 1.2).
//
//   snapshots_offline_pack_bench [total-megabytes] [files] [rounds]
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>

#include "../updates/bench_support.h"
#include "snapshots/offline_pack.h"

namespace {

namespace fs = std::filesystem;
using zyq::bench::best_seconds;
using zyq::bench::file_content;
using zyq::bench::run_tool;

constexpr int kPlugins = 20;

// The generator is seeded with 7, so the content is the same on every run; each content file gets
// total_bytes / files bytes, so 200 MiB over 2000 files gives 104857 bytes each.
void make_plugins(const fs::path& root, std::uint64_t total_bytes, int files) {
  std::mt19937 random(7);
  const std::size_t each = static_cast<std::size_t>(total_bytes / static_cast<std::uint64_t>(files));
  // Each of the 20 plugin folders first gets a manifest, and these manifests count toward the file
  // total.
  for (int p = 0; p < kPlugins; ++p) {
    const fs::path folder = root / ("plugin-" + std::to_string(p));
    fs::create_directories(folder);
    std::ofstream(folder / "plugin.manifest.json")
        << R"({"id": "zyq-bench-)" << p << R"(", "name": "Bench )" << p << R"(", "current_version": "1.0.0"})";
  }
  // Starting at kPlugins leaves files − 20 content files, spread by i % 20 over the plugin folders
  // and by i % 7 over seven subfolders in each, so the content totals slightly less than the
  // requested size.
  for (int i = kPlugins; i < files; ++i) {
    const fs::path file = root / ("plugin-" + std::to_string(i % kPlugins)) / ("d" + std::to_string(i % 7)) /
                          ("f" + std::to_string(i) + ".js");
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << file_content(each, random);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  try {
    const zyq::test::TempHome scratch;
    const fs::path base = scratch.root();
    const fs::path plugins = base / "plugins";
    // The size argument counts mebibytes (1024 × 1024 bytes), which matches how the sizes below
    // are printed.
    make_plugins(plugins, megabytes * 1024 * 1024, files);
    const fs::path ours = base / "ours.zip";
    const fs::path theirs = base / "theirs.zip";
    // Both archives are removed before every timed run, so neither tool appends to or updates an
    // archive left by an earlier run.
    auto fresh = [&] {
      fs::remove(ours);
      fs::remove(theirs);
    };
    int status = 0;
    const double pack = best_seconds(rounds, fresh, [&] {
      if (auto done = zyq::snapshots::write_offline_pack(plugins.string(), ours.string()); !done) {
        std::fprintf(stderr, "%s\n", zyq::format_updater_error(done.error()).c_str());
        status = 1;
      }
    });
    const double zip = best_seconds(rounds, fresh, [&] { run_tool({"zip", "-q", "-r", "-6", theirs.string(), "."}, plugins); });
    // By this point the last zip rounds have run fresh and removed the offline pack, so both
    // archives are made once more, untimed, for the sizes printed below; a failure of this last
    // pack also sets status to 1.
    fresh();
    run_tool({"zip", "-q", "-r", "-6", theirs.string(), "."}, plugins);
    if (status == 0 && !zyq::snapshots::write_offline_pack(plugins.string(), ours.string())) status = 1;
    std::printf("offline pack: %llu MB in %d files\n", static_cast<unsigned long long>(megabytes), files);
    std::printf("  offline_pack:    %8.1f ms, %.1f MB\n", pack * 1e3,
                static_cast<double>(fs::file_size(ours)) / (1024.0 * 1024.0));
    std::printf("  zip -r -6:       %8.1f ms, %.1f MB\n", zip * 1e3,
                static_cast<double>(fs::file_size(theirs)) / (1024.0 * 1024.0));
    std::printf("  ratio:           %8.2f (goal: at most 1.20)\n", pack / zip);
    return status;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}
