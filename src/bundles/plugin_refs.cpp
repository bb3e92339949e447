#include "bundles/plugin_refs.h"

#include "npm/npm_texts.h"
#include "text/unicode_text.h"

namespace zyq::bundles {

Result<std::vector<UsablePluginRef>> usable_plugin_refs(const BundleDef& bundle) {
  std::vector<UsablePluginRef> refs;
  for (const BundlePluginRef& ref : bundle.plugins) {
    const std::string_view name = text::trim_white_space(ref.plugin_ref);
    if (name.empty()) continue;
    // The name becomes a folder under node_modules and an npm argument.
    if (!npm::is_installable_npm_name(name)) {
      return std::unexpected(UpdaterError::other("组合包插件引用不是有效的 npm 包名: " + std::string(name)));
    }
    refs.push_back({std::string(name), ref.required});
  }
  return refs;
}

}  // namespace zyq::bundles
