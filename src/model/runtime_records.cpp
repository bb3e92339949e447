/*
 * Writes the server status and environment check replies as compact JSON.
 */
#include "model/runtime_records.h"

#include "json/json.h"

namespace zyq {

std::string server_status_to_json(const ServerStatus& status) { return json::write_compact(status); }

std::string env_check_items_to_json(const std::vector<EnvCheckItem>& items) { return json::write_compact(items); }

}  // namespace zyq
