// The program's own updates. The background check and download keep their
// state in AppState; the manual update and the installation end this program
// and start the new one in its place.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/app_state.h"
#include "app/auto_update_check.h"
#include "app/commands.h"
#include "app/common_args.h"
#include "app/task_runner.h"
#include "catalog/refresh_catalog.h"
#include "self_update/background_update.h"
#include "self_update/manual_update.h"
#include "self_update/update_manifest.h"

namespace zyq::app {
namespace {

struct LaunchAutoUpdateArgs {
  PathArg temp_path;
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

// The gate counts installs, updates, removals, restores, applies and bundle
// installs alike, so the refusal names them all by one word.
constexpr std::string_view kOperationRunning = "插件操作正在进行，请等操作结束后再更新程序";

// Each update refuses in the failure form of its own replies.
enum class Refusal { SelfUpdate, LaunchInstaller };

UpdaterError busy_refusal(Refusal form) {
  if (form == Refusal::SelfUpdate) return UpdaterError::self_update(std::string(kOperationRunning));
  return UpdaterError::other("启动安装包失败: " + std::string(kOperationRunning));
}

bool operation_running(CommandContext& context) {
  return context.state.operations.busy() || !context.state.cancel_flags.copy().empty();
}

// Both updates end this program, and npm with it: never in the middle of an
// operation that changes plugin folders or the profile. The claim keeps new
// ones from starting until the program is replaced or the update failed.
std::expected<OperationGate::RestartClaim, UpdaterError> claim_restart(CommandContext& context, Refusal form) {
  if (!context.state.cancel_flags.copy().empty()) return std::unexpected(busy_refusal(form));
  auto claim = context.state.operations.claim_restart();
  if (!claim) return std::unexpected(busy_refusal(form));
  return std::move(*claim);
}

// Replies only when it fails: on success this process has become the new
// program. An operation may start during the download, so the restart is
// claimed only once the release is ready to go in place.
Result<void> self_update(CommandContext& context) {
  if (operation_running(context)) return std::unexpected(busy_refusal(Refusal::SelfUpdate));
  std::optional<OperationGate::RestartClaim> claim;
  const auto before_install = [&]() -> std::optional<UpdaterError> {
    auto claimed = claim_restart(context, Refusal::SelfUpdate);
    if (!claimed) return claimed.error();
    claim.emplace(std::move(*claimed));
    return std::nullopt;
  };
  return std::unexpected(self_update::self_update(update_source(context), context.events, before_install));
}

Result<void> launch_auto_update(CommandContext& context, const LaunchAutoUpdateArgs& args) {
  const auto claim = claim_restart(context, Refusal::LaunchInstaller);
  if (!claim) return std::unexpected(claim.error());
  return std::unexpected(self_update::launch_auto_update(context.state.auto_update.copy(), args.temp_path.text));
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
