// The command table: one row per command the page can call.
//
// A row names the command once, says how it runs and points at its body.
// The body takes the call's context and the typed arguments (see
// command_args.h) and returns a typed value, which the row writes as the
// reply's JSON. A body may fail with an UpdaterError (the reply is its
// display text) or with a plain text (replied as it is):
//
//   Result<std::vector<PluginInfo>> scan_plugins(CommandContext& context, const ScanPluginsArgs& args);
//   command<scan_plugins>("scan_plugins", Async)
//
// A body that needs no arguments leaves the second parameter out. A command
// without a body is a row of its arguments alone: it reads them like any
// other and replies the one shared not-available error.
//
//   not_built<PathArgs>("snapshot_export", Async)
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/command_args.h"
#include "app/command_context.h"
#include "app/command_reply.h"
#include "json/json.h"
#include "model/updater_error.h"

namespace zyq::app {

// Synchronous commands run on the main thread inside the call; asynchronous
// ones run as tasks, one thread per call.
enum class CommandKind { Sync, Async };

// Reads the arguments, runs the body and writes the reply. Asynchronous rows
// run on their task's thread.
using CommandRun = CommandReply (*)(CommandContext& context, std::string_view name, const nlohmann::json& args);

struct CommandRow {
  std::string_view name;
  CommandKind kind;
  CommandRun run;
  // The argument keys in the order they are read.
  std::span<const std::string_view> keys;
  bool has_body;
};

// Every row of every area, sorted by name.
std::span<const CommandRow> command_table();

// Exact, case-sensitive match; nullptr for any other name.
const CommandRow* find_command(std::string_view name);

// The reply of a row without a body: "其他错误: 命令 {name} 尚未接入".
CommandReply not_available(std::string_view name);

namespace row_detail {

template <class T>
inline constexpr bool is_expected = false;
template <class T, class E>
inline constexpr bool is_expected<std::expected<T, E>> = true;

template <class T>
CommandReply write_value(const T& value) {
  return json::write_compact(value);
}

template <class R>
CommandReply write_reply(R&& result) {
  using Plain = std::remove_cvref_t<R>;
  if constexpr (is_expected<Plain>) {
    if (!result) {
      if constexpr (std::is_same_v<typename Plain::error_type, UpdaterError>) {
        return std::unexpected(format_updater_error(result.error()));
      } else {
        return std::unexpected(std::string(result.error()));
      }
    }
    if constexpr (std::is_void_v<typename Plain::value_type>) {
      return "null";
    } else {
      return write_value(*result);
    }
  } else {
    return write_value(result);
  }
}

template <class Body>
struct BodyOf;

template <class R>
struct BodyOf<R (*)(CommandContext&)> {
  using Args = NoArgs;
  static R call(R (*body)(CommandContext&), CommandContext& context, const NoArgs&) { return body(context); }
};

template <class R, class A>
struct BodyOf<R (*)(CommandContext&, const A&)> {
  using Args = A;
  static R call(R (*body)(CommandContext&, const A&), CommandContext& context, const A& args) {
    return body(context, args);
  }
};

template <auto Body>
CommandReply run(CommandContext& context, std::string_view name, const nlohmann::json& json_args) {
  using Of = BodyOf<decltype(Body)>;
  auto args = read_command_args<typename Of::Args>(name, json_args);
  if (!args) return std::unexpected(std::move(args.error()));
  return write_reply(Of::call(Body, context, *args));
}

template <class Args>
CommandReply run_without_body(CommandContext&, std::string_view name, const nlohmann::json& json_args) {
  auto args = read_command_args<Args>(name, json_args);
  if (!args) return std::unexpected(std::move(args.error()));
  return not_available(name);
}

}  // namespace row_detail

template <auto Body>
constexpr CommandRow command(std::string_view name, CommandKind kind) {
  using Args = typename row_detail::BodyOf<decltype(Body)>::Args;
  return {name, kind, row_detail::run<Body>, json::record_keys<Args>(), true};
}

template <class Args = NoArgs>
constexpr CommandRow not_built(std::string_view name, CommandKind kind) {
  return {name, kind, row_detail::run_without_body<Args>, json::record_keys<Args>(), false};
}

}  // namespace zyq::app
