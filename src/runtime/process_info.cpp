/*
 * Serializes ProcessInfo lists through the Record field table declared with the type.
 */
#include "runtime/process_info.h"

#include "json/json.h"

namespace zyq::runtime {

std::string process_infos_to_json(const std::vector<ProcessInfo>& processes) { return json::write_compact(processes); }

}  // namespace zyq::runtime
