// File digests as lowercase hexadecimal text.
#pragma once

#include <filesystem>
#include <string>

#include "model/updater_error.h"

namespace zyq::updates {

// SHA-1 (40 digits) and SHA-256 (64 digits) of the file's bytes, read as a
// stream; `Io` when the file cannot be opened or read.
Result<std::string> sha1_file(const std::filesystem::path& path);
Result<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace zyq::updates
