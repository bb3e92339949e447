// The replies of `server_status` and `check_environment`; only written.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace zyq {

// The state of the product's local web server.
struct ServerStatus {
  // `port_open`, or a server process is known (`pid` not 0).
  bool running = false;
  bool port_open = false;
  std::uint16_t port = 0;
  // 0 when no server process is known.
  std::uint32_t pid = 0;
  std::string process_name;
  std::string url;
  // The announced address with its access token, or empty.
  std::string auth_url;
  std::string message;

  bool operator==(const ServerStatus&) const = default;
};

// One row of the environment self-check.
struct EnvCheckItem {
  std::string id;
  std::string name;
  // "ok", "warn" or "error".
  std::string status;
  std::string message;
  // Empty when there is nothing to advise.
  std::string fix_hint;

  bool operator==(const EnvCheckItem&) const = default;
};

// Compact object, every key always written.
std::string server_status_to_json(const ServerStatus& status);

// Compact array of rows in their order; "[]" for none.
std::string env_check_items_to_json(const std::vector<EnvCheckItem>& items);

}  // namespace zyq

template <>
struct zyq::json::Record<zyq::ServerStatus> {
  using S = zyq::ServerStatus;
  static constexpr auto fields = std::make_tuple(
      required("running", &S::running), required("port_open", &S::port_open), required("port", &S::port),
      required("pid", &S::pid), required("process_name", &S::process_name), required("url", &S::url),
      required("auth_url", &S::auth_url), required("message", &S::message));
};

template <>
struct zyq::json::Record<zyq::EnvCheckItem> {
  using S = zyq::EnvCheckItem;
  static constexpr auto fields =
      std::make_tuple(required("id", &S::id), required("name", &S::name), required("status", &S::status),
                      required("message", &S::message), required("fix_hint", &S::fix_hint));
};
