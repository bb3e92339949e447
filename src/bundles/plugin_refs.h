// A bundle's plugin references as they may be used: as folder names under
// node_modules and as npm arguments.
#pragma once

#include <string>
#include <vector>

#include "model/bundle_def.h"
#include "model/updater_error.h"

namespace zyq::bundles {

struct UsablePluginRef {
  // Trimmed of surrounding white space.
  std::string name;
  bool required = false;
};

// The bundle's references in order, each trimmed; blank ones are dropped.
// A reference that is not a valid npm package name refuses the whole bundle
// with Other, naming the reference: it would otherwise become a path or an
// npm argument.
Result<std::vector<UsablePluginRef>> usable_plugin_refs(const BundleDef& bundle);

}  // namespace zyq::bundles
