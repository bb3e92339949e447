// How what a settling kept aside reaches the user: the start gathers it for
// the page (get_kept_undo_copies); in the running program each settling
// before a change of ours tells it at once as an event, which the command
// layer also adds to that list.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "model/event_sink.h"
#include "settling/kept_undo_copies.h"

namespace zyq::settling {

// The event that names what a settling in the running program kept aside.
inline constexpr std::string_view kKeptAsideEvent = "npm_undo_kept";

// What was kept aside at `kept` (a folder of ours at the profile's top),
// of the kind its name says.
KeptUndoCopy kept_aside_record(const std::filesystem::path& profile, const std::filesystem::path& kept);

// Tells the page of each; nothing for none.
void tell_kept_aside(EventSink& events, const std::vector<KeptUndoCopy>& kept);

// The records an event of kKeptAsideEvent carries; none when `payload_json`
// is not such an event's.
std::vector<KeptUndoCopy> kept_aside_in_event(std::string_view payload_json);

}  // namespace zyq::settling
