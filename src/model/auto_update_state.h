// The state of the program's background self-update, kept in AppState.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "json/record.h"

namespace zyq {

struct AutoUpdateState {
  bool available = false;
  std::string current_version;
  std::optional<std::string> latest_version;
  std::uint8_t download_percent = 0;
  std::string download_phase;
  std::string download_message;
  bool is_downloaded = false;
  std::optional<std::string> temp_path;
  // The digest `temp_path` was checked against, checked again before the file
  // is installed. Kept from the page: the reply leaves it out.
  std::optional<std::string> verified_sha256;

  bool operator==(const AutoUpdateState&) const = default;
};

}  // namespace zyq

template <>
struct zyq::json::Record<zyq::AutoUpdateState> {
  static constexpr std::string_view name = "AutoUpdateState";
  static constexpr auto fields = std::make_tuple(
      zyq::json::required("available", &zyq::AutoUpdateState::available),
      zyq::json::required("current_version", &zyq::AutoUpdateState::current_version),
      zyq::json::optional("latest_version", &zyq::AutoUpdateState::latest_version),
      zyq::json::required("download_percent", &zyq::AutoUpdateState::download_percent),
      zyq::json::required("download_phase", &zyq::AutoUpdateState::download_phase),
      zyq::json::required("download_message", &zyq::AutoUpdateState::download_message),
      zyq::json::required("is_downloaded", &zyq::AutoUpdateState::is_downloaded),
      zyq::json::optional("temp_path", &zyq::AutoUpdateState::temp_path));
};
