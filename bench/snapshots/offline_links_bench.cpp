// Applies two offline packs of the same entry count into a fresh plugin
// directory: one of files and relative links to them in one plugin folder
// (by default 2,000 of each), one of files only (4,000), and prints both
// times and their ratio. A link is weighed against the links whose chain
// passes its place, not against every link of its folder, so the goal is
// a ratio of at most 3.
//
//   snapshots_offline_links_bench [links] [rounds]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../updates/bench_support.h"
#include "snapshots/offline_unpack.h"
#include "support/archive_builder.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using zyq::bench::best_seconds;
using zyq::test::ArchiveEntry;

constexpr std::string_view kManifest = R"({"id": "zyq-links", "name": "Links", "current_version": "1.0.0"})";

// `files` files under lib/, and `links` links under bin/ to the first of
// them.
std::string pack_of(int files, int links) {
  std::vector<ArchiveEntry> entries;
  entries.push_back(zyq::test::file_entry("alpha/plugin.manifest.json", std::string(kManifest)));
  for (int i = 0; i < files; ++i) {
    entries.push_back(zyq::test::file_entry("alpha/lib/f" + std::to_string(i) + ".js", "module.exports = " + std::to_string(i) + ";\n"));
  }
  for (int i = 0; i < links; ++i) {
    entries.push_back(zyq::test::symlink_entry("alpha/bin/l" + std::to_string(i), "../lib/f" + std::to_string(i) + ".js"));
  }
  return zyq::test::zip_bytes(entries);
}

double apply_seconds(const fs::path& base, const std::string& name, const std::string& bytes, int rounds, int& status) {
  const fs::path pack = base / (name + ".zip");
  zyq::test::write_bytes(pack, bytes);
  const fs::path target = base / name;
  return best_seconds(rounds, [&] { fs::remove_all(target); }, [&] {
    if (auto done = zyq::snapshots::extract_offline_pack(pack.string(), target.string()); !done) {
      std::fprintf(stderr, "%s\n", zyq::format_updater_error(done.error()).c_str());
      status = 1;
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int links = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  try {
    const zyq::test::TempHome scratch;
    int status = 0;
    const double with_links = apply_seconds(scratch.root(), "links", pack_of(links, links), rounds, status);
    const double files_only = apply_seconds(scratch.root(), "files", pack_of(2 * links, 0), rounds, status);
    std::printf("offline apply: %d entries in one plugin folder\n", 2 * links);
    std::printf("  %d files + %d links: %8.1f ms\n", links, links, with_links * 1e3);
    std::printf("  %d files:           %8.1f ms\n", 2 * links, files_only * 1e3);
    std::printf("  ratio:              %8.2f (goal: at most 3.00)\n", with_links / files_only);
    return status;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}
