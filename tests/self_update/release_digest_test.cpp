/*
 * Tests the release digest helpers. sha256_file hashes a file into lowercase hex or returns an IO
 * error, which format_updater_error turns into text. expected_digest accepts a manifest value only
 * when, after trimming, it is exactly 64 hex digits. same_digest compares two digests ignoring
 * letter case. check_digest hashes a file, compares the result and reports the outcome in an error
 * payload.
 */
#include "self_update/release_digest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_home.h"

namespace zyq::self_update {
namespace {

TEST(Sha256File, DigestsTheWholeFileInLowerCaseHex) {
  test::TempHome dir;
  EXPECT_EQ(sha256_file(dir.write("abc", "abc")).value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_file(dir.write("empty", "")).value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Longer than one block, not a multiple of it.
  EXPECT_EQ(sha256_file(dir.write("long", std::string(20000, 'a'))).value(),
            "cc17faaad36649c4603dda4d8ff97cb149722af0bcac0746305a2134ad2d0b97");
  EXPECT_EQ(format_updater_error(sha256_file(dir.root() / "missing").error()),
            "IO错误: No such file or directory (os error 2)");
  // A directory fails on reading with EISDIR rather than hashing as an empty file.
  EXPECT_EQ(format_updater_error(sha256_file(dir.root()).error()), "IO错误: Is a directory (os error 21)");
}

TEST(ExpectedDigest, IsTheTrimmedTextOnlyWhenItIsADigest) {
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  const struct {
    std::optional<std::string> sha256;
    std::optional<std::string> expected;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\n\u3000", std::nullopt},
      {"  " + upper + " \n", upper},
      {digest, digest},
      {"zz", std::nullopt},
      {"  AB12 \n", std::nullopt},
      {digest.substr(1), std::nullopt},
      {digest + "0", std::nullopt},
      {"g" + digest.substr(1), std::nullopt},
      {digest.substr(0, 32) + " " + digest.substr(33), std::nullopt},
  };
  // The accepted value keeps its original letter case. Text that is empty, blank, short, long,
  // non-hex or split by an inner space gives nullopt.
  for (const auto& c : cases) EXPECT_EQ(expected_digest(c.sha256), c.expected) << c.sha256.value_or("(none)");
}

TEST(SameDigest, IgnoresOnlyAsciiLetterCase) {
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(same_digest(digest, digest));
  EXPECT_TRUE(same_digest(digest, upper));
  EXPECT_FALSE(same_digest(digest, digest.substr(1)));
  EXPECT_FALSE(same_digest(digest, digest + "0"));
  EXPECT_FALSE(same_digest(digest, "ca" + digest.substr(2)));
  // Texts of different lengths never match, even when one of them is empty.
  EXPECT_FALSE(same_digest("", "0"));
}

TEST(CheckDigest, NamesTheFirstSixteenCharactersOfEachDigest) {
  test::TempHome dir;
  const auto file = dir.write("abc", "abc");
  EXPECT_TRUE(check_digest(file, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
  // Both digests are cut to their first sixteen characters in the message. Text that does not look
  // like a digest is still compared, and simply fails to match.
  EXPECT_EQ(check_digest(file, "00112233445566778899").error().payload,
            "更新包校验和不符（期望 0011223344556677，实际 ba7816bf8f01cfea），已拒绝安装");
  // An expected text shorter than sixteen characters appears whole.
  EXPECT_EQ(check_digest(file, "短摘要").error().payload, "更新包校验和不符（期望 短摘要，实际 ba7816bf8f01cfea），已拒绝安装");
  // A file that cannot be read gets its own message, with the IO error, instead of being reported
  // as a mismatch.
  EXPECT_EQ(check_digest(dir.root() / "missing", "00").error().payload,
            "校验和计算失败: IO错误: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zyq::self_update
