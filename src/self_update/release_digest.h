// The SHA-256 digest that a release must carry and match before it is
// installed or started.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "folder_tools/digests.h"
#include "model/updater_error.h"

namespace zyq::self_update {

// The file digests of plugin updates serve releases too.
using folder_tools::sha256_file;

// The manifest's digest with the white space at its ends removed; none when
// it is absent, blank, or not 64 hexadecimal digits.
std::optional<std::string> expected_digest(const std::optional<std::string>& sha256);

// Why the manifest's digest cannot vouch for a release:
// "更新清单未提供 SHA-256 校验和，已拒绝安装" when it is absent or blank,
// "更新清单的 SHA-256 校验和格式无效，已拒绝安装" when it is something other
// than 64 hexadecimal digits.
std::string unusable_digest_message(const std::optional<std::string>& sha256);

// Equal lengths and equal characters, ASCII letter case aside.
bool same_digest(std::string_view computed, std::string_view expected);

// "更新包校验和不符（期望 {}，实际 {}），已拒绝安装" with the first 16
// characters of each digest.
std::string digest_mismatch_message(std::string_view expected, std::string_view computed);

// Checks the file against `expected`: a self-update error carrying the
// mismatch message above, or "校验和计算失败: {}" when the digest cannot be
// computed.
Result<void> check_digest(const std::filesystem::path& path, std::string_view expected);

}  // namespace zyq::self_update
