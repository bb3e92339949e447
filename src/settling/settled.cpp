/*
 * Merges another settling's outcome into this one: both lists are appended in order, and an
 * earlier stays wins.
 */
#include "settling/settled.h"

#include <iterator>
#include <utility>

namespace zyq::settling {

void Settled::add(Settled other) {
  std::ranges::move(other.kept_aside, std::back_inserter(kept_aside));
  std::ranges::move(other.steps, std::back_inserter(steps));
  if (!stays) stays = std::move(other.stays);
}

}  // namespace zyq::settling
