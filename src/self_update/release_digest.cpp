/*
 * Validates and compares the SHA-256 digests that a release must match. expected_digest accepts
 * only a trimmed text of 64 hexadecimal digits, and unusable_digest_message explains why one was
 * rejected. check_digest hashes a file and compares the result with same_digest, ignoring letter
 * case.
 */
#include "self_update/release_digest.h"

#include <algorithm>

#include "text/truncate_chars.h"
#include "text/unicode_text.h"

namespace zyq::self_update {
namespace {

// Only ASCII A to Z are lowered; every other byte, UTF-8 bytes included, passes through unchanged.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (lower_ascii(c) >= 'a' && lower_ascii(c) <= 'f'); }

// A SHA-256 digest written out: 64 hexadecimal digits, in either case.
bool is_sha256_text(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, is_hex_digit);
}

}  // namespace

std::optional<std::string> expected_digest(const std::optional<std::string>& sha256) {
  if (!sha256) return std::nullopt;
  const std::string_view trimmed = text::trim_white_space(*sha256);
  // Nothing else can ever match a download: such a release is not offered.
  if (!is_sha256_text(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

std::string unusable_digest_message(const std::optional<std::string>& sha256) {
  // A digest made only of white space counts as absent, not as malformed.
  if (!sha256 || text::trim_white_space(*sha256).empty()) return "更新清单未提供 SHA-256 校验和，已拒绝安装";
  return "更新清单的 SHA-256 校验和格式无效，已拒绝安装";
}

// Comparison ignores case, so "AB" equals "ab". Digests of different lengths are unequal without
// any character being examined.
bool same_digest(std::string_view computed, std::string_view expected) {
  if (computed.size() != expected.size()) return false;
  for (std::size_t i = 0; i < computed.size(); ++i) {
    if (lower_ascii(computed[i]) != lower_ascii(expected[i])) return false;
  }
  return true;
}

// Only the first 16 characters of each digest go into the message.
std::string digest_mismatch_message(std::string_view expected, std::string_view computed) {
  return "更新包校验和不符（期望 " + std::string(text::first_characters(expected, 16)) + "，实际 " +
         std::string(text::first_characters(computed, 16)) + "），已拒绝安装";
}

Result<void> check_digest(const std::filesystem::path& path, std::string_view expected) {
  auto computed = sha256_file(path);
  if (!computed) {
    return std::unexpected(UpdaterError::self_update("校验和计算失败: " + format_updater_error(computed.error())));
  }
  if (!same_digest(*computed, expected)) {
    return std::unexpected(UpdaterError::self_update(digest_mismatch_message(expected, *computed)));
  }
  return {};
}

}  // namespace zyq::self_update
