/*
 * Links the programs a package's "bin" names into the profile's node_modules/.bin, as npm does at
 * install. package_programs turns "bin" into link names and folder-relative paths, and
 * program_link_text gives each link's relative text. make_program_links checks that each target
 * resolves to a regular file inside the package folder. It leaves entries that lead elsewhere
 * untouched, rewrites the package's own stale links through ContainedFolder, and adds execute bits
 * to the targets.
 */
#include "npm_profile/program_links.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <system_error>

#include "diagnostics/log.h"
#include "npm/installed_package.h"
#include "npm/validate_npm_name.h"
#include "npm_profile/folder_entry.h"
#include "npm_profile/json_member.h"
#include "platform/contained_folder.h"
#include "text/path_text.h"

namespace zyq::npm_profile {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kModules = "node_modules";

// A file's path from the package folder as npm takes it: "\" as "/", each
// "." and ".." step taken from the folder's root, so nothing climbs out.
std::string package_path(std::string_view path) {
  std::string text(path);
  std::ranges::replace(text, '\\', '/');
  // Rooting the text at "/" before normalizing drops any ".." that would climb above it:
  // "..\bin\x.js" becomes "/bin/x.js", returned as "bin/x.js".
  return (fs::path("/") / text).lexically_normal().relative_path().generic_string();
}

bool is_plain_program_name(std::string_view program) {
  // Separators and ":" are refused, so a name can only address an entry directly inside .bin.
  return !program.empty() && program != "." && program != ".." &&
         program.find_first_of("/\\:") == std::string_view::npos;
}

void log_kept_entry(const fs::path& entry, std::string_view why) {
  diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
                        "未改动 " + text::path_text(entry) + " (" + std::string(why) + ")");
}

// npm makes the program runnable by whoever may read it.
void make_runnable(const fs::path& file) {
  std::error_code ec;
  const fs::perms now = fs::status(file, ec).permissions();
  if (ec) return;
  fs::perms add = fs::perms::none;
  if ((now & fs::perms::owner_read) != fs::perms::none) add |= fs::perms::owner_exec;
  if ((now & fs::perms::group_read) != fs::perms::none) add |= fs::perms::group_exec;
  if ((now & fs::perms::others_read) != fs::perms::none) add |= fs::perms::others_exec;
  // Only the execute bits matching existing read bits are added: 0644 becomes 0755 and 0640
  // becomes 0750. permissions is called only when a bit is missing, and a failed status leaves the
  // file as it is.
  if ((now & add) != add) fs::permissions(file, add, fs::perm_options::add, ec);
}

// The link at `entry` made to say `text`, in the folder as it is (never
// through a link planted in its place), under a fresh name beside it and
// renamed over it, so the entry never goes missing on the way.
std::optional<std::string> put_link(const fs::path& entry, const std::string& text) {
  auto folder = platform::ContainedFolder::open(entry.parent_path());
  const std::string name = entry.filename().string();
  // The name is passed as a one-element path. When opening the folder fails, its error becomes the
  // message.
  auto made = folder ? folder->create_link(std::span(&name, 1), text) : std::unexpected(folder.error());
  if (made) return std::nullopt;
  return "无法写入 " + text::path_text(entry) + ": " + made.error().message();
}

}  // namespace

