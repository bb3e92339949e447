/*
 * Builds the starting AppState by replacing three of its parts: the loaded config, a self-update
 * record idle at the program's own version, and a catalog trust with no signature verdict.
 */
#include "app/app_state.h"

#include "model/program_version.h"

namespace zyq::app {

std::unique_ptr<AppState> make_app_state(AppConfig config) {
  auto state = std::make_unique<AppState>();
  state->config.replace(std::move(config));
  AutoUpdateState idle;
  idle.available = false;
  idle.current_version = std::string(kProgramVersion);
  idle.latest_version = std::nullopt;
  idle.download_percent = 0;
  idle.download_phase = "idle";
  idle.download_message = "";
  idle.is_downloaded = false;
  idle.temp_path = std::nullopt;
  state->auto_update.replace(std::move(idle));
  CatalogTrust trust;
  // Unknown, neither valid nor invalid, until something sets it.
  trust.sig_valid = std::nullopt;
  trust.source = "none";
  state->catalog_trust.replace(std::move(trust));
  return state;
}

}  // namespace zyq::app
