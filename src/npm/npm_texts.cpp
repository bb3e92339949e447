/*
 * Builds npm's command lines for install and rebuild, checks names and versions before they reach
 * npm, and turns npm's output into failure texts. The output readers share three helpers:
 * plain_line strips colour codes and carriage returns, leading_words splits off npm's prefix
 * words, and without_npm_warnings drops warning lines. npm_exit_failure_text looks for a full disk
 * first and otherwise keeps the tail of stderr or stdout. unwritten_tar_entry finds the failure
 * that npm reports only as a warning while still exiting 0.
 */
#include "npm/npm_texts.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "npm/validate_npm_name.h"
#include "text/path_text.h"
#include "text/unicode_text.h"
#include "text/utf8.h"

namespace zyq::npm {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again; the monorepo text relies on this when "#" becomes "#path:/".
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The last `count` characters (Unicode scalar values) of valid UTF-8 text.
std::string_view last_characters(std::string_view text, std::size_t count) {
  std::size_t at = text.size();
  // Each byte that is not a continuation byte (10xxxxxx) starts a character; for "aé" and count 1
  // the walk stops on the lead byte of é and returns just "é".
  while (at > 0 && count > 0) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) --count;
  }
  return text.substr(at);
}

constexpr std::size_t kKeptOutputCharacters = 600;

// A line of npm's output without the colour codes a user's settings may
// ask for.
std::string plain_line(std::string_view line) {
  std::string plain;
  for (std::size_t at = 0; at < line.size(); ++at) {
    // An escape followed by "[" starts a control sequence that runs to a final byte in '@'..'~';
    // the while loop stops on that byte and the for step skips it. A lone escape is kept.
    if (line[at] == '\x1b' && at + 1 < line.size() && line[at + 1] == '[') {
      at += 2;
      while (at < line.size() && !(line[at] >= '@' && line[at] <= '~')) ++at;
      continue;
    }
    if (line[at] != '\r') plain += line[at];
  }
  return plain;
}

// The words of npm's own log line ("npm", the level, what follows), split
// at spaces; the rest of the line after `count` words stays whole.
std::vector<std::string_view> leading_words(std::string_view line, std::size_t count) {
  std::vector<std::string_view> words;
  // For "npm warn tar TAR_ENTRY_ERROR ENOSPC: x" and count 4 the result is the four words plus
  // "ENOSPC: x"; a line with fewer words gives fewer than count + 1 entries, which callers check
  // by size.
  while (words.size() < count) {
    line = text::trim_white_space(line);
    if (line.empty()) break;
    const std::size_t end = std::min(line.find(' '), line.size());
    words.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  words.push_back(text::trim_white_space(line));
  return words;
}

bool is_npm_warning(std::string_view line) {
  const auto words = leading_words(line, 2);
  // Size 3 means both words were found; the level is matched in both its lower- and upper-case
  // spellings.
  return words.size() == 3 && words[0] == "npm" && (words[1] == "warn" || words[1] == "WARN");
}

// `text` without npm's warning lines.
std::string without_npm_warnings(std::string_view text) {
  std::string kept;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    // The line keeps its newline so kept lines join back as they were; colour codes are removed
    // only for the test.
    const std::string_view line = text.substr(0, std::min(end + 1, text.size()));
    if (!is_npm_warning(plain_line(line))) kept += line;
    text.remove_prefix(line.size());
  }
  return kept;
}

// A run into `folder` that a full disk stopped, with what npm said of it.
std::string disk_full_text(std::string_view report, std::string_view folder) {
  return "npm install 失败: 磁盘已满，npm 未能写入 " + std::string(folder) + " 中的全部文件（" + std::string(report) +
         "），请清理该磁盘后重试";
}

constexpr std::array<std::string_view, 5> kNotFoundMarkers = {"404", "ETARGET", "No matching version", "Not Found",
                                                              "not found"};

}  // namespace

