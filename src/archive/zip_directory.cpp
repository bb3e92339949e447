#include "archive/zip_directory.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string_view>

namespace zyq::archive {
namespace {

constexpr std::string_view kCentralSignature("PK\1\2", 4);
constexpr std::string_view kEndSignature("PK\5\6", 4);
constexpr std::string_view kZip64EndSignature("PK\6\6", 4);
constexpr std::string_view kZip64LocatorSignature("PK\6\7", 4);
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
// The reader looks for the end record only this far from the end.
constexpr std::uint64_t kEndSearch = 16 * 1024;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint64_t kMissing32 = 0xFFFFFFFF;

std::uint64_t le(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

class Source {
 public:
  explicit Source(const std::filesystem::path& path) : in_(path, std::ios::binary) {
    if (in_) {
      in_.seekg(0, std::ios::end);
      size_ = static_cast<std::uint64_t>(in_.tellg());
    }
  }

  bool ok() const { return static_cast<bool>(in_); }
  std::uint64_t size() const { return size_; }

  std::optional<std::string> read(std::uint64_t at, std::size_t length) {
    if (at > size_ || length > size_ - at) return std::nullopt;
    std::string bytes(length, '\0');
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(at));
    in_.read(bytes.data(), static_cast<std::streamsize>(length));
    if (!in_) return std::nullopt;
    return bytes;
  }

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
};

struct DirectoryPlace {
  std::uint64_t start = 0;       // where the first central header is
  std::int64_t correction = 0;  // added to every local header position
};

// The large-archive end record that the locator at `locator` points to,
// with the sanity checks the reader makes; none when it does not hold.
std::optional<DirectoryPlace> zip64_place(Source& source, std::string_view locator) {
  if (le(locator, 4, 4) != 0 || le(locator, 16, 4) != 1) return std::nullopt;
  const auto end = source.read(le(locator, 8, 8), kZip64EndSize);
  if (!end || !end->starts_with(kZip64EndSignature)) return std::nullopt;
  const std::uint64_t record_size = le(*end, 4, 8) + 12;
  if (record_size < kZip64EndSize || record_size > 16384) return std::nullopt;
  if (le(*end, 16, 4) != 0 || le(*end, 20, 4) != 0 || le(*end, 24, 8) != le(*end, 32, 8)) return std::nullopt;
  return DirectoryPlace{.start = le(*end, 48, 8), .correction = 0};
}

// The last end record in the archive's final 16 KiB decides, as it does for
// the reader; a large-archive locator right before it takes precedence.
std::expected<DirectoryPlace, std::string> find_directory(Source& source) {
  const std::uint64_t tail_size = std::min(kEndSearch, source.size());
  const std::uint64_t tail_start = source.size() - tail_size;
  const auto tail = source.read(tail_start, static_cast<std::size_t>(tail_size));
  if (!tail || tail->size() < kEndSize) return std::unexpected("not a ZIP archive: no end of central directory");
  const std::size_t at = tail->rfind(kEndSignature, tail->size() - kEndSize);
  if (at == std::string::npos) return std::unexpected("not a ZIP archive: no end of central directory");
  const std::string_view end = std::string_view(*tail).substr(at, kEndSize);

  std::optional<DirectoryPlace> place;
  const std::uint64_t end_position = tail_start + at;
  const std::uint64_t size = le(end, 12, 4);
  const std::uint64_t offset = le(end, 16, 4);
  if (le(end, 4, 2) == 0 && le(end, 6, 2) == 0 && le(end, 8, 2) == le(end, 10, 2) && offset + size <= end_position) {
    // Data put before the archive moves every position by the same amount.
    place = DirectoryPlace{.start = end_position - size,
                           .correction = static_cast<std::int64_t>(end_position - size) - static_cast<std::int64_t>(offset)};
  }
  if (at >= kLocatorSize && std::string_view(*tail).substr(at - kLocatorSize, 4) == kZip64LocatorSignature) {
    if (auto wide = zip64_place(source, std::string_view(*tail).substr(at - kLocatorSize, kLocatorSize))) place = wide;
  }
  if (!place) return std::unexpected("damaged end of central directory");
  return *place;
}

// The local header position from the large-file extra field when the
// header's own field is full; the sizes before it take their 8 bytes only
// when their own fields are full too.
std::optional<std::uint64_t> wide_offset(std::string_view header, std::string_view extra) {
  while (extra.size() >= 4) {
    const std::uint64_t id = le(extra, 0, 2);
    const std::size_t length = static_cast<std::size_t>(le(extra, 2, 2));
    extra.remove_prefix(4);
    if (length > extra.size()) return std::nullopt;
    if (id == kZip64ExtraId) {
      std::size_t skip = 0;
      if (le(header, 24, 4) == kMissing32) skip += 8;
      if (le(header, 20, 4) == kMissing32) skip += 8;
      if (skip + 8 > length) return std::nullopt;
      return le(extra, skip, 8);
    }
    extra.remove_prefix(length);
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<ZipDirectoryEntry>, std::string> read_zip_directory(const std::filesystem::path& archive) {
  Source source(archive);
  if (!source.ok()) return std::unexpected("cannot open the archive");
  auto place = find_directory(source);
  if (!place) return std::unexpected(place.error());

  std::vector<ZipDirectoryEntry> entries;
  std::uint64_t at = place->start;
  while (true) {
    const auto signature = source.read(at, 4);
    if (!signature) return std::unexpected("truncated central directory");
    if (*signature == kEndSignature || *signature == kZip64EndSignature) break;
    if (*signature != kCentralSignature) return std::unexpected("invalid central directory signature");
    const auto header = source.read(at, kCentralHeaderSize);
    if (!header) return std::unexpected("truncated central directory");
    const std::size_t name_length = static_cast<std::size_t>(le(*header, 28, 2));
    const std::size_t extra_length = static_cast<std::size_t>(le(*header, 30, 2));
    const std::size_t comment_length = static_cast<std::size_t>(le(*header, 32, 2));
    const auto name_and_extra = source.read(at + kCentralHeaderSize, name_length + extra_length);
    if (!name_and_extra) return std::unexpected("truncated central directory");
    std::uint64_t local = le(*header, 42, 4) + place->correction;
    if (local == kMissing32) {
      const auto wide = wide_offset(*header, std::string_view(*name_and_extra).substr(name_length));
      if (!wide) return std::unexpected("malformed 64-bit local header offset");
      local = *wide;
    }
    entries.push_back({name_and_extra->substr(0, name_length), local});
    at += kCentralHeaderSize + name_length + extra_length + comment_length;
  }
  // The reader walks the entries by local header position and keeps only
  // the first entry listed for a position.
  std::ranges::stable_sort(entries, {}, &ZipDirectoryEntry::local_header);
  const auto repeated = std::ranges::unique(entries, {}, &ZipDirectoryEntry::local_header);
  entries.erase(repeated.begin(), repeated.end());
  return entries;
}

}  // namespace zyq::archive
