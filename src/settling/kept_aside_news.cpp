/*
 * Turns folders a settling kept aside into records and carries them through the kKeptAsideEvent
 * payload, which tell_kept_aside writes as compact JSON and kept_aside_in_event reads back.
 */
#include "settling/kept_aside_news.h"

#include "inventory/own_work_names.h"
#include "json/json.h"
#include "text/path_text.h"

namespace zyq::settling {

// Wraps the list so the payload is an object with one "kept" key.
struct KeptAsidePayload {
  std::vector<KeptUndoCopy> kept;
};

}  // namespace zyq::settling

template <>
struct zyq::json::Record<zyq::settling::KeptAsidePayload> {
  using S = zyq::settling::KeptAsidePayload;
  static constexpr std::string_view name = "KeptAsidePayload";
  static constexpr auto fields = std::make_tuple(required("kept", &S::kept));
};

namespace zyq::settling {

KeptUndoCopy kept_aside_record(const std::filesystem::path& profile, const std::filesystem::path& kept) {
  // The kind follows the kept folder's file name alone: an npm kept-aside name gives
  // kKeptNpmEntries, any other kKeptNpmRun.
  const bool entries = inventory::is_npm_kept_aside_name(kept.filename().string());
  return {.profile = text::path_text(profile),
          .copy = text::path_text(kept),
          .kind = std::string(entries ? kKeptNpmEntries : kKeptNpmRun)};
}

void tell_kept_aside(EventSink& events, const std::vector<KeptUndoCopy>& kept) {
  // An empty list sends no event at all.
  if (kept.empty()) return;
  events.emit(kKeptAsideEvent, json::write_compact(KeptAsidePayload{kept}));
}

std::vector<KeptUndoCopy> kept_aside_in_event(std::string_view payload_json) {
  auto payload = json::read_text<KeptAsidePayload>(payload_json);
  // A payload that does not read as this record yields an empty list, never an error.
  return payload ? std::move(payload->kept) : std::vector<KeptUndoCopy>{};
}

}  // namespace zyq::settling
