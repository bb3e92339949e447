// What the settling of a stopped run kept aside instead of removing or
// putting back over it: an undo copy whose profile had been worked in after
// the run was killed, or anything else the settling could not show the run
// had made. The page asks for them once it has loaded (get_kept_undo_copies)
// and warns of each, in the words its kind names.
#pragma once

#include <string>

#include "json/json.h"

namespace zyq::settling {

// The kind of an undo copy kept aside whole, its profile left as found.
inline constexpr std::string_view kKeptNpmRun = "npm-run";
// The kind of entries a settling took out of the profile but kept, in a
// folder of ours beside it: someone wrote into them after the run ended,
// or made them while a killed run went on.
inline constexpr std::string_view kKeptNpmEntries = "npm-entries";

struct KeptUndoCopy {
  // The folder the settling worked in, and where what it kept aside lies.
  std::string profile;
  std::string copy;
  // What was kept aside, which the page words: kKeptNpmRun or another kind
  // of the settling's.
  std::string kind = std::string(kKeptNpmRun);

  bool operator==(const KeptUndoCopy&) const = default;
};

}  // namespace zyq::settling

template <>
struct zyq::json::Record<zyq::settling::KeptUndoCopy> {
  using S = zyq::settling::KeptUndoCopy;
  static constexpr std::string_view name = "KeptUndoCopy";
  static constexpr auto fields = std::make_tuple(required("profile", &S::profile), required("copy", &S::copy),
                                             required("kind", &S::kind));
};
