// The program's own updates.
#include <string>

#include "app/commands.h"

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

constexpr CommandRow kRows[] = {
    not_built("check_self_update", Async),
    not_built("self_update", Async),
    not_built<LaunchAutoUpdateArgs>("launch_auto_update", Sync),
};

}  // namespace

std::span<const CommandRow> self_update_commands() { return kRows; }

}  // namespace zyq::app
