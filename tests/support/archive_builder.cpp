/*
 * Assembles tar, gzip and ZIP archives in memory from lists of ArchiveEntry, writing every header
 * field directly so that tests can give the code under test unusual or inconsistent archives.
 * tar_bytes lays out 512-byte ustar headers through header, put_octal and put_size. It puts a pax
 * 'x' header before any entry whose name or link target is longer than 100 bytes. tgz_bytes passes
 * that stream through deflate_raw with a gzip wrapper. zip_bytes writes each local header and its
 * data while it collects the central directory records in a second buffer, then appends the
 * directory and the classic or Zip64 end records.
 */
#include "support/archive_builder.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace zyq::test {
namespace {

// Tar headers, entry data and the trailer are all laid out in units of this size, and pad rounds
// the stream up to it.
constexpr std::size_t kBlock = 512;

// Writes `value` as width-1 zero-padded octal digits followed by a NUL, filling from the right;
// high digits that do not fit are dropped. Example: mode 0644 with width 8 gives "0000644" and a
// NUL.
void put_octal(char* field, std::size_t width, std::uint64_t value) {
  std::string digits(width - 1, '0');
  for (std::size_t i = width - 1; i-- > 0 && value > 0; value >>= 3) digits[i] = static_cast<char>('0' + (value & 7));
  std::memcpy(field, digits.data(), width - 1);
  field[width - 1] = '\0';
}

// Sizes from 8 GiB on do not fit eleven octal digits: GNU's base-256 form.
void put_size(char* field, std::uint64_t value) {
  // Below 2^33 the plain twelve-byte octal field is used. Otherwise byte 0 gets the 0x80 marker
  // and the value fills bytes 11 down to 1, with its lowest byte last in the field.
  if (value < (std::uint64_t{1} << 33)) return put_octal(field, 12, value);
  field[0] = static_cast<char>(0x80);
  for (int i = 11; i >= 1; --i, value >>= 8) field[i] = static_cast<char>(value & 0xff);
}

// Maps each entry kind to its ustar type flag; the return after the switch is reached only for
// values outside the enumeration.
char type_flag(EntryType type) {
  switch (type) {
    case EntryType::File: return '0';
    case EntryType::Hardlink: return '1';
    case EntryType::Symlink: return '2';
    case EntryType::CharDevice: return '3';
    case EntryType::Folder: return '5';
    case EntryType::Fifo: return '6';
  }
  return '0';
}

// Builds one 512-byte ustar header. Name and link are cut to 100 bytes, the owner and group ids
// are fixed at 1000 and the mtime is a fixed value, so the same entries give the same bytes. The
// checksum is summed while its own eight bytes are spaces, as ustar requires. It is then stored as
// six octal digits, a NUL and a space, so it must be written only after the sum.
std::string header(std::string_view name, char flag, unsigned mode, std::uint64_t size, std::string_view link) {
  std::string block(kBlock, '\0');
  std::memcpy(block.data(), name.data(), std::min<std::size_t>(name.size(), 100));
  put_octal(&block[100], 8, mode);
  put_octal(&block[108], 8, 1000);
  put_octal(&block[116], 8, 1000);
  put_size(&block[124], size);
  put_octal(&block[136], 12, 1'700'000'000);
  block[156] = flag;
  std::memcpy(&block[157], link.data(), std::min<std::size_t>(link.size(), 100));
  std::memcpy(&block[257], "ustar", 6);
  std::memcpy(&block[263], "00", 2);
  std::memset(&block[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  put_octal(&block[148], 7, sum);
  block[155] = ' ';
  return block;
}

// Appends zeros up to the next multiple of 512 and adds nothing when the size is already aligned.
// Example: 1100 bytes get 436 zeros and reach 1536.
void pad(std::string& out) { out.append((kBlock - out.size() % kBlock) % kBlock, '\0'); }

// "LEN key=value\n", where LEN counts the whole record including itself.
std::string pax_record(std::string_view key, std::string_view value) {
  // The prefix counts its own digits, so the first guess adds the body's digit count and adds one
  // more when that pushes the total into another digit. Example: a body of 98 gives 98+2=100,
  // which has three digits, so the length is 101. A key "path" with a 120-byte value gives a body
  // of 127 and a length of 130.
  const std::size_t body = key.size() + value.size() + 3;
  std::size_t length = body + std::to_string(body).size();
  if (std::to_string(length).size() != std::to_string(body).size()) ++length;
  return std::to_string(length) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

// Little-endian, as every ZIP field is.
void put_u16(std::string& out, unsigned value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

void put_u32(std::string& out, std::uint32_t value) {
  put_u16(out, value & 0xffff);
  put_u16(out, value >> 16);
}

// Compresses in one Z_FINISH call at level 6. The output buffer is deflateBound plus slack so that
// this single call can finish. window_bits of 15+16 makes zlib add a gzip wrapper, and -15 gives
// raw deflate with no wrapper. Any status other than Z_STREAM_END throws after the stream is
// released.
std::string deflate_raw(std::string_view data, int window_bits) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

// The file type bits that go above the permission bits in a ZIP entry's Unix mode; hard links
// count as regular files.
unsigned unix_type_bits(EntryType type) {
  switch (type) {
    case EntryType::File:
    case EntryType::Hardlink: return S_IFREG;
    case EntryType::Folder: return S_IFDIR;
    case EntryType::Symlink: return S_IFLNK;
    case EntryType::Fifo: return S_IFIFO;
    case EntryType::CharDevice: return S_IFCHR;
  }
  return S_IFREG;
}

}  // namespace

ArchiveEntry file_entry(std::string name, std::string content, unsigned mode) {
  return ArchiveEntry{.name = std::move(name), .type = EntryType::File, .content = std::move(content), .mode = mode};
}

ArchiveEntry folder_entry(std::string name) {
  return ArchiveEntry{.name = std::move(name), .type = EntryType::Folder, .mode = 0755};
}

ArchiveEntry symlink_entry(std::string name, std::string target) {
  return ArchiveEntry{.name = std::move(name), .type = EntryType::Symlink, .link_target = std::move(target), .mode = 0777};
}

ArchiveEntry hardlink_entry(std::string name, std::string target) {
  return ArchiveEntry{.name = std::move(name), .type = EntryType::Hardlink, .link_target = std::move(target)};
}

// Writes each entry as an optional pax header, its ustar header and, for File entries only, its
// content padded to 512 bytes; other kinds carry no data. declared_size replaces the size in the
// header without changing the bytes written, which is how a header can state a false size.
std::string tar_bytes(const std::vector<ArchiveEntry>& entries) {
  std::string out;
  for (const ArchiveEntry& entry : entries) {
    // A long name still goes into the ustar header below, cut to 100 bytes, while the pax record
    // before it carries the full value.
    if (entry.name.size() > 100 || entry.link_target.size() > 100) {
      std::string records;
      if (entry.name.size() > 100) records += pax_record("path", entry.name);
      if (entry.link_target.size() > 100) records += pax_record("linkpath", entry.link_target);
      out += header("PaxHeader", 'x', 0644, records.size(), {});
      out += records;
      pad(out);
    }
    const bool has_data = entry.type == EntryType::File;
    const std::uint64_t size = entry.declared_size.value_or(has_data ? entry.content.size() : 0);
    out += header(entry.name, type_flag(entry.type), entry.mode, size, entry.link_target);
    if (has_data) {
      out += entry.content;
      pad(out);
    }
  }
  // The end-of-archive marker: two all-zero blocks.
  out.append(2 * kBlock, '\0');
  return out;
}

std::string gzip_bytes(std::string_view data) { return deflate_raw(data, 15 + 16); }

std::string tgz_bytes(const std::vector<ArchiveEntry>& entries) { return gzip_bytes(tar_bytes(entries)); }

// Writes the local header and data of each entry into `out` and its central record into
// `directory`, then appends the directory after the last entry. Offsets and sizes are cast to 32
// bits.
std::string zip_bytes(const std::vector<ArchiveEntry>& entries, ZipMethod method, ZipEnd end) {
  const bool wide = end == ZipEnd::Zip64;
  std::string out;
  std::string directory;
  for (const ArchiveEntry& entry : entries) {
    // A symbolic link's data is its target text. Folders are never compressed.
    const std::string& data = entry.type == EntryType::Symlink ? entry.link_target : entry.content;
    const bool deflate = method == ZipMethod::Deflated && entry.type != EntryType::Folder;
    const std::string stored = deflate ? deflate_raw(data, -15) : data;
    // The CRC and the uncompressed size describe the original data, while the compressed-size
    // field always gets the real stored length; declared_size changes only the uncompressed size.
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                                      static_cast<uInt>(data.size())));
    const auto real_size = static_cast<std::uint32_t>(data.size());
    const auto claimed = static_cast<std::uint32_t>(entry.declared_size.value_or(real_size));
    const auto offset = static_cast<std::uint32_t>(out.size());
    const unsigned method_id = deflate ? 8 : 0;

    put_u32(out, 0x04034b50);
    put_u16(out, 20);
    put_u16(out, 0x0800);  // names are UTF-8
    put_u16(out, method_id);
    put_u16(out, 0);
    put_u16(out, 0x5821);
    put_u32(out, crc);
    put_u32(out, static_cast<std::uint32_t>(stored.size()));
    put_u32(out, claimed);
    // local_name lets the local header disagree with the name in the central directory.
    const std::string& local_name = entry.local_name.value_or(entry.name);
    put_u16(out, static_cast<unsigned>(local_name.size()));
    put_u16(out, 0);
    out += local_name;
    out += stored;

    put_u32(directory, 0x02014b50);
    // A made-by host byte of 3 marks Unix, so readers take the mode from the external attributes;
    // 0 leaves only the DOS attributes.
    put_u16(directory, entry.unix_mode ? (3u << 8) | 20u : 20u);  // made on Unix or MS-DOS
    put_u16(directory, 20);
    put_u16(directory, 0x0800);
    put_u16(directory, method_id);
    put_u16(directory, 0);
    put_u16(directory, 0x5821);
    put_u32(directory, crc);
    put_u32(directory, static_cast<std::uint32_t>(stored.size()));
    put_u32(directory, claimed);
    put_u16(directory, static_cast<unsigned>(entry.name.size()));
    // In Zip64 mode each central record carries a 12-byte extra field: id 1, length 8, then the
    // 64-bit offset of the local header.
    put_u16(directory, wide ? 12 : 0);
    put_u16(directory, 0);
    put_u16(directory, 0);
    put_u16(directory, 0);
    const std::uint32_t dos_folder = entry.type == EntryType::Folder ? 0x10 : 0;
    // External attributes hold the Unix type and permission bits in the high 16 bits and the DOS
    // folder bit in the low ones. Example: a folder with mode 0755 gives (S_IFDIR|0755)<<16 |
    // 0x10.
    const std::uint32_t unix_bits = entry.unix_mode ? (unix_type_bits(entry.type) | entry.mode) << 16 : 0;
    put_u32(directory, unix_bits | dos_folder);
    // All ones sends the reader to the Zip64 extra field for the offset.
    put_u32(directory, wide ? 0xFFFFFFFFu : offset);
    directory += entry.name;
    if (wide) {
      put_u16(directory, 0x0001);
      put_u16(directory, 8);
      put_u32(directory, offset);
      put_u32(directory, 0);
    }
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  // The Zip64 end record, with 44 bytes after its size field, then its locator, which points back
  // at the record's offset and gives one disk in all.
  if (wide) {
    const auto end_offset = static_cast<std::uint32_t>(out.size());
    put_u32(out, 0x06064b50);
    put_u32(out, 44);
    put_u32(out, 0);
    put_u16(out, (3u << 8) | 45u);
    put_u16(out, 45);
    put_u32(out, 0);
    put_u32(out, 0);
    for (int i = 0; i < 2; ++i) {
      put_u32(out, static_cast<std::uint32_t>(entries.size()));
      put_u32(out, 0);
    }
    put_u32(out, static_cast<std::uint32_t>(directory.size()));
    put_u32(out, 0);
    put_u32(out, directory_offset);
    put_u32(out, 0);
    put_u32(out, 0x07064b50);
    put_u32(out, 0);
    put_u32(out, end_offset);
    put_u32(out, 0);
    put_u32(out, 1);
  }
  // The classic end record. In Zip64 mode its counts, size and offset are all ones, so readers go
  // to the Zip64 record instead.
  put_u32(out, 0x06054b50);
  put_u16(out, 0);
  put_u16(out, 0);
  put_u16(out, wide ? 0xFFFFu : static_cast<unsigned>(entries.size()));
  put_u16(out, wide ? 0xFFFFu : static_cast<unsigned>(entries.size()));
  put_u32(out, wide ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directory.size()));
  put_u32(out, wide ? 0xFFFFFFFFu : directory_offset);
  put_u16(out, 0);
  return out;
}

// Creates missing parent folders and replaces any existing file. It throws if the stream failed at
// any step, opening included.
void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Takes the low byte of each mt19937 output, so the same seed and size always give the same bytes.
std::string noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

}  // namespace zyq::test
