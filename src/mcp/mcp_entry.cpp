/*
 * Reads the members of an MCP entry that the listing needs, treating an absent member and a member
 * of the wrong type alike. Every accessor goes through member(), which gives null for an entry
 * that is not an object or that lacks the key. Callers therefore never have to check the entry's
 * shape first.
 */
#include "mcp/mcp_entry.h"

#include <utility>

namespace zyq::mcp {
namespace {

const nlohmann::json* member(const nlohmann::json& entry, std::string_view key) {
  if (!entry.is_object()) return nullptr;
  const auto found = entry.find(key);
  // The pointer points into entry and is usable only while entry lives unchanged.
  return found == entry.end() ? nullptr : &*found;
}

}  // namespace

Transport transport_of(const nlohmann::json& entry) {
  const auto* transport = member(entry, "transport");
  if (transport != nullptr && transport->is_string() && transport->get_ref<const std::string&>() == "streamable-http") {
    return Transport::StreamableHttp;
  }
  return Transport::Stdio;
}

std::string_view transport_name(Transport transport) {
  return transport == Transport::StreamableHttp ? "streamable-http" : "stdio";
}

std::optional<std::string> text_member(const nlohmann::json& entry, std::string_view key) {
  const auto* value = member(entry, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::vector<std::string>> text_list_member(const nlohmann::json& entry, std::string_view key) {
  const auto* value = member(entry, key);
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& element : *value) {
    // Non-text elements are skipped, so ["a", 1, "b"] yields {"a", "b"}. An array with no texts
    // yields an empty list, not nullopt.
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

const nlohmann::json* env_object(const nlohmann::json& entry) {
  const auto* env = member(entry, "env");
  return env != nullptr && env->is_object() ? env : nullptr;
}

nlohmann::json* env_object(nlohmann::json& entry) {
  // Reuses the const lookup. Casting const away is sound because entry itself was passed
  // non-const.
  return const_cast<nlohmann::json*>(env_object(std::as_const(entry)));
}

}  // namespace zyq::mcp
