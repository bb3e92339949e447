/*
 * Serializes update information into compact JSON and emits it on the event sink under fixed event
 * names. Auto-update progress always carries the phase "download". The check event reports the
 * running program's version alongside the manifest's.
 */
#include "self_update/update_events.h"

#include "json/json.h"
#include "model/program_version.h"

namespace zyq::self_update {

void emit_self_update_progress(EventSink& events, std::string_view phase, std::uint8_t percent,
                               std::string_view message) {
  // ProgressPayload is built positionally as message, percent, then phase.
  events.emit("self_update_progress",
              json::write_compact(ProgressPayload{std::string(message), percent, std::string(phase)}));
}

void emit_auto_update_check(EventSink& events, const UR& manifest, bool available) {
  // current_version is always this program's kProgramVersion; the remaining fields come from the
  // manifest and the `available` flag.
  events.emit("auto_update_check", json::write_compact(AutoUpdateCheckPayload{
                                       .available = available,
                                       .changelog = manifest.changelog,
                                       .current_version = std::string(kProgramVersion),
                                       .is_mandatory = manifest.is_mandatory,
                                       .latest_version = manifest.version,
                                       .release_url = manifest.release_url,
                                   }));
}

void emit_auto_update_progress(EventSink& events, std::uint8_t percent, std::string_view message) {
  events.emit("auto_update_progress",
              json::write_compact(ProgressPayload{std::string(message), percent, "download"}));
}

// The path and version are copied into the payload in that order.
void emit_auto_update_done(EventSink& events, std::string_view temp_path, std::string_view version) {
  events.emit("auto_update_done",
              json::write_compact(AutoUpdateDonePayload{std::string(temp_path), std::string(version)}));
}

}  // namespace zyq::self_update
