// A fresh temporary folder that stands in for the user's home and the XDG
// folders for the life of a test; the one scratch folder of every test.
//
// Layout under root(): home/ (HOME), home/.config (XDG_CONFIG_HOME),
// home/.local/share (XDG_DATA_HOME), home/.cache (XDG_CACHE_HOME),
// runtime/ with mode 0700 (XDG_RUNTIME_DIR) and tmp/ (TMPDIR). The old
// values come back and the folder is removed when the object goes, with
// whatever a test left in it, read-only folders included.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/scoped_env.h"

namespace zyq::test {

// Relative path under the root, and the file's content.
using FileTable = std::vector<std::pair<std::string, std::string>>;

class TempHome {
 public:
  explicit TempHome(const FileTable& files = {});
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path config_home() const { return home() / ".config"; }
  std::filesystem::path data_home() const { return home() / ".local" / "share"; }
  std::filesystem::path cache_home() const { return home() / ".cache"; }
  std::filesystem::path runtime_dir() const { return root_ / "runtime"; }
  std::filesystem::path tmp_dir() const { return root_ / "tmp"; }

  // The absolute path of `relative` under the root; it may not climb out.
  std::filesystem::path path(std::string_view relative) const;
  // Writes the file, creating its folders, and returns its path; replaces an
  // existing file. A mode, when given, becomes the file's permission bits.
  std::filesystem::path write(std::string_view relative, std::string_view content,
                              std::optional<std::filesystem::perms> mode = std::nullopt) const;
  // The whole content of a file under the root.
  std::string read(std::string_view relative) const;

 private:
  std::filesystem::path root_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// The whole content of a file anywhere; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);

// The names in a folder, in no particular order.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

// Every path below a folder, relative to it, sorted: what a command left on
// the disk.
std::vector<std::string> names_below(const std::filesystem::path& folder);

}  // namespace zyq::test
