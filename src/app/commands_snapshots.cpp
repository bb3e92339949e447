// Snapshots and offline packs.
#include "app/commands.h"
#include "app/common_args.h"

namespace zyq::app {
namespace {

using enum CommandKind;

constexpr CommandRow kRows[] = {
    not_built<PathArgs>("snapshot_export", Async),
    not_built<PathArgs>("snapshot_preview", Async),
    not_built<PathArgs>("snapshot_apply", Async),
    not_built<PathArgs>("offline_pack", Async),
    not_built<PathArgs>("offline_apply", Async),
};

}  // namespace

std::span<const CommandRow> snapshots_commands() { return kRows; }

}  // namespace zyq::app
