/*
 * Sends the kept undo copies to the page as one "npm_undo_kept" event, whose compact JSON body
 * holds the list under a required "copies" field.
 */
#include "npm_runs/kept_undo_copies.h"

#include <vector>

namespace zyq::npm_runs {

struct KeptUndoCopiesPayload {
  std::vector<KeptUndoCopy> copies;
};

}  // namespace zyq::npm_runs

template <>
struct zyq::json::Record<zyq::npm_runs::KeptUndoCopiesPayload> {
  using S = zyq::npm_runs::KeptUndoCopiesPayload;
  static constexpr std::string_view name = "KeptUndoCopiesPayload";
  static constexpr auto fields = std::make_tuple(required("copies", &S::copies));
};

namespace zyq::npm_runs {

void emit_kept_undo_copies(EventSink& events, std::span<const KeptUndoCopy> copies) {
  // An empty list sends no event, so the page hears of kept copies only when there are some.
  if (copies.empty()) return;
  events.emit("npm_undo_kept", json::write_compact(KeptUndoCopiesPayload{{copies.begin(), copies.end()}}));
}

}  // namespace zyq::npm_runs
