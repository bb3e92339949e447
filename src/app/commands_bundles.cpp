// Bundles.
#include <string>

#include "app/commands.h"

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

constexpr CommandRow kRows[] = {
    not_built("list_bundles", Async),
    not_built<BundleIdArgs>("preview_bundle", Async),
    not_built<BundleIdArgs>("install_bundle", Async),
    not_built<TaskIdArgs>("cancel_bundle_install", Sync),
    not_built<TaskIdArgs>("is_cancelled", Sync),
};

}  // namespace

std::span<const CommandRow> bundles_commands() { return kRows; }

}  // namespace zyq::app
