#include "catalog/npm_package.h"

#include <gtest/gtest.h>

#include "catalog/catalog_test_support.h"

namespace zyq::catalog {
namespace {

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
    EXPECT_EQ(catalog_from_npm_package(c.tarball), c.expected);
  }
}

TEST(CatalogFromNpmPackage, DamagedArchivesFailAsArchiveErrors) {
  const std::string good = test::tar_gz({{"package/plugins.json", R"({"plugins":[]})"}});
  for (const std::string& damaged : {std::string("not an archive at all"), std::string(), good.substr(0, 20)}) {
    const Result<std::string> result = catalog_from_npm_package(damaged);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, UpdaterError::Kind::Other);
    EXPECT_TRUE(result.error().payload.starts_with("tar ")) << result.error().payload;
  }
}

}  // namespace
}  // namespace zyq::catalog
