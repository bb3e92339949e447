// Reading a small file whole, as the inventory's readers need it.
#pragma once

#include <filesystem>
#include <string>

#include "model/updater_error.h"

namespace zyq::inventory {

// The file's bytes, which must be UTF-8 text. Fails with `Io`: the system's
// error, or "stream did not contain valid UTF-8".
Result<std::string> read_file_text(const std::filesystem::path& path);

}  // namespace zyq::inventory
