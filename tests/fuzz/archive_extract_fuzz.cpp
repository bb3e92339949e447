// libFuzzer target for plugin archive extraction. Whatever the bytes, as a
// ZIP or as a gzip-compressed tar, extraction must end with a value or an
// error, write nothing beside its destination, and leave inside it only
// regular files and folders: no links, nothing special.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <spdlog/spdlog.h>

#include "archive/extract.h"

namespace {

namespace fs = std::filesystem;

void require(bool condition, const char* what, const fs::path& path = {}) {
  if (condition) return;
  std::fprintf(stderr, "property violated: %s %s\n", what, path.c_str());
  std::abort();
}

// A folder of our own per process, so parallel fuzzing jobs never meet.
const fs::path& work_folder() {
  static const fs::path folder = [] {
    fs::path base = fs::temp_directory_path() / ("archive-extract-fuzz-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
    return base;
  }();
  return folder;
}

void check_only_files_and_folders(const fs::path& destination) {
  if (!fs::exists(fs::symlink_status(destination))) return;
  require(fs::is_directory(fs::symlink_status(destination)), "destination is not a folder", destination);
  for (const auto& entry : fs::recursive_directory_iterator(destination)) {
    struct stat info {};
    require(::lstat(entry.path().c_str(), &info) == 0, "cannot examine", entry.path());
    require(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode), "neither file nor folder", entry.path());
    require((info.st_mode & (S_ISUID | S_ISGID)) == 0, "set-id bit kept", entry.path());
  }
}

void extract_as(const fs::path& archive, zyq::archive::ArchiveFormat format,
                zyq::archive::LeadingFolder leading) {
  const fs::path destination = work_folder() / "destination";
  zyq::archive::ExtractOptions options;
  options.format = format;
  options.leading = leading;
  // Small limits keep one input from filling the disk while still reaching
  // the limit checks.
  options.limits.entry_bytes = 1 << 20;
  options.limits.total_bytes = 4 << 20;
  options.limits.entries = 1000;
  (void)zyq::archive::extract(archive, destination, options);
  check_only_files_and_folders(destination);
  for (const auto& entry : fs::directory_iterator(work_folder())) {
    const auto name = entry.path().filename();
    require(name == "destination" || name == "input", "written beside the destination", entry.path());
  }
  fs::remove_all(destination);
}

}  // namespace

// Skipped entries are logged as warnings; thousands of runs would bury the
// fuzzer's own report.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path archive = work_folder() / "input";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  using zyq::archive::ArchiveFormat;
  using zyq::archive::LeadingFolder;
  extract_as(archive, ArchiveFormat::Zip, LeadingFolder::Strip);
  extract_as(archive, ArchiveFormat::Zip, LeadingFolder::Keep);
  extract_as(archive, ArchiveFormat::TarGzip, LeadingFolder::Strip);
  return 0;
}
