/*
 * Writes a ZIP archive as it goes. For each entry the local header goes out first with zeroed
 * checksum and sizes, and the data is deflated block by block straight into the file. The real
 * checksum and sizes are then written back into that header, and the entry's central directory
 * record is kept in memory. finish appends the central directory and end record, adding the
 * large-archive end record and locator at 65535 entries or more, then syncs and closes the file.
 * size_ counts every byte appended and supplies every offset, so all entries must be added before
 * finish.
 */
#include "snapshots/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <limits>

namespace zyq::snapshots {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kVersionNeeded = 20;          // deflate
constexpr std::uint16_t kVersionNeededZip64 = 45;
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 20;  // Unix, so readers take the mode below
constexpr std::uint16_t kUtf8NameFlag = 1 << 11;
constexpr std::uint16_t kMethodDeflate = 8;
// Unix file-type bits, stored together with the permission bits in the upper half of each central
// record's external attributes.
constexpr std::uint32_t kRegularFile = 0100000u;
constexpr std::uint32_t kSymbolicLink = 0120000u;
// Sizes and offsets must stay strictly below these limits; the checks use >=, so a value equal to
// the maximum is refused too.
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMax16 = std::numeric_limits<std::uint16_t>::max();
constexpr int kDeflateLevel = 6;

// Little-endian: 0x1234 writes 0x34, then 0x12; bits above 16 are dropped.
void put16(std::string& out, std::uint64_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, std::uint64_t value) {
  put16(out, value & 0xFFFF);
  put16(out, (value >> 16) & 0xFFFF);
}

void put64(std::string& out, std::uint64_t value) {
  put32(out, value & 0xFFFFFFFF);
  put32(out, value >> 32);
}

// Any byte at or above 0x80 makes the name non-ASCII, and the entry then carries the UTF-8 name
// flag.
bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

UpdaterError too_large() { return UpdaterError::io(std::make_error_code(std::errc::file_too_large)); }

constexpr std::size_t kBlockSize = 64 * 1024;

// Raw deflate (no zlib wrapper), as ZIP stores it, fed one block at a time.
// The output does not depend on how the input is cut into blocks.
class Deflater {
 public:
  // Negative window bits give raw deflate with no zlib header or trailer. If init fails, ok_ stays
  // false and the destructor skips deflateEnd.
  Deflater() { ok_ = deflateInit2(&stream_, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }

  bool ok() const { return ok_; }

  // Compresses `input` (the last block when `last`) and hands every piece
  // of output to `put`.
  template <typename Put>
  Result<void> feed(std::string_view input, bool last, Put&& put) {
    // zlib's input pointer is not const, but deflate only reads through it.
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream_.avail_in = static_cast<uInt>(input.size());
    const int flush = last ? Z_FINISH : Z_NO_FLUSH;
    while (true) {
      stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
      stream_.avail_out = static_cast<uInt>(out_.size());
      const int status = deflate(&stream_, flush);
      if (status == Z_STREAM_ERROR) return std::unexpected(UpdaterError::other("zip 写入失败: deflate 未能完成"));
      const std::size_t produced = out_.size() - stream_.avail_out;
      if (produced > 0) {
        if (auto done = put(std::string_view(out_.data(), produced)); !done) return done;
      }
      // Without `last`, leftover output space means all input was taken; with `last`, the loop
      // repeats until the stream end has been emitted. A full buffer always drains again.
      if (last ? status == Z_STREAM_END : stream_.avail_out != 0) return {};
    }
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
  // One block-sized output buffer, reused for every call.
  std::string out_ = std::string(kBlockSize, '\0');
};

}  // namespace

DosTime dos_time_utc(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  // The fallback is the earliest date the DOS fields can express: year offset 0, month 1, day 1,
  // midnight.
  if (::gmtime_r(&seconds, &utc) == nullptr) return {.time = 0, .date = (1 << 5) | 1};
  const int year = utc.tm_year + 1900;
  // The year gets 7 bits counted from 1980, so only 1980 to 2107 fit.
  if (year < 1980 || year > 2107) return {.time = 0, .date = (1 << 5) | 1};
  return {
      .time = static_cast<std::uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2)),
      .date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday),
  };
}

Result<void> ZipWriter::append(std::string_view bytes) {
  if (auto put = file_.write(bytes); !put) return std::unexpected(UpdaterError::io(put.error()));
  size_ += bytes.size();
  return {};
}

Result<void> ZipWriter::add_file(std::string_view name, const ReadChunk& read, std::uint32_t permissions) {
  // Only the low nine permission bits are kept, so 0100755 becomes regular file plus 0755.
  return add_entry(name, read, kRegularFile | (permissions & 0777u));
}

Result<void> ZipWriter::add_link(std::string_view name, std::string_view target) {
  std::string_view rest = target;
  // Hands out the target text in buffer-sized pieces, then 0 once it is used up, which ends the
  // entry.
  auto read = [&rest](std::span<char> buffer) -> std::expected<std::size_t, std::error_code> {
    const std::size_t length = std::min(buffer.size(), rest.size());
    std::copy_n(rest.data(), length, buffer.data());
    rest.remove_prefix(length);
    return length;
  };
  return add_entry(name, read, kSymbolicLink | 0777u);
}

