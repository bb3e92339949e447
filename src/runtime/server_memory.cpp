#include "runtime/server_memory.h"

#include <string>
#include <utility>

#include "platform/known_folders.h"
#include "platform/private_files.h"

namespace zyq::runtime {
namespace {

constexpr const char* kLogName = "zyq-plugin-butler-server.log";
constexpr const char* kPrivateFolderPrefix = "zyq-plugin-updater-server-";

}  // namespace

std::optional<std::uint16_t> ServerMemory::port() const {
  std::lock_guard lock(mutex_);
  return port_;
}

void ServerMemory::remember_port(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  port_ = port;
}

void ServerMemory::forget_port() {
  std::lock_guard lock(mutex_);
  port_.reset();
}

std::optional<StartedServer> ServerMemory::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

void ServerMemory::remember_started(StartedServer server) {
  std::lock_guard lock(mutex_);
  started_ = server;
}

std::optional<StartedServer> ServerMemory::take_started() {
  std::lock_guard lock(mutex_);
  return std::exchange(started_, std::nullopt);
}

std::optional<std::filesystem::path> ServerMemory::log_file() const {
  if (auto runtime = platform::runtime_dir()) return *runtime / kLogName;
  std::lock_guard lock(mutex_);
  if (private_folder_) return *private_folder_ / kLogName;
  return std::nullopt;
}

std::expected<std::filesystem::path, LogFileError> ServerMemory::log_file_for_start() {
  if (auto runtime = platform::runtime_dir()) return *runtime / kLogName;
  std::lock_guard lock(mutex_);
  if (!private_folder_) {
    auto made = platform::make_private_temp_dir(kPrivateFolderPrefix);
    if (!made) {
      const auto attempted = platform::temp_dir() / (std::string(kPrivateFolderPrefix) + "XXXXXX") / kLogName;
      return std::unexpected(LogFileError{attempted, made.error()});
    }
    private_folder_ = *made;
  }
  return *private_folder_ / kLogName;
}

}  // namespace zyq::runtime
