/*
 * Reads the catalog text out of an npm tarball held in memory: the gzip magic is checked,
 * libarchive walks the tar entries to package/plugins.json, and that entry is read in chunks under
 * a 16 MiB cap and checked as UTF-8.
 */
#include "catalog/npm_package.h"

#include <memory>

#include <archive.h>
#include <archive_entry.h>

#include "text/utf8.h"

namespace zyq::catalog {
namespace {

struct ArchiveCloser {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

std::string archive_message(archive* reader) {
  const char* text = archive_error_string(reader);
  // libarchive may have no message set, hence the fallback text.
  return text != nullptr ? text : "unknown archive error";
}

// The catalog is a small JSON file; anything bigger is not what we look for.
constexpr la_int64_t kMaxCatalogBytes = 16ll * 1024 * 1024;

// npm serves every package as a gzip stream. The archive reader would also
// take a bare tar (and guess at other wrappings), so the wrapping is checked
// here by its two magic bytes.
bool is_gzip_stream(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
         static_cast<unsigned char>(bytes[1]) == 0x8b;
}

}  // namespace

Result<std::string> catalog_from_npm_package(std::string_view tarball) {
  if (!is_gzip_stream(tarball)) return std::unexpected(UpdaterError::other("tar 解析失败: not a gzip stream"));
  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  if (!reader) return std::unexpected(UpdaterError::other("tar 解析失败: out of memory"));
  archive_read_support_filter_gzip(reader.get());
  // Only the gzip filter and the tar format are enabled, so other wrappings and formats are not
  // tried.
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), tarball.data(), tarball.size()) != ARCHIVE_OK) {
    return std::unexpected(UpdaterError::other("tar 解析失败: " + archive_message(reader.get())));
  }

  archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // ARCHIVE_WARN still yields a usable header, so only worse statuses end the read.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      return std::unexpected(UpdaterError::other("tar 条目读取失败: " + archive_message(reader.get())));
    }
    const char* path = archive_entry_pathname(entry);
    if (path == nullptr) {
      return std::unexpected(UpdaterError::other("tar 路径读取失败: " + archive_message(reader.get())));
    }
    // Entries before the catalog are passed over without reading their data; libarchive skips that
    // data at the next header.
    if (std::string_view(path) != "package/plugins.json") continue;

    // A declared size over 16 MiB fails before any data is read; a header without a size falls to
    // the running check below.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > kMaxCatalogBytes) {
      return std::unexpected(UpdaterError::other("plugins.json 读取失败: the file is too large"));
    }
    std::string text;
    char buffer[16384];
    while (true) {
      const la_ssize_t got = archive_read_data(reader.get(), buffer, sizeof buffer);
      if (got == 0) break;
      if (got < 0) {
        return std::unexpected(UpdaterError::other("plugins.json 读取失败: " + archive_message(reader.get())));
      }
      text.append(buffer, static_cast<std::size_t>(got));
      // Checked after each chunk, so at most one 16 KiB chunk beyond the cap is held before the
      // read fails.
      if (static_cast<la_int64_t>(text.size()) > kMaxCatalogBytes) {
        return std::unexpected(UpdaterError::other("plugins.json 读取失败: the file is too large"));
      }
    }
    auto utf8 = text::utf8_file_text(std::move(text));
    if (!utf8) return std::unexpected(UpdaterError::other("plugins.json 读取失败: " + utf8.error()));
    // The first matching entry decides; a later entry with the same path is never looked at.
    return std::move(*utf8);
  }
  return std::unexpected(UpdaterError::other("npm 包内未找到 package/plugins.json"));
}

}  // namespace zyq::catalog
