// The program's own updates. The background check and download keep their
// state in AppState; the manual update and the installation end this program
// and start the new one in its place.
#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/auto_update_check.h"
#include "app/commands.h"
#include "app/task_runner.h"
#include "catalog/refresh_catalog.h"
#include "self_update/background_update.h"
#include "self_update/manual_update.h"
#include "self_update/update_manifest.h"

namespace zyq::app {
namespace {

struct LaunchAutoUpdateArgs {
  std::string temp_path;
};

}  // namespace
}  // namespace zyq::app

template <>
struct zyq::json::Record<zyq::app::LaunchAutoUpdateArgs> {
  using S = zyq::app::LaunchAutoUpdateArgs;
  static constexpr auto fields = std::make_tuple(required("tempPath", &S::temp_path));
};

namespace zyq::app {
namespace {

using enum CommandKind;

// The releases come from the maker's web API, signed with the same key as
// its catalog.
self_update::UpdateSource update_source(const CommandContext& context) {
  return {context.catalog.setup.endpoints.api_base, context.catalog.setup.verifier};
}

SelfUpdateInfo check_self_update(CommandContext& context) {
  return self_update::fetch_update_manifest(update_source(context));
}

// Both updates end this program, and npm with it: never in the middle of a
// bundle install.
Result<void> refuse_during_bundle_install(CommandContext& context) {
  if (context.state.cancel_flags.copy().empty()) return {};
  return std::unexpected(UpdaterError::other("组合包正在安装，请等安装结束后再更新程序"));
}

// Replies only when it fails: on success this process has become the new
// program.
Result<void> self_update(CommandContext& context) {
  if (auto idle = refuse_during_bundle_install(context); !idle) return idle;
  return std::unexpected(self_update::self_update(update_source(context), context.events));
}

Result<void> launch_auto_update(CommandContext& context, const LaunchAutoUpdateArgs& args) {
  if (auto idle = refuse_during_bundle_install(context); !idle) return idle;
  return std::unexpected(self_update::launch_auto_update(context.state.auto_update.copy(), args.temp_path));
}

constexpr CommandRow kRows[] = {
    command<check_self_update>("check_self_update", Async),
    command<self_update>("self_update", Async),
    command<launch_auto_update>("launch_auto_update", Sync),
};

}  // namespace

std::span<const CommandRow> self_update_commands() { return kRows; }

void start_auto_update_check(CommandContext& context, std::string proxy_base_url) {
  context.tasks.run(
      [&context, proxy = std::move(proxy_base_url)]() -> CommandReply {
        const auto change = [&context](const std::function<void(AutoUpdateState&)>& apply) {
          context.state.auto_update.with(apply);
        };
        self_update::run_auto_update_check(update_source(context), proxy, change, context.events);
        return "null";
      },
      [](CommandReply) {});
}

}  // namespace zyq::app
