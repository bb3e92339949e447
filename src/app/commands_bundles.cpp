// Bundles.
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/commands.h"
#include "bundles/bundle_index.h"
#include "bundles/bundle_precheck.h"
#include "catalog/refresh_catalog.h"
#include "model/api_client.h"

namespace zyq::app {
namespace {

struct BundleIdArgs {
  std::string id;
};

struct TaskIdArgs {
  std::string task_id;
};

}  // namespace
}  // namespace zyq::app

template <>
struct zyq::json::Record<zyq::app::BundleIdArgs> {
  using S = zyq::app::BundleIdArgs;
  static constexpr auto fields = std::make_tuple(required("id", &S::id));
};

template <>
struct zyq::json::Record<zyq::app::TaskIdArgs> {
  using S = zyq::app::TaskIdArgs;
  static constexpr auto fields = std::make_tuple(required("taskId", &S::task_id));
};

namespace zyq::app {
namespace {

using enum CommandKind;

// The bundle requests go to the maker's web API, whatever the proxy setting
// says; only the client is built from it.
std::vector<bundles::FetchedBundle> list_bundles(CommandContext& context) {
  const ApiClient api = new_api_client(context.state.config.copy().proxy_base_url);
  return bundles::list_bundles(api.client, context.catalog.setup.endpoints, context.catalog.setup.verifier);
}

Result<bundles::BundlePrecheckResult> preview_bundle(CommandContext& context, const BundleIdArgs& args) {
  const AppConfig settings = context.state.config.copy();
  const ApiClient api = new_api_client(settings.proxy_base_url);
  return bundles::preview_bundle(api.client, context.catalog.setup.endpoints, context.catalog.setup.verifier,
                                 settings, args.id);
}

constexpr CommandRow kRows[] = {
    command<list_bundles>("list_bundles", Async),
    command<preview_bundle>("preview_bundle", Async),
    not_built<BundleIdArgs>("install_bundle", Async),
    not_built<TaskIdArgs>("cancel_bundle_install", Sync),
    not_built<TaskIdArgs>("is_cancelled", Sync),
};

}  // namespace

std::span<const CommandRow> bundles_commands() { return kRows; }

}  // namespace zyq::app
