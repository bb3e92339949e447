// The program's one error type and the texts a failing command replies with.
#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace zyq {

struct UpdaterError {
  // The order is part of the contract: the page and the logs only ever see
  // the display text, but the variants are listed in this order everywhere.
  enum class Kind {
    Io,
    Json,
    Network,
    Zip,
    Version,
    PluginDirNotFound,
    ManifestMissing,
    ManifestInvalid,
    Cancelled,
    CompatPrecheck,
    BlockingConflict,
    SelfUpdate,
    Other,
  };

  Kind kind = Kind::Other;
  // The carried text; empty for Cancelled, which carries nothing.
  std::string payload;

  // An operating-system failure: the system's message and " (os error N)".
  // Codes outside the system and generic categories keep their own message.
  static UpdaterError io(std::error_code ec);
  static UpdaterError io_from_errno(int error_number);
  // An I/O failure that the operating system did not report, such as a file
  // whose bytes are not UTF-8.
  static UpdaterError io_message(std::string message);
  static UpdaterError json(std::string message);
  static UpdaterError network(std::string message);
  static UpdaterError zip(std::string message);
  static UpdaterError version(std::string message);
  static UpdaterError plugin_dir_not_found(std::string path);
  static UpdaterError manifest_missing(std::string path);
  static UpdaterError manifest_invalid(std::string message);
  static UpdaterError cancelled();
  static UpdaterError compat_precheck(std::string message);
  static UpdaterError blocking_conflict(std::string message);
  static UpdaterError self_update(std::string message);
  static UpdaterError other(std::string message);

  bool operator==(const UpdaterError&) const = default;
};

template <class T>
using Result = std::expected<T, UpdaterError>;

// The display text: the variant's fixed prefix with the payload after it.
std::string format_updater_error(const UpdaterError& error);

// The error's only JSON form: a JSON string holding the display text.
std::string serialize_updater_error(const UpdaterError& error);

// What a command whose body failed with `error` replies to the page.
std::string command_error_to_string(const UpdaterError& error);

}  // namespace zyq
