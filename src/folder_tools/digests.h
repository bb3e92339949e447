// File digests: lowercase hexadecimal text, and the integrity form npm records.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "model/updater_error.h"

namespace zyq::folder_tools {

// SHA-1 (40 digits) and SHA-256 (64 digits) of the file's bytes, read as a
// stream; `Io` when the file cannot be opened or read.
Result<std::string> sha1_file(const std::filesystem::path& path);
Result<std::string> sha256_file(const std::filesystem::path& path);

// The bytes as lowercase hexadecimal digits, two for each.
std::string hex_text(std::string_view bytes);

// SHA-256 of the bytes, as 64 lowercase hexadecimal digits.
std::string sha256_text(std::string_view bytes);

// SHA-1 of the bytes, as 40 lowercase hexadecimal digits.
std::string sha1_text(std::string_view bytes);

// The file's SHA-512 in the form npm records as a package's integrity:
// "sha512-" and the digest in base64.
Result<std::string> sha512_integrity_file(const std::filesystem::path& path);

// The file's digest by `algorithm` ("sha512", "sha384", "sha256" or "sha1")
// in that integrity form; `Io` for any other algorithm.
Result<std::string> integrity_file(const std::filesystem::path& path, std::string_view algorithm);

}  // namespace zyq::folder_tools
