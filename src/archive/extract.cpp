/*
 * Extracts a tar.gz or ZIP archive into a destination folder. extract opens a reader for the
 * chosen format, creates the destination, opens it as a contained folder and hands both to an
 * Extraction. The Extraction walks the headers in order: each entry is counted against the budget,
 * named, then skipped, made as a folder, or written as a file through copy_entry_data. The budget
 * and the summary of files, folders and skipped names belong to that one Extraction.
 */
#include "archive/extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "archive/archive_reader.h"
#include "archive/entry_data.h"
#include "archive/entry_path.h"
#include "archive/zip_directory.h"
#include "diagnostics/log.h"
#include "platform/contained_folder.h"
#include "platform/utf8_names.h"

namespace zyq::archive {
namespace {

namespace fs = std::filesystem;

using Reader = ArchiveReader;

// The reader's failures as the format's error kind: the tar side reports
// everything as `Io`; the ZIP side reports opening the directory and the
// entries as `Zip`.
UpdaterError reader_error(ArchiveFormat format, ::archive* reader) {
  return format == ArchiveFormat::Zip ? UpdaterError::zip(archive_message(reader))
                                      : UpdaterError::io_message(archive_message(reader));
}

// Prefix for the warning that skip logs.
std::string_view log_tag(ArchiveFormat format) { return format == ArchiveFormat::Zip ? "[zip] " : "[tgz] "; }

enum class EntryKind { Folder, File, Other };

EntryKind entry_kind(ArchiveFormat format, archive_entry* entry, std::string_view name) {
  const auto type = archive_entry_filetype(entry);
  if (format == ArchiveFormat::Zip) {
    // A ZIP entry is a folder by its name (the reader also marks one whose
    // attributes say so, or whose local name ends in a separator); links
    // and special files carry a Unix type in their attributes.
    if (name.ends_with('/') || type == AE_IFDIR) return EntryKind::Folder;
    // Type 0 counts as a file, so a ZIP entry with no Unix type in its attributes is still
    // written.
    return type == AE_IFREG || type == 0 ? EntryKind::File : EntryKind::Other;
  }
  if (type == AE_IFDIR) return EntryKind::Folder;
  // A tar hard link reports the regular type but names a target, so it falls to Other and is
  // skipped with a log record.
  if (type == AE_IFREG && archive_entry_hardlink(entry) == nullptr) return EntryKind::File;
  return EntryKind::Other;
}

class Extraction {
 public:
  Extraction(const ExtractOptions& options, platform::ContainedFolder folder, const fs::path& archive_path)
      : options_(options), folder_(std::move(folder)), archive_(archive_path) {}

  Result<ExtractSummary> run(::archive* reader) {
    archive_entry* entry = nullptr;
    while (true) {
      const int status = archive_read_next_header(reader, &entry);
      if (status == ARCHIVE_EOF) break;
      // Header warnings are tolerated; only codes below ARCHIVE_WARN stop the run.
      if (status < ARCHIVE_WARN) return std::unexpected(reader_error(options_.format, reader));
      // Counted before naming or placing, so filtered and skipped entries also use up the entry
      // limit.
      if (auto counted = budget_.count_entry(); !counted) return std::unexpected(counted.error());
      auto name = entry_name(reader, entry);
      if (!name) return std::unexpected(name.error());
      if (auto written = place(reader, entry, *name); !written) return std::unexpected(written.error());
    }
    return std::move(summary_);
  }

 private:
  // The reader's copy of a name ends at its first NUL; a ZIP's directory
  // has the whole name. It is read once the reader has accepted the
  // directory, so a damaged archive keeps the reader's own error.
  Result<std::string_view> entry_name(::archive* reader, archive_entry* entry) {
    if (options_.format == ArchiveFormat::Zip) {
      // The central directory is read only when the first ZIP entry arrives, and each later call
      // takes its next name. run calls this once per header, which keeps names and headers in
      // step.
      if (!zip_names_) {
        auto directory = read_zip_directory(archive_);
        if (!directory) return std::unexpected(UpdaterError::zip(directory.error()));
        zip_names_.emplace(std::move(*directory));
      }
      if (auto name = zip_names_->next()) return *name;
      return std::unexpected(UpdaterError::zip("entry not listed in the central directory"));
    }
    const char* raw_name = archive_entry_pathname(entry);
    // A null pathname is reported as a reader failure of the format's kind.
    if (raw_name == nullptr) return std::unexpected(reader_error(options_.format, reader));
    return std::string_view(raw_name);
  }

  void skip(std::string_view name, bool with_record) {
    // Without a record only the summary gets the name; this is used for ZIP names that fail the
    // enclosure test.
    if (with_record) {
      diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
          std::string(log_tag(options_.format)) + "拒绝可疑路径条目并跳过: " + std::string(name));
    }
    summary_.skipped.emplace_back(name);
  }

  std::optional<std::vector<std::string>> names_for(std::string_view name) {
    std::vector<PathComponent> components = split_entry_path(name);
    // Stripping happens before sanitising, so "package/lib/a.js" yields lib and a.js.
    if (options_.leading == LeadingFolder::Strip) components = strip_leading_component(std::move(components));
    return sanitize_entry_path(components);
  }

  bool is_wanted(const std::vector<std::string>& names) const {
    // The match is against the "/"-joined names after stripping, so entries in only take the form
    // "lib/a.js".
    return std::ranges::find(options_.only, join_names(names)) != options_.only.end();
  }