std::string monorepo_reference_text(std::string_view name) {
  const std::string github = replace_all(replace_all(std::string(name), "#packages/", "/tree/main/packages/"), "#",
                                         "#path:/");
  return "「" + std::string(name) +
         "」不是 npm 包名，而是 GitHub 仓库子目录引用（monorepo 插件），暂不支持一键安装。请到该插件的 GitHub "
         "仓库查看其真实 npm 包名后再试，或在 ZYQ 中执行: zyq plugin add github:" +
         github;
}

bool is_installable_npm_name(std::string_view name) {
  // Surrounding white space is refused rather than trimmed, so the name npm gets is exactly the
  // name as written.
  if (!validate_npm_name(name) || text::trim_white_space(name) != name) return false;
  return !name.starts_with('-') && !name.starts_with('.');
}

bool is_installable_npm_version(std::string_view version) {
  const std::string_view trimmed = text::trim_white_space(version);
  if (trimmed.empty() || trimmed.starts_with('-')) return false;
  // Spaces are allowed because ranges such as ">=1 <2" contain them; characters like '/', ':', '@'
  // and '#' are never accepted.
  return std::ranges::all_of(trimmed, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' ||
           std::string_view(".-+^~<>=|*_").find(c) != std::string_view::npos;
  });
}

std::string npm_package_argument(std::string_view name, std::optional<std::string_view> version) {
  if (version && text::has_visible_text(*version)) {
    return std::string(name) + "@" + std::string(text::trim_white_space(*version));
  }
  return std::string(name);
}

std::vector<std::string> npm_install_arguments(const std::string& package, const std::string& target,
                                               std::string_view registry) {
  // The single-package form uses the default options: scripts run, peers left out.
  return npm_install_arguments(std::vector<std::string>{package}, target, registry);
}

std::vector<std::string> npm_install_arguments(const std::vector<std::string>& packages, const std::string& target,
                                               std::string_view registry, InstallOptions options) {
  std::vector<std::string> arguments = {"install"};
  arguments.insert(arguments.end(), packages.begin(), packages.end());
  arguments.emplace_back("--prefix");
  arguments.push_back(target);
  // Warnings are shown: a tar entry npm could not write is only one.
  for (const char* argument : {"--no-audit", "--no-fund"}) arguments.emplace_back(argument);
  if (options.peers == InstallPeers::left_out) arguments.emplace_back("--legacy-peer-deps");
  for (const char* argument : {"--loglevel", "warn"}) arguments.emplace_back(argument);
  if (options.scripts == InstallScripts::skip) arguments.emplace_back("--ignore-scripts");
  const std::string_view trimmed = text::trim_white_space(registry);
  // A registry of only white space adds no flag, so npm keeps its configured registry.
  if (!trimmed.empty()) {
    arguments.emplace_back("--registry");
    arguments.emplace_back(trimmed);
  }
  return arguments;
}

std::vector<std::string> npm_rebuild_arguments(const std::vector<std::string>& folders, const std::string& prefix) {
  std::vector<std::string> arguments = {"rebuild"};
  arguments.insert(arguments.end(), folders.begin(), folders.end());
  for (const std::string& argument : {std::string("--prefix"), prefix, std::string("--loglevel"), std::string("error")}) {
    arguments.push_back(argument);
  }
  return arguments;
}

std::optional<std::string> package_npm_could_not_get(std::string_view failure) {
  // npm names the package so in a 404 ("... resource 'x@^1' could not be
  // found ...") and where no version matches ("... found for x@^1.").
  constexpr std::array<std::pair<std::string_view, char>, 2> kNamings = {
      std::pair{std::string_view("The requested resource '"), '\''},
      std::pair{std::string_view("No matching version found for "), '\n'}};
  for (const auto& [before, after] : kNamings) {
    const std::size_t at = failure.find(before);
    if (at == std::string_view::npos) continue;
    std::string_view named = failure.substr(at + before.size());
    // The naming ends at its closing character or at the line's end, whichever comes first; for
    // "No matching version found for x@^1." the trailing dot is then dropped, giving "x@^1".
    named = named.substr(0, std::min(named.find(after), named.find('\n')));
    named = text::trim_white_space(named);
    if (after == '\n' && named.ends_with('.')) named.remove_suffix(1);
    if (!named.empty()) return std::string(named);
  }
  return std::nullopt;
}

