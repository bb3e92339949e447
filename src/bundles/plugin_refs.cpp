#include "bundles/plugin_refs.h"

#include "catalog/unicode_text.h"
#include "updates/npm_texts.h"

namespace zyq::bundles {

Result<std::vector<UsablePluginRef>> usable_plugin_refs(const BundleDef& bundle) {
  std::vector<UsablePluginRef> refs;
  for (const BundlePluginRef& ref : bundle.plugins) {
    const std::string_view name = catalog::trim_white_space(ref.plugin_ref);
    if (name.empty()) continue;
    // The name becomes a folder under node_modules and an npm argument.
    if (!updates::is_installable_npm_name(name)) {
      return std::unexpected(UpdaterError::other("组合包插件引用不是有效的 npm 包名: " + std::string(name)));
    }
    refs.push_back({std::string(name), ref.required});
  }
  return refs;
}

}  // namespace zyq::bundles
