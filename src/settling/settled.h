// What a settling of what stopped runs left came to. Every settling of ours
// answers with it: the start's pass over every place, and the settling that
// the running program does before an npm run or an update. The start hands
// what was kept aside to the page (get_kept_undo_copies); the running
// program tells it at once (kept_aside_news.h), also where the settling
// ends in an error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/updater_error.h"
#include "settling/kept_undo_copies.h"

namespace zyq::settling {

struct Settled {
  // What was kept aside rather than removed or put back over: the user is
  // to be told of each, whether or not something stays.
  std::vector<KeptUndoCopy> kept_aside;
  // What an operation's own journal led the settling to put back, one text
  // per step, for the log.
  std::vector<std::string> steps;
  // The first thing that stays for a later settling (a step failed, or a
  // running copy of ours holds it), and why.
  std::optional<UpdaterError> stays;

  // Adds what `other` came to; the first that stays is kept.
  void add(Settled other);
};

}  // namespace zyq::settling
