// The UTC time text of the records that carry a moment: snapshot files,
// preset suggestions and repaired install records.
#pragma once

#include <chrono>
#include <string>

namespace zyq {

// "YYYY-MM-DDTHH:MM:SSZ", whole seconds; a time before 1970 gives
// "1970-01-01T00:00:00Z".
std::string utc_timestamp(std::chrono::system_clock::time_point when);
std::string utc_timestamp();

}  // namespace zyq
