/*
 * Tests usable_plugin_refs, which turns a bundle's plugin references into trimmed names that keep
 * their required flag. It drops blank references, keeps their order, and refuses the whole bundle
 * when any remaining name is not a valid package name. bundle_of wraps a list in a minimal
 * BundleDef.
 */
#include "bundles/plugin_refs.h"

#include <gtest/gtest.h>

namespace zyq::bundles {
namespace {

BundleDef bundle_of(std::vector<BundlePluginRef> plugins) {
  BundleDef bundle;
  bundle.id = "b";
  bundle.plugins = std::move(plugins);
  return bundle;
}

TEST(UsablePluginRefs, TrimsAndDropsBlankReferencesInOrder) {
  auto refs =
      usable_plugin_refs(bundle_of({{" left-pad ", true}, {"   ", true}, {"", false}, {"@scope/tool\t", false}}));
  ASSERT_TRUE(refs.has_value());
  ASSERT_EQ(refs->size(), 2u);
  EXPECT_EQ((*refs)[0].name, "left-pad");
  EXPECT_TRUE((*refs)[0].required);
  EXPECT_EQ((*refs)[1].name, "@scope/tool");
  EXPECT_FALSE((*refs)[1].required);
}

TEST(UsablePluginRefs, RefusesTheBundleOverAReferenceThatIsNoPackageName) {
  // Each bad name is paired with a valid one, showing that one bad reference refuses everything
  // and that the error text quotes the bad name.
  for (const std::string bad : {"../escape", "@scope/../x", "-rf", "a b", "C:\\x", "/abs", "UPPER"}) {
    auto refs = usable_plugin_refs(bundle_of({{"fine", true}, {bad, false}}));
    ASSERT_FALSE(refs.has_value()) << bad;
    EXPECT_EQ(refs.error().kind, UpdaterError::Kind::Other);
    EXPECT_NE(refs.error().payload.find(bad), std::string::npos) << refs.error().payload;
  }
}

}  // namespace
}  // namespace zyq::bundles