std::expected<std::vector<PackageProgram>, std::string> package_programs(const Json& package, std::string_view name) {
  const Json* bin = member_of(package, "bin");
  const Json* directories = member_of(package, "directories");
  // directories.bin is refused only when no "bin" is present; a "bin" field takes precedence over
  // it.
  if (!bin && directories && member_of(*directories, "bin")) return std::unexpected("程序由 directories.bin 指定");
  std::vector<PackageProgram> programs;
  if (!bin) return programs;
  if (bin->is_string()) {
    // A string "bin" gives a program only when package.json has a "name" member.
    if (member_of(package, "name")) {
      programs.push_back({std::string(npm::unscoped_name(name)), package_path(bin->get_ref<const std::string&>())});
    }
  } else if (bin->is_array()) {
    for (const Json& file : *bin) {
      if (!file.is_string()) return std::unexpected("bin 字段格式错误");
      const std::string& path = file.get_ref<const std::string&>();
      // A list entry is named by its text after the last "/". When there is no "/", npos + 1 is 0
      // and the whole path is the name: "bin/tool.js" gives "tool.js".
      programs.push_back({path.substr(path.find_last_of('/') + 1), package_path(path)});
    }
  } else if (bin->is_object()) {
    for (const auto& [program, path] : bin->items()) {
      // Map entries whose path is not a string are skipped without error.
      if (path.is_string()) programs.push_back({program, package_path(path.get_ref<const std::string&>())});
    }
  }
  for (const PackageProgram& program : programs) {
    // Names are checked after all are collected, so one bad name rejects the whole package.
    if (!is_plain_program_name(program.name)) return std::unexpected("程序名 " + program.name + " 无效");
  }
  return programs;
}

std::string program_link_text(std::string_view name, const PackageProgram& program) {
  // The text is relative to .bin: for package "@s/p" and path "cli.js" it is "../@s/p/cli.js".
  return "../" + std::string(name) + "/" + program.path;
}

std::optional<std::string> make_program_links(const NpmPlace& place) {
  const fs::path modules = place.profile / kModules;
  const fs::path folder = modules / place.name;
  const auto package = npm::read_installed_package(folder);
  if (!package) return "package.json 无法读取";
  const auto programs = package_programs(*package, place.name);
  if (!programs) return programs.error();
  // With no programs, nothing is created, not even .bin.
  if (programs->empty()) return std::nullopt;
  std::error_code ec;
  // The canonical folder lets the containment check on each program compare resolved paths, so a
  // symlinked file that leads outside the folder is caught.
  const fs::path real_folder = fs::canonical(folder, ec);
  if (ec) return "插件文件夹无法读取";
  const fs::path bin = modules / ".bin";
  // .bin is created only when nothing stands there; an existing entry must still pass
  // is_real_folder.
  if (!inventory::exists_entry(bin)) fs::create_directory(bin, ec);
  if (ec || !is_real_folder(bin)) return "node_modules/.bin 不是文件夹";
  for (const PackageProgram& program : *programs) {
    const fs::path file = folder / program.path;
    const fs::path real_file = fs::canonical(file, ec);
    if (ec || !text::lies_within(real_folder, real_file) || !fs::is_regular_file(real_file, ec)) {
      return "程序 " + program.name + " 的文件 " + program.path + " 不在插件文件夹中";
    }
    const std::string text = program_link_text(place.name, program);
    const fs::path entry = bin / program.name;
    // symlink_status inspects the entry itself rather than what it points to.
    const fs::file_status status = fs::symlink_status(entry, ec);
    if (fs::exists(status)) {
      const fs::path now = fs::is_symlink(status) ? fs::read_symlink(entry, ec) : fs::path();
      // A link of ours: its text leads into the package folder.
      const fs::path leads_to = (bin / now).lexically_normal();
      const bool ours = !now.empty() && !now.is_absolute() && text::lies_within(folder.lexically_normal(), leads_to) &&
                        leads_to != folder.lexically_normal();
      if (!ours) {
        log_kept_entry(entry, "属于其他包，" + place.name + " 的程序 " + program.name + " 未链接");
        continue;
      }
      if (now.generic_string() == text) {
        // A link that is already correct only has the execute bits of its target refreshed.
        make_runnable(real_file);
        continue;
      }
    }
    // The first failed write ends the loop, so later programs are left unlinked.
    if (auto failed = put_link(entry, text)) return failed;
    make_runnable(real_file);
  }
  return std::nullopt;
}

}  // namespace zyq::npm_profile
