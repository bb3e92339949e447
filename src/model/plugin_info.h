// One installed plugin as the program knows it: its manifest, its folder,
// what the update checks found and what the catalog says about it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "model/plugin_manifest.h"

namespace zyq {

// Only written, never read. The scan fills `manifest`, `install_path`,
// `install_folder` and `bundled`; the catalog merge and the update checks
// fill the rest.
struct PluginInfo {
  PluginManifest manifest;
  // The folder as text for the page: bytes of the name that are not UTF-8
  // read as U+FFFD, so this text may name another folder or none at all.
  std::string install_path;
  // The same folder byte for byte, never written out; every file operation
  // on the plugin goes through this path.
  std::filesystem::path install_folder;
  std::optional<std::string> latest_version;
  std::optional<std::string> release_url;
  std::optional<std::string> download_url;
  std::optional<std::string> release_notes;
  bool update_available = false;
  std::optional<std::string> check_error;
  std::optional<std::string> description_zh;
  std::optional<std::string> description_en;
  std::optional<std::string> category;
  std::optional<std::uint64_t> stars;
  std::optional<std::uint64_t> downloads;
  // Hexadecimal; 40 digits is SHA-1, anything else SHA-256.
  std::optional<std::string> sha256;
  // The package that encloses the plugin's folder declares the plugin's package.
  bool bundled = false;

  bool operator==(const PluginInfo&) const = default;
};

// The compact object with every key, the manifest nested; a key
// without a value is written as null. The reply of `check_single_update`.
std::string plugin_info_to_json(const PluginInfo& plugin);

// The compact array of records; "[]" for none. The reply of the scans and of
// `check_updates`.
std::string plugin_list_to_json(const std::vector<PluginInfo>& plugins);

}  // namespace zyq

template <>
struct zyq::json::Record<zyq::PluginInfo> {
  using S = zyq::PluginInfo;
  static constexpr auto fields = std::make_tuple(
      required("manifest", &S::manifest), required("install_path", &S::install_path),
      optional("latest_version", &S::latest_version), optional("release_url", &S::release_url),
      optional("download_url", &S::download_url), optional("release_notes", &S::release_notes),
      required("update_available", &S::update_available), optional("check_error", &S::check_error),
      optional("description_zh", &S::description_zh), optional("description_en", &S::description_en),
      optional("category", &S::category), optional("stars", &S::stars), optional("downloads", &S::downloads),
      optional("sha256", &S::sha256), required("bundled", &S::bundled));
};