Result<void> ZipWriter::add_entry(std::string_view name, const ReadChunk& read, std::uint32_t unix_mode) {
  // The name length goes into a 16-bit header field.
  if (name.size() > kMax16) return std::unexpected(UpdaterError::other("zip 写入失败: 条目名过长: " + std::string(name)));
  if (names_.contains(std::string(name))) {
    return std::unexpected(UpdaterError::other("zip 写入失败: 条目重名: " + std::string(name)));
  }
  // Large files and entries past 4 GiB need the format's large-file
  // extension, which this archive never uses.
  const std::uint64_t offset = size_;
  // The local header offset must fit the 32-bit field of the central record.
  if (offset >= kMax32) return std::unexpected(too_large());
  Deflater deflater;
  if (!deflater.ok()) return std::unexpected(UpdaterError::other("zip 写入失败: 无法初始化 deflate"));
  const std::uint16_t flags = is_ascii(name) ? 0 : kUtf8NameFlag;

  // The checksum and the sizes are known only once the data is written:
  // the header holds zeros until then and gets them afterwards, so the
  // entry reads as if they had been known from the start.
  constexpr std::uint64_t kSizesAt = 14;
  std::string local;
  put32(local, kLocalHeaderSignature);
  put16(local, kVersionNeeded);
  put16(local, flags);
  put16(local, kMethodDeflate);
  put16(local, when_.time);
  put16(local, when_.date);
  put32(local, 0);  // checksum
  put32(local, 0);  // compressed size
  put32(local, 0);  // size
  put16(local, name.size());
  put16(local, 0);  // no extra fields
  local.append(name);
  if (auto put = append(local); !put) return put;

  const std::uint64_t data_start = size_;
  std::uint64_t length = 0;
  // crc32_z with no data returns the starting checksum value.
  auto crc = crc32_z(0, nullptr, 0);
  std::string block(kBlockSize, '\0');
  auto put_packed = [&](std::string_view packed) -> Result<void> {
    // Compressed bytes written so far for this entry, plus this piece.
    if (size_ + packed.size() - data_start >= kMax32) return std::unexpected(too_large());
    return append(packed);
  };
  // Reading stops at a zero-byte read, which is fed as the final block. An empty file therefore
  // still gets a finished deflate stream.
  while (true) {
    auto got = read(std::span<char>(block));
    if (!got) return std::unexpected(UpdaterError::io(got.error()));
    const std::string_view input(block.data(), *got);
    length += input.size();
    if (length >= kMax32) return std::unexpected(too_large());
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(input.data()), input.size());
    if (auto fed = deflater.feed(input, input.empty(), put_packed); !fed) return fed;
    if (input.empty()) break;
  }
  const std::uint64_t packed_size = size_ - data_start;

  std::string sizes;
  put32(sizes, crc);
  put32(sizes, packed_size);
  put32(sizes, length);
  // Overwrites the three zero fields of this entry's local header.
  if (auto put = file_.write_at(offset + kSizesAt, sizes); !put) return std::unexpected(UpdaterError::io(put.error()));

  put32(central_, kCentralHeaderSignature);
  put16(central_, kVersionMadeBy);
  put16(central_, kVersionNeeded);
  put16(central_, flags);
  put16(central_, kMethodDeflate);
  put16(central_, when_.time);
  put16(central_, when_.date);
  // The central record holds the checksum and sizes in the same order as the local header, so the
  // same 12 bytes are reused.
  central_.append(sizes);
  put16(central_, name.size());
  put16(central_, 0);  // extra fields
  put16(central_, 0);  // comment
  put16(central_, 0);  // first disk
  put16(central_, 0);  // internal attributes
  // The Unix mode sits in the upper 16 bits of the external attributes, which readers take because
  // the made-by value says Unix.
  put32(central_, unix_mode << 16);
  put32(central_, offset);
  central_.append(name);
  // The name is recorded only once the entry is complete.
  names_.emplace(name);
  ++entries_;
  return {};
}

Result<std::uint64_t> ZipWriter::finish() {
  // The central directory begins where the last entry's data ended.
  const std::uint64_t central_offset = size_;
  const std::uint64_t central_size = central_.size();
  if (central_offset >= kMax32 || central_size >= kMax32) return std::unexpected(too_large());
  std::string end = std::move(central_);
  // More entries than the classic end record can count: the count goes into
  // the large-archive end record, the only part of that extension used.
  const bool many = entries_ >= kMax16;
  if (many) {
    // The large-archive end record follows the central directory directly; the locator below
    // points to it.
    const std::uint64_t zip64_end_offset = central_offset + central_size;
    put32(end, kZip64EndSignature);
    put64(end, 44);  // the record's size after this field
    put16(end, kVersionMadeBy);
    put16(end, kVersionNeededZip64);
    put32(end, 0);
    put32(end, 0);
    put64(end, entries_);
    put64(end, entries_);
    put64(end, central_size);
    put64(end, central_offset);
    put32(end, kZip64LocatorSignature);
    put32(end, 0);
    put64(end, zip64_end_offset);
    // Total number of disks: the archive is one file.
    put32(end, 1);
  }
  put32(end, kEndSignature);
  put16(end, 0);
  put16(end, 0);
  put16(end, many ? kMax16 : entries_);
  put16(end, many ? kMax16 : entries_);
  put32(end, central_size);
  put32(end, central_offset);
  put16(end, 0);  // comment
  auto written = file_.write(end);
  // A failed write here is reported with its message as text.
  if (!written) return std::unexpected(UpdaterError::other("zip 收尾失败: " + written.error().message()));
  size_ += end.size();
  if (auto closed = file_.sync_and_close(); !closed) return std::unexpected(UpdaterError::io(closed.error()));
  // The archive's total byte size, central directory and end records included.
  return size_;
}

}  // namespace zyq::snapshots
