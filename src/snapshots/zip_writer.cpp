#include "snapshots/zip_writer.h"

#include <zlib.h>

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
constexpr std::uint32_t kRegularFile0644 = 0100644u << 16;
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMax16 = std::numeric_limits<std::uint16_t>::max();
constexpr int kDeflateLevel = 6;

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

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

UpdaterError too_large() { return UpdaterError::io(std::make_error_code(std::errc::file_too_large)); }

// Raw deflate (no zlib wrapper), as ZIP stores it.
Result<std::string> deflate_raw(std::string_view content) {
  z_stream stream{};
  if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(UpdaterError::other("zip 写入失败: 无法初始化 deflate"));
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  const std::size_t produced = stream.total_out;
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return std::unexpected(UpdaterError::other("zip 写入失败: deflate 未能完成"));
  out.resize(produced);
  return out;
}

}  // namespace

DosTime dos_time_utc(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  if (::gmtime_r(&seconds, &utc) == nullptr) return {.time = 0, .date = (1 << 5) | 1};
  const int year = utc.tm_year + 1900;
  if (year < 1980 || year > 2107) return {.time = 0, .date = (1 << 5) | 1};
  return {
      .time = static_cast<std::uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2)),
      .date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday),
  };
}

Result<ZipWriter> ZipWriter::create(const std::filesystem::path& file, DosTime when) {
  auto out = platform::OutputFile::create(file);
  if (!out) return std::unexpected(UpdaterError::io(out.error()));
  return ZipWriter(std::move(*out), when);
}

Result<void> ZipWriter::add_file(std::string_view name, std::string_view content) {
  if (name.size() > kMax16) return std::unexpected(UpdaterError::other("zip 写入失败: 条目名过长: " + std::string(name)));
  if (names_.contains(std::string(name))) {
    return std::unexpected(UpdaterError::other("zip 写入失败: 条目重名: " + std::string(name)));
  }
  // Large files and entries past 4 GiB need the format's large-file
  // extension, which this archive never uses.
  const std::uint64_t offset = file_.size();
  if (content.size() >= kMax32 || offset >= kMax32) return std::unexpected(too_large());
  auto packed = deflate_raw(content);
  if (!packed) return std::unexpected(packed.error());
  if (packed->size() >= kMax32) return std::unexpected(too_large());

  const auto crc = crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(content.data()), content.size());
  const std::uint16_t flags = is_ascii(name) ? 0 : kUtf8NameFlag;

  std::string local;
  put32(local, kLocalHeaderSignature);
  put16(local, kVersionNeeded);
  put16(local, flags);
  put16(local, kMethodDeflate);
  put16(local, when_.time);
  put16(local, when_.date);
  put32(local, crc);
  put32(local, packed->size());
  put32(local, content.size());
  put16(local, name.size());
  put16(local, 0);  // no extra fields
  local.append(name);
  if (auto put = file_.write(local); !put) return std::unexpected(UpdaterError::io(put.error()));
  if (auto put = file_.write(*packed); !put) return std::unexpected(UpdaterError::io(put.error()));

  put32(central_, kCentralHeaderSignature);
  put16(central_, kVersionMadeBy);
  put16(central_, kVersionNeeded);
  put16(central_, flags);
  put16(central_, kMethodDeflate);
  put16(central_, when_.time);
  put16(central_, when_.date);
  put32(central_, crc);
  put32(central_, packed->size());
  put32(central_, content.size());
  put16(central_, name.size());
  put16(central_, 0);  // extra fields
  put16(central_, 0);  // comment
  put16(central_, 0);  // first disk
  put16(central_, 0);  // internal attributes
  put32(central_, kRegularFile0644);
  put32(central_, offset);
  central_.append(name);
  names_.emplace(name);
  ++entries_;
  return {};
}

Result<std::uint64_t> ZipWriter::finish() {
  const std::uint64_t central_offset = file_.size();
  const std::uint64_t central_size = central_.size();
  if (central_offset >= kMax32 || central_size >= kMax32) return std::unexpected(too_large());
  std::string end = std::move(central_);
  // More entries than the classic end record can count: the count goes into
  // the large-archive end record, the only part of that extension used.
  const bool many = entries_ >= kMax16;
  if (many) {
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
  if (!written) return std::unexpected(UpdaterError::other("zip 收尾失败: " + written.error().message()));
  if (auto closed = file_.sync_and_close(); !closed) return std::unexpected(UpdaterError::io(closed.error()));
  return file_.size();
}

}  // namespace zyq::snapshots