  Result<void> place(::archive* reader, archive_entry* entry, std::string_view name) {
    // ZIP names face the enclosure test before anything else, and a failure is skipped without a
    // log line.
    if (options_.format == ArchiveFormat::Zip && !zip_name_is_enclosed(name)) {
      skip(name, false);
      return {};
    }
    auto names = names_for(name);
    const EntryKind kind = entry_kind(options_.format, entry, name);
    // A pass for a few files says nothing of the others; the whole
    // extraction reports them.
    if (!options_.only.empty() && (!names || kind != EntryKind::File || !is_wanted(*names))) return {};
    // Reached only with no filter or with an entry that passed it, so a rejected path is logged
    // and recorded only in a full extraction.
    if (!names) {
      skip(name, true);
      return {};
    }
    switch (kind) {
      // Links and special files are skipped with a log record; they never stop the run.
      case EntryKind::Other: skip(name, true); return {};
      case EntryKind::Folder: {
        if (auto made = folder_.make_folders(*names); !made) return std::unexpected(UpdaterError::io(made.error()));
        ++summary_.folders;
        return {};
      }
      case EntryKind::File: break;
    }
    // Checked only for a file about to be written, so an encrypted entry that is skipped or
    // filtered out does not fail the run.
    if (options_.format == ArchiveFormat::Zip && archive_entry_is_encrypted(entry)) {
      return std::unexpected(UpdaterError::zip("encrypted entry is not supported: " + std::string(name)));
    }
    // The declared size is checked before any file is created, with so_far 0. It is not spent
    // here, because copy_data spends what is actually written.
    if (archive_entry_size_is_set(entry)) {
      if (auto fits = budget_.admit(name, static_cast<std::uint64_t>(archive_entry_size(entry)), 0); !fits) return fits;
    }
    // ZIP files get 0666 whatever their stored attributes say. Tar files keep only their
    // permission bits, which drops setuid, setgid and sticky.
    const unsigned mode = options_.format == ArchiveFormat::Zip ? 0666u : (archive_entry_perm(entry) & 0777u);
    auto file = folder_.create_file(*names, mode);
    if (!file) return std::unexpected(UpdaterError::io(file.error()));
    return copy_data(reader, entry, name, *file);
  }

  Result<void> copy_data(::archive* reader, archive_entry* entry, std::string_view name, platform::NewFile& file) {
    // Here a failure before the first block uses the reader's message too, just as later failures
    // do.
    auto written = copy_entry_data(reader, name, file, budget_, [](::archive* failing) {
      return UpdaterError::io_message(archive_message(failing));
    });
    if (!written) return std::unexpected(written.error());
    const std::uint64_t end = *written;
    // The file is made as long as the larger of the bytes written and the declared size. For
    // example, 100 bytes written with a declared 150 gives 150, and the extra 50 are spent from
    // the budget first.
    const std::uint64_t length = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
                                     ? std::max(end, static_cast<std::uint64_t>(archive_entry_size(entry)))
                                     : end;
    if (length > end) {
      if (auto fits = budget_.spend(name, length - end, end); !fits) {
        file.abandon();
        return fits;
      }
    }
    if (auto done = file.finish(length); !done) return std::unexpected(UpdaterError::io(done.error()));
    ++summary_.files;
    return {};
  }

  // Both options_ and archive_ are references, so their targets must outlive the Extraction;
  // extract keeps it within its own call.
  const ExtractOptions& options_;
  platform::ContainedFolder folder_;
  const fs::path& archive_;
  std::optional<ZipEntryNames> zip_names_;
  // Declared after options_, as member order requires, since this initialiser reads
  // options_.limits and the budget keeps a reference to it.
  EntryBudget budget_{options_.limits, "压缩包"};
  ExtractSummary summary_;
};

// Enables only gzip-compressed tar, or seekable ZIP, so a file in the other format fails to open
// or to read.
Result<Reader> open_reader(const fs::path& archive_path, ArchiveFormat format) {
  Reader reader(archive_read_new());
  if (!reader) return std::unexpected(UpdaterError::io_message("out of memory"));
  if (format == ArchiveFormat::TarGzip) {
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
  } else {
    archive_read_support_format_zip_seekable(reader.get());
  }
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 32 * 1024) != ARCHIVE_OK) {
    // A file that cannot be opened is an I/O failure in both formats.
    if (archive_errno(reader.get()) == ENOENT || archive_errno(reader.get()) == EACCES ||
        archive_errno(reader.get()) == EISDIR) {
      // A missing, forbidden or directory path becomes an errno-based I/O error. Other open
      // failures take the format's kind, so a malformed ZIP is a Zip error.
      return std::unexpected(UpdaterError::io_from_errno(archive_errno(reader.get())));
    }
    return std::unexpected(reader_error(format, reader.get()));
  }
  return reader;
}

}  // namespace

// Any name not ending in ".tgz" or ".tar.gz" is treated as ZIP; "a.tar" counts as ZIP.
ArchiveFormat archive_format_for(std::string_view archive_path) {
  return archive_path.ends_with(".tgz") || archive_path.ends_with(".tar.gz") ? ArchiveFormat::TarGzip
                                                                              : ArchiveFormat::Zip;
}

Result<ExtractSummary> extract(const fs::path& archive, const fs::path& destination, const ExtractOptions& options) {
  const platform::Utf8NamesScope utf8_names;
  auto reader = open_reader(archive, options.format);
  if (!reader) return std::unexpected(reader.error());
  // The reader opens first, so an archive that cannot be opened leaves no new destination folder.
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(UpdaterError::io(ec));
  auto folder = platform::ContainedFolder::open(destination);
  if (!folder) return std::unexpected(UpdaterError::io(folder.error()));
  Extraction extraction(options, std::move(*folder), archive);
  return extraction.run(reader->get());
}

Result<void> extract_archive(const fs::path& archive, const fs::path& destination) {
  ExtractOptions options;
  options.format = archive_format_for(archive.native());
  // The summary, skipped names included, is dropped; only success or the error is returned.
  auto done = extract(archive, destination, options);
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace zyq::archive
