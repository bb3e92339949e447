#include "npm/installed_package.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_home.h"

namespace zyq::npm {
namespace {

// The version is the one npm reads: of a repeated key the last, after a
// byte order mark too; anything npm would not read as a version text is
// none, and the text stands as the file has it.
TEST(InstalledVersion, ReadsTheVersionTextAsNpmDoes) {
  test::TempHome home;
  const struct {
    std::string content;
    std::optional<std::string> version;
  } cases[] = {
      {R"({"name":"a","version":"1.2.3"})", "1.2.3"},
      {R"({"version":" v1.2.3 "})", " v1.2.3 "},
      {R"({"version":""})", ""},
      {"\xEF\xBB\xBF{\"version\":\"1.2.3\"}", "1.2.3"},
      {R"({"version":"1.0.0","name":"a","version":"2.0.0"})", "2.0.0"},
      {R"({"version":"1.0.0","version":2})", std::nullopt},
      {R"({"version":1})", std::nullopt},
      {R"({"version":null})", std::nullopt},
      {R"({"name":"a"})", std::nullopt},
      {R"(["version"])", std::nullopt},
      {R"({"version":"1.0.0"} x)", std::nullopt},
      {"{\"version\":\"1.0.0\xff\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    home.write("p/package.json", c.content);
    EXPECT_EQ(installed_version(home.path("p")), c.version) << c.content;
  }
}

}  // namespace
}  // namespace zyq::npm
