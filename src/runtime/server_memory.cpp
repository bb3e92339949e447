#include "runtime/server_memory.h"

#include <string>
#include <utility>

#include "platform/known_folders.h"
#include "platform/private_files.h"

namespace zyq::runtime {
namespace {

constexpr const char* kLogName = "zyq-plugin-butler-server.log";
constexpr const char* kPrivateFolderName = "zyq-plugin-updater-server";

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
  if (auto runtime = platform::private_runtime_dir()) return *runtime / kLogName;
  if (auto folder = platform::existing_shared_private_folder(platform::temp_dir(), kPrivateFolderName)) {
    return *folder / kLogName;
  }
  return std::nullopt;
}

std::expected<std::filesystem::path, LogFileError> ServerMemory::log_file_for_start() {
  if (auto runtime = platform::private_runtime_dir()) return *runtime / kLogName;
  auto folder = platform::shared_private_folder(platform::temp_dir(), kPrivateFolderName);
  if (!folder) return std::unexpected(LogFileError{platform::temp_dir() / kPrivateFolderName / kLogName, folder.error()});
  return *folder / kLogName;
}

}  // namespace zyq::runtime
