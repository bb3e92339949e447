// Unpacking plugin archives (gzip-compressed tar and ZIP) into a folder.
//
// Only regular files and folders are ever written, only beneath the
// destination, and never through a link: entries whose path leaves the
// destination, links, hard links and special files are skipped with a
// warning record. Sizes are capped so a hostile archive cannot fill the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "archive/extract_limits.h"
#include "model/updater_error.h"

namespace zyq::archive {

enum class ArchiveFormat { TarGzip, Zip };

// Whether the first path component of every entry is dropped (npm tarballs
// and release archives wrap their files in one folder) or kept.
enum class LeadingFolder { Strip, Keep };

struct ExtractOptions {
  ArchiveFormat format = ArchiveFormat::Zip;
  LeadingFolder leading = LeadingFolder::Strip;
  ExtractLimits limits;
  // When not empty, only the files at these paths (names joined with "/",
  // after the leading folder is dropped) are written; every other entry is
  // passed over without a record.
  std::vector<std::string> only;
};

struct ExtractSummary {
  std::uint64_t files = 0;    // regular files written
  std::uint64_t folders = 0;  // folder entries made or found
  // Entries left out, by their name in the archive.
  std::vector<std::string> skipped;
};

// ".tgz" or ".tar.gz" at the very end (case matters) means tar with gzip;
// any other name means ZIP.
ArchiveFormat archive_format_for(std::string_view archive_path);

// Extracts into `destination`, creating it when missing. Files the archive
// names replace existing ones; nothing else in the destination is touched.
// Errors: `Io` for the file system, a broken tar or gzip stream, damaged
// entry data and the limits; `Zip` when a ZIP's directory or one of its
// entries cannot be opened (damaged, unsupported method, encrypted). The
// first error ends the extraction; entries written before it stay, and a
// file that was being written is removed.
Result<ExtractSummary> extract(const std::filesystem::path& archive, const std::filesystem::path& destination,
                               const ExtractOptions& options);

// The plugin update's extraction: the format from the name, the leading
// folder stripped, the standard limits.
Result<void> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination);

}  // namespace zyq::archive
