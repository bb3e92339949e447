// The undo copies the start kept aside: the profile had been worked in after
// the run was killed, so the run was not undone. The page asks for them once
// it has loaded (get_kept_undo_copies) and warns of each.
#pragma once

#include <string>

#include "json/json.h"

namespace zyq::npm_runs {

struct KeptUndoCopy {
  // The profile, left as found, and where its run's undo copy now lies.
  std::string profile;
  std::string copy;

  bool operator==(const KeptUndoCopy&) const = default;
};

}  // namespace zyq::npm_runs

template <>
struct zyq::json::Record<zyq::npm_runs::KeptUndoCopy> {
  using S = zyq::npm_runs::KeptUndoCopy;
  static constexpr std::string_view name = "KeptUndoCopy";
  static constexpr auto fields = std::make_tuple(required("profile", &S::profile), required("copy", &S::copy));
};
