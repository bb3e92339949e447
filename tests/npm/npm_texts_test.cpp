#include "npm/npm_texts.h"

#include <gtest/gtest.h>

namespace zyq::npm {
namespace {

TEST(NpmTexts, MonorepoReferencesPointToTheirGitHubFolder) {
  EXPECT_EQ(monorepo_reference_text("owner/repo#packages/foo"),
            "「owner/repo#packages/foo」不是 npm 包名，而是 GitHub 仓库子目录引用（monorepo 插件），暂不支持一键安装。"
            "请到该插件的 GitHub 仓库查看其真实 npm 包名后再试，或在 ZYQ 中执行: zyq plugin add "
            "github:owner/repo/tree/main/packages/foo");
  EXPECT_TRUE(monorepo_reference_text("owner/repo#sub/dir").ends_with("github:owner/repo#path:/sub/dir"));
}

TEST(NpmTexts, OnlyNamesAndVersionsThatNpmCannotMisreadAreInstallable) {
  for (std::string_view good : {"left-pad", "@scope/name", "zyq-plugin-x", "a.b_c"}) {
    EXPECT_TRUE(is_installable_npm_name(good)) << good;
  }
  for (std::string_view bad : {"", "-g", "--registry=http://x", ".", "..", " left-pad", "left-pad ", "Left-Pad",
                               "../x", "owner/repo", "@scope", "a b", "file:../x", "git+ssh://x"}) {
    EXPECT_FALSE(is_installable_npm_name(bad)) << bad;
  }
  for (std::string_view good : {"1.2.3", " 1.2.3 ", "^1.2.0", "~1.2", ">=1.0.0 <2.0.0", "1.x || 2.x", "*", "latest",
                                "1.0.0-beta.1+build.5"}) {
    EXPECT_TRUE(is_installable_npm_version(good)) << good;
  }
  for (std::string_view bad : {"-1", "--foo", "file:../x", "npm:other@1", "git+https://h/r.git", "github:o/r",
                               "http://h/x.tgz", "../x", "1.0.0#main", "a@b"}) {
    EXPECT_FALSE(is_installable_npm_version(bad)) << bad;
  }
}

TEST(NpmTexts, SpecAndCommandLine) {
  EXPECT_EQ(npm_package_argument("left-pad", std::nullopt), "left-pad");
  EXPECT_EQ(npm_package_argument("left-pad", "   "), "left-pad");
  EXPECT_EQ(npm_package_argument("left-pad", " 1.3.0 "), "left-pad@1.3.0");
  EXPECT_EQ(npm_package_argument("@s/n", "^2"), "@s/n@^2");

  const std::vector<std::string> tail = {"install",           "x@1",        "--prefix", "/p f", "--no-audit", "--no-fund",
                                         "--legacy-peer-deps", "--loglevel", "warn"};
  EXPECT_EQ(npm_install_arguments("x@1", "/p f", ""), tail);
  EXPECT_EQ(npm_install_arguments("x@1", "/p f", " \t "), tail);
  std::vector<std::string> with_registry = tail;
  with_registry.insert(with_registry.end(), {"--registry", "http://127.0.0.1:4873"});
  EXPECT_EQ(npm_install_arguments("x@1", "/p f", "  http://127.0.0.1:4873 "), with_registry);
}

TEST(NpmTexts, NotFoundMarkersAreCaseSensitiveSubstrings) {
  for (std::string_view yes : {"npm error code E404", "ETARGET", "No matching version found for x@9",
                               "404 Not Found - GET", "package not found"}) {
    EXPECT_TRUE(says_not_found(yes)) << yes;
  }
  for (std::string_view no : {"NOT FOUND", "etarget", "no matching version", "ECONNREFUSED", "npm install 超时（5 分钟）"}) {
    EXPECT_FALSE(says_not_found(no)) << no;
  }
}

// npm's own reports (npm 11) of a package it could not get, as the
// failure text carries them.
TEST(NpmTexts, ThePackageNpmCouldNotGetIsReadFromItsReport) {
  const struct {
    std::string_view report;
    std::optional<std::string> named;
  } cases[] = {
      {"npm install 失败: npm error code E404\n"
       "npm error 404 Not Found - GET http://127.0.0.1:4911/nope-dep - no such package available\n"
       "npm error 404\n"
       "npm error 404  The requested resource '@s/nope-dep@^1.0.0' could not be found or you do not have permission "
       "to access it.\n"
       "npm error 404\n",
       "@s/nope-dep@^1.0.0"},
      {"npm install 失败: npm error code ETARGET\n"
       "npm error notarget No matching version found for tiny-dep2@^3.0.0.\n"
       "npm error notarget In most cases you or one of your dependencies are requesting\n",
       "tiny-dep2@^3.0.0"},
      {"npm install 失败: npm error notarget No matching version found for tiny-dep2@>=3 <4.", "tiny-dep2@>=3 <4"},
      {"npm install 失败: npm error code ECONNREFUSED", std::nullopt},
      {std::string_view(kNpmTimeoutText), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(package_npm_could_not_get(c.report), c.named) << c.report;
}

// npm's reports of a tar entry it could not write, which it counts as a
// warning and exits 0 after, among the other lines an install prints.
TEST(NpmTexts, ATarEntryNpmCouldNotWriteIsReadFromItsOutputWhateverTheErrno) {
  const struct {
    std::string_view output;
    std::optional<std::string> report;
  } cases[] = {
      {"npm warn tar TAR_ENTRY_ERROR ENOSPC: no space left on device, write\n"
       "npm warn tar TAR_ENTRY_ERROR ENOSPC: no space left on device, write\n",
       "ENOSPC: no space left on device, write"},
      {"npm WARN tar TAR_ENTRY_ERROR EACCES: permission denied, open 'C:\\p\\node_modules\\x\\index.js'\r\n",
       "EACCES: permission denied, open 'C:\\p\\node_modules\\x\\index.js'"},
      {"npm warn deprecated old@1.0.0: use new\nnpm warn tar TAR_ENTRY_ERROR EIO: i/o error, write\n"
       "npm warn tar TAR_ENTRY_ERROR EPERM: operation not permitted, open '/p/y'\n",
       "EIO: i/o error, write"},
      {"\x1b[1mnpm\x1b[22m \x1b[33mwarn\x1b[39m \x1b[94mtar\x1b[39m TAR_ENTRY_ERROR ENOSPC: no space left on device, write",
       "ENOSPC: no space left on device, write"},
      {"npm error tar TAR_ENTRY_ERROR ENAMETOOLONG: name too long, open '/p/x'", "ENAMETOOLONG: name too long, open '/p/x'"},
      {"npm warn tar TAR_ENTRY_ERROR", "TAR_ENTRY_ERROR"},
      // Not a file npm failed to write.
      {"npm warn tar TAR_ENTRY_INVALID checksum failure", std::nullopt},
      {"npm warn tar TAR_ENTRY_UNSUPPORTED unsupported entry type: CharacterDevice", std::nullopt},
      {"npm warn deprecated x@1.0.0: TAR_ENTRY_ERROR is fixed in 2.0.0", std::nullopt},
      {"npm warn config production Use `--omit=dev` instead.\nnpm warn ERESOLVE overriding peer dependency", std::nullopt},
      {"> x@1.0.0 postinstall\n> echo tar TAR_ENTRY_ERROR ENOSPC\ntar TAR_ENTRY_ERROR ENOSPC\n\nadded 1 package in 2s\n",
       std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(unwritten_tar_entry(c.output), c.report) << c.output;

  EXPECT_EQ(unwritten_tar_entry_text("ENOSPC: no space left on device, write", "/mnt/small/profile"),
            "npm install 失败: 磁盘已满，npm 未能写入 /mnt/small/profile 中的全部文件（ENOSPC: no space left on "
            "device, write），请清理该磁盘后重试");
  EXPECT_EQ(unwritten_tar_entry_text("EACCES: permission denied, open '/p/x'", "/p"),
            "npm install 失败: npm 未能写入 /p 中的全部文件（EACCES: permission denied, open '/p/x'）");
}

// npm runs at the warning level; its failure reads as it did without the
// warnings.
TEST(NpmTexts, FailureTextsLeaveNpmsWarningsOut) {
  EXPECT_EQ(npm_exit_failure_text(1, "", "npm warn deprecated a@1.0.0: gone\nnpm error code E404\n"
                                         "npm WARN old style\nnpm error 404 Not Found\n", "/p"),
            "npm install 失败: npm error code E404\nnpm error 404 Not Found");
  EXPECT_EQ(npm_exit_failure_text(2, "added 0 packages", "npm warn config production Use `--omit=dev` instead.\n", "/p"),
            "npm install 失败: added 0 packages");
}

// npm's own failure on a full disk reads as a tar entry it could not write
// there does, with what npm said of it; every other failure keeps npm's
// text. The first row is what npm 11 printed when an install into an
// empty profile on a 4 MiB tmpfs ran out of room (exit code 228).
TEST(NpmTexts, NpmsOwnFullDiskFailureSaysTheDiskIsFull) {
  const std::string npm11 =
      "npm warn tar TAR_ENTRY_ERROR ENOSPC: no space left on device, write\n"
      "npm warn tar TAR_ENTRY_ERROR ENOSPC: no space left on device, write\n"
      "npm warn tar TAR_ENTRY_ERROR ENOSPC: no space left on device, write\n"
      "npm error code ENOSPC\n"
      "npm error syscall write\n"
      "npm error errno -28\n"
      "npm error nospc ENOSPC: no space left on device, write\n"
      "npm error nospc There appears to be insufficient space on your system to finish.\n"
      "npm error nospc Clear up some disk space and try again.\n"
      "npm error A complete log of this run can be found in: /root/.npm/_logs/2026-12-16T18_00_54_361Z-debug-0.log\n";
  const std::string full =
      "npm install 失败: 磁盘已满，npm 未能写入 /mnt/small/profile 中的全部文件（ENOSPC: no space left on device, "
      "write），请清理该磁盘后重试";
  const std::string e404 =
      "npm error code E404\nnpm error 404 Not Found - GET http://127.0.0.1:4873/zyq-nospc - no such package available";
  const struct {
    std::string name;
    int exit_code;
    std::string out;
    std::string err;
    std::string text;
  } cases[] = {
      {"npm 11 on a full tmpfs", 228, "", npm11, full},
      {"on stdout, in colour", 228, "\x1b[31mnpm\x1b[39m error code ENOSPC\r\nnpm error nospc ENOSPC: no space left on device, write\r\n", "",
       full},
      {"an earlier npm's words", 1, "", "npm ERR! code ENOSPC\nnpm ERR! nospc ENOSPC: no space left on device, open '/p/x'\n",
       "npm install 失败: 磁盘已满，npm 未能写入 /mnt/small/profile 中的全部文件（ENOSPC: no space left on device, "
       "open '/p/x'），请清理该磁盘后重试"},
      {"the code alone", 228, "", "npm error code ENOSPC\n",
       "npm install 失败: 磁盘已满，npm 未能写入 /mnt/small/profile 中的全部文件（ENOSPC），请清理该磁盘后重试"},
      // Any other failure keeps npm's own text, also where ENOSPC is only
      // mentioned.
      {"another code", 1, "", e404 + "\n", "npm install 失败: " + e404},
      {"a warning of a tar entry alone", 1, "", "npm warn tar TAR_ENTRY_ERROR ENOSPC: no space left on device, write\nnpm error code EPERM\n",
       "npm install 失败: npm error code EPERM"},
      {"a script's output", 1, "> x@1.0.0 install\n> echo npm error code ENOSPC\n\n  npm error code ENOSPC!\n", "",
       "npm install 失败: > x@1.0.0 install\n> echo npm error code ENOSPC\n\n  npm error code ENOSPC!"},
      {"a summary without the code", 1, "", "npm error code EIO\nnpm error nospc ENOSPC: no space left on device, write\n",
       "npm install 失败: npm error code EIO\nnpm error nospc ENOSPC: no space left on device, write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(npm_exit_failure_text(c.exit_code, c.out, c.err, "/mnt/small/profile"), c.text);
  }
}

TEST(NpmTexts, FailureTextsKeepTheLastSixHundredCharacters) {
  const std::string long_output = std::string(9'400, 'a') + std::string(600, 'z');
  EXPECT_EQ(npm_exit_failure_text(1, "", long_output, "/p"), "npm install 失败: " + std::string(600, 'z'));
  // Characters, not bytes: 700 two-byte characters keep 600 of them.
  std::string wide;
  for (int i = 0; i < 700; ++i) wide += "é";
  std::string kept;
  for (int i = 0; i < 600; ++i) kept += "é";
  EXPECT_EQ(npm_exit_failure_text(1, "", wide, "/p"), "npm install 失败: " + kept);

  EXPECT_EQ(npm_exit_failure_text(1, "  from stdout \n", " \n\t ", "/p"), "npm install 失败: from stdout");
  EXPECT_EQ(npm_exit_failure_text(1, "out", "  err  ", "/p"), "npm install 失败: err");
  EXPECT_EQ(npm_exit_failure_text(1, "bad \xff byte", "", "/p"), "npm install 失败: bad \xEF\xBF\xBD byte");
  EXPECT_EQ(npm_exit_failure_text(-9, "", "", "/p"),
            "npm install 失败: 进程退出码 -9，无任何输出（npm 缓存损坏、杀毒软件拦截或 npm 安装不完整均会导致；可尝试 npm "
            "cache clean --force 后重试）");
  EXPECT_EQ(npm_start_failure_text("No such file or directory (os error 2)"),
            "启动 npm 失败: No such file or directory (os error 2)（请确认已安装 Node.js/npm 并在 PATH 中）");
}

}  // namespace
}  // namespace zyq::npm
