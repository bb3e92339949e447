// A bundle: a curated set of plugins, MCP servers and skills that installs in
// one step. Every field may be missing from the JSON form and then takes its
// default; only the optional texts accept null.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace zyq {

struct BundlePluginRef {
  // How the precheck and the install run find and install the plugin.
  std::string plugin_ref;
  // False for a plugin the bundle lists as optional.
  bool required = true;

  bool operator==(const BundlePluginRef&) const = default;
};

struct BundleMcpServerDef {
  std::string server_id;
  std::string name;
  // "stdio" or "streamable-http".
  std::string transport;
  std::string command;
  std::vector<std::string> args;
  // Names only; the record carries no values for them.
  std::vector<std::string> env_keys;
  bool optional = false;
  std::string description;

  bool operator==(const BundleMcpServerDef&) const = default;
};

struct BundleSkillDef {
  std::string skill_id;
  std::string name;
  std::string source;
  std::string scope;
  bool optional = false;

  bool operator==(const BundleSkillDef&) const = default;
};

struct BundleDef {
  std::string id;
  std::string name;
  std::string description;
  std::vector<std::string> tags;
  // "preset" (after trimming) selects preset mode; anything else is ordinary.
  std::string mode;
  std::optional<std::string> min_zyq_version;
  std::optional<std::string> max_zyq_version;
  std::optional<std::string> recommend_preset;
  std::optional<std::string> version;
  std::optional<std::string> create_time;
  std::vector<BundlePluginRef> plugins;
  std::vector<BundleMcpServerDef> mcp_servers;
  std::vector<BundleSkillDef> skills;

  bool operator==(const BundleDef&) const = default;
};

}  // namespace zyq

template <>
struct zyq::json::Record<zyq::BundlePluginRef> {
  using S = zyq::BundlePluginRef;
  static constexpr std::string_view name = "BundlePluginRef";
  static constexpr auto fields =
      std::make_tuple(with_default("pluginRef", &S::plugin_ref), with_default("required", &S::required));
};

template <>
struct zyq::json::Record<zyq::BundleMcpServerDef> {
  using S = zyq::BundleMcpServerDef;
  static constexpr std::string_view name = "BundleMcpServerDef";
  static constexpr auto fields = std::make_tuple(
      with_default("serverId", &S::server_id), with_default("name", &S::name),
      with_default("transport", &S::transport), with_default("command", &S::command), with_default("args", &S::args),
      with_default("envKeys", &S::env_keys), with_default("optional", &S::optional),
      with_default("description", &S::description));
};

template <>
struct zyq::json::Record<zyq::BundleSkillDef> {
  using S = zyq::BundleSkillDef;
  static constexpr std::string_view name = "BundleSkillDef";
  static constexpr auto fields =
      std::make_tuple(with_default("skillId", &S::skill_id), with_default("name", &S::name),
                      with_default("source", &S::source), with_default("scope", &S::scope),
                      with_default("optional", &S::optional));
};

template <>
struct zyq::json::Record<zyq::BundleDef> {
  using S = zyq::BundleDef;
  static constexpr std::string_view name = "BundleDef";
  static constexpr auto fields = std::make_tuple(
      with_default("id", &S::id), with_default("name", &S::name), with_default("description", &S::description),
      with_default("tags", &S::tags), with_default("mode", &S::mode), optional("minZyqVersion", &S::min_zyq_version),
      optional("maxZyqVersion", &S::max_zyq_version), optional("recommendPreset", &S::recommend_preset),
      optional("version", &S::version), optional("createTime", &S::create_time),
      with_default("plugins", &S::plugins), with_default("mcpServers", &S::mcp_servers),
      with_default("skills", &S::skills));
};
