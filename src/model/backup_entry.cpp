/*
 * Writes the backup list as a compact JSON array through its record.
 */
#include "model/backup_entry.h"

#include "json/json.h"

namespace zyq {

std::string backup_list_to_json(const std::vector<BackupEntry>& backups) { return json::write_compact(backups); }

}  // namespace zyq
