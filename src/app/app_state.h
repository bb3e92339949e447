// The state the commands share: six parts, each behind its own lock.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/operation_gate.h"
#include "model/app_config.h"
#include "model/auto_update_state.h"
#include "model/catalog_trust.h"
#include "model/guarded.h"
#include "model/plugin_info.h"
#include "settling/kept_undo_copies.h"

namespace zyq::app {

// One flag per running bundle install, held jointly by the table and the
// install it belongs to.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using CancelFlags = std::map<std::string, CancelFlag, std::less<>>;

// No lock covers the whole record: a path that needs two parts locks and
// unlocks them one after the other.
struct AppState {
  Guarded<std::vector<PluginInfo>> plugins;
  Guarded<AppConfig> config;
  Guarded<CancelFlags> cancel_flags;
  Guarded<AutoUpdateState> auto_update;
  Guarded<CatalogTrust> catalog_trust;
  // The undo copies this start kept aside (get_kept_undo_copies).
  Guarded<std::vector<settling::KeptUndoCopy>> kept_undo_copies;
  OperationGate operations;
};

// The state at start: no plugins, `config` as loaded, no cancel flags, the
// self-update idle at the program's own version, the catalog trust unknown
// ("none").
std::unique_ptr<AppState> make_app_state(AppConfig config);

}  // namespace zyq::app