bool says_not_found(std::string_view failure) {
  return std::ranges::any_of(kNotFoundMarkers,
                             [&](std::string_view marker) { return failure.find(marker) != std::string_view::npos; });
}

std::string npm_exit_failure_text(int exit_code, std::string_view out, std::string_view err, std::string_view folder) {
  // The disk-full check reads the raw output before any warning lines are removed, stderr first.
  for (const std::string_view output : {err, out}) {
    if (auto report = npm_disk_full(output)) return disk_full_text(*report, folder);
  }
  const std::string err_text = without_npm_warnings(text::lossy_utf8(err));
  const std::string out_text = without_npm_warnings(text::lossy_utf8(out));
  std::string_view text = zyq::text::trim_white_space(err_text);
  if (text.empty()) text = zyq::text::trim_white_space(out_text);
  // stdout is used only when stderr has nothing left after warnings are removed and the text is
  // trimmed; the last 600 are counted as characters, so no UTF-8 sequence is cut.
  if (!text.empty()) return "npm install 失败: " + std::string(last_characters(text, kKeptOutputCharacters));
  return "npm install 失败: 进程退出码 " + std::to_string(exit_code) +
         "，无任何输出（npm 缓存损坏、杀毒软件拦截或 npm 安装不完整均会导致；可尝试 npm cache clean --force 后重试）";
}

std::optional<std::string> npm_disk_full(std::string_view output) {
  bool full = false;
  std::optional<std::string> message;
  while (!output.empty()) {
    const std::size_t end = std::min(output.find('\n'), output.size());
    const std::string line = plain_line(output.substr(0, end));
    output.remove_prefix(std::min(end + 1, output.size()));
    const auto words = leading_words(line, 3);
    // Only npm's own error lines that have a third word and a message count, in either the "error"
    // or the "ERR!" spelling.
    if (words.size() != 4 || words[0] != "npm" || (words[1] != "error" && words[1] != "ERR!")) continue;
    if (words[2] == "code" && words[3] == "ENOSPC") full = true;
    // npm's summary of the error comes under the name "nospc"; the lines
    // after it advise.
    if (words[2] == "nospc" && !message && words[3].starts_with("ENOSPC")) message = text::lossy_utf8(words[3]);
  }
  // The code line alone decides; a nospc line without it is not a full disk, and without a nospc
  // line the report is plain "ENOSPC".
  if (!full) return std::nullopt;
  return message.value_or("ENOSPC");
}

std::optional<std::string> unwritten_tar_entry(std::string_view output) {
  while (!output.empty()) {
    const std::size_t end = std::min(output.find('\n'), output.size());
    const std::string line = plain_line(output.substr(0, end));
    const auto words = leading_words(line, 4);
    // The second word, npm's level, is not checked, so such a line counts at any level.
    if (words.size() == 5 && words[0] == "npm" && words[2] == "tar" && words[3] == "TAR_ENTRY_ERROR") {
      return words[4].empty() ? std::string("TAR_ENTRY_ERROR") : text::lossy_utf8(words[4]);
    }
    output.remove_prefix(std::min(end + 1, output.size()));
  }
  return std::nullopt;
}

std::string unwritten_tar_entry_text(std::string_view report, std::string_view folder) {
  // A report that begins with ENOSPC gets the same full-disk text that npm_exit_failure_text
  // gives.
  if (report.starts_with("ENOSPC")) return disk_full_text(report, folder);
  return "npm install 失败: npm 未能写入 " + std::string(folder) + " 中的全部文件（" + std::string(report) + "）";
}

std::string npm_start_failure_text(std::string_view reason) {
  return "启动 npm 失败: " + std::string(reason) + "（请确认已安装 Node.js/npm 并在 PATH 中）";
}

}  // namespace zyq::npm
