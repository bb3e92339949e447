/*
 * Tests catalog_from_npm_package, which takes the bytes of a gzip-compressed npm tarball and
 * returns the text of its package/plugins.json or an UpdaterError. One table pins down which entry
 * name counts as a match and how contents that are not UTF-8 fail. A second test uses bare_tar to
 * strip the gzip layer from the helper's archive and shows that a plain tar is refused. The last
 * test checks that unreadable or cut-off input fails with an error whose text begins with "tar ".
 */
#include "catalog/npm_package.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "catalog/catalog_test_support.h"

namespace zyq::catalog {
namespace {

// The entry name must equal package/plugins.json byte for byte: a deeper path, a different letter
// case or a leading "./" all count as not found.
TEST(CatalogFromNpmPackage, FindsOnlyTheExactPath) {
  struct Case {
    std::string name;
    std::string tarball;
    Result<std::string> expected;
  };
  const std::string catalog = R"({"plugins":[{"name":"a"}]})";
  const std::vector<Case> cases = {
      {"found after other files",
       test::tar_gz({{"package/package.json", "{}"}, {"package/plugins.json", catalog}}), catalog},
      {"only deeper down",
       test::tar_gz({{"package/data/plugins.json", catalog}}),
       std::unexpected(UpdaterError::other("npm 包内未找到 package/plugins.json"))},
      {"other letter case", test::tar_gz({{"package/Plugins.json", catalog}}),
       std::unexpected(UpdaterError::other("npm 包内未找到 package/plugins.json"))},
      {"a leading ./", test::tar_gz({{"./package/plugins.json", catalog}}),
       std::unexpected(UpdaterError::other("npm 包内未找到 package/plugins.json"))},
      {"not UTF-8", test::tar_gz({{"package/plugins.json", "\xff\xfe"}}),
       std::unexpected(UpdaterError::other("plugins.json 读取失败: stream did not contain valid UTF-8"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole Results are compared, so both the text of a success and the error of a failure must
    // match exactly.
    EXPECT_EQ(catalog_from_npm_package(c.tarball), c.expected);
  }
}

// The tar_gz helper's archive without its gzip wrapping.
std::string bare_tar(const std::vector<std::pair<std::string, std::string>>& files) {
  // Reading with the gzip filter and the raw format makes libarchive present the decompressed
  // stream as a single entry, and that entry's data is the tar itself.
  const std::string packed = test::tar_gz(files);
  archive* reader = archive_read_new();
  archive_read_support_filter_gzip(reader);
  archive_read_support_format_raw(reader);
  archive_read_open_memory(reader, packed.data(), packed.size());
  archive_entry* entry = nullptr;
  // The raw format yields exactly one header, which has to be read before the data.
  archive_read_next_header(reader, &entry);
  std::string raw;
  char buffer[4096];
  // archive_read_data returns 0 at the end and a negative value on error; either one ends the
  // loop.
  for (la_ssize_t got; (got = archive_read_data(reader, buffer, sizeof buffer)) > 0;) {
    raw.append(buffer, static_cast<std::size_t>(got));
  }
  archive_read_free(reader);
  return raw;
}

TEST(CatalogFromNpmPackage, OnlyAGzipStreamIsRead) {
  const std::string catalog = R"({"plugins":[{"name":"a"}]})";
  const std::string tar = bare_tar({{"package/plugins.json", catalog}});
  // The same archive, readable as a plain tar, is refused without its wrapping.
  ASSERT_TRUE(tar.find(catalog) != std::string::npos);
  EXPECT_EQ(catalog_from_npm_package(tar), std::unexpected(UpdaterError::other("tar 解析失败: not a gzip stream")));
  EXPECT_EQ(catalog_from_npm_package(test::tar_gz({{"package/plugins.json", catalog}})), catalog);
}

TEST(CatalogFromNpmPackage, DamagedArchivesFailAsArchiveErrors) {
  const std::string good = test::tar_gz({{"package/plugins.json", R"({"plugins":[]})"}});
  // The inputs are text that is no archive, empty input, and the first 20 bytes of a valid
  // archive.
  for (const std::string& damaged : {std::string("not an archive at all"), std::string(), good.substr(0, 20)}) {
    const Result<std::string> result = catalog_from_npm_package(damaged);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, UpdaterError::Kind::Other);
    // Only the "tar " prefix is fixed here; the rest of the message is left open.
    EXPECT_TRUE(result.error().payload.starts_with("tar ")) << result.error().payload;
  }
}

}  // namespace
}  // namespace zyq::catalog
