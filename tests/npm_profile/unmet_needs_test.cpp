// What a package needs that is not where npm looks at a version it accepts:
// its dependencies and its peers (only beside it), never an optional
// dependency or an optional peer, nor a need no registry's range names.
#include "npm_profile/npm_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_home.h"

namespace zyq::npm_profile {
namespace {

TEST(UnmetNeeds, DependenciesAndPeersWhereNpmLooks) {
  struct Case {
    std::string name;
    std::string needs;  // JSON members of the plugin's package.json
    test::FileTable files;  // below the profile "p"
    std::vector<std::string> unmet;
  };
  const auto at = [](const std::string& where, const std::string& version) {
    return test::FileTable{{where + "/package.json", R"({"name": "dep", "version": ")" + version + "\"}"}};
  };
  const std::string own = "p/node_modules/zyq-x/node_modules/dep";
  const std::string beside = "p/node_modules/dep";
  const std::vector<Case> cases = {
      {"a dependency inside the package", R"("dependencies": {"dep": "^1.0.0"})", at(own, "1.2.0"), {}},
      {"a dependency beside it", R"("dependencies": {"dep": "^1.0.0"})", at(beside, "1.0.0"), {}},
      {"the nearest dependency at a version it refuses", R"("dependencies": {"dep": "^1.0.0"})",
       [&] {
         auto files = at(own, "2.0.0");
         const auto more = at(beside, "1.0.0");
         files.insert(files.end(), more.begin(), more.end());
         return files;
       }(),
       {"dep"}},
      {"a dependency nowhere", R"("dependencies": {"dep": "^1.0.0"})", {}, {"dep"}},
      {"a peer beside it", R"("peerDependencies": {"dep": "^1.0.0"})", at(beside, "1.0.0"), {}},
      {"a peer only inside it", R"("peerDependencies": {"dep": "^1.0.0"})", at(own, "1.0.0"), {"dep"}},
      {"a peer beside it at a version it refuses", R"("peerDependencies": {"dep": "^1.0.0"})", at(beside, "2.0.0"),
       {"dep"}},
      {"an optional peer nowhere",
       R"("peerDependencies": {"dep": "^1.0.0"}, "peerDependenciesMeta": {"dep": {"optional": true}})", {}, {}},
      {"an optional dependency nowhere", R"("optionalDependencies": {"dep": "^1.0.0"})", {}, {}},
      {"a need no registry's range names", R"("dependencies": {"dep": "file:../dep"})", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FileTable files = c.files;
    files.push_back({"p/package.json", R"({"name": "p"})"});
    files.push_back({"p/node_modules/zyq-x/package.json", R"({"name": "zyq-x", "version": "1.0.0", )" + c.needs + "}"});
    test::TempHome home(files);
    std::vector<std::string> unmet;
    for (const Need& need : unmet_needs({home.path("p"), "zyq-x"})) unmet.push_back(need.name);
    EXPECT_EQ(unmet, c.unmet);
  }
}

}  // namespace
}  // namespace zyq::npm_profile
