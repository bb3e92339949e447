// The SHA-256 digest of a file (1 GiB by default) by sha256_file and, in the
// same run, by `sha256sum`; prints both speeds and their ratio (the goal is
// at least 0.95 of sha256sum's speed).
//
//   updates_digest_bench [megabytes] [rounds]
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>

#include "bench_support.h"
#include "folder_tools/digests.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  try {
    const zyq::test::TempHome scratch;
    const fs::path base = scratch.root();
    const fs::path file = base / "archive.bin";
    {
      std::mt19937_64 random(3);
      std::vector<std::uint64_t> block(1024 * 1024 / sizeof(std::uint64_t));
      std::ofstream out(file, std::ios::binary);
      for (std::uint64_t m = 0; m < megabytes; ++m) {
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
      }
    }
    // The first read of each side would otherwise pay for the disk.
    zyq::bench::run_tool({"sha256sum", file.string()});

    std::string digest;
    const double ours = zyq::bench::best_seconds(rounds, [] {}, [&] { digest = zyq::folder_tools::sha256_file(file).value_or(""); });
    const double theirs = zyq::bench::best_seconds(rounds, [] {}, [&] { zyq::bench::run_tool({"sha256sum", file.string()}); });
    const double size = static_cast<double>(megabytes);
    std::printf("sha256 of %llu MB (%s)\n", static_cast<unsigned long long>(megabytes), digest.c_str());
    std::printf("  sha256_file: %8.1f MB/s\n", size / ours);
    std::printf("  sha256sum:   %8.1f MB/s\n", size / theirs);
    std::printf("  speed ratio: %8.2f (goal: at least 0.95)\n", theirs / ours);
    return digest.empty() ? 1 : 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}
