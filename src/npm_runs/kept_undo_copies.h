// Telling the user of the undo copies the start kept aside: the profile had
// been worked in after the run was killed, so the run was not undone.
#pragma once

#include <span>
#include <string>

#include "json/json.h"
#include "model/event_sink.h"

namespace zyq::npm_runs {

struct KeptUndoCopy {
  // The profile, left as found, and where its run's undo copy now lies.
  std::string profile;
  std::string copy;

  bool operator==(const KeptUndoCopy&) const = default;
};

// The event "npm_undo_kept" ({"copies": [...]}) that the page shows as a
// warning; nothing is emitted for none.
void emit_kept_undo_copies(EventSink& events, std::span<const KeptUndoCopy> copies);

}  // namespace zyq::npm_runs

template <>
struct zyq::json::Record<zyq::npm_runs::KeptUndoCopy> {
  using S = zyq::npm_runs::KeptUndoCopy;
  static constexpr std::string_view name = "KeptUndoCopy";
  static constexpr auto fields = std::make_tuple(required("profile", &S::profile), required("copy", &S::copy));
};
