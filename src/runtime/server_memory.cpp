/*
 * Keeps the server's remembered port and started process in one Guarded record, and places the
 * server's log file. Each accessor runs its read or change inside remembered_.with, so both values
 * are read and written under the same guard. The log paths are worked out afresh on each call,
 * from the private runtime folder or from a shared private folder under the temporary folder.
 */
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
  return remembered_.with([](const Remembered& remembered) { return remembered.port; });
}

void ServerMemory::remember_port(std::uint16_t port) {
  remembered_.with([&](Remembered& remembered) { remembered.port = port; });
}

void ServerMemory::forget_port() {
  remembered_.with([](Remembered& remembered) { remembered.port.reset(); });
}

std::optional<StartedServer> ServerMemory::started() const {
  return remembered_.with([](const Remembered& remembered) { return remembered.started; });
}

void ServerMemory::remember_started(StartedServer server) {
  remembered_.with([&](Remembered& remembered) { remembered.started = server; });
}

std::optional<StartedServer> ServerMemory::take_started() {
  // exchange reads and clears in one guarded step, so two callers can never both take the same
  // process.
  return remembered_.with([](Remembered& remembered) { return std::exchange(remembered.started, std::nullopt); });
}

std::optional<std::filesystem::path> ServerMemory::log_file() const {
  // Both lookups try the folders in the same order, so log_file finds the file that
  // log_file_for_start placed while the runtime folder stays available.
  if (auto runtime = platform::private_runtime_dir()) return *runtime / kLogName;
  if (auto folder = platform::existing_shared_private_folder(platform::temp_dir(), kPrivateFolderName)) {
    return *folder / kLogName;
  }
  return std::nullopt;
}

std::expected<std::filesystem::path, LogFileError> ServerMemory::log_file_for_start() {
  if (auto runtime = platform::private_runtime_dir()) return *runtime / kLogName;
  auto folder = platform::shared_private_folder(platform::temp_dir(), kPrivateFolderName);
  // The error keeps the path that would have been used (temporary folder, private folder name, log
  // name) beside the failure from creating the folder.
  if (!folder) return std::unexpected(LogFileError{platform::temp_dir() / kPrivateFolderName / kLogName, folder.error()});
  return *folder / kLogName;
}

}  // namespace zyq::runtime
