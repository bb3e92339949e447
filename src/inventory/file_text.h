// Reading a small file whole, as the inventory's readers need it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "model/updater_error.h"
#include "platform/whole_file.h"

namespace zyq::inventory {

// The bytes of a regular file of at most `max_bytes` (16 MiB unless the
// caller names a limit), which must be UTF-8 text. Anyone who can write a
// plugin folder can plant a pipe or a device under a file's name; such an
// entry fails like an unreadable file. Fails with `Io`: the system's error,
// "not a regular file", "file is larger than 16 MiB" (the system's "File too
// large" under a limit of the caller's own), or "stream did not contain
// valid UTF-8".
Result<std::string> read_file_text(const std::filesystem::path& path,
                                   std::uint64_t max_bytes = platform::kWholeFileLimit);

}  // namespace zyq::inventory
