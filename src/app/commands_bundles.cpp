// Bundles: the index, the precheck, and the install with its task id and
// cancel flag in AppState's table, which the two small commands reach.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/app_state.h"
#include "app/commands.h"
#include "bundles/bundle_index.h"
#include "bundles/bundle_precheck.h"
#include "bundles/install_run.h"
#include "bundles/preset_suggestion.h"
#include "bundles/task_id.h"
#include "catalog/refresh_catalog.h"
#include "model/api_client.h"
#include "text/path_text.h"

namespace zyq::app {
namespace {

struct BundleIdArgs {
  std::string id;
};

struct TaskIdArgs {
  std::string task_id;
};

// The precheck and the folder a preset-mode install writes its suggestion
// to, which the page names in the bundle's preset tip; none when the folder
// cannot be found.
struct PreviewReply : bundles::BundlePrecheckResult {
  std::optional<std::string> preset_folder;
};

}  // namespace
}  // namespace zyq::app

template <>
struct zyq::json::Record<zyq::app::PreviewReply> {
  static constexpr auto fields =
      std::tuple_cat(Record<zyq::bundles::BundlePrecheckResult>::fields,
                     std::make_tuple(optional("presetFolder", &zyq::app::PreviewReply::preset_folder)));
};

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

Result<PreviewReply> preview_bundle(CommandContext& context, const BundleIdArgs& args) {
  const AppConfig settings = context.state.config.copy();
  const ApiClient api = new_api_client(settings.proxy_base_url);
  auto precheck = bundles::preview_bundle(api.client, context.catalog.setup.endpoints,
                                          context.catalog.setup.verifier, settings, args.id);
  if (!precheck) return std::unexpected(std::move(precheck.error()));
  PreviewReply reply{std::move(*precheck), std::nullopt};
  if (auto folder = bundles::preset_suggestions_folder()) reply.preset_folder = text::path_text(*folder);
  return reply;
}

// Registers a new flag under an id no running install holds, so a cancel
// always reaches the install it names.
std::string register_install(AppState& state, const CancelFlag& flag) {
  return state.cancel_flags.with([&](CancelFlags& flags) {
    std::string id = bundles::unused_bundle_task_id(std::chrono::system_clock::now(),
                                                    [&](std::string_view taken) { return flags.contains(taken); });
    flags.emplace(id, flag);
    return id;
  });
}

// Removes the install's entry when the run ends, however it ends.
class Registration {
 public:
  Registration(AppState& state, std::string id) : state_(state), id_(std::move(id)) {}
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() {
    state_.cancel_flags.with([&](CancelFlags& flags) { flags.erase(id_); });
  }
  const std::string& id() const { return id_; }

 private:
  AppState& state_;
  std::string id_;
};

Result<bundles::BundleInstallResult> install_bundle(CommandContext& context, const BundleIdArgs& args) {
  const auto operation = context.state.operations.enter();
  const CancelFlag flag = std::make_shared<std::atomic<bool>>(false);
  const Registration registration(context.state, register_install(context.state, flag));
  const AppConfig settings = context.state.config.copy();
  const bundles::BundleRunServices services{context.catalog.setup.endpoints, context.catalog.setup.verifier,
                                            context.events};
  return bundles::run_bundle_install(args.id, registration.id(), settings, *flag, services);
}

bool cancel_bundle_install(CommandContext& context, const TaskIdArgs& args) {
  return context.state.cancel_flags.with([&](CancelFlags& flags) {
    const auto found = flags.find(args.task_id);
    if (found == flags.end()) return false;
    found->second->store(true);
    return true;
  });
}

bool is_cancelled(CommandContext& context, const TaskIdArgs& args) {
  return context.state.cancel_flags.with([&](CancelFlags& flags) {
    const auto found = flags.find(args.task_id);
    return found != flags.end() && found->second->load();
  });
}

constexpr CommandRow kRows[] = {
    command<list_bundles>("list_bundles", Async),
    command<preview_bundle>("preview_bundle", Async),
    command<install_bundle>("install_bundle", Async),
    command<cancel_bundle_install>("cancel_bundle_install", Sync),
    command<is_cancelled>("is_cancelled", Sync),
};

}  // namespace

std::span<const CommandRow> bundles_commands() { return kRows; }

}  // namespace zyq::app
