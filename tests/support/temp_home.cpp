/*
 * Creates a fresh mkdtemp folder, builds the home, XDG, runtime and tmp folders in it, points the
 * environment variables at them and writes the initial files. The destructor first restores the
 * variables, then deletes the tree. path() checks every relative path before write() and read()
 * use it. The free functions read files and list folders for the tests' assertions.
 */
#include "support/temp_home.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace zyq::test {
namespace fs = std::filesystem;

namespace {

// When temp_directory_path fails, /tmp is used instead. mkdtemp replaces the XXXXXX in the buffer
// itself, so pattern then holds the new folder's name.
fs::path make_unique_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "updater-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot create a temporary folder");
  }
  return fs::path(pattern);
}

}  // namespace

TempHome::TempHome(const FileTable& files) : root_(make_unique_folder()) {
  // The folders are made before the variables are set and the files are written last, so a
  // FileTable entry can go into any of them.
  for (const auto& folder : {home(), config_home(), data_home(), cache_home(), runtime_dir(), tmp_dir()}) {
    fs::create_directories(folder);
  }
  // replace sets exactly 0700, the mode the XDG base directory rules require for XDG_RUNTIME_DIR.
  fs::permissions(runtime_dir(), fs::perms::owner_all, fs::perm_options::replace);

  const std::pair<const char*, fs::path> variables[] = {
      {"HOME", home()},
      {"XDG_CONFIG_HOME", config_home()},
      {"XDG_DATA_HOME", data_home()},
      {"XDG_CACHE_HOME", cache_home()},
      {"XDG_RUNTIME_DIR", runtime_dir()},
      {"TMPDIR", tmp_dir()},
  };
  for (const auto& [name, value] : variables) env_.push_back(std::make_unique<ScopedEnv>(name, value.string()));

  for (const auto& [relative, content] : files) write(relative, content);
}

TempHome::~TempHome() {
  while (!env_.empty()) env_.pop_back();
  // Only error_code overloads are used below, so a failure leaves entries behind instead of
  // throwing from the destructor.
  std::error_code ec;
  // A folder without write permission would keep its entries, and so the
  // whole tree, on the disk: give every folder its owner's rights back first.
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Links to folders are skipped, so no permissions change outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  // A removal the code under test left running in the background may take
  // entries from under this one: what it makes fail is tried again.
  for (int attempt = 0; attempt < 5 && fs::exists(fs::symlink_status(root_, ec)); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fs::remove_all(root_, ec);
  }
}

fs::path TempHome::path(std::string_view relative) const {
  const fs::path rel(relative);
  // Any ".." part is refused, even one that would stay inside, such as "a/../b". An empty path
  // gives the root itself.
  if (rel.is_absolute()) throw std::invalid_argument("not a relative path: " + std::string(relative));
  for (const auto& part : rel) {
    if (part == "..") throw std::invalid_argument("path climbs out of the test folder: " + std::string(relative));
  }
  return root_ / rel;
}

fs::path TempHome::write(std::string_view relative, std::string_view content, std::optional<fs::perms> mode) const {
  const fs::path target = path(relative);
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The stream is checked after close, so a failed open, write or flush all throw.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + target.string());
  // fs::permissions replaces the bits by default, so the given mode becomes the file's whole mode.
  if (mode) fs::permissions(target, *mode);
  return target;
}

std::string TempHome::read(std::string_view relative) const {
  std::ifstream in(path(relative), std::ios::binary);
  // Unlike read_file, a file that cannot be opened throws here.
  if (!in) throw std::runtime_error("cannot read " + std::string(relative));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // When the file cannot be opened, the stream iterators yield nothing, so the result is empty.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> found;
  // The throwing overload is used, so a missing folder raises filesystem_error.
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename());
  return found;
}

// Folders are listed as well as files. Sorting makes the result comparable regardless of the order
// the filesystem returns.
std::vector<std::string> names_below(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(entry.path(), folder).string());
  }
  std::ranges::sort(names);
  return names;
}

}  // namespace zyq::test
