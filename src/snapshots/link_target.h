// The links an offline pack carries: only those whose target stays within
// the folder they are packed from, told by the target's text alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zyq::snapshots {

// How many folders a link's target climbs above the link's own folder,
// for a relative target that climbs only at its start and then names
// plain entries ("../../dist/index.js" climbs 2, "index.js" none). Such a
// target lands where its text says, whatever links lie on the way down.
// None for an empty or absolute target, one holding NUL or "\" (another
// system's separator), one that names nothing but "." steps, and one that
// climbs again after a name, where a link on the way would decide where it
// leads.
std::optional<std::size_t> link_target_climb(std::string_view target);

}  // namespace zyq::snapshots
