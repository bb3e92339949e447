/*
 * Tests how UpdaterError values become text. format_updater_error puts a fixed prefix for each
 * kind before the payload and leaves the payload as given. serialize_updater_error and
 * command_error_to_string both give that display text as a JSON string literal. IO errors built
 * from errno or std::error_code carry the system message followed by the number. Result<T> carries
 * an UpdaterError as its error value.
 */
#include "model/updater_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace zyq {
namespace {

TEST(UpdaterError, DisplayTextsOfEveryVariant) {
  struct Case {
    UpdaterError error;
    const char* text;
  };
  // Each factory gives its own prefix. cancelled takes no payload, and its text has no colon. An
  // empty payload on other kinds still leaves the colon and space.
  const Case cases[] = {
      {UpdaterError::io_message("disk full"), "IO错误: disk full"},
      {UpdaterError::json("expected value at line 1 column 1"), "JSON解析错误: expected value at line 1 column 1"},
      {UpdaterError::network("timed out"), "网络请求错误: timed out"},
      {UpdaterError::zip("bad header"), "Zip解压错误: bad header"},
      {UpdaterError::version("invalid leading zero"), "版本解析错误: invalid leading zero"},
      {UpdaterError::plugin_dir_not_found("/p/x"), "插件目录不存在: /p/x"},
      {UpdaterError::manifest_missing("/p/x/plugin.manifest.json"), "插件manifest缺失: /p/x/plugin.manifest.json"},
      {UpdaterError::manifest_invalid("missing field `id`"), "插件manifest格式错误: missing field `id`"},
      {UpdaterError::cancelled(), "操作被取消"},
      {UpdaterError::compat_precheck("503"), "兼容性预检失败: 503"},
      {UpdaterError::blocking_conflict("a, b"), "存在阻塞级冲突: a, b"},
      {UpdaterError::self_update("当前已是最新版本"), "自我更新失败: 当前已是最新版本"},
      {UpdaterError::other("abc"), "其他错误: abc"},
      // Payloads pass through unchanged, line breaks and all.
      {UpdaterError::other("line 1\nline 2"), "其他错误: line 1\nline 2"},
      {UpdaterError::other(""), "其他错误: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_updater_error(c.error), c.text);
  }
}

TEST(UpdaterError, JsonFormIsTheEscapedDisplayText) {
  struct Case {
    UpdaterError error;
    const char* json;
  };
  const Case cases[] = {
      {UpdaterError::other("abc"), R"("其他错误: abc")"},
      {UpdaterError::other("say \"hi\"\nnow"), R"("其他错误: say \"hi\"\nnow")"},
      {UpdaterError::other("tab\there \\ slash / del \x7f"), "\"其他错误: tab\\there \\\\ slash / del \x7f\""},
      {UpdaterError::other(std::string("nul\x01", 4)), R"("其他错误: nul\u0001")"},
      {UpdaterError::cancelled(), R"("操作被取消")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serialize_updater_error(c.error), c.json);
    EXPECT_EQ(command_error_to_string(c.error), c.json);
  }
}

TEST(UpdaterError, IoCarriesTheSystemMessageAndNumber) {
  // The expected text assumes that ENOENT is 2 and EACCES is 13, with the system message placed
  // before the number.
  EXPECT_EQ(format_updater_error(UpdaterError::io_from_errno(ENOENT)),
            "IO错误: No such file or directory (os error 2)");
  EXPECT_EQ(UpdaterError::io(std::make_error_code(std::errc::permission_denied)).payload,
            "Permission denied (os error 13)");

  // A real failure of the file system, as the callers meet it.
  std::error_code ec;
  // The path is expected not to exist, so the error_code overload of file_size sets ec instead of
  // throwing. The result gives the same text as the errno case.
  [[maybe_unused]] const auto size = std::filesystem::file_size("/nonexistent-folder-for-this-test/file", ec);
  ASSERT_TRUE(ec);
  EXPECT_EQ(format_updater_error(UpdaterError::io(ec)), "IO错误: No such file or directory (os error 2)");
}

TEST(UpdaterError, ResultCarriesTheErrorAsAValue) {
  // Result<int> accepts std::unexpected holding an UpdaterError and returns it through error()
  // with its kind intact.
  const auto fail = []() -> Result<int> { return std::unexpected(UpdaterError::cancelled()); };
  const auto result = fail();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, UpdaterError::Kind::Cancelled);
}

}  // namespace
}  // namespace zyq
