// The descriptor file `plugin.manifest.json` in a plugin's folder.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"

namespace zyq {

struct PluginManifest {
  std::string id;
  std::string name;
  std::string description;
  // Owner and repository joined by a slash.
  std::string github_repo;
  std::string current_version;
  bool enabled = true;
  // "plugin", or "agent-core" for the product's own core.
  std::string type = "plugin";
  std::string author;
  std::string homepage;

  bool operator==(const PluginManifest&) const = default;
};

// Reads the file's text in the object or array form; only whitespace may
// follow. The error is the reader's message with its line and column.
std::expected<PluginManifest, std::string> parse_plugin_manifest(std::string_view text);

// The whole file: the pretty layout with all nine keys, no final line break.
// Keys of an earlier file that the record does not declare are not kept.
std::string serialize_plugin_manifest(const PluginManifest& manifest);

}  // namespace zyq

template <>
struct zyq::json::Record<zyq::PluginManifest> {
  using S = zyq::PluginManifest;
  static constexpr std::string_view name = "PluginManifest";
  static constexpr auto fields = std::make_tuple(
      required("id", &S::id), required("name", &S::name), with_default("description", &S::description),
      with_default("github_repo", &S::github_repo), with_default("current_version", &S::current_version),
      with_default("enabled", &S::enabled), with_default("type", &S::type), with_default("author", &S::author),
      with_default("homepage", &S::homepage));
};
