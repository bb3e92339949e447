#include "platform/child_groups.h"

#include <mutex>
#include <set>

#include "platform/child_tree.h"

namespace zyq::platform {
namespace {

// The one process-wide list of live children: it has to outlive every
// thread that waits for a child, and the exit path reaches it without any
// handle.
struct LiveGroups {
  std::mutex mutex;
  std::multiset<pid_t> groups;
};

LiveGroups& live_groups() {
  static auto* groups = new LiveGroups();  // never destroyed: exit paths may still use it
  return *groups;
}

}  // namespace

void remember_child_group(pid_t keeper) {
  std::lock_guard lock(live_groups().mutex);
  live_groups().groups.insert(keeper);
}

void forget_child_group(pid_t keeper) {
  std::lock_guard lock(live_groups().mutex);
  const auto found = live_groups().groups.find(keeper);
  if (found != live_groups().groups.end()) live_groups().groups.erase(found);
}

void end_child_groups() {
  std::lock_guard lock(live_groups().mutex);
  for (pid_t keeper : live_groups().groups) end_child_tree(keeper);
}

}  // namespace zyq::platform
