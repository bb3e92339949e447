#include "snapshots/zip_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "folder_tools/digests.h"
#include "support/temp_home.h"

namespace zyq::snapshots {
namespace {

namespace fs = std::filesystem;

// Hands out `content` in pieces of at most `piece` bytes.
ReadChunk reader_of(const std::string& content, std::size_t piece) {
  auto at = std::make_shared<std::size_t>(0);
  return [&content, piece, at](std::span<char> buffer) -> std::expected<std::size_t, std::error_code> {
    const std::size_t n = std::min({piece, buffer.size(), content.size() - *at});
    std::memcpy(buffer.data(), content.data() + *at, n);
    *at += n;
    return n;
  };
}

std::string pseudo_text(std::size_t size, unsigned& seed, bool letters) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    out.push_back(letters ? static_cast<char>('a' + (seed >> 16) % 7) : static_cast<char>(seed >> 13));
  }
  return out;
}

// Streaming the data must not change a byte of what the archive held when
// each file was compressed whole: the digest below is of such an archive.
// Sizes, checksums and the deflate stream are the same however the data
// arrives.
TEST(ZipWriter, StreamedEntriesKeepTheArchiveByteForByte) {
  test::TempHome home;
  unsigned seed = 7;
  const std::string big = pseudo_text(300000, seed, true);
  const std::string noisy = pseudo_text(200000, seed, false);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a/empty.txt", ""},
      {"a/hello.txt", "hello hello hello hello\n"},
      {"天气/说明.md", "晴"},
      {"a/big.txt", big},
      {"a/noise.bin", noisy},
  };
  for (std::size_t piece : {std::size_t{1} << 20, std::size_t{4093}}) {
    SCOPED_TRACE(piece);
    auto file = platform::ExclusiveFile::create_unique(home.root(), "zip-");
    ASSERT_TRUE(file.has_value());
    ZipWriter zip(std::move(*file), DosTime{.time = 0x6b2c, .date = 0x5a8e});
    for (const auto& [name, content] : files) ASSERT_TRUE(zip.add_file(name, reader_of(content, piece)).has_value());
    auto size = zip.finish();
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, 320854u);
    EXPECT_EQ(fs::file_size(zip.path()), 320854u);
    EXPECT_EQ(folder_tools::sha256_file(zip.path()).value_or(""), "cfd0eccf42fa6b3678ec2f4f8f8a1f53d21fbd717e11c1c832da5a9ae6a1ee16");
  }
}

}  // namespace
}  // namespace zyq::snapshots
